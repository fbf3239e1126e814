// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import Lumbrel
import Library

// The detail inspector on a video that came from YouTube, with its description and bookmarks. The
// demo library has no YouTube metadata, so the scene shows one of its videos with such fields.
Pane {
    id: scene
    implicitWidth: 300
    implicitHeight: 900
    padding: 0

    property LibraryViewModel vm: LibraryViewModel {}
    property VideoListModel videos: VideoListModel { viewModel: scene.vm }
    property bool selected: false
    property bool ready: selected && bookmarks.count > 0 && !settleTimer.running
    property BookmarkListModel bookmarks: BookmarkListModel { viewModel: scene.vm }

    Component.onCompleted: vm.reload()

    Connections {
        target: scene.videos
        function onCountChanged() {
            for (let i = 0; i < scene.videos.count && !scene.selected; ++i) {
                const row = scene.videos.get(i)
                if (row.title !== "Introduction to Quantum Mechanics")
                    continue
                const video = row.video
                video.youtubeId = "dQw4w9WgXcQ"
                video.channel = "Physics Explained"
                video.uploadDate = "2024-03-05"
                video.videoDescription = "A gentle first look at quantum mechanics: why measuring a system changes it, "
                    + "what a wave function describes, and how the double-slit experiment shows both at once.\n\n"
                    + "Chapters:\n0:00 Welcome\n0:09 The experiment\n0:17 Key idea\n"
                    + "Slides and exercises are linked on the course page.\n\nFilmed at the summer school."
                scene.vm.selectedVideo = video
                scene.selected = true
                settleTimer.start()
            }
        }
    }
    Timer { id: settleTimer; interval: 800 }

    VideoDetailPanel {
        anchors.fill: parent
        viewModel: scene.vm
    }
}
