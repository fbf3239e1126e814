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
            onAccepted: dialog.accept()
        }
    }

    footer: DialogButtonBox {
        Button {
            objectName: "saveBookmarkButton"
            text: "Save"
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
