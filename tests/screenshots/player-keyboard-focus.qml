// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import "parts"

// The player window with the keyboard on its seek bar, as after one Tab: the bar's focus ring.
QtObject {
    id: scene
    property DemoPlayer demo: DemoPlayer { title: "A Walk Through Lisbon"; startTime: 6 }
    property var window: demo.window
    property bool ready: false
    readonly property bool playing: demo.playing
    onPlayingChanged: {
        if (!playing || ready)
            return
        Qt.callLater(() => {
            window.model.pause()
            window.controls.seekBar.slider.forceActiveFocus(Qt.TabFocusReason)
            ready = true
        })
    }
}
