// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Lumbrel
import Controls
import "SidebarDrag.js" as SidebarDrag

// The first column of the library window: which videos the grid shows, the library's tags with their
// alerts, drops that tag or untag a video, and the trash target that asks to remove one.
Pane {
    id: sidebar

    property LibraryViewModel viewModel

    // SidebarItem.Kind.
    readonly property int kindAll: 0
    readonly property int kindContinueWatching: 1
    readonly property int kindRecentlyAdded: 2
    readonly property int kindTag: 3

    // The alerts, for the scenes: each is made when it is first shown (null until then).
    readonly property AlertDialog newTagAlert: made.newTagAlert
    readonly property AlertDialog renameTagAlert: made.renameTagAlert
    readonly property AlertDialog deleteTagAlert: made.deleteTagAlert
    readonly property TextField newTagField: made.newTagAlert ? made.newTagAlert.field : null
    readonly property TextField renameTagField: made.renameTagAlert ? made.renameTagAlert.field : null

    QtObject {
        id: made
        property AlertDialog newTagAlert: null
        property AlertDialog renameTagAlert: null
        property AlertDialog deleteTagAlert: null
    }

    // The alerts' state.
    property string newTagName
    property string renameOldName
    property string renameNewName
    property string deleteTagName

    function showNewTag() {
        if (!made.newTagAlert)
            made.newTagAlert = newTagAlertComponent.createObject(sidebar)
        const field = made.newTagAlert.field
        field.text = newTagName
        made.newTagAlert.open()
        field.forceActiveFocus()
    }
    function showRenameTag(tag) {
        renameOldName = tag
        renameNewName = tag
        if (!made.renameTagAlert)
            made.renameTagAlert = renameTagAlertComponent.createObject(sidebar)
        const field = made.renameTagAlert.field
        field.text = renameNewName
        made.renameTagAlert.open()
        field.forceActiveFocus()
        field.selectAll()
    }
    function showDeleteTag(tag) {
        deleteTagName = tag
        if (!made.deleteTagAlert)
            made.deleteTagAlert = deleteTagAlertComponent.createObject(sidebar)
        made.deleteTagAlert.open()
    }

    // Tab from the sidebar goes on to the grid, Shift+Tab back to the search field.
    signal tabForward()
    signal tabBackward()

    // The last stop of the sidebar on the Tab road (Shift+Tab from the grid comes back to it).
    function focusLastStop() {
        newTagButton.forceActiveFocus(Qt.BacktabFocusReason)
    }

    // Gives the selected row the keys, scrolled into view.
    function focusCurrentRow() {
        const list = rows.rowList()
        const current = list.find(item => item.selected)
        if (!current)
            return
        current.forceActiveFocus(Qt.TabFocusReason)
        scroller.reveal(current, current === list[0])
    }

    padding: 0
    background: Rectangle {
        color: Qt.darker(sidebar.palette.window, sidebar.palette.window.hslLightness > 0.5 ? 1.04 : 0.85)
    }

    component SectionHeader: Label {
        leftPadding: 14
        topPadding: 12
        bottomPadding: 4
        font.bold: true
        font.pointSize: Math.max(1, sidebar.font.pointSize - 1)
        color: Theme.secondaryText(sidebar.palette)
        textFormat: Text.PlainText
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ScrollView {
            id: scroller
            objectName: "sidebarScroller"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            clip: true
            // The style's scroll bars, named for assistive tools.
            Component.onCompleted: {
                ScrollBar.vertical.Accessible.name = "Sidebar"
                ScrollBar.horizontal.Accessible.name = "Sidebar"
            }

            // Scrolls the least that shows the whole row; for the first row, up to the top, its section
            // header with it.
            function reveal(row, first) {
                const flick = contentItem
                const top = first ? 0 : row.y
                const bottom = row.y + row.height
                if (top < flick.contentY)
                    flick.contentY = top
                else if (bottom > flick.contentY + flick.height)
                    flick.contentY = bottom - flick.height
            }

            Column {
                id: rows
                width: scroller.availableWidth

                // Up and Down walk the rows, as in any desktop sidebar; the keys reach here from the focused row.
                Keys.onUpPressed: step(-1)
                Keys.onDownPressed: step(1)
                Keys.onTabPressed: (event) => {
                    newTagButton.forceActiveFocus(Qt.TabFocusReason)
                    event.accepted = true
                }
                Keys.onBacktabPressed: (event) => {
                    sidebar.tabBackward()
                    event.accepted = true
                }
                // The rows top to bottom.
                function rowList() {
                    const list = []
                    for (let i = 0; i < children.length; ++i) {
                        const item = children[i]
                        if (item.visible && item.kind !== undefined && item.selected !== undefined)
                            list.push(item)
                    }
                    list.sort((a, b) => a.y - b.y)
                    return list
                }
                function step(delta) {
                    const list = rowList()
                    const current = list.findIndex(item => item.selected)
                    const next = list[Math.max(0, Math.min(list.length - 1, current + delta))]
                    if (!next)
                        return
                    sidebar.viewModel.selectSidebarItem(next.kind, next.name)
                    next.forceActiveFocus(Qt.TabFocusReason)
                    scroller.reveal(next, next === list[0])
                }

                SectionHeader { text: "Library" }
                SidebarRow {
                    surface: sidebar.background.color
                    objectName: "allVideosRow"
                    width: rows.width
                    viewModel: sidebar.viewModel
                    kind: sidebar.kindAll
                    text: "All Videos"
                    icon.name: "folder-videos-symbolic"
                    dropTarget: true
                    onVideoDropped: (video) => sidebar.viewModel.startDropVideo(video.id, sidebar.kindAll, "")
                }

                SectionHeader { text: "Smart Tags" }
                SidebarRow {
                    surface: sidebar.background.color
                    objectName: "continueWatchingRow"
                    width: rows.width
                    viewModel: sidebar.viewModel
                    kind: sidebar.kindContinueWatching
                    text: "Continue Watching"
                    icon.name: "media-playback-start-symbolic"
                }
                SidebarRow {
                    surface: sidebar.background.color
                    objectName: "recentlyAddedRow"
                    width: rows.width
                    viewModel: sidebar.viewModel
                    kind: sidebar.kindRecentlyAdded
                    text: "Recently Added"
                    icon.name: "document-open-recent-symbolic"
                }

                // Shown with no tag yet too: its + is how the first tag is made.
                RowLayout {
                    objectName: "tagsHeader"
                    width: rows.width
                    SectionHeader { text: "Categories & Tags"; Layout.fillWidth: true }
                    ToolButton {
                        id: newTagButton
                        objectName: "newTagButton"
                        // The sidebar's second stop of the Tab road, after its selected row: never
                        // reached by the window's own order, which would put it after the inspector.
                        activeFocusOnTab: false
                        Keys.onTabPressed: (event) => {
                            sidebar.tabForward()
                            event.accepted = true
                        }
                        Keys.onBacktabPressed: (event) => {
                            sidebar.focusCurrentRow()
                            event.accepted = true
                        }
                        Keys.onReturnPressed: clicked()
                        Keys.onEnterPressed: clicked()
                        FocusRing { control: newTagButton; surface: sidebar.background.color }
                        function accessiblePressAction() { clicked() }
                        Layout.alignment: Qt.AlignBottom
                        Layout.rightMargin: 6
                        flat: true
                        icon.name: "list-add-symbolic"
                        icon.color: palette.buttonText
                        icon.width: 14
                        icon.height: 14
                        implicitWidth: 24
                        implicitHeight: 24
                        ToolTip.visible: hovered
                        ToolTip.delay: 600
                        ToolTip.text: "New Tag"
                        Accessible.name: "New Tag"
                        onClicked: sidebar.showNewTag()
                    }
                }

                Repeater {
                    id: tagRepeater
                    model: TagListModel { viewModel: sidebar.viewModel }
                    delegate: SidebarRow {
                        id: tagRow
                        surface: sidebar.background.color
                        required property var model
                        name: model.name
                        objectName: "tagRow:" + name
                        width: rows.width
                        viewModel: sidebar.viewModel
                        kind: sidebar.kindTag
                        text: name
                        icon.name: "tag-symbolic"
                        dropTarget: true
                        onVideoDropped: (video) => sidebar.viewModel.startDropVideo(video.id, sidebar.kindTag, name)
                        contextMenuComponent: Menu {
                            id: tagMenu
                            MenuItem {
                                text: "Rename"
                                Accessible.onPressAction: triggered()
                                icon.name: "document-edit-symbolic"
                                icon.color: highlighted ? palette.highlightedText : palette.text
                                onTriggered: sidebar.showRenameTag(tagRow.name)
                            }
                            MenuItem {
                                text: "Delete"
                                Accessible.onPressAction: triggered()
                                icon.name: "user-trash-symbolic"
                                icon.color: highlighted ? palette.highlightedText : Theme.destructive(tagMenu.palette)
                                palette.text: Theme.destructive(tagMenu.palette)
                                onTriggered: sidebar.showDeleteTag(tagRow.name)
                            }
                        }
                    }
                }
            }
        }

        // The trash target, pinned below the rows.
        Rectangle {
            id: trash
            objectName: "trashTarget"
            Layout.fillWidth: true
            implicitHeight: trashLabel.implicitHeight + 20
            color: Qt.rgba(sidebar.palette.windowText.r, sidebar.palette.windowText.g,
                           sidebar.palette.windowText.b, 0.05)
            readonly property bool outlined: sidebar.viewModel !== null && sidebar.viewModel.trashTargeted
            // A click asks to remove the selected video, as Delete does; without one it does nothing
            // and reads as such.
            readonly property bool canRemove: sidebar.viewModel !== null && sidebar.viewModel.selectedVideo !== null
            function removeSelection() {
                if (canRemove)
                    sidebar.viewModel.confirmDeleteVideo = sidebar.viewModel.selectedVideo
            }

            MouseArea {
                id: trashPointer
                objectName: "trashButton"
                anchors.fill: parent
                hoverEnabled: true
                enabled: trash.canRemove
                // The button assistive tools see is this area, disabled while there is nothing to remove
                // (the target itself stays enabled for drops).
                Accessible.role: Accessible.Button
                Accessible.name: "Remove from Library"
                function accessiblePressAction() { trash.removeSelection() }
                cursorShape: trash.canRemove ? Qt.PointingHandCursor : Qt.ArrowCursor
                onClicked: trash.removeSelection()
            }
            Rectangle {
                anchors.fill: parent
                visible: trashPointer.containsMouse
                color: Qt.rgba(sidebar.palette.windowText.r, sidebar.palette.windowText.g,
                               sidebar.palette.windowText.b, trashPointer.pressed ? 0.12 : 0.06)
            }

            Row {
                id: trashLabel
                anchors.centerIn: parent
                spacing: 6
                opacity: trash.canRemove || trash.outlined ? 1 : 0.6
                IconImage {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 14
                    height: 14
                    name: "user-trash-symbolic"
                    color: Theme.secondaryText(sidebar.palette)
                }
                Label {
                    text: "Remove from Library"
                    textFormat: Text.PlainText
                    font.pointSize: Math.max(1, sidebar.font.pointSize - 2)
                    color: Theme.secondaryText(sidebar.palette)
                }
            }

            Rectangle {
                objectName: "trashOutline"
                anchors.fill: parent
                anchors.margins: 2
                radius: 6
                color: "transparent"
                border.width: 2
                border.color: trash.outlined ? "red" : "transparent"
            }

            DropArea {
                anchors.fill: parent
                onEntered: (drag) => {
                    drag.accepted = SidebarDrag.video(drag.source) !== null
                    if (drag.accepted)
                        sidebar.viewModel.trashTargeted = true
                }
                onExited: sidebar.viewModel.trashTargeted = false
                onDropped: (drop) => {
                    const video = SidebarDrag.video(drop.source)
                    sidebar.viewModel.trashTargeted = false
                    if (video === null) {
                        drop.accepted = false
                        return
                    }
                    // Only asks: the window's alert removes the video once the user confirms.
                    sidebar.viewModel.confirmDeleteVideo = video
                    drop.accepted = true
                }
            }
        }
    }

    Component {
        id: newTagAlertComponent
        AlertDialog {
            objectName: "newTagAlert"
            readonly property alias field: newTagField
            parent: Overlay.overlay
            title: LibraryWindowLogic.alertTitle("newTag")
            buttons: [{ text: "Create" }, { text: "Cancel" }]
            TextField {
                id: newTagField
                objectName: "newTagField"
                Accessible.name: "Tag name"
                Layout.fillWidth: true
                placeholderText: "Tag Name"
                onTextEdited: sidebar.newTagName = text
            }
            onButtonClicked: (index) => {
                if (index === 0)
                    sidebar.viewModel.startCreateTag(sidebar.newTagName)
            }
            onClosed: sidebar.newTagName = ""
        }
    }

    Component {
        id: renameTagAlertComponent
        AlertDialog {
            objectName: "renameTagAlert"
            readonly property alias field: renameField
            parent: Overlay.overlay
            title: LibraryWindowLogic.alertTitle("renameTag")
            message: LibraryWindowLogic.renameTagMessage(sidebar.renameOldName)
            buttons: [{ text: "Rename" }, { text: "Cancel" }]
            TextField {
                id: renameField
                objectName: "renameTagField"
                Accessible.name: "New tag name"
                Layout.fillWidth: true
                placeholderText: "New Tag Name"
                onTextEdited: sidebar.renameNewName = text
            }
            onButtonClicked: (index) => {
                if (index === 0)
                    sidebar.viewModel.startRenameTag(sidebar.renameOldName, sidebar.renameNewName)
            }
            onClosed: {
                sidebar.renameOldName = ""
                sidebar.renameNewName = ""
            }
        }
    }

    Component {
        id: deleteTagAlertComponent
        AlertDialog {
            objectName: "deleteTagAlert"
            parent: Overlay.overlay
            title: LibraryWindowLogic.alertTitle("deleteTag")
            message: LibraryWindowLogic.deleteTagMessage(sidebar.deleteTagName)
            buttons: [{ text: "Delete", destructive: true }, { text: "Cancel" }]
            defaultButton: -1
            onButtonClicked: (index) => {
                if (index === 0)
                    sidebar.viewModel.startDeleteTag(sidebar.deleteTagName)
            }
            onClosed: sidebar.deleteTagName = ""
        }
    }
}
