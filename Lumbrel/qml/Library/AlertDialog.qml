// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Controls

// An alert inside the window: a title, a plain-text message, optional fields and a row of buttons.
// Every button closes the alert after its own action; Escape closes it as Cancel does, Return presses
// the focused button, or the default one while no button has the keys.
Dialog {
    id: alert

    property string message
    // The buttons, left to right: objects with "text" and, for a destructive one, "destructive: true".
    property var buttons: [{ text: "OK" }]
    // The button that Return presses; -1: none (a destructive choice is never one key away).
    property int defaultButton: 0
    // Fields shown between the message and the buttons.
    default property alias fields: fieldColumn.data

    // The index of the pressed button; Escape and closing from outside give -1.
    signal buttonClicked(int index)

    function press(index) {
        alert.buttonClicked(index)
        alert.close()
    }
    // The button with the text (for keyboard users of the scenes and the tests).
    function button(text) {
        for (let i = 0; i < buttonRepeater.count; ++i) {
            const item = buttonRepeater.itemAt(i)
            if (item && item.text === text)
                return item
        }
        return null
    }

    modal: true
    focus: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(400, (parent ? parent.width : 400) - 40)
    closePolicy: Popup.CloseOnEscape
    padding: 16
    topPadding: 8

    header: Label {
        objectName: "alertTitle"
        text: alert.title
        textFormat: Text.PlainText
        font.bold: true
        wrapMode: Text.Wrap
        color: alert.palette.windowText
        leftPadding: 16
        rightPadding: 16
        topPadding: 16
    }

    contentItem: ColumnLayout {
        spacing: 12
        focus: true
        Label {
            objectName: "alertMessage"
            Layout.fillWidth: true
            visible: alert.message !== ""
            text: alert.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: alert.palette.windowText
        }
        ColumnLayout {
            id: fieldColumn
            Layout.fillWidth: true
            visible: children.length > 0
            spacing: 8
        }
        Keys.onReturnPressed: if (alert.defaultButton >= 0) alert.press(alert.defaultButton)
        Keys.onEnterPressed: if (alert.defaultButton >= 0) alert.press(alert.defaultButton)
    }

    footer: Pane {
        padding: 16
        topPadding: 0
        background: null
        RowLayout {
            anchors.right: parent.right
            spacing: 8
            Repeater {
                id: buttonRepeater
                model: alert.buttons
                // Return and Space press the button that has the keys; Return elsewhere presses the
                // default one, which is the highlighted one.
                PushButton {
                    required property var modelData
                    required property int index
                    text: modelData.text
                    function accessiblePressAction() { clicked() }
                    highlighted: index === alert.defaultButton
                    // A destructive choice reads in red, light enough on a dark palette.
                    contentItem: Label {
                        text: parent.text
                        font: parent.font
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        textFormat: Text.PlainText
                        color: !modelData.destructive ? alert.palette.buttonText : Theme.destructive(alert.palette)
                    }
                    onClicked: alert.press(index)
                }
            }
        }
    }
}
