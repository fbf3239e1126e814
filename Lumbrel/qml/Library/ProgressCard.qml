// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Controls

// A floating card for one long job: title and counter, a bar, the status line and Cancel.
Item {
    id: card

    property string title
    // Text, or null for no counter.
    property var counter: null
    // 0 to 1, or null for an indeterminate bar.
    property var fraction: null
    property string status
    property bool cancellable: false

    signal cancelClicked()

    implicitWidth: 340
    implicitHeight: body.implicitHeight + 32

    // Shadow: black at 0.2, 10 wide, 5 down (no blur effect in this Qt, so a soft rounded halo).
    Repeater {
        model: 5
        Rectangle {
            required property int index
            x: -index * 2
            y: 5 - index * 2
            width: card.width + index * 4
            height: card.height + index * 4
            radius: 12 + index * 2
            color: "transparent"
            border.width: 2
            border.color: Qt.rgba(0, 0, 0, 0.2 * (5 - index) / 15)
        }
    }

    // Opaque: the card floats over thumbnails, and its texts keep the palette's own contrast over
    // any picture only on the window's colour itself (no blur in this Qt to calm what lies below).
    Rectangle {
        objectName: "progressCardFill"
        anchors.fill: parent
        radius: 12
        color: card.palette.window
        border.width: 1
        border.color: Qt.rgba(card.palette.windowText.r, card.palette.windowText.g, card.palette.windowText.b, 0.2)
    }

    // Clicks, double clicks and the wheel on the card stay on the card, off the cells beneath it.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onWheel: (wheel) => wheel.accepted = true
    }

    ColumnLayout {
        id: body
        anchors.fill: parent
        anchors.margins: 16
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            Label {
                objectName: "progressTitle"
                text: card.title
                textFormat: Text.PlainText
                font.bold: true
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Label {
                objectName: "progressCounter"
                visible: card.counter !== null
                text: card.counter !== null ? card.counter : ""
                textFormat: Text.PlainText
                font.pointSize: Math.max(1, Qt.application.font.pointSize - 2)
                color: Theme.secondaryText(card.palette)
            }
        }

        ProgressBar {
            objectName: "progressBar"
            Layout.fillWidth: true
            from: 0
            to: 1
            indeterminate: card.fraction === null
            value: card.fraction !== null ? card.fraction : 0
        }

        RowLayout {
            Layout.fillWidth: true
            Label {
                objectName: "progressStatus"
                Layout.fillWidth: true
                text: card.status
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideMiddle
                font.pointSize: Math.max(1, Qt.application.font.pointSize - 2)
                color: Theme.secondaryText(card.palette)
            }
            // A button drawn as one, in the button's own text colour: the highlight colour on the
            // window reads at about 3:1 in the usual palettes.
            Button {
                objectName: "progressCancel"
                function accessiblePressAction() { clicked() }
                visible: card.cancellable
                text: "Cancel"
                font.pointSize: Math.max(1, Qt.application.font.pointSize - 2)
                leftPadding: 10
                rightPadding: 10
                topPadding: 2
                bottomPadding: 2
                onClicked: card.cancelClicked()
            }
        }
    }
}
