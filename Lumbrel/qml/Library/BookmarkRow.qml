// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumbrel
import Controls

// One bookmark: its time, its label and the hint; a double click plays from it, the trash button and
// the context menu's "Delete" remove it.
Item {
    id: row

    property string bookmarkId
    property string bookmarkLabel
    property int bookmarkTime
    property string bookmarkTimeText

    signal playRequested()
    signal deleteRequested()

    // The menu opens at the click, not wherever the system last saw the pointer; near the window's
    // right edge, where the inspector ends, it opens leftwards.
    function openMenu(x, y) {
        const window = row.Window.window
        const pointer = row.mapToItem(null, x, y)
        const left = window ? InspectorLogic.contextMenuLeft(pointer.x, menu.implicitWidth, window.width) : pointer.x
        menu.popup(row, x + left - pointer.x, y)
    }

    objectName: "bookmarkRow_" + bookmarkId
    implicitHeight: content.implicitHeight + 16

    Rectangle {
        anchors.fill: parent
        radius: 6
        color: Qt.rgba(row.palette.windowText.r, row.palette.windowText.g, row.palette.windowText.b, 0.08)
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onDoubleClicked: (mouse) => { if (mouse.button === Qt.LeftButton) row.playRequested() }
        onClicked: (mouse) => { if (mouse.button === Qt.RightButton) row.openMenu(mouse.x, mouse.y) }
    }

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 8
        spacing: 6

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 4
            Label {
                objectName: "bookmarkTime"
                text: row.bookmarkTimeText
                textFormat: Text.PlainText
                font.pointSize: Qt.application.font.pointSize * 0.85
                font.weight: Font.Medium
                color: row.palette.highlight
            }
            Label {
                objectName: "bookmarkLabel"
                visible: row.bookmarkLabel !== ""
                Layout.fillWidth: true
                text: row.bookmarkLabel
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                // A long label shows its first lines: laying out all of it would hold the window.
                maximumLineCount: 4
                elide: Text.ElideRight
                font.pointSize: Qt.application.font.pointSize * 0.85
            }
            Label {
                Layout.fillWidth: true
                text: "double-click to play from here"
                wrapMode: Text.Wrap
                font.pointSize: Qt.application.font.pointSize * 0.78
                color: Theme.secondaryText(row.palette)
            }
        }
        ToolButton {
            objectName: "bookmarkDelete"
            Accessible.onPressAction: clicked()
            Layout.alignment: Qt.AlignTop
            icon.name: "user-trash-symbolic"
            icon.width: 14
            icon.height: 14
            icon.color: Theme.secondaryText(row.palette)
            padding: 2
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: "Delete"
            onClicked: row.deleteRequested()
        }
    }

    Menu {
        id: menu
        objectName: "bookmarkMenu"
        MenuItem {
            objectName: "bookmarkMenuDelete"
            Accessible.onPressAction: triggered()
            text: "Delete"
            icon.name: "user-trash-symbolic"
            icon.color: highlighted ? palette.highlightedText : Theme.destructive(menu.palette)
            palette.text: Theme.destructive(menu.palette)
            onTriggered: row.deleteRequested()
        }
    }
}
