// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One tag as a small capsule: its name and a button that removes it. The chip changes nothing
// itself; the remove button only reports.
Control {
    id: chip

    property string label
    // The widest the chip may be (its flow's width): a longer name is elided, and the remove button
    // stays inside, where it can be reached.
    property real maximumWidth: parent && parent.width > 0 ? parent.width : Infinity
    signal remove()

    leftPadding: 8
    rightPadding: 8
    topPadding: 4
    bottomPadding: 4
    font.pointSize: Math.max(7, Math.round(Qt.application.font.pointSize * 0.85))

    background: Rectangle {
        radius: height / 2
        color: Qt.rgba(chip.palette.highlight.r, chip.palette.highlight.g, chip.palette.highlight.b, 0.15)
        border.width: 1
        border.color: Qt.rgba(chip.palette.highlight.r, chip.palette.highlight.g, chip.palette.highlight.b, 0.4)
    }

    contentItem: RowLayout {
        spacing: 4

        Label {
            objectName: "tagChipLabel"
            Layout.alignment: Qt.AlignVCenter
            Layout.preferredWidth: Math.max(0, Math.min(implicitWidth, chip.maximumWidth - chip.leftPadding
                                                        - chip.rightPadding - parent.spacing - removeButton.implicitWidth))
            text: chip.label
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font: chip.font
        }

        AbstractButton {
            id: removeButton
            objectName: "tagChipRemove"
            function accessiblePressAction() { clicked() }
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: 12
            implicitHeight: 12
            focusPolicy: Qt.TabFocus
            Accessible.name: "Remove tag " + chip.label
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: "Remove Tag"
            // Reached by Tab: a ring around the cross.
            background: Rectangle {
                objectName: "tagChipRemoveFocus"
                visible: removeButton.visualFocus
                x: -3
                y: -3
                width: removeButton.width + 6
                height: removeButton.height + 6
                radius: width / 2
                color: "transparent"
                border.width: 2
                border.color: Theme.focusRing(chip.palette)
            }
            contentItem: Item {
                // A bold cross of 8 points, drawn so that it follows the text colour in light and dark.
                Repeater {
                    model: 2
                    Rectangle {
                        anchors.centerIn: parent
                        width: 8
                        height: 1.75
                        radius: 0.8
                        rotation: index === 0 ? 45 : -45
                        color: chip.palette.windowText
                        opacity: removeButton.pressed ? 0.5 : 0.8
                    }
                }
            }
            onClicked: chip.remove()
        }
    }
}
