import QtQuick
import QtQuick.Controls
import QtTest
import Lumbrel
import LibraryScenes

// The library window as a user meets it: the real window of the application on the seeded library,
// driven by clicks, drags and keys sent to that window, and judged by what it draws.
TestCase {
    id: test
    name: "LibraryWindow"
    when: windowShown

    property var window: null
    property var vm: null
    property var content: null
    property var opened: []

    function init() {
        LibrarySeed.reset()
        opened = []
        window = WindowRegistry.openLibraryWindow()
        verify(window)
        vm = window.viewModel
        content = findChild(window.contentItem, "contentView")
        verify(content)
        // Player windows are not what these scenes look at: the requests are kept instead.
        content.openWindow = function(request) { test.opened.push(request) }
        window.requestActivate()
        tryVerify(() => window.active)
        tryVerify(() => vm.videoValue("v-bread") !== null && !vm.isLoading && vm.allTags.length === 3, 10000)
        waitForRendering(window.contentItem)
    }

    function cleanup() {
        LibrarySeed.removeYtDlp()
        if (vm && vm.isDownloading) {
            vm.cancelDownload()
            tryVerify(() => !vm.isDownloading, 10000)
        }
        window.close()
        window = null
        vm = null
        content = null
    }

    function child(name) {
        const item = findChild(window.contentItem, name)
        verify(item !== null, name)
        return item
    }

    function key(k) { LibrarySeed.keyClick(window, k) }

    function cellOf(id) {
        const grid = child("videoGrid")
        const slots = grid.contentItem.children
        for (let i = 0; i < slots.length; ++i) {
            const slot = slots[i]
            if (slot.video !== undefined && slot.visible && slot.video.id === id && slot.children.length > 0)
                return slot.children[0]
        }
        return null
    }

    function reloaded() {
        vm.reload()
        tryVerify(() => !vm.isLoading, 10000)
        waitForRendering(window.contentItem)
    }

    function test_keysWorkFromTheFirstClickOnACell() {
        tryVerify(() => cellOf("v-trail") !== null)
        mouseClick(cellOf("v-trail"), 100, 40)
        compare(vm.selectedVideoValue.id, "v-trail")

        key(Qt.Key_Return)
        compare(opened.length, 1)
        compare(opened[0].videoId, "v-trail")

        key(Qt.Key_Delete)
        verify(vm.confirmDeleteVideoValue !== null)
        compare(vm.confirmDeleteVideoValue.id, "v-trail")
        const alerts = child("libraryAlerts")
        tryVerify(() => alerts.removeAlert.opened)
        mouseClick(alerts.removeAlert.button("Cancel"))
        tryVerify(() => !alerts.removeAlert.visible)

        key(Qt.Key_Escape)
        compare(vm.selectedVideoValue, null)
    }

    // Grabbed by its title, far from the drag image's centre, a cell still lands where the pointer is.
    function test_aCellDraggedOffCentreTagsTheRowUnderThePointer() {
        tryVerify(() => cellOf("v-bread") !== null)
        const cell = cellOf("v-bread")
        const title = findChild(cell, "titleLabel")
        const grab = title.mapToItem(cell, title.width * 0.8, title.height / 2)
        const row = child("tagRow:Travel")
        const end = row.mapToItem(cell, row.width * 0.7, row.height / 2)
        mousePress(cell, grab.x, grab.y)
        const steps = 20
        for (let i = 1; i <= steps; ++i)
            mouseMove(cell, grab.x + (end.x - grab.x) * i / steps, grab.y + (end.y - grab.y) * i / steps)
        tryVerify(() => row.highlighted)
        mouseRelease(cell, end.x, end.y)
        tryVerify(() => vm.isCurrentSidebarItem(3, "Travel"), 5000)
        tryCompare(LibrarySeed.tagsOf("v-bread"), "length", 2, 5000)
        compare(LibrarySeed.tagsOf("v-bread"), ["Cooking", "Travel"])
        compare(LibrarySeed.tagsOf("v-knife"), ["Cooking", "favourite"])
    }

    function test_rightClickOnATagRowLeavesTheSelection() {
        vm.queryText = "category:Cooking"
        const row = child("tagRow:Travel")
        mouseClick(row, row.width / 2, row.height / 2, Qt.RightButton)
        const menu = row.contextMenu
        tryVerify(() => menu.opened)
        wait(50)
        verify(vm.isCurrentSidebarItem(0))
        compare(vm.queryText, "category:Cooking")

        // The menu acts on the row it was opened on.
        key(Qt.Key_Down)
        key(Qt.Key_Return)
        const sidebar = child("sidebar")
        tryVerify(() => sidebar.renameTagAlert.opened)
        compare(sidebar.renameOldName, "Travel")
        mouseClick(sidebar.renameTagAlert.button("Cancel"))
        verify(vm.isCurrentSidebarItem(0))
    }

    function test_theArrowKeysWalkTheSidebar() {
        const grid = child("videoGrid")
        mouseClick(child("recentlyAddedRow"))
        verify(vm.isCurrentSidebarItem(2))
        key(Qt.Key_Down)
        tryVerify(() => vm.isCurrentSidebarItem(3, "Cooking"))
        tryVerify(() => !vm.isLoading && grid.count === 2, 5000)
        tryVerify(() => cellOf("v-bread") !== null && cellOf("v-knife") !== null)
        verify(child("tagRow:Cooking").highlighted)
        key(Qt.Key_Up)
        key(Qt.Key_Up)
        tryVerify(() => vm.isCurrentSidebarItem(1))
        tryVerify(() => !vm.isLoading && grid.count === 0, 5000)
        key(Qt.Key_Up)
        key(Qt.Key_Up)
        tryVerify(() => vm.isCurrentSidebarItem(0))
        tryVerify(() => !vm.isLoading && grid.count === 4, 5000)
    }

    function test_theProgressCardTakesTheClicksOverTheGrid() {
        LibrarySeed.addVideos(30)
        reloaded()
        LibrarySeed.installEndlessYtDlp()
        vm.downloadFromYouTube("https://www.youtube.com/watch?v=dQw4w9WgXcQ", "youtube")
        const card = child("progressCard")
        tryVerify(() => vm.isDownloading && card.visible && card.opacity === 1, 10000)

        // A point of the card (left of its Cancel) with a cell beneath it.
        const grid = child("videoGrid")
        const point = card.mapToItem(grid, 40, card.height / 2)
        const under = grid.itemAt(point.x + grid.contentX, point.y + grid.contentY)
        verify(under !== null && under.video !== undefined, "a cell lies under the card")
        mouseClick(card, 40, card.height / 2)
        mouseDoubleClickSequence(card, 40, card.height / 2)
        wait(50)
        compare(vm.selectedVideoValue, null)
        compare(opened.length, 0)
    }

    // Whether the placeholder of the grid's slot `index` is drawn, in a grab of the window's content.
    function slotDrawn(image, grid, index) {
        const column = index % grid.columns
        const row = Math.floor(index / grid.columns)
        const x = column * grid.cellWidth + 20 + Math.round((grid.columnWidth - 200) / 2) + 12
        const y = grid.topMargin + row * grid.cellHeight - (grid.contentY + grid.topMargin) + 12
        const p = grid.mapToItem(window.contentItem, x, y)
        const empty = grid.mapToItem(window.contentItem, 4, grid.height - 4)
        return !Qt.colorEqual(image.pixel(p.x, p.y), image.pixel(empty.x, empty.y))
    }

    function drawnSlots(grid) {
        const image = grabImage(window.contentItem)
        const drawn = []
        for (let i = 0; i < 4; ++i) {
            if (slotDrawn(image, grid, i))
                drawn.push(i)
        }
        return drawn
    }

    // A filter, then another sidebar item, in quick succession: only the new list's cells are drawn,
    // and a click where an old cell stood selects nothing.
    function test_onlyTheNewListIsDrawnAfterTwoQuickChanges() {
        const grid = child("videoGrid")
        tryCompare(grid, "count", 4)
        tryVerify(() => String(drawnSlots(grid)) === "0,1,2,3", 5000, "drawn " + drawnSlots(grid) + " columns " + grid.columns)
        vm.queryText = "category:Cooking"
        wait(30)
        mouseClick(child("tagRow:Travel"))
        tryVerify(() => !vm.isLoading && grid.count === 1, 5000)
        tryVerify(() => String(drawnSlots(grid)) === "0", 5000, "drawn " + drawnSlots(grid) + " count " + grid.count + " " + grid.columns)

        const x = grid.cellWidth + 20 + 100
        const y = grid.topMargin + 40 - (grid.contentY + grid.topMargin)
        mouseClick(grid, x, y)
        compare(vm.selectedVideoValue, null, vm.selectedVideoValue ? vm.selectedVideoValue.id : "")

        mouseClick(child("allVideosRow"))
        tryVerify(() => !vm.isLoading && grid.count === 4, 5000)
        tryVerify(() => String(drawnSlots(grid)) === "0,1,2,3", 5000)
    }

    // Keyboard walk of a cell menu: a video without a duration offers no "Mark as Watched", so Down,
    // Down lands on "Remove from Library" and its stored position stays.
    function test_aHiddenMenuEntryCannotBeReachedWithTheKeyboard() {
        LibrarySeed.setPlayback("v-quote", 0, 42)
        reloaded()
        tryVerify(() => cellOf("v-quote") !== null)
        const cell = cellOf("v-quote")
        mouseClick(cell, 100, 40, Qt.RightButton)
        const menu = findChild(cell, "videoGridItemMenu")
        verify(menu !== null)
        tryVerify(() => menu.opened)
        const texts = []
        for (let i = 0; i < menu.count; ++i)
            texts.push(menu.itemAt(i).text || "-")
        compare(texts, ["Show in Folder", "-", "Remove from Library"])
        key(Qt.Key_Down)
        key(Qt.Key_Down)
        key(Qt.Key_Return)
        tryVerify(() => findChild(cell, "removeDialogTitle") !== null && findChild(cell, "removeDialogTitle").visible)
        compare(LibrarySeed.storedPosition("v-quote"), 42)
        mouseClick(findChild(cell, "removeDialogCancel"))
    }
}
