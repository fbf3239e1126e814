// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import Lumbrel

// A player window for a video of the demo library, opened as from the library (with its id, so that
// bookmarks are offered) once the library has loaded. The controls stay up for the picture.
QtObject {
    id: demo

    required property string title
    property int startTime: 0
    property var window: null
    // Playing, with a picture shown for a moment.
    readonly property bool playing: window !== null && window.player.isPlaying
                                    && window.model.currentTimeSeconds >= startTime + 1

    property LibraryViewModel viewModel: LibraryViewModel {}
    property VideoListModel videos: VideoListModel { viewModel: demo.viewModel }
    property Connections rows: Connections {
        target: demo.videos
        function onCountChanged() { demo.open() }
    }

    function open() {
        if (window !== null)
            return
        for (let i = 0; i < videos.count; ++i) {
            const video = videos.get(i)
            if (video.title === title) {
                const opened = WindowRegistry.play(video.filepath, startTime, video.id)
                opened.hideTimer.interval = 3600000
                opened.controlsVisible = true
                window = opened
                return
            }
        }
    }
    Component.onCompleted: viewModel.reload()
}
