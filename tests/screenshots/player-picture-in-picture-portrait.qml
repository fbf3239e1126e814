// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import Lumbrel

// A portrait demo clip (as a phone films) in the picture-in-picture window, which opens portrait,
// beside its player window that shows the placeholder meanwhile.
QtObject {
    id: scene
    property var window: WindowRegistry.play(demoVideos + "/Travel/Tram Ride.mp4", 3)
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
