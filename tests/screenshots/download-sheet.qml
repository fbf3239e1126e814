import QtQuick
import Lumbrel

// The library window with the YouTube download sheet open, as the menu command opens it.
QtObject {
    property var window: WindowRegistry.openLibraryWindow()
    property bool ready: false
    Component.onCompleted: {
        window.viewModel.startLoadVideos()
        window.requestActivate()
        opener.start()
    }
    property Timer opener: Timer {
        interval: 400
        onTriggered: {
            window.viewModel.showDownloadSheet = true
            ready = true
        }
    }
}
