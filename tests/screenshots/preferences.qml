import QtQuick
import Lumbrel

// Edit ▸ Settings… with the demo folder chosen.
QtObject {
    property var window: WindowRegistry.showPreferences()
}
