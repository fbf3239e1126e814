// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import Lumbrel

// The Remove from Library? alert for the first video of the demo library.
QtObject {
    property var window: WindowRegistry.openLibraryWindow()
    property VideoListModel videos: VideoListModel { viewModel: window ? window.viewModel : null }
    property bool ready: false
    onVideosChanged: check()
    property Connections rows: Connections {
        target: videos
        function onCountChanged() { check() }
    }
    property Connections loading: Connections {
        target: window ? window.viewModel : null
        function onIsLoadingChanged() { check() }
    }
    function check() {
        if (!ready && videos.count > 0 && !window.viewModel.isLoading) {
            window.viewModel.confirmDeleteVideo = videos.get(0).video
            ready = window.viewModel.confirmDeleteVideo !== null
        }
    }
    Component.onCompleted: window.viewModel.reload()
}
