import QtQuick
import Lumbrel

// Help ▸ About Lumbrel.
QtObject {
    property var window: WindowRegistry.showAbout()
}
