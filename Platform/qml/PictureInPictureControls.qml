// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls

// The picture-in-picture window's controls over the video: they show while the pointer is over the
// window.
Item {
    id: root
    // The window these controls drive (what the loader hands over).
    required property var pip
    anchors.fill: parent
    property bool hovered: hover.hovered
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
        visible: root.hovered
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
        focusPolicy: Qt.NoFocus
        background: Rectangle {
            radius: width / 2
            color: Qt.rgba(0, 0, 0, parent.down ? 0.75 : parent.hovered ? 0.6 : 0.4)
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
        visible: root.hovered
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
        visible: root.hovered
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
