import QtQuick
import Lumbrel

// The Import Complete alert after an import where two files failed.
QtObject {
    property var window: WindowRegistry.openLibraryWindow()
    property bool ready: false
    property Connections loaded: Connections {
        target: window ? window.viewModel : null
        function onIsLoadingChanged() {
            if (!window.viewModel.isLoading && !ready) {
                window.viewModel.imports.lastImportResultValue = { indexed: 9, errors: { "/videos/a.mp4": "x", "/videos/b.mp4": "y" } }
                ready = true
            }
        }
    }
    Component.onCompleted: window.viewModel.startLoadVideos()
}
