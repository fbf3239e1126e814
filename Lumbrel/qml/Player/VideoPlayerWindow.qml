// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Window
import Lumbrel
import Norvane

// One window per video: the picture, the failure view, the controls floating over the picture, the
// keys and the bookmark alert. The model owns the player; this view keeps only what is on screen.
ApplicationWindow {
    id: window

    // The window's model, made with it by the window registry for its video open request.
    required property PlayerWindowModel model
    readonly property var request: model.request
    readonly property var player: model.player

    property bool controlsVisible: true
    property bool isScrubbing: false
    property real previewFraction: 0
    readonly property bool isFullscreen: visibility === Window.FullScreen
    readonly property alias bookmarkDialog: bookmarkDialog
    readonly property alias controls: controlsOverlay
    readonly property alias hideTimer: hideTimer
    // The pointer rests on the controls card or one of its controls has the keyboard: the card stays.
    readonly property bool controlsInUse: controlsOverlay.heldByPointer || focusInControls
    readonly property bool focusInControls: {
        for (let item = window.activeFocusItem; item; item = item.parent) {
            if (item === controlsOverlay)
                return true
        }
        return false
    }
    onControlsInUseChanged: {
        if (controlsInUse)
            controlsVisible = true
        scheduleControlsHide()
    }

    minimumWidth: 480
    minimumHeight: 270
    width: 960
    height: 600
    title: window.model.title
    color: "black"

    Connections {
        target: window.model
        function onRestoreRequested() {
            window.raise()
            window.requestActivate()
        }
        function onSmallWindowKeyPressed(key, modifiers) {
            window.transportKey(key, modifiers, false)
        }
    }

    function scheduleControlsHide() {
        hideTimer.restart()
    }
    function showAndReschedule() {
        controlsVisible = true
        scheduleControlsHide()
    }
    function toggleFullScreen() {
        if (isFullscreen)
            showNormal()
        else
            showFullScreen()
    }
    function togglePlayPause() {
        window.model.togglePlayPause()
        showAndReschedule()
    }
    function skip(seconds) {
        window.model.skip(seconds)
        showAndReschedule()
    }
    function seekToStart() {
        window.model.seekToSeconds(0)
        showAndReschedule()
    }
    function seekToEnd() {
        window.model.seekToEnd()
        showAndReschedule()
    }
    function openBookmarkAlert() {
        bookmarkDialog.label = ""
        bookmarkDialog.open()
    }
    // A control that hides while it has the keyboard gives it back to the picture, for the transport keys.
    function takeFocusBackFrom(container) {
        for (let item = window.activeFocusItem; item; item = item.parent) {
            if (item === container) {
                content.forceActiveFocus()
                return
            }
        }
    }
    // The window's keys, here and in the picture-in-picture window; false for a key that is not one.
    function transportKey(key, modifiers, autoRepeat) {
        const plain = !(modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier))
        if (key === Qt.Key_Space) {
            // Held down, Space would play and pause in turn.
            if (!autoRepeat)
                togglePlayPause()
        } else if (key === Qt.Key_Left) {
            skip(-10)
        } else if (key === Qt.Key_Right) {
            skip(10)
        } else if (key === Qt.Key_Up || key === Qt.Key_Down) {
            window.model.stepVolume(key === Qt.Key_Up ? 1 : -1)
            showAndReschedule()
        } else if (key === Qt.Key_M && plain) {
            window.model.toggleMute()
            showAndReschedule()
        } else if ((key === Qt.Key_BracketLeft || key === Qt.Key_BracketRight) && plain) {
            window.model.stepRate(key === Qt.Key_BracketRight ? 1 : -1)
            showAndReschedule()
        } else if ((key === Qt.Key_F && plain) || key === Qt.Key_F11) {
            toggleFullScreen()
        } else if (key === Qt.Key_Escape && isFullscreen) {
            showNormal()
        } else {
            return false
        }
        return true
    }
    function handleScrubEditingChanged(editing) {
        isScrubbing = editing
        if (editing)
            controlsVisible = true
        else
            window.model.finishScrub(previewFraction)
        scheduleControlsHide()
    }

    property bool appeared: false
    function appear() {
        if (appeared)
            return
        appeared = true
        window.model.windowShown()
        content.forceActiveFocus()
    }
    onVisibleChanged: if (visible) appear()
    Component.onCompleted: if (visible) appear()
    onClosing: {
        hideTimer.stop()
        pictureClick.stop()
        window.model.windowClosed()
    }

    // The desktop's Close and Quit work from the player window as from the library window's menu; closing
    // this way stores the watch position as the window's own close button does.
    Shortcut {
        objectName: "closeShortcut"
        sequence: "Ctrl+W"
        onActivated: window.close()
    }
    Shortcut {
        objectName: "quitShortcut"
        sequence: "Ctrl+Q"
        onActivated: WindowRegistry.quit()
    }

    // Hides the controls 2.5 s after the last movement, key or transport action, only while playback
    // runs, no drag is under way and the card is not in use (under the pointer or holding the keyboard).
    Timer {
        id: hideTimer
        interval: 2500
        onTriggered: {
            if (window.player.isPlaybackRequestedActive && !window.isScrubbing && !window.controlsInUse)
                window.controlsVisible = false
        }
    }

    Item {
        id: content
        anchors.fill: parent
        focus: true

        Keys.onPressed: event => {
            // Any key brings the card back (Tab too, which then moves into it) and restarts its timer.
            window.showAndReschedule()
            event.accepted = window.transportKey(event.key, event.modifiers, event.isAutoRepeat)
        }

        HoverHandler {
            id: hover
            // The scene repeats the last hover position while it changes under a still pointer, and
            // reports where a still pointer already is when the window appears under it: only a real
            // movement counts.
            property point lastPosition: Qt.point(-1, -1)
            property bool placed: false
            onPointChanged: {
                const p = point.position
                if (!hovered || (p.x === lastPosition.x && p.y === lastPosition.y))
                    return
                const moved = placed
                lastPosition = p
                placed = true
                if (!moved)
                    return
                window.showAndReschedule()
            }
            onHoveredChanged: if (!hovered) window.scheduleControlsHide()
        }

        VideoView {
            id: videoView
            objectName: "videoView"
            anchors.fill: parent
            visible: !window.model.loadFailed
            player: window.model.loadFailed ? null : window.model.player

            MouseArea {
                anchors.fill: parent
                // A click on the picture also gives the keyboard back to it, for the transport keys.
                onClicked: {
                    content.forceActiveFocus()
                    pictureClick.restart()
                }
                onDoubleClicked: {
                    pictureClick.stop()
                    window.toggleFullScreen()
                }
            }
        }

        // A click on the picture plays or pauses once it is clear that it is not the first half of a
        // double-click, which toggles full screen and leaves the playback as it was.
        Timer {
            id: pictureClick
            interval: Qt.styleHints.mouseDoubleClickInterval
            onTriggered: window.togglePlayPause()
        }

        // While the video plays in the picture-in-picture window the picture here gives way to a note.
        Rectangle {
            id: pictureInPicturePlaceholder
            objectName: "pictureInPicturePlaceholder"
            anchors.fill: parent
            color: "black"
            visible: !window.model.loadFailed && !!window.model.pipController && window.model.pipController.isActive

            MouseArea {
                anchors.fill: parent
                onClicked: window.togglePlayPause()
            }
            Column {
                anchors.centerIn: parent
                width: Math.min(parent.width - 40, 420)
                spacing: 8

                IconImage {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "picture-in-picture-symbolic"
                    source: "qrc:/qml/Player/icons/picture-in-picture-symbolic.svg"
                    color: Qt.rgba(1, 1, 1, 0.7)
                    sourceSize: Qt.size(48, 48)
                }
                Label {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: "This video is playing in Picture in Picture."
                    textFormat: Text.PlainText
                    color: Qt.rgba(1, 1, 1, 0.7)
                }
            }
        }

        // A file with sound and no picture says so over the empty picture, with its title.
        Column {
            id: audioOnlyView
            objectName: "audioOnlyView"
            visible: !window.model.loadFailed && window.model.isAudioOnly
            anchors.centerIn: parent
            width: Math.min(parent.width - 40, 420)
            spacing: 8

            IconImage {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "audio-volume-high-symbolic"
                source: "qrc:/qml/Player/icons/audio-volume-high-symbolic.svg"
                color: Qt.rgba(1, 1, 1, 0.7)
                sourceSize: Qt.size(48, 48)
            }
            Label {
                objectName: "audioOnlyTitle"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: window.model.title
                textFormat: Text.PlainText
                font.bold: true
                font.pixelSize: 20
                color: "white"
            }
            Label {
                objectName: "audioOnlyLabel"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: "Audio only"
                textFormat: Text.PlainText
                color: Qt.rgba(1, 1, 1, 0.7)
            }
        }

        Column {
            id: failureView
            objectName: "failureView"
            visible: window.model.loadFailed
            anchors.centerIn: parent
            width: Math.min(parent.width - 40, 420)
            spacing: 8

            IconImage {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "dialog-warning-symbolic"
                source: "qrc:/qml/Player/icons/dialog-warning-symbolic.svg"
                color: "white"
                sourceSize: Qt.size(48, 48)
            }
            Label {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: "Can't Play Video"
                textFormat: Text.PlainText
                font.bold: true
                font.pixelSize: 20
                color: "white"
            }
            Label {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: window.model.failureText
                textFormat: Text.PlainText
                color: Qt.rgba(1, 1, 1, 0.7)
            }
        }

        PlayerControls {
            id: controlsOverlay
            objectName: "controls"
            visible: !window.model.loadFailed
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            playerWindow: window
        }
    }

    BookmarkDialog {
        id: bookmarkDialog
        playerModel: window.model
        onClosed: content.forceActiveFocus()
    }
}
