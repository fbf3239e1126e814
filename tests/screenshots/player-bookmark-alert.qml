// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import "parts"

// The Add Bookmark alert over a demo clip, paused between two spoken lines (0:08 to 0:09).
QtObject {
    id: scene
    property DemoPlayer demo: DemoPlayer { title: "Graph Theory in Practice"; startTime: 8 }
    property var window: demo.window
    property bool ready: false
    readonly property bool pictureShown: window !== null && window.player.isPlaying
                                         && window.model.currentTimeSeconds >= 8.4
    onPictureShownChanged: {
        if (!pictureShown || ready)
            return
        ready = true
        // After this change has settled: pausing changes what it reads.
        Qt.callLater(() => {
            window.model.pause()
            window.openBookmarkAlert()
        })
    }
}
