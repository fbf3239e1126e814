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
            Layout.fillWidth: true
            placeholderText: "Label (optional)"
            maximumLength: 1000
            onAccepted: dialog.accept()
        }
    }

    footer: DialogButtonBox {
        padding: 16
        topPadding: 0
        Button {
            objectName: "saveBookmarkButton"
            text: "Save"
            highlighted: true
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
        Button {
            objectName: "cancelBookmarkButton"
            text: "Cancel"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
    }

    onAccepted: {
        const text = labelField.text
        labelField.text = ""
        dialog.playerModel.saveBookmark(text)
    }
    onRejected: labelField.text = ""
}
