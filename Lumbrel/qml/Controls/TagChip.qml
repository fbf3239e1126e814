import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts

// One removable tag: its text and a small remove button on an accent-tinted capsule.
Item {
    id: chip

    property string label
    signal remove()

    implicitWidth: row.implicitWidth + 16
    implicitHeight: row.implicitHeight + 8

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: Qt.rgba(chip.palette.highlight.r, chip.palette.highlight.g, chip.palette.highlight.b, 0.15)
        border.width: 1
        border.color: Qt.rgba(chip.palette.highlight.r, chip.palette.highlight.g, chip.palette.highlight.b, 0.4)
    }

    RowLayout {
        id: row
        anchors.centerIn: parent
        spacing: 4
        Label {
            objectName: "tagChipLabel"
            text: chip.label
            textFormat: Text.PlainText
            font.pointSize: Qt.application.font.pointSize * 0.85
        }
        AbstractButton {
            objectName: "tagChipRemove"
            implicitWidth: 14
            implicitHeight: 14
            focusPolicy: Qt.NoFocus
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: "Remove"
            contentItem: IconImage {
                name: "window-close-symbolic"
                sourceSize: Qt.size(10, 10)
                color: chip.palette.windowText
            }
            onClicked: chip.remove()
        }
    }
}
