// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls

// The picture-in-picture window's controls over the video: they show while the pointer is over the
// window or one of them has the keyboard. The player's transport keys work here as in its window.
Item {
    id: root
    // The window these controls drive (what the loader hands over).
    required property var pip
    anchors.fill: parent
    property bool hovered: hover.hovered
    readonly property bool buttonFocused: {
        const focused = root.Window.activeFocusItem
        for (let item = focused ? focused.parent : null; item; item = item.parent) {
            if (item === root)
                return true
        }
        return false
    }
    // Tab shows the buttons before it moves the keyboard onto them (hidden ones take no focus).
    property bool shownForTab: false
    readonly property bool controlsShown: hovered || buttonFocused || shownForTab
    onButtonFocusedChanged: if (!buttonFocused) shownForTab = false
    // Placed in its window, the controls take the keyboard there.
    onParentChanged: if (parent) forceActiveFocus()

    // Space plays or pauses, the arrows skip and change the volume, m mutes; f and Escape do what they
    // do in the player window. On a focused button too: Return and Enter press it.
    function transportKey(event) {
        if (event.modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier))
            return false
        switch (event.key) {
        case Qt.Key_Tab:
        case Qt.Key_Backtab:
            shownForTab = true
            return false
        case Qt.Key_Space:
        case Qt.Key_Left:
        case Qt.Key_Right:
        case Qt.Key_Up:
        case Qt.Key_Down:
        case Qt.Key_M:
        case Qt.Key_F:
        case Qt.Key_F11:
        case Qt.Key_Escape:
            if (!event.isAutoRepeat || event.key !== Qt.Key_Space)
                root.pip.transportKey(event.key, event.modifiers)
            return true
        }
        return false
    }
    Keys.onPressed: event => event.accepted = transportKey(event)
    // Near the smallest size the 36 px buttons would overlap: smaller ones, still 24 px targets.
    readonly property bool compact: width < 240 || height < 150
    HoverHandler { id: hover }

    // A press on the picture that is not on a control moves the window; near an edge it resizes it.
    MouseArea {
        objectName: "gestureArea"
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton
        function cursorFor(edges) {
            const left = edges & Qt.LeftEdge, right = edges & Qt.RightEdge
            const top = edges & Qt.TopEdge, bottom = edges & Qt.BottomEdge
            if ((left && top) || (right && bottom))
                return Qt.SizeFDiagCursor
            if ((right && top) || (left && bottom))
                return Qt.SizeBDiagCursor
            if (left || right)
                return Qt.SizeHorCursor
            if (top || bottom)
                return Qt.SizeVerCursor
            return Qt.ArrowCursor
        }
        onPositionChanged: mouse => {
            if (!pressed)
                cursorShape = cursorFor(root.pip.edgesAt(Qt.point(mouse.x, mouse.y)))
        }
        onPressed: mouse => root.pip.beginGesture(Qt.point(mouse.x, mouse.y))
    }
    Rectangle {
        anchors.fill: parent
        color: "#60000000"
        visible: root.controlsShown
    }

    // White icons on a dark round ground, 24 px in targets of 36 px (16 px in 24 px when compact).
    component WindowButton: ToolButton {
        property string help
        implicitWidth: root.compact ? 24 : 36
        implicitHeight: implicitWidth
        padding: root.compact ? 4 : 6
        icon.width: root.compact ? 16 : 24
        icon.height: root.compact ? 16 : 24
        icon.color: "white"
        display: AbstractButton.IconOnly
        text: help
        Accessible.onPressAction: clicked()
        // Tab reaches the buttons; a click leaves the keyboard where it was.
        focusPolicy: Qt.TabFocus
        Keys.onPressed: event => {
            if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
                    && !(event.modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier))) {
                if (!event.isAutoRepeat)
                    clicked()
                event.accepted = true
            } else {
                event.accepted = root.transportKey(event)
            }
        }
        Keys.onReleased: event => event.accepted = event.key === Qt.Key_Space
        background: Rectangle {
            radius: width / 2
            color: Qt.rgba(0, 0, 0, parent.down ? 0.75 : parent.hovered ? 0.6 : 0.4)
            border.width: parent.visualFocus ? 2 : 0
            border.color: Qt.rgba(1, 1, 1, 0.85)
        }
        ToolTip.visible: hovered
        ToolTip.delay: 600
        ToolTip.text: help
    }

    Row {
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: root.compact ? 4 : 6
        spacing: 4
        visible: root.controlsShown
        WindowButton {
            objectName: "restoreButton"
            icon.name: "view-restore-symbolic"
            help: qsTr("Back to the Player Window")
            onClicked: root.pip.restore()
        }
        WindowButton {
            objectName: "closeButton"
            icon.name: "window-close-symbolic"
            help: qsTr("Close")
            onClicked: root.pip.close()
        }
    }
    Row {
        anchors.centerIn: parent
        spacing: root.compact ? 8 : 12
        visible: root.controlsShown
        WindowButton {
            objectName: "skipBackButton"
            visible: root.pip.canSkip
            icon.name: "media-seek-backward-symbolic"
            help: qsTr("Back 10 Seconds")
            onClicked: root.pip.skip(-10)
        }
        WindowButton {
            objectName: "playPauseButton"
            icon.name: root.pip.playing ? "media-playback-pause-symbolic" : "media-playback-start-symbolic"
            help: root.pip.playing ? qsTr("Pause") : qsTr("Play")
            onClicked: root.pip.togglePlayback()
        }
        WindowButton {
            objectName: "skipForwardButton"
            visible: root.pip.canSkip
            icon.name: "media-seek-forward-symbolic"
            help: qsTr("Forward 10 Seconds")
            onClicked: root.pip.skip(10)
        }
    }

    // The desktop's Close puts the video back into its window; Quit works here as everywhere.
    Shortcut {
        sequence: "Ctrl+W"
        onActivated: root.pip.close()
    }
    Shortcut {
        sequence: "Ctrl+Q"
        onActivated: root.pip.quitApplication()
    }
}
