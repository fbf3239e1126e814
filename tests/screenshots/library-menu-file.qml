import QtQuick
import Lumbrel

// The library window with its File menu open.
QtObject {
    property var window: WindowRegistry.openLibraryWindow()
    property bool ready: false
    Component.onCompleted: {
        window.viewModel.startLoadVideos()
        window.requestActivate()
        opener.start()
    }
    property Timer opener: Timer {
        interval: 300
        onTriggered: {
            window.menuBar.menus[0].popup(window.menuBar.itemAt(0), 0, window.menuBar.itemAt(0).height)
            ready = true
        }
    }
}
