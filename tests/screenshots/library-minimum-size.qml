// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import Lumbrel

// The library window at its minimum size with a video selected: every column's content must fit.
QtObject {
    id: scene
    property var window: WindowRegistry.openLibraryWindow()
    property var viewModel: window ? window.viewModel : null
    property VideoListModel videos: VideoListModel { viewModel: scene.viewModel }
    // The first video is selected once the list is in.
    readonly property bool loaded: viewModel !== null && !viewModel.isLoading && videos.count > 0
    onLoadedChanged: if (loaded && viewModel.selectedVideo === null) viewModel.selectedVideo = videos.get(0).video
    property bool ready: loaded && viewModel.selectedVideo !== null
                         && window.width === window.minimumWidth && window.height === window.minimumHeight
    Component.onCompleted: {
        window.width = window.minimumWidth
        window.height = window.minimumHeight
        viewModel.reload()
    }
}
