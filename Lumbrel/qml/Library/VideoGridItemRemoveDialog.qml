import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Controls

// The grid cell's own confirmation of "Remove from Library": removes the video's entry, tags and index
// rows; the file stays on disk.
Dialog {
    id: dialog

    property var viewModel
    property var video: ({})

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    focus: true
    width: Math.min(420, parent ? parent.width - 40 : 420)
    closePolicy: Popup.CloseOnEscape
    title: "Remove \"" + (video.title || "") + "\" from your library?"

    header: Label {
        objectName: "removeDialogTitle"
        text: dialog.title
        textFormat: Text.PlainText
        font.bold: true
        wrapMode: Text.Wrap
        padding: 16
        bottomPadding: 0
    }

    contentItem: Label {
        objectName: "removeDialogMessage"
        text: "This removes the video's entry, tags, and search index. The video file on disk is not deleted."
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
    }

    footer: DialogButtonBox {
        Button {
            objectName: "removeDialogCancel"
            Accessible.onPressAction: clicked()
            text: "Cancel"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        Button {
            objectName: "removeDialogRemove"
            Accessible.onPressAction: clicked()
            text: "Remove"
            palette.buttonText: Theme.destructive(dialog.palette)
            DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
            onClicked: {
                dialog.viewModel.startDeleteVideo(dialog.video.id)
                dialog.close()
            }
        }
    }
    onRejected: close()
}
