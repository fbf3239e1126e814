// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtTest
import Lumbrel
import LibraryScenes
import "qrc:/qml/Library/SidebarDrag.js" as SidebarDrag

// The sidebar of the real library window on the seeded library, driven by clicks, right-clicks, keys
// and mouse drags of the grid's cells.
TestCase {
    id: test
    name: "Sidebar"
    when: windowShown

    property var window: null
    property var vm: null
    property var content: null
    property var sidebar: null

    function init() {
        LibrarySeed.reset()
        window = WindowRegistry.openLibraryWindow()
        verify(window)
        vm = window.viewModel
        content = findChild(window.contentItem, "contentView")
        verify(content)
        sidebar = findChild(content, "sidebar")
        verify(sidebar)
        window.requestActivate()
        tryVerify(() => window.active)
        tryVerify(() => viewModelProbe.video(vm, "v-bread") !== null && !vm.isLoading && viewModelProbe.allTags(vm).length === 3, 10000)
        waitForRendering(window.contentItem)
    }

    function cleanup() {
        window.close()
        window = null
        vm = null
        content = null
        sidebar = null
    }

    function row(name) {
        const item = findChild(sidebar, name)
        verify(item !== null, name)
        return item
    }

    function key(k) { LibrarySeed.keyClick(window, k) }

    function type(text) {
        for (const c of text)
            keyClick(c)
    }

    function settle() {
        tryVerify(() => !vm.isLoading, 5000)
        waitForRendering(window.contentItem)
    }

    // The drawn cell of a video in the grid.
    function cellOf(id) {
        const slots = findChild(content, "videoGrid").contentItem.children
        for (let i = 0; i < slots.length; ++i) {
            const slot = slots[i]
            if (slot.video !== undefined && slot.visible && slot.video.id === id && slot.children.length > 0)
                return slot.children[0]
        }
        return null
    }

    // Presses the video's cell, moves the pointer in steps to the middle of the target and waits
    // there until `arrived` holds; the caller releases (or moves on). The pointer goes by the
    // window's coordinates, as a user's does: the cell itself may still be in the grid's add
    // transition, which scales it.
    function dragCellTo(id, target, arrived) {
        tryVerify(() => cellOf(id) !== null, 5000)
        const cell = cellOf(id)
        const root = window.contentItem
        const start = cell.mapToItem(root, cell.width / 2, 40)
        const end = target.mapToItem(root, target.width / 2, target.height / 2)
        mousePress(root, start.x, start.y)
        const steps = 16
        for (let i = 1; i <= steps; ++i)
            mouseMove(root, start.x + (end.x - start.x) * i / steps, start.y + (end.y - start.y) * i / steps)
        tryVerify(arrived, 5000)
        return { at: end }
    }

    function dropCellOn(id, target) {
        const drag = dragCellTo(id, target, () => target.highlighted)
        mouseRelease(window.contentItem, drag.at.x, drag.at.y)
    }

    // Opens the row's context menu with a right-click on it.
    function openMenuOf(tagRow) {
        mouseClick(tagRow, tagRow.width / 2, tagRow.height / 2, Qt.RightButton)
        const menu = tagRow.contextMenu
        tryVerify(() => menu.opened)
        return menu
    }

    function test_rowsAndSelection() {
        // In the reader's order, not the database's byte order.
        compare(viewModelProbe.allTags(vm), ["Cooking", "favourite", "Travel"])
        verify(row("allVideosRow").selected)
        verify(row("tagsHeader").visible)
        for (const tag of viewModelProbe.allTags(vm))
            compare(row("tagRow:" + tag).text, tag)

        mouseClick(row("tagRow:Travel"))
        verify(viewModelProbe.isCurrentSidebarItem(vm, 3, "Travel"))
        verify(row("tagRow:Travel").selected)
        verify(!row("allVideosRow").selected)
        tryVerify(() => !vm.isLoading && viewModelProbe.video(vm, "v-bread") === null, 5000)

        mouseClick(row("recentlyAddedRow"))
        verify(viewModelProbe.isCurrentSidebarItem(vm, 2))
        mouseClick(row("continueWatchingRow"))
        verify(viewModelProbe.isCurrentSidebarItem(vm, 1))
    }

    // Without tags the section keeps its header, whose + makes the first one.
    function test_aLibraryWithoutTagsOffersItsFirstTag() {
        vm.startDeleteTag("Cooking")
        vm.startDeleteTag("Travel")
        vm.startDeleteTag("favourite")
        tryVerify(() => viewModelProbe.allTags(vm).length === 0, 5000)
        verify(row("tagsHeader").visible)
        compare(findChild(sidebar, "tagRow:Travel"), null)
        verify(row("allVideosRow").visible)
        verify(row("recentlyAddedRow").visible)
        mouseClick(row("newTagButton"))
        tryVerify(() => sidebar.newTagAlert.opened)
        for (const c of "FIRST")
            keyClick(c)
        mouseClick(sidebar.newTagAlert.button("Create"))
        tryVerify(() => viewModelProbe.allTags(vm).length === 1, 5000)
        compare(viewModelProbe.allTags(vm), ["FIRST"])
    }

    // A click on "Remove from Library" asks to remove the selected video; without one it asks nothing.
    function test_aClickOnTheTrashTargetAsksToRemoveTheSelection() {
        const trash = row("trashTarget")
        mouseClick(trash)
        compare(vm.confirmDeleteVideo, null)
        viewModelProbe.select(vm, "v-knife")
        mouseClick(trash)
        verify(vm.confirmDeleteVideo !== null)
        compare(vm.confirmDeleteVideo.id, "v-knife")
        verify(LibrarySeed.hasVideo("v-knife"))
        vm.confirmDeleteVideo = null
    }

    function test_newTagIsTrimmedAndTheFieldStartsEmptyEachTime() {
        mouseClick(findChild(sidebar, "newTagButton"))
        const alert = sidebar.newTagAlert
        tryVerify(() => alert.opened)
        compare(alert.title, "New Tag")
        compare(sidebar.newTagField.placeholderText, "Tag Name")
        compare(sidebar.newTagField.text, "")
        type("  Holiday  ")
        mouseClick(alert.button("Create"))
        tryVerify(() => viewModelProbe.allTags(vm).indexOf("Holiday") >= 0, 5000)
        verify(LibrarySeed.tagNames().indexOf("Holiday") >= 0)
        compare(sidebar.newTagName, "")

        // Cancel creates nothing, and the next alert opens empty.
        mouseClick(findChild(sidebar, "newTagButton"))
        tryVerify(() => alert.opened)
        compare(sidebar.newTagField.text, "")
        type("Nope")
        mouseClick(alert.button("Cancel"))
        tryVerify(() => !alert.visible)
        compare(sidebar.newTagName, "")
        mouseClick(findChild(sidebar, "newTagButton"))
        tryVerify(() => alert.opened)
        compare(sidebar.newTagField.text, "")
        // Spaces alone create nothing.
        type("   ")
        keyClick(Qt.Key_Return)
        tryVerify(() => !alert.visible)
        settle()
        compare(LibrarySeed.tagNames(), ["Cooking", "Holiday", "Travel", "favourite"])
    }

    // The menu of a row other than the selected one acts on that row and changes neither the
    // selection nor the query.
    function test_rightClickOpensTheRowsMenuAndKeepsTheSelection() {
        mouseClick(row("tagRow:Cooking"))
        verify(viewModelProbe.isCurrentSidebarItem(vm, 3, "Cooking"))
        settle()
        vm.queryText = "knife"
        const menu = openMenuOf(row("tagRow:Travel"))
        compare(menu.count, 2)
        compare(menu.itemAt(0).text, "Rename")
        compare(menu.itemAt(1).text, "Delete")
        verify(viewModelProbe.isCurrentSidebarItem(vm, 3, "Cooking"))
        verify(row("tagRow:Cooking").selected)
        verify(!row("tagRow:Travel").selected)
        compare(vm.queryText, "knife")

        key(Qt.Key_Escape)
        tryVerify(() => !menu.visible)
        verify(viewModelProbe.isCurrentSidebarItem(vm, 3, "Cooking"))
        compare(vm.queryText, "knife")
    }

    function test_renamingTheSelectedTagFromItsMenuKeepsItSelected() {
        mouseClick(row("tagRow:Cooking"))
        settle()
        const menu = openMenuOf(row("tagRow:Cooking"))
        mouseClick(menu.itemAt(0))
        const alert = sidebar.renameTagAlert
        tryVerify(() => alert.opened)
        verify(!menu.visible)
        compare(alert.title, "Rename Tag")
        compare(alert.message, "Rename \"Cooking\" everywhere it's used.")
        compare(sidebar.renameTagField.text, "Cooking")
        compare(sidebar.renameTagField.placeholderText, "New Tag Name")
        // The old name is selected: typing replaces it.
        tryVerify(() => sidebar.renameTagField.activeFocus)
        type("Kitchen")
        mouseClick(alert.button("Rename"))
        tryVerify(() => viewModelProbe.isCurrentSidebarItem(vm, 3, "Kitchen"), 5000)
        tryVerify(() => viewModelProbe.allTags(vm).indexOf("Cooking") < 0, 5000)
        compare(LibrarySeed.tagsOf("v-knife"), ["Kitchen", "favourite"])
        verify(row("tagRow:Kitchen").selected)
        compare(sidebar.renameOldName, "")
        compare(sidebar.renameNewName, "")
    }

    function test_renameCancelLeavesTheLibraryAlone() {
        const menu = openMenuOf(row("tagRow:Travel"))
        key(Qt.Key_Down)
        key(Qt.Key_Return)
        const alert = sidebar.renameTagAlert
        tryVerify(() => alert.opened)
        compare(sidebar.renameOldName, "Travel")
        type("Trips")
        mouseClick(alert.button("Cancel"))
        tryVerify(() => !alert.visible)
        settle()
        compare(LibrarySeed.tagsOf("v-trail"), ["Travel"])
        compare(sidebar.renameOldName, "")
        verify(viewModelProbe.isCurrentSidebarItem(vm, 0))
    }

    function test_deletingTheSelectedTagFromItsMenuSelectsAllVideos() {
        mouseClick(row("tagRow:Cooking"))
        settle()
        openMenuOf(row("tagRow:Cooking"))
        key(Qt.Key_Down)
        key(Qt.Key_Down)
        key(Qt.Key_Return)
        const alert = sidebar.deleteTagAlert
        tryVerify(() => alert.opened)
        compare(alert.title, "Delete Tag")
        compare(alert.message, "Remove the tag \"Cooking\" from all videos. The videos themselves are kept.")
        // Return does not press the destructive button.
        key(Qt.Key_Return)
        verify(alert.visible)
        mouseClick(alert.button("Delete"))
        tryVerify(() => viewModelProbe.isCurrentSidebarItem(vm, 0), 5000)
        tryVerify(() => viewModelProbe.allTags(vm).indexOf("Cooking") < 0, 5000)
        compare(LibrarySeed.tagsOf("v-bread"), [])
        verify(LibrarySeed.hasVideo("v-bread"))
        compare(sidebar.deleteTagName, "")
    }

    function test_deleteFromTheMenuOfAnotherRowCanBeCancelled() {
        const menu = openMenuOf(row("tagRow:Travel"))
        mouseClick(menu.itemAt(1))
        tryVerify(() => sidebar.deleteTagAlert.opened)
        compare(sidebar.deleteTagName, "Travel")
        mouseClick(sidebar.deleteTagAlert.button("Cancel"))
        tryVerify(() => !sidebar.deleteTagAlert.visible)
        compare(sidebar.deleteTagName, "")
        settle()
        compare(LibrarySeed.tagsOf("v-trail"), ["Travel"])
        verify(viewModelProbe.isCurrentSidebarItem(vm, 0))
    }

    function test_aCellDroppedOnATagIsTaggedAndTheTagSelected() {
        dropCellOn("v-trail", row("tagRow:favourite"))
        tryVerify(() => viewModelProbe.isCurrentSidebarItem(vm, 3, "favourite"), 5000)
        tryCompare(LibrarySeed.tagsOf("v-trail"), "length", 2, 5000)
        compare(LibrarySeed.tagsOf("v-trail"), ["Travel", "favourite"])
        compare(LibrarySeed.tagsOf("v-quote"), [])
    }

    function test_aCellDroppedOnItsOwnTagOnlySelectsIt() {
        dropCellOn("v-bread", row("tagRow:Cooking"))
        tryVerify(() => viewModelProbe.isCurrentSidebarItem(vm, 3, "Cooking"), 5000)
        settle()
        compare(LibrarySeed.tagsOf("v-bread"), ["Cooking"])
    }

    function test_aCellDroppedOnAllVideosLosesTheSelectedTag() {
        mouseClick(row("tagRow:Cooking"))
        settle()
        dropCellOn("v-knife", row("allVideosRow"))
        tryVerify(() => viewModelProbe.isCurrentSidebarItem(vm, 0), 5000)
        tryCompare(LibrarySeed.tagsOf("v-knife"), "length", 1, 5000)
        compare(LibrarySeed.tagsOf("v-knife"), ["favourite"])

        // From a smart list the same drop changes no tags.
        mouseClick(row("recentlyAddedRow"))
        settle()
        dropCellOn("v-bread", row("allVideosRow"))
        tryVerify(() => viewModelProbe.isCurrentSidebarItem(vm, 0), 5000)
        settle()
        compare(LibrarySeed.tagsOf("v-bread"), ["Cooking"])
    }

    // What a drop target takes from a drag's source: the first of several videos, else the one
    // video; nothing from a source without a video with an id.
    function test_theVideoADragCarries_data() {
        const a = { id: "a", title: "A" }
        const b = { id: "b", title: "B" }
        return [
            { tag: "one video", source: { video: a }, id: "a" },
            { tag: "several videos", source: { videos: [b, a] }, id: "b" },
            { tag: "several win over one", source: { videos: [b], video: a }, id: "b" },
            { tag: "an empty list falls back to the video", source: { videos: [], video: a }, id: "a" },
            { tag: "no source", source: null, id: null },
            { tag: "nothing carried", source: {}, id: null },
            { tag: "a video without an id", source: { video: { title: "no id" } }, id: null },
            { tag: "an empty id", source: { video: { id: "" } }, id: null },
            { tag: "an id that is no text", source: { video: { id: 7 } }, id: null },
        ]
    }

    function test_theVideoADragCarries(data) {
        const video = SidebarDrag.video(data.source)
        compare(video === null ? null : video.id, data.id)
    }

    function test_trashOutlinesWhileHoveredAndOnlyAsksOnDrop() {
        const trash = findChild(sidebar, "trashTarget")
        const outline = findChild(sidebar, "trashOutline")
        const drag = dragCellTo("v-trail", trash, () => vm.trashTargeted)
        verify(Qt.colorEqual(outline.border.color, "red"))
        // Off the trash and back.
        const root = window.contentItem
        const away = row("recentlyAddedRow").mapToItem(root, 10, 10)
        mouseMove(root, away.x, away.y)
        tryVerify(() => !vm.trashTargeted)
        verify(Qt.colorEqual(outline.border.color, "transparent"))
        mouseMove(root, drag.at.x, drag.at.y)
        tryVerify(() => vm.trashTargeted)
        compare(vm.confirmDeleteVideo, null)
        mouseRelease(root, drag.at.x, drag.at.y)
        verify(!vm.trashTargeted)

        compare(vm.confirmDeleteVideo.id, "v-trail")
        verify(LibrarySeed.hasVideo("v-trail"))
        const alerts = findChild(content, "libraryAlerts")
        tryVerify(() => alerts.removeAlert.opened)
        compare(alerts.removeAlert.message,
                "This removes \"Mountain Trails\" from the library and its index. The file on disk is not deleted.")
        mouseClick(alerts.removeAlert.button("Cancel"))
        tryVerify(() => !alerts.removeAlert.visible)
        verify(LibrarySeed.hasVideo("v-trail"))
    }
}
