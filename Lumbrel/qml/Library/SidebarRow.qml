// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import Lumbrel
import Controls
import "SidebarDrag.js" as SidebarDrag

// One row of the sidebar: an icon and a label; choosing it selects the row's item. A row with a drop
// target takes a dragged video (the first, when several travel together).
ItemDelegate {
    id: row

    property LibraryViewModel viewModel
    // SidebarItem.Kind as a number (see SidebarView) and, for a tag, its name.
    property int kind: 0
    property string name
    property bool dropTarget: false
    // The row's menu, made from `contextMenuComponent` on the first right-click.
    property Component contextMenuComponent: null
    property Menu contextMenu: null

    // The selection follows the view model's current item.
    readonly property bool selected: viewModel !== null
                                     && viewModel.currentSidebarItem.kind === kind
                                     && (kind !== 3 || viewModel.currentSidebarItem.name === name)

    signal videoDropped(var video)

    // A click gives the row the keys, so the arrows can walk on from it. Tab reaches the selected row
    // from the search field (the sidebar is one stop of the Tab road, not one per row).
    focusPolicy: Qt.ClickFocus
    width: ListView.view ? ListView.view.width : (parent ? parent.width : implicitWidth)
    highlighted: selected || dropArea.containsDrag
    icon.width: 16
    icon.height: 16
    leftPadding: 16
    rightPadding: 12
    topPadding: 5
    bottomPadding: 5
    // What the row sits on: the sidebar's own background.
    property color surface: palette.window
    background: Item {
        // The focus ring of a row reached by the keys: on the sidebar around the row, with a gap of
        // the sidebar's colour between it and the selected row's fill, so that it shows on any fill.
        Rectangle {
            objectName: "rowFocusRing"
            visible: row.visualFocus
            x: 3
            width: row.width - 6
            height: row.height
            radius: 7
            color: "transparent"
            border.width: 2
            border.color: Theme.focusRing(row.palette, row.surface)
        }
        Rectangle {
            x: row.visualFocus ? 7 : 6
            y: row.visualFocus ? 3 : 0
            width: row.width - 2 * x
            height: row.height - 2 * y
            radius: 5
            color: row.highlighted ? row.palette.highlight
                 : row.hovered ? Qt.rgba(row.palette.windowText.r, row.palette.windowText.g, row.palette.windowText.b, 0.08)
                 : "transparent"
        }
    }
    // Tag names are shown exactly as stored.
    contentItem: Row {
        spacing: 8
        IconImage {
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            source: row.icon.source
            name: row.icon.name
            color: row.highlighted ? row.palette.highlightedText : row.palette.windowText
        }
        Label {
            anchors.verticalCenter: parent.verticalCenter
            width: row.availableWidth - 24
            text: row.text
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: row.highlighted ? row.palette.highlightedText : row.palette.windowText
        }
    }

    onClicked: if (viewModel) viewModel.selectSidebarItem(kind, name)
    Accessible.onPressAction: clicked()
    // The row the library shows is the selected one, as the highlight says.
    Accessible.selectable: true
    Accessible.selected: selected

    // The right button opens the row's menu and leaves the selection alone: the delegate must not see
    // the press (a right-button handler inside it makes it emit clicked).
    function openContextMenu(x, y) {
        if (!row.contextMenu)
            row.contextMenu = row.contextMenuComponent.createObject(row)
        row.contextMenu.popup(row, x, y)
    }
    MouseArea {
        anchors.fill: parent
        enabled: row.contextMenu !== null || row.contextMenuComponent !== null
        acceptedButtons: Qt.RightButton
        onClicked: (mouse) => row.openContextMenu(mouse.x, mouse.y)
    }
    // The Menu key and Shift+F10 open it too, below the row's label.
    Keys.onPressed: (event) => {
        if ((row.contextMenu || row.contextMenuComponent)
                && LibraryWindowLogic.isContextMenuKey(event.key, event.modifiers)) {
            event.accepted = true
            row.openContextMenu(row.leftPadding + 24, row.height)
        }
    }

    DropArea {
        id: dropArea
        anchors.fill: parent
        enabled: row.dropTarget
        onEntered: (drag) => { drag.accepted = SidebarDrag.video(drag.source) !== null }
        onDropped: (drop) => {
            const video = SidebarDrag.video(drop.source)
            if (video === null) {
                drop.accepted = false
                return
            }
            row.videoDropped(video)
            drop.accepted = true
            // The keys go where the video went: the row shows its ring, and the Menu key opens its menu.
            row.forceActiveFocus(Qt.TabFocusReason)
        }
    }
}
