import QtQuick
import Lumbrel

// The library window at its minimum size with a video selected: every column's content must fit.
QtObject {
    id: scene
    property var window: WindowRegistry.openLibraryWindow()
    property var viewModel: window ? window.viewModel : null
    property VideoListModel videos: VideoListModel { viewModel: scene.viewModel }
    property bool selected: false
    property bool ready: selected && !viewModel.isLoading
    property Timer select: Timer {
        interval: 200
        repeat: true
        running: !scene.selected
        onTriggered: {
            if (scene.videos.count === 0 || scene.viewModel.isLoading)
                return
            scene.window.width = scene.window.minimumWidth
            scene.window.height = scene.window.minimumHeight
            scene.viewModel.selectedVideoValue = scene.viewModel.videoValue(scene.viewModel.videos[0].id)
            scene.selected = true
        }
    }
    Component.onCompleted: {
        window.width = window.minimumWidth
        window.height = window.minimumHeight
        viewModel.startLoadVideos()
    }
}
