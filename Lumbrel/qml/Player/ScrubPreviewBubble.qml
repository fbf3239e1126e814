// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import Lumbrel

// The bubble over the seek bar while it is dragged: the nearest preview tile and the dragged-to
// time, kept inside the bar.
Item {
    id: bubble

    property bool isVisible: false
    property real fraction: 0
    property var image
    property string timeLabel
    property real bubbleWidth: 130
    required property var playerModel
    readonly property bool hasImage: tile.hasImage
    readonly property real centreX: playerModel.bubbleCentre(fraction, width, bubbleWidth)
    readonly property alias content: stack

    height: !isVisible ? 0 : (hasImage ? 100 : 24)
    clip: false
    Behavior on height {
        NumberAnimation {
            duration: 120
            easing.type: Easing.OutQuad
        }
    }

    Column {
        id: stack
        objectName: "bubbleContent"
        spacing: 3
        x: bubble.centreX - width / 2
        y: bubble.height / 2 - height / 2
        opacity: bubble.isVisible ? 1 : 0
        visible: opacity > 0
        Behavior on opacity {
            NumberAnimation {
                duration: 120
                easing.type: Easing.OutQuad
            }
        }

        ScrubTileImage {
            id: tile
            objectName: "bubbleTile"
            anchors.horizontalCenter: parent.horizontalCenter
            width: bubble.bubbleWidth
            height: bubble.bubbleWidth * 9 / 16
            visible: hasImage
            image: bubble.image

            Rectangle {
                anchors.fill: parent
                color: "transparent"
                radius: 6
                border.color: Qt.rgba(1, 1, 1, 0.35)
                border.width: 1
            }
        }

        Label {
            objectName: "bubbleTime"
            anchors.horizontalCenter: parent.horizontalCenter
            text: bubble.timeLabel
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 11
            leftPadding: 6
            rightPadding: 6
            topPadding: 2
            bottomPadding: 2
            background: Rectangle {
                radius: height / 2
                color: Qt.rgba(0, 0, 0, 0.75)
            }
        }
    }
}
