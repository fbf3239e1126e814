// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls

// Over the moved video: play/pause in the middle, close at the top right, shown while the pointer
// is over the window; targets of 40 px.
Item {
    id: root
    // The window these controls drive (what the loader hands over).
    required property var pip
    anchors.fill: parent
    HoverHandler { id: hover }
    Rectangle {
        anchors.fill: parent
        color: "#60000000"
        visible: hover.hovered
    }
    ToolButton {
        objectName: "closeButton"
        Accessible.name: ToolTip.text
        Accessible.onPressAction: clicked()
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 6
        width: 40; height: 40
        icon.name: "window-close"
        icon.width: 24; icon.height: 24
        visible: hover.hovered
        ToolTip.visible: hovered
        ToolTip.text: qsTr("Close")
        onClicked: root.pip.close()
    }
    ToolButton {
        objectName: "playPauseButton"
        Accessible.name: ToolTip.text
        Accessible.onPressAction: clicked()
        anchors.centerIn: parent
        width: 48; height: 48
        icon.name: root.pip.playing ? "media-playback-pause" : "media-playback-start"
        icon.width: 32; icon.height: 32
        visible: hover.hovered
        ToolTip.visible: hovered
        ToolTip.text: root.pip.playing ? qsTr("Pause") : qsTr("Play")
        onClicked: root.pip.togglePlayback()
    }
}
