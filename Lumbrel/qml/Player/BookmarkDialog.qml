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
    // Save waits for the insert: the alert closes once the bookmark is stored, and says why when not.
    property bool saving: false
    property string failure: ""

    function save() {
        if (saving)
            return
        saving = true
        failure = ""
        dialog.playerModel.saveBookmark(labelField.text)
    }

    Connections {
        target: dialog.playerModel
        function onBookmarkFinished(stored, problem) {
            if (!dialog.saving)
                return
            dialog.saving = false
            if (stored) {
                labelField.text = ""
                dialog.close()
            } else {
                dialog.failure = problem
            }
        }
    }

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
    onAboutToShow: failure = ""

    ColumnLayout {
        anchors.fill: parent
        spacing: 10

        Label {
            objectName: "bookmarkMessage"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: {
                dialog.playerModel.momentSeconds
                return dialog.playerModel.bookmarkMessage()
            }
        }
        TextField {
            id: labelField
            objectName: "bookmarkLabel"
            Accessible.name: "Label"
            Accessible.description: limitNote.visible ? limitNote.text : ""
            Layout.fillWidth: true
            placeholderText: "Label (optional)"
            maximumLength: 1000
            onAccepted: dialog.save()
        }
        // A longer text (a paste) is cut at the limit: the alert says so.
        Label {
            id: limitNote
            objectName: "bookmarkLimitNote"
            Layout.fillWidth: true
            visible: labelField.length >= labelField.maximumLength
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: "A label holds at most 1,000 characters."
            font.pixelSize: 11
            color: dialog.palette.placeholderText
        }
        Label {
            objectName: "bookmarkFailure"
            Layout.fillWidth: true
            visible: dialog.failure.length > 0
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: dialog.failure
            color: "#c01c28"
            Accessible.role: Accessible.AlertMessage
        }
    }

    footer: DialogButtonBox {
        padding: 16
        topPadding: 0
        // Space presses a focused button; Return and Enter do as well, as in the desktop's dialogs.
        // Not the accept role: that would close the alert before the bookmark is stored.
        Button {
            objectName: "saveBookmarkButton"
            function accessiblePressAction() { clicked() }
            text: "Save"
            highlighted: true
            enabled: !dialog.saving
            DialogButtonBox.buttonRole: DialogButtonBox.ApplyRole
            Keys.onReturnPressed: dialog.save()
            Keys.onEnterPressed: dialog.save()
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

    onApplied: save()
    onRejected: {
        saving = false
        labelField.text = ""
    }
}
