import QtQuick
import Lumbrel

// Edit ▸ Preferences… with the demo folder chosen.
QtObject {
    property var window: WindowRegistry.showPreferences()
}
