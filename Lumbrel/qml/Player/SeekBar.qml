// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls

// The seek slider with the preview bubble above it. Every move seeks fast; the end of a drag seeks
// precisely to where it was let go.
Column {
    id: seekBar

    required property var playerWindow
    readonly property var playerModel: playerWindow.model
    readonly property var player: playerWindow.player
    readonly property alias slider: slider
    readonly property alias bubble: bubble

    spacing: 2

    ScrubPreviewBubble {
        id: bubble
        width: seekBar.width
        isVisible: seekBar.playerWindow.isScrubbing
        fraction: seekBar.playerWindow.previewFraction
        image: {
            seekBar.playerModel.scrubTileCount
            return seekBar.playerModel.nearestTileImage(seekBar.playerWindow.previewFraction)
        }
        timeLabel: {
            seekBar.playerModel.durationSeconds
            return seekBar.playerModel.previewTimeText(seekBar.playerWindow.previewFraction)
        }
        playerModel: seekBar.playerModel
    }

    Slider {
        id: slider
        objectName: "seekSlider"
        Accessible.name: "Position"
        // Qt's accessibility reads a slider's range from these names.
        readonly property real minimumValue: from
        readonly property real maximumValue: to
        // The card is dark over any video: the bar looks the same in a light and a dark palette.
        palette.button: "#d4d4d4"
        width: seekBar.width
        from: 0
        to: 1
        enabled: seekBar.player.isSeekable
        focusPolicy: Qt.TabFocus
        // Where the knob stands by itself: at the drag while one runs, else at the player's time.
        readonly property real shownFraction: seekBar.playerWindow.isScrubbing ? seekBar.playerWindow.previewFraction
                                                                                : seekBar.playerModel.knobPosition
        value: shownFraction
        // No stepSize: Qt's slider rounds every click and drag to it, and a click must seek where it lands.
        // Increase and Decrease below still move by the keys' 10 s.
        // A value set from outside (an assistive tool writes `value`) seeks there precisely, as a drag
        // let go there does; the knob then follows the player again.
        onValueChanged: {
            // The knob's own moves: a drag, the player's time, or that time kept within the bar.
            if (pressed || !enabled || isNaN(shownFraction) || Math.abs(value - Math.min(Math.max(shownFraction, from), to)) < 1e-9)
                return
            seekBar.playerWindow.previewFraction = value
            seekBar.playerWindow.handleScrubEditingChanged(false)
        }
        // An assistive tool's Increase and Decrease are the Right and Left keys.
        function accessibleIncreaseAction() {
            seekBar.playerWindow.skip(10)
        }
        function accessibleDecreaseAction() {
            seekBar.playerWindow.skip(-10)
        }
        onMoved: {
            seekBar.playerWindow.previewFraction = value
            seekBar.playerModel.scrubTo(value)
        }
        onPressedChanged: seekBar.playerWindow.handleScrubEditingChanged(pressed)

        // The keys move through the video as they do everywhere in the window, from the current time:
        // the slider's own steps would be tenths of the file counted from its start.
        Keys.onPressed: event => {
            if (event.modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier))
                return
            if (event.key === Qt.Key_Left)
                seekBar.playerWindow.skip(-10)
            else if (event.key === Qt.Key_Right)
                seekBar.playerWindow.skip(10)
            else if (event.key === Qt.Key_Home)
                seekBar.playerWindow.seekToStart()
            else if (event.key === Qt.Key_End)
                seekBar.playerWindow.seekToEnd()
            else
                return
            event.accepted = true
        }

        CardFocusRing {
            objectName: "seekFocusRing"
            control: slider
        }
    }
}
