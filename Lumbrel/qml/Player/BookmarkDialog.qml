// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// "Add Bookmark": an optional label for the current moment of the video.
Dialog {
    id: dialog

    required property var playerModel
    property alias label: labelField.text
    readonly property alias labelField: labelField

    title: "Add Bookmark"
    modal: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(360, parent ? parent.width - 40 : 360)
    focus: true
    // The same margins as the library window's alerts.
    padding: 16
    topPadding: 8

    header: Label {
        text: dialog.title
        textFormat: Text.PlainText
        font.bold: true
        color: dialog.palette.windowText
        leftPadding: 16
        rightPadding: 16
        topPadding: 16
    }

    onOpened: labelField.forceActiveFocus()

    ColumnLayout {
        anchors.fill: parent
        spacing: 10

        Label {
            objectName: "bookmarkMessage"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: {
                dialog.playerModel.currentSeconds
                return dialog.playerModel.bookmarkMessage()
            }
        }
        TextField {
            id: labelField
            objectName: "bookmarkLabel"
            Accessible.name: "Label"
            Layout.fillWidth: true
            placeholderText: "Label (optional)"
            maximumLength: 1000
            onAccepted: dialog.accept()
        }
    }

    footer: DialogButtonBox {
        padding: 16
        topPadding: 0
        // Space presses a focused button; Return and Enter do as well, as in the desktop's dialogs.
        Button {
            objectName: "saveBookmarkButton"
            function accessiblePressAction() { clicked() }
            text: "Save"
            highlighted: true
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            Keys.onReturnPressed: dialog.accept()
            Keys.onEnterPressed: dialog.accept()
        }
        Button {
            objectName: "cancelBookmarkButton"
            function accessiblePressAction() { clicked() }
            text: "Cancel"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            Keys.onReturnPressed: dialog.reject()
            Keys.onEnterPressed: dialog.reject()
        }
    }

    onAccepted: {
        const text = labelField.text
        labelField.text = ""
        dialog.playerModel.saveBookmark(text)
    }
    onRejected: labelField.text = ""
}
