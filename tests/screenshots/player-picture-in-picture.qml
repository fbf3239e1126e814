// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import Lumbrel

// A demo clip playing in the picture-in-picture window, beside its player window that shows the
// placeholder meanwhile.
QtObject {
    id: scene
    property var window: WindowRegistry.play(demoVideos + "/Travel/Night Train to Vienna.mp4", 3)
    readonly property var pip: window ? window.model.pipController : null
    property bool grabScreen: true
    property bool asked: false
    property bool ready: pip !== null && pip.isActive && window.model.currentTimeSeconds > 5

    property Timer starter: Timer {
        interval: 100
        repeat: true
        running: !scene.asked
        onTriggered: {
            if (scene.pip && scene.pip.isPossible && scene.window.model.currentTimeSeconds > 3.5) {
                scene.asked = true
                scene.window.model.togglePictureInPicture()
            }
        }
    }
}
