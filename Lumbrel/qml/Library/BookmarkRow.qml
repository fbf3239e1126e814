// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumbrel
import Controls

// One bookmark: its time, its label and the hint; a double click plays from it, the trash button and
// the context menu's "Delete" remove it. By the keys and assistive tools: the row takes focus, Return
// (or Press) plays, Delete removes, the Menu key (or Shift+F10) opens the menu.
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
    activeFocusOnTab: true

    Accessible.role: Accessible.ListItem
    Accessible.name: bookmarkLabel !== "" ? bookmarkTimeText + " " + bookmarkLabel : bookmarkTimeText
    Accessible.description: "Bookmark: plays from " + bookmarkTimeText
    Accessible.focusable: true
    Accessible.focused: activeFocus
    Accessible.onPressAction: row.playRequested()

    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            row.playRequested()
        } else if (event.key === Qt.Key_Delete) {
            row.deleteRequested()
        } else if (LibraryWindowLogic.isContextMenuKey(event.key, event.modifiers)) {
            row.openMenu(8, row.height)
        } else {
            return
        }
        event.accepted = true
    }

    Rectangle {
        anchors.fill: parent
        radius: 6
        color: Qt.rgba(row.palette.windowText.r, row.palette.windowText.g, row.palette.windowText.b, 0.08)
        border.width: row.activeFocus ? 2 : 0
        border.color: Theme.focusRing(row.palette)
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
            function accessiblePressAction() { clicked() }
            Accessible.name: "Delete Bookmark " + row.bookmarkTimeText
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
