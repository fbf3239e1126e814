// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtTest
import Lumbrel
import LibraryScenes
import Controls

// The library window as a user meets it: the real window of the application on the seeded library,
// driven by clicks, drags and keys sent to that window, and judged by what it draws.
TestCase {
    id: test
    name: "LibraryWindow"
    when: windowShown

    property var window: null
    property var vm: null
    property var content: null
    // Player windows are not what these scenes look at: the requests of WindowRegistry.play() are
    // kept instead.
    readonly property var opened: played.requests

    function init() {
        LibrarySeed.reset()
        played.clear()
        window = WindowRegistry.openLibraryWindow()
        verify(window)
        LibrarySeed.paint(window)
        vm = window.viewModel
        content = findChild(window.contentItem, "contentView")
        verify(content)
        window.requestActivate()
        tryVerify(() => window.active)
        tryVerify(() => viewModelProbe.video(vm, "v-bread") !== null && !vm.isLoading && viewModelProbe.allTags(vm).length === 3, 10000)
        waitForRendering(window.contentItem)
    }

    function cleanup() {
        LibrarySeed.releaseWrites()
        LibrarySeed.removeYtDlp()
        if (vm && vm.imports.isImporting) {
            vm.imports.cancelImport()
            tryVerify(() => !vm.imports.isImporting, 30000)
        }
        if (vm && vm.youTube.isDownloading) {
            vm.youTube.cancelDownload()
            tryVerify(() => !vm.youTube.isDownloading, 10000)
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

    function cellOf(id, inWindow) {
        const grid = findChild((inWindow || window).contentItem, "videoGrid")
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

    // The content is made before its window and taken in: the keys reach it from the first moment,
    // before anything was clicked, and the menus' shortcuts reach the search field.
    function test_theKeysReachTheContentBeforeAnyClick() {
        verify(window.activeFocusItem !== null)
        compare(window.activeFocusItem.objectName, "keySink")
        vm.selectedVideo = viewModelProbe.video(vm, "v-trail")

        key(Qt.Key_Return)
        compare(opened.length, 1)
        compare(opened[0].videoId, "v-trail")
        key(Qt.Key_Escape)
        compare(vm.selectedVideo, null)

        LibrarySeed.keyClick(window, Qt.Key_F, Qt.ControlModifier)
        tryVerify(() => content.searchFieldFocused)
        key(Qt.Key_Escape)
        verify(!content.searchFieldFocused)
        // Escape hands the keys to the grid, which shows them where the user was (the cell whose
        // selection Escape cleared), selected again: the ring and the selection go together, and the
        // first Right moves on.
        const grid = child("videoGrid")
        verify(grid.activeFocus)
        tryVerify(() => cellOf("v-trail") !== null && findChild(cellOf("v-trail"), "focusRing").visible)
        verify(!findChild(cellOf("v-bread"), "focusRing").visible)
        compare(vm.selectedVideo.id, "v-trail")
        key(Qt.Key_Right)
        compare(vm.selectedVideo.id, "v-quote")
    }

    // The first Tab after the window opens reaches the search field, which shows it has the keys.
    function test_theFirstTabReachesTheSearchField() {
        compare(window.activeFocusItem.objectName, "keySink")
        key(Qt.Key_Tab)
        verify(content.searchFieldFocused)
        const bar = child("searchBar")
        verify(bar.border.width >= 2)
        verify(Theme.contrast(bar.border.color, bar.palette.window) >= 3)
    }

    // Tab on through the inspector: Play, a tag's remove button and Rename after a rename each show
    // that they have the keys, with a ring that stands out from the window.
    function test_theInspectorsControlsShowTheFocusTabGivesThem() {
        tryVerify(() => cellOf("v-knife") !== null)
        mouseClick(cellOf("v-knife"), 100, 40)
        const panel = child("videoDetailPanel")
        function tabTo(item) {
            for (let i = 0; i < 40 && !item.activeFocus; ++i)
                key(Qt.Key_Tab)
            verify(item.activeFocus, item.objectName)
        }
        const play = findChild(panel, "playButton")
        tabTo(play)
        const ring = findChild(play, "focusRing")
        verify(ring.visible)
        verify(Theme.contrast(ring.border.color, window.palette.window) >= 3)

        const remove = findChild(findChild(panel, "tagChip_Cooking"), "tagChipRemove")
        tabTo(remove)
        verify(findChild(remove, "tagChipRemoveFocus").visible)

        const rename = findChild(panel, "renameButton")
        mouseClick(rename)
        const field = findChild(panel, "titleField")
        tryVerify(() => field.activeFocus)
        LibrarySeed.keyClick(window, Qt.Key_S)
        key(Qt.Key_Return)
        tryVerify(() => rename.activeFocus && rename.visible)
        verify(rename.visualFocus, "the focus shows on Rename")
    }

    // Tab from the sidebar with an empty grid passes the hidden grid by.
    function test_tabPassesAnEmptyGridBy() {
        LibrarySeed.addTags(1)
        reloaded()
        tryVerify(() => viewModelProbe.allTags(vm).length === 4, 5000)
        const row = child("tagRow:Shelf 01")
        mouseClick(row)
        tryVerify(() => viewModelProbe.isCurrentSidebarItem(vm, 3, "Shelf 01") && !vm.isLoading, 5000)
        tryVerify(() => child("emptyState").visible)
        verify(row.activeFocus)
        key(Qt.Key_Tab)
        verify(child("newTagButton").activeFocus, "the sidebar's New Tag")
        key(Qt.Key_Tab)
        const grid = child("videoGrid")
        verify(!grid.activeFocus)
        verify(window.activeFocusItem !== null && window.activeFocusItem.visible)
    }

    function test_keysWorkFromTheFirstClickOnACell() {
        tryVerify(() => cellOf("v-trail") !== null)
        mouseClick(cellOf("v-trail"), 100, 40)
        compare(vm.selectedVideo.id, "v-trail")

        key(Qt.Key_Return)
        compare(opened.length, 1)
        compare(opened[0].videoId, "v-trail")

        key(Qt.Key_Delete)
        verify(vm.confirmDeleteVideo !== null)
        compare(vm.confirmDeleteVideo.id, "v-trail")
        const alerts = child("libraryAlerts")
        tryVerify(() => alerts.removeAlert.opened)
        mouseClick(alerts.removeAlert.button("Cancel"))
        tryVerify(() => !alerts.removeAlert.visible)

        key(Qt.Key_Escape)
        compare(vm.selectedVideo, null)
    }

    // Wherever the keys were before, a click on a cell hands them to the grid: Return then opens the
    // video, once, and Delete asks to remove it.
    function test_aClickOnACellTakesTheKeysFromWhereverTheyWere_data() {
        return [
            { tag: "a sidebar row", before: () => mouseClick(child("recentlyAddedRow")) },
            { tag: "the search field", before: () => {
                mouseClick(child("searchField"))
                verify(content.searchFieldFocused)
            } },
            { tag: "the New Tag dialog", before: () => {
                const sidebar = child("sidebar")
                mouseClick(child("newTagButton"))
                tryVerify(() => sidebar.newTagAlert.opened)
                for (const c of "LATER")
                    LibrarySeed.keyClick(window, c.charCodeAt(0))
                compare(sidebar.newTagField.text, "later")
                mouseClick(sidebar.newTagAlert.button("Cancel"))
                tryVerify(() => !sidebar.newTagAlert.visible)
            } },
        ]
    }

    function test_aClickOnACellTakesTheKeysFromWhereverTheyWere(data) {
        data.before()
        const grid = child("videoGrid")
        tryVerify(() => !vm.isLoading && grid.count === 4, 5000)
        tryVerify(() => cellOf("v-trail") !== null)
        mouseClick(cellOf("v-trail"), 100, 40)
        compare(vm.selectedVideo.id, "v-trail")
        verify(grid.activeFocus)

        key(Qt.Key_Return)
        compare(opened.length, 1)
        compare(opened[0].videoId, "v-trail")

        key(Qt.Key_Delete)
        verify(vm.confirmDeleteVideo !== null)
        compare(vm.confirmDeleteVideo.id, "v-trail")
        const alerts = child("libraryAlerts")
        tryVerify(() => alerts.removeAlert.opened)
        mouseClick(alerts.removeAlert.button("Cancel"))
        tryVerify(() => !alerts.removeAlert.visible)
        compare(opened.length, 1)
    }

    // The Tab road: search field, the sidebar's selected row, the grid; Shift+Tab walks it back. The
    // grid's cell for the keys wears the focus ring.
    function test_tabFromTheSearchFieldReachesTheSidebarAndTheGrid() {
        const grid = child("videoGrid")
        const row = child("allVideosRow")
        mouseClick(child("searchField"))
        verify(content.searchFieldFocused)
        key(Qt.Key_Tab)
        verify(row.activeFocus, "the sidebar's selected row")
        verify(row.visualFocus)
        key(Qt.Key_Tab)
        verify(child("newTagButton").activeFocus, "the sidebar's New Tag")
        key(Qt.Key_Tab)
        verify(grid.activeFocus, "the grid")
        tryVerify(() => cellOf("v-bread") !== null)
        verify(findChild(cellOf("v-bread"), "focusRing").visible)
        verify(!findChild(cellOf("v-knife"), "focusRing").visible)
        compare(cellOf("v-bread").Accessible.name, "Baking Bread")
        key(Qt.Key_Tab)
        verify(!grid.activeFocus && !row.activeFocus && !content.searchFieldFocused, "on to the inspector")

        key(Qt.Key_Backtab)
        verify(grid.activeFocus)
        key(Qt.Key_Backtab)
        verify(child("newTagButton").activeFocus)
        key(Qt.Key_Backtab)
        verify(row.activeFocus)
        key(Qt.Key_Backtab)
        verify(content.searchFieldFocused)

        // The arrows walk the sidebar from the row Tab reached.
        key(Qt.Key_Tab)
        key(Qt.Key_Down)
        tryVerify(() => viewModelProbe.isCurrentSidebarItem(vm, 1))
    }

    // Titles sort as Baking Bread, Knife Skills, Mountain Trails, Say "hi"…
    function test_rightThenReturnOpensTheNextVideo() {
        tryVerify(() => cellOf("v-bread") !== null)
        mouseClick(cellOf("v-bread"), 100, 40)
        key(Qt.Key_Right)
        compare(vm.selectedVideo.id, "v-knife")
        key(Qt.Key_Return)
        compare(opened.length, 1)
        compare(opened[0].videoId, "v-knife")
        key(Qt.Key_Left)
        key(Qt.Key_Left)
        compare(vm.selectedVideo.id, "v-bread")
        key(Qt.Key_Delete)
        compare(vm.confirmDeleteVideo.id, "v-bread")
        const alerts = child("libraryAlerts")
        tryVerify(() => alerts.removeAlert.opened)
        key(Qt.Key_Escape)
        tryVerify(() => !alerts.removeAlert.visible)
        verify(LibrarySeed.hasVideo("v-bread"))
    }

    // A selection that the new sidebar row does not show is cleared: Delete then acts on nothing, and
    // Return on the ringed first cell. One the row shows stays and is ringed.
    function test_aSelectionTheSidebarRowDoesNotShowIsCleared() {
        const grid = child("videoGrid")
        tryVerify(() => cellOf("v-trail") !== null)
        mouseClick(cellOf("v-trail"), 100, 40)
        compare(vm.selectedVideo.id, "v-trail")

        mouseClick(child("tagRow:Cooking"))
        tryVerify(() => viewModelProbe.isCurrentSidebarItem(vm, 3, "Cooking") && !vm.isLoading && grid.count === 2, 5000)
        tryCompare(vm, "selectedVideo", null)
        grid.forceActiveFocus()
        key(Qt.Key_Delete)
        wait(50)
        compare(vm.confirmDeleteVideo, null)
        tryVerify(() => cellOf("v-bread") !== null)
        verify(findChild(cellOf("v-bread"), "focusRing").visible)
        // Return acts on the ringed first cell, never on the hidden video: it selects and opens it.
        key(Qt.Key_Return)
        compare(opened.length, 1)
        compare(opened[0].videoId, "v-bread")
        compare(vm.selectedVideo.id, "v-bread")

        // Knife Skills is in both lists: it stays selected, ringed, and Return opens it.
        key(Qt.Key_Right)
        compare(vm.selectedVideo.id, "v-knife")
        mouseClick(child("allVideosRow"))
        tryVerify(() => viewModelProbe.isCurrentSidebarItem(vm, 0) && !vm.isLoading && grid.count === 4, 5000)
        wait(50)
        compare(vm.selectedVideo.id, "v-knife")
        grid.forceActiveFocus()
        tryVerify(() => cellOf("v-knife") !== null && findChild(cellOf("v-knife"), "focusRing").visible)
        key(Qt.Key_Return)
        compare(opened.length, 2)
        compare(opened[1].videoId, "v-knife")
    }

    // A search that leaves the selected video out clears it too, once its answer is in.
    function test_aSelectionTheSearchResultsDoNotShowIsCleared() {
        tryVerify(() => cellOf("v-knife") !== null)
        mouseClick(cellOf("v-knife"), 100, 40)
        compare(vm.selectedVideo.id, "v-knife")
        vm.queryText = "ridge"
        tryVerify(() => !vm.isLoading && !vm.isSearchPending && vm.searchResultCount === 1, 5000)
        tryCompare(vm, "selectedVideo", null)
        key(Qt.Key_Return)
        key(Qt.Key_Delete)
        wait(50)
        compare(opened.length, 0)
        compare(vm.confirmDeleteVideo, null)
    }

    // The Menu key and Shift+F10 open the menu of the ringed cell and of the focused tag row, as a
    // right click does; the menu's entries then act on that cell or row.
    function test_theMenuKeyAndShiftF10OpenTheContextMenus_data() {
        return [
            { tag: "Menu", key: Qt.Key_Menu, modifiers: Qt.NoModifier },
            { tag: "Shift+F10", key: Qt.Key_F10, modifiers: Qt.ShiftModifier },
        ]
    }

    function test_theMenuKeyAndShiftF10OpenTheContextMenus(data) {
        tryVerify(() => cellOf("v-knife") !== null)
        const cell = cellOf("v-knife")
        mouseClick(cell, 100, 40)
        LibrarySeed.keyClick(window, data.key, data.modifiers)
        tryVerify(() => cell.menu !== null && cell.menu.opened)
        compare(cell.menu.video.id, "v-knife")
        key(Qt.Key_Escape)
        tryVerify(() => !cell.menu.visible)
        verify(child("videoGrid").activeFocus, "the keys are back on the grid")

        const row = child("tagRow:Travel")
        mouseClick(row)
        tryVerify(() => viewModelProbe.isCurrentSidebarItem(vm, 3, "Travel") && !vm.isLoading, 5000)
        verify(row.activeFocus)
        LibrarySeed.keyClick(window, data.key, data.modifiers)
        tryVerify(() => row.contextMenu !== null && row.contextMenu.opened)
        key(Qt.Key_Down)
        key(Qt.Key_Return)
        const sidebar = child("sidebar")
        tryVerify(() => sidebar.renameTagAlert.opened)
        compare(sidebar.renameOldName, "Travel")
        mouseClick(sidebar.renameTagAlert.button("Cancel"))
        tryVerify(() => !sidebar.renameTagAlert.visible)
    }

    // A rename in a second library window shows in the first, whose selection
    // of that video takes the new title too.
    function test_aRenameInOneWindowShowsInTheOther() {
        tryVerify(() => cellOf("v-bread") !== null)
        mouseClick(cellOf("v-bread"), 100, 40)
        const second = WindowRegistry.openLibraryWindow()
        verify(second)
        try {
            LibrarySeed.paint(second)
            second.requestActivate()
            tryVerify(() => second.active)
            tryVerify(() => cellOf("v-bread", second) !== null, 10000)
            mouseClick(cellOf("v-bread", second), 100, 40)
            const panel = findChild(second.contentItem, "videoDetailPanel")
            mouseClick(findChild(panel, "renameButton"))
            const field = findChild(panel, "titleField")
            tryVerify(() => field.activeFocus)
            for (const c of "RYE")
                LibrarySeed.keyClick(second, c.charCodeAt(0))
            LibrarySeed.keyClick(second, Qt.Key_Return)
            tryVerify(() => viewModelProbe.video(second.viewModel, "v-bread").title === "rye", 5000)

            tryVerify(() => viewModelProbe.video(vm, "v-bread").title === "rye", 5000)
            tryVerify(() => cellOf("v-bread") !== null
                            && findChild(cellOf("v-bread"), "titleLabel").text === "rye", 5000)
            tryVerify(() => vm.selectedVideo.title === "rye", 5000)
            tryCompare(findChild(child("videoDetailPanel"), "headerTitle"), "text", "rye", 5000)
        } finally {
            second.close()
        }
    }

    // Removing a tag's chip in the inspector while that tag's grid shows takes the video out of it.
    function test_aRemovedChipTakesTheVideoOutOfThatTagsGrid() {
        const grid = child("videoGrid")
        mouseClick(child("tagRow:Cooking"))
        tryVerify(() => viewModelProbe.isCurrentSidebarItem(vm, 3, "Cooking") && !vm.isLoading && grid.count === 2, 5000)
        tryVerify(() => cellOf("v-knife") !== null)
        mouseClick(cellOf("v-knife"), 100, 40)
        const panel = child("videoDetailPanel")
        const remove = findChild(findChild(panel, "tagChip_Cooking"), "tagChipRemove")
        mouseClick(remove)
        tryVerify(() => grid.count === 1 && cellOf("v-knife") === null, 5000)
        compare(LibrarySeed.tagsOf("v-knife"), ["favourite"])
        verify(cellOf("v-bread") !== null)
        // The video is not shown any more: nothing is selected, and the keys act on nothing.
        tryCompare(vm, "selectedVideo", null)
    }

    // With more videos than the window shows, End, Home, Page Down and the arrows keep the selected
    // cell inside the grid's viewport.
    function test_theGridsKeysKeepTheSelectionInView_data() {
        return [
            { tag: "End", keys: [Qt.Key_End], index: 33 },
            { tag: "Page Down twice", keys: [Qt.Key_PageDown, Qt.Key_PageDown], index: -1 },
            { tag: "End, then Home", keys: [Qt.Key_End, Qt.Key_Home], index: 0 },
            { tag: "Down six times", keys: [Qt.Key_Down, Qt.Key_Down, Qt.Key_Down, Qt.Key_Down, Qt.Key_Down,
                                          Qt.Key_Down], index: -1 },
        ]
    }

    function test_theGridsKeysKeepTheSelectionInView(data) {
        LibrarySeed.addVideos(30)
        reloaded()
        const grid = child("videoGrid")
        tryCompare(grid, "count", 34)
        tryVerify(() => cellOf("v-bread") !== null)
        mouseClick(cellOf("v-bread"), 100, 40)
        verify(grid.contentHeight > grid.height * 2, "the list is longer than the window")
        for (const k of data.keys)
            key(k)
        const id = vm.selectedVideo.id
        if (data.index >= 0)
            compare(id, grid.model.get(data.index).id)
        verify(id !== "v-bread" || data.index === 0)
        tryVerify(() => {
            const cell = cellOf(id)
            if (!cell)
                return false
            const top = cell.mapToItem(grid, 0, 0).y
            return top >= -0.5 && top + cell.thumbnailHeight <= grid.height + 0.5
        }, 5000, "the selected cell " + id + " in view")
        verify(grid.activeFocus)
    }

    // Return in the search field runs the search at once; a search in a tag that finds its words only
    // elsewhere says so, and the header names the scope.
    function test_returnInTheSearchFieldRunsTheSearchInTheSidebarsScope() {
        mouseClick(child("tagRow:Cooking"))
        tryVerify(() => viewModelProbe.isCurrentSidebarItem(vm, 3, "Cooking") && !vm.isLoading, 5000)
        compare(child("headerTitle").text, "Cooking")
        mouseClick(child("searchField"))
        for (const c of "RIDGE")
            LibrarySeed.keyClick(window, c.charCodeAt(0))
        key(Qt.Key_Return)
        verify(vm.isSearching, "the search started with Return, without the typing pause")
        compare(child("headerTitle").text, "Search Results in Cooking")
        tryVerify(() => !vm.isLoading && !vm.isSearchPending && vm.searchResultCount === 1, 5000)
        const message = child("noResultsMessage")
        tryVerify(() => message.visible)
        compare(message.text, "Found in 1 video outside Cooking. Choose All Videos to see it.")
        verify(content.searchFieldFocused)
    }

    // The arrows walk the search results as they walk the grid; Return opens the hit at its passage.
    function test_theArrowsWalkTheSearchResults() {
        mouseClick(child("searchField"))
        for (const c of "THE")
            LibrarySeed.keyClick(window, c.charCodeAt(0))
        key(Qt.Key_Return)
        const grid = child("resultsGrid")
        tryVerify(() => !vm.isLoading && grid.count === 2 && grid.visible, 5000)
        function resultCell(id) {
            const slots = grid.contentItem.children
            for (let i = 0; i < slots.length; ++i) {
                const cell = slots[i].children.length > 0 ? slots[i].children[0] : null
                if (cell && cell.result !== undefined && slots[i].visible && cell.result.videoId === id)
                    return cell
            }
            return null
        }
        // In the order of the ranking: the first hit, then the other.
        const first = grid.model.get(0).videoId, second = grid.model.get(1).videoId
        const starts = { "v-bread": 12, "v-trail": 30 }
        tryVerify(() => resultCell(first) !== null)
        mouseClick(resultCell(first), 100, 40)
        verify(grid.activeFocus)
        key(Qt.Key_Right)
        compare(vm.selectedVideo.id, second)
        verify(findChild(resultCell(second), "focusRing").visible)
        key(Qt.Key_Return)
        compare(opened.length, 1)
        compare(opened[0].videoId, second)
        compare(opened[0].startTime, starts[second])
        key(Qt.Key_Home)
        compare(vm.selectedVideo.id, first)
    }

    // A failed download says why in a user's words; the tool's own line waits behind Details.
    function test_aToolErrorReadsAsASentenceWithTheToolsTextBehindDetails() {
        LibrarySeed.installPrivateVideoYtDlp()
        vm.youTube.downloadFromYouTube("https://www.youtube.com/watch?v=dQw4w9WgXcQ", "youtube")
        // The alert is made when the result arrives.
        const alerts = child("libraryAlerts")
        tryVerify(() => alerts.downloadAlert !== null && alerts.downloadAlert.opened, 10000)
        const alert = alerts.downloadAlert
        compare(alert.message, "Download failed: This video is private: only people its owner invited can watch it.")
        const details = findChild(alert.contentItem, "detailsText")
        const button = findChild(alert.contentItem, "detailsButton")
        verify(button.visible)
        verify(!details.visible)
        mouseClick(button)
        tryVerify(() => details.visible)
        compare(details.text, "ERROR: [youtube] dQw4w9WgXcQ: Private video. Sign in if you have been granted access")
        compare(details.textFormat, TextEdit.PlainText)
        mouseClick(alert.button("OK"))
        tryVerify(() => !alert.visible)
        compare(vm.youTube.lastDownloadDetails, "")
    }

    // An empty tag says how a video gets there, and offers no scan of the videos folder.
    function test_anEmptyTagSaysSoAndOffersNoScan() {
        LibrarySeed.addTags(1)
        reloaded()
        tryVerify(() => viewModelProbe.allTags(vm).length === 4, 5000)
        mouseClick(child("tagRow:Shelf 01"))
        tryVerify(() => viewModelProbe.isCurrentSidebarItem(vm, 3, "Shelf 01") && !vm.isLoading, 5000)
        const empty = child("emptyState")
        tryVerify(() => empty.visible, 5000)
        compare(child("headerTitle").text, "Shelf 01")
        compare(child("emptyTitle").text, "No Videos")
        compare(child("emptyDescription").text, "Nothing is tagged \u201CShelf 01\u201D yet. Drag a video onto the tag to add it.")
        verify(!child("scanVideosFolderButton").visible)
    }

    // Grabbed by its title, far from the drag image's centre, a cell still lands where the pointer is.
    function test_aCellDraggedOffCentreTagsTheRowUnderThePointer() {
        tryVerify(() => cellOf("v-bread") !== null)
        const cell = cellOf("v-bread")
        const title = findChild(cell, "titleLabel")
        // In the window's coordinates: the cell may still be scaled by the grid's add transition.
        const root = window.contentItem
        const grab = title.mapToItem(root, title.width * 0.8, title.height / 2)
        const row = child("tagRow:Travel")
        const end = row.mapToItem(root, row.width * 0.7, row.height / 2)
        mousePress(root, grab.x, grab.y)
        const steps = 20
        for (let i = 1; i <= steps; ++i)
            mouseMove(root, grab.x + (end.x - grab.x) * i / steps, grab.y + (end.y - grab.y) * i / steps)
        tryVerify(() => row.highlighted)
        mouseRelease(root, end.x, end.y)
        tryVerify(() => viewModelProbe.isCurrentSidebarItem(vm, 3, "Travel"), 5000)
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
        verify(viewModelProbe.isCurrentSidebarItem(vm, 0))
        compare(vm.queryText, "category:Cooking")

        // The menu acts on the row it was opened on.
        key(Qt.Key_Down)
        key(Qt.Key_Return)
        const sidebar = child("sidebar")
        tryVerify(() => sidebar.renameTagAlert.opened)
        compare(sidebar.renameOldName, "Travel")
        mouseClick(sidebar.renameTagAlert.button("Cancel"))
        verify(viewModelProbe.isCurrentSidebarItem(vm, 0))
    }

    function test_theArrowKeysWalkTheSidebar() {
        const grid = child("videoGrid")
        mouseClick(child("recentlyAddedRow"))
        verify(viewModelProbe.isCurrentSidebarItem(vm, 2))
        key(Qt.Key_Down)
        tryVerify(() => viewModelProbe.isCurrentSidebarItem(vm, 3, "Cooking"))
        tryVerify(() => !vm.isLoading && grid.count === 2, 5000)
        tryVerify(() => cellOf("v-bread") !== null && cellOf("v-knife") !== null)
        verify(child("tagRow:Cooking").highlighted)
        key(Qt.Key_Up)
        key(Qt.Key_Up)
        tryVerify(() => viewModelProbe.isCurrentSidebarItem(vm, 1))
        tryVerify(() => !vm.isLoading && grid.count === 0, 5000)
        key(Qt.Key_Up)
        key(Qt.Key_Up)
        tryVerify(() => viewModelProbe.isCurrentSidebarItem(vm, 0))
        tryVerify(() => !vm.isLoading && grid.count === 4, 5000)
    }

    function test_theProgressCardTakesTheClicksOverTheGrid() {
        LibrarySeed.addVideos(30)
        reloaded()
        LibrarySeed.installEndlessYtDlp()
        vm.youTube.downloadFromYouTube("https://www.youtube.com/watch?v=dQw4w9WgXcQ", "youtube")
        const card = child("progressCard")
        tryVerify(() => vm.youTube.isDownloading && card.visible && card.opacity === 1, 10000)

        // A point of the card (left of its Cancel) with a cell beneath it.
        const grid = child("videoGrid")
        const point = card.mapToItem(grid, 40, card.height / 2)
        const under = grid.itemAt(point.x + grid.contentX, point.y + grid.contentY)
        verify(under !== null && under.video !== undefined, "a cell lies under the card")
        mouseClick(card, 40, card.height / 2)
        mouseDoubleClickSequence(card, 40, card.height / 2)
        wait(50)
        compare(vm.selectedVideo, null)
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
        compare(vm.selectedVideo, null, vm.selectedVideo ? vm.selectedVideo.id : "")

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
        // The window's one removal alert asks, as it does for Delete.
        const alerts = child("libraryAlerts")
        tryVerify(() => alerts.removeAlert !== null && alerts.removeAlert.opened)
        compare(alerts.removeAlert.title, "Remove from Library?")
        compare(vm.confirmDeleteVideo.id, "v-quote")
        compare(LibrarySeed.storedPosition("v-quote"), 42)
        mouseClick(alerts.removeAlert.button("Cancel"))
        tryVerify(() => !alerts.removeAlert.visible)
        verify(LibrarySeed.hasVideo("v-quote"))
    }

    function luminance(color) { return 0.2126 * color.r + 0.7152 * color.g + 0.0722 * color.b }

    // The strongest difference of lightness from `background` among the drawn pixels of an item's box.
    function ink(image, item, background) {
        const p = item.mapToItem(window.contentItem, 0, 0)
        let most = 0
        for (let y = Math.ceil(p.y); y < p.y + item.height; ++y) {
            for (let x = Math.ceil(p.x); x < p.x + item.width; ++x)
                most = Math.max(most, Math.abs(luminance(image.pixel(x, y)) - background))
        }
        return most
    }

    // The colour drawn at an item's point (x, y), in the window's picture.
    function pixelAt(image, item, x, y) {
        const p = item.mapToItem(window.contentItem, x, y)
        return image.pixel(Math.round(p.x), Math.round(p.y))
    }

    // The content is made before its window; it takes the window's palette all the same (the suite
    // runs this once more with a dark palette from a Qt Quick Controls configuration file), and
    // follows it when it changes: the detail column's background, its header and the empty grid's
    // title are drawn in it, readable.
    function test_everyPartOfTheWindowTakesItsPalette() {
        function check(what) {
            waitForRendering(window.contentItem)
            const image = grabImage(window.contentItem)
            const background = pixelAt(image, child("detailColumn"), 4, 4)
            verify(Theme.contrast(background, window.palette.window) < 1.1,
                   what + ": detail column " + background + " on a window of " + window.palette.window)
            for (const name of ["headerTitle", "emptyTitle"]) {
                const label = child(name)
                if (label.visible)
                    verify(Theme.contrast(label.color, background) >= 4.5, what + ": " + name + " " + label.color)
            }
        }
        check("as it starts")
        LibrarySeed.addTags(1)
        reloaded()
        tryVerify(() => viewModelProbe.allTags(vm).length === 4, 5000)
        mouseClick(child("tagRow:Shelf 01"))
        tryVerify(() => child("emptyState").visible, 5000)
        check("an empty tag")

        const light = window.palette.window.hslLightness > 0.5
        window.palette.window = light ? "#202024" : "#f4f4f4"
        window.palette.windowText = light ? "#f0f0f0" : "#101010"
        check("after a change")
        compare(child("detailColumn").palette.window, window.palette.window)
    }

    // The spinner that stands for the disabled Add button while an import runs is drawn as strongly
    // as the header's other icons (the suite runs it in a light and in a dark palette).
    function test_theImportSpinnerIsAsClearAsTheIconsBesideIt() {
        const add = child("addButton")
        const spinner = child("addSpinner")
        const toggle = child("toggleDetailsButton")
        const clips = LibrarySeed.makeClips(12)
        compare(clips.length, 12)
        // The import's writes wait for the held lock, so it is still under way when it is drawn.
        verify(LibrarySeed.holdWrites())
        vm.imports.addVideos(clips)
        // Once the style's fade-in is over.
        tryVerify(() => vm.imports.isImporting && spinner.visible && spinner.contentItem.opacity === 1, 4000)
        waitForRendering(window.contentItem)
        const image = grabImage(window.contentItem)
        verify(vm.imports.isImporting)
        LibrarySeed.releaseWrites()
        const corner = add.mapToItem(window.contentItem, 1, 1)
        const background = luminance(image.pixel(corner.x, corner.y))
        compare(background < 0.5, LibrarySeed.darkPalette, "drawn in the palette the suite asked for")
        const spinnerInk = ink(image, spinner, background)
        const iconInk = ink(image, toggle, background)
        verify(iconInk > 0.4, "icon " + iconInk)
        verify(spinnerInk >= 0.75 * iconInk, "spinner " + spinnerInk + ", icon " + iconInk)
    }

    // An item's box in the window's coordinates.
    function boxOf(item) {
        const p = item.mapToItem(null, 0, 0)
        return Qt.rect(p.x, p.y, item.width, item.height)
    }

    // A visible text item that reads `text`, at or below `item`.
    function shownText(item, text) {
        if (!item || !item.visible)
            return null
        if (item.text === text && item.width > 0)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = shownText(item.children[i], text)
            if (found)
                return found
        }
        return null
    }

    // The details toggle stays under the pointer that clicked it, the inspector shown or hidden.
    function test_theDetailsToggleStaysWhereItWasClicked() {
        tryVerify(() => cellOf("v-trail") !== null)
        mouseClick(cellOf("v-trail"), 100, 40)
        const toggle = child("toggleDetailsButton")
        const inspector = child("inspector")
        tryVerify(() => inspector.visible)
        const before = boxOf(toggle)
        mouseClick(toggle)
        tryVerify(() => !inspector.visible, 5000)
        compare(boxOf(toggle), before)
        // Not over the header's other buttons, nor over the inspector's close button.
        const refresh = boxOf(child("refreshButton"))
        verify(refresh.x + refresh.width <= before.x, "refresh " + refresh + " toggle " + before)
        mouseClick(toggle)
        tryVerify(() => inspector.visible && content.detailsShown === 1, 5000)
        compare(boxOf(toggle), before)
        const close = boxOf(child("closeDetailsButton"))
        verify(close.x + close.width <= before.x, "close " + close + " toggle " + before)
        const picture = boxOf(child("pictureBox"))
        verify(before.y + before.height <= picture.y, "toggle " + before + " picture " + picture)
    }

    // The close button of the inspector stands off the shown video's picture, inside the inspector;
    // it keeps its tooltip and the keyboard reaches it.
    function test_theInspectorsCloseButtonStandsOffThePicture() {
        tryVerify(() => cellOf("v-trail") !== null)
        mouseClick(cellOf("v-trail"), 100, 40)
        const button = child("closeDetailsButton")
        const picture = child("pictureBox")
        tryVerify(() => picture.width > 0 && picture.height > 0)
        waitForRendering(window.contentItem)
        const b = boxOf(button)
        const p = boxOf(picture)
        const i = boxOf(child("inspector"))
        verify(b.x >= i.x && b.x + b.width <= i.x + i.width && b.y >= i.y, "button " + b + " inspector " + i)
        const apart = b.y + b.height <= p.y || p.y + p.height <= b.y || b.x + b.width <= p.x || p.x + p.width <= b.x
        verify(apart, "button " + b + " picture " + p)

        mouseMove(button, button.width / 2, button.height / 2)
        tryVerify(() => shownText(window.contentItem.parent, "Hide Details") !== null, 5000)
        mouseMove(child("searchBar"), 10, 10)

        for (let n = 0; n < 80 && !button.activeFocus; ++n)
            key(Qt.Key_Tab)
        verify(button.activeFocus, "Tab reaches the close button")
        key(Qt.Key_Space)
        tryVerify(() => !child("inspector").visible, 5000)
    }

    // A grid slot holding the video, shown or fading out.
    function slotOf(id) {
        const slots = child("videoGrid").contentItem.children
        for (let i = 0; i < slots.length; ++i) {
            if (slots[i].video !== undefined && slots[i].video.id === id)
                return slots[i]
        }
        return null
    }

    // Titles sort as Baking Bread, Knife Skills, Mountain Trails, Say "hi"…; "Extra" comes second.
    function test_aCellsMenuClosesWhenItsCellMovesOrGoes_data() {
        return [
            { tag: "a filter moves the cell", video: "v-quote", count: 1, stays: true,
              change: () => { vm.queryText = "category:Misc" } },
            { tag: "a filter takes the cell away", video: "v-trail", count: 2, stays: false,
              change: () => { vm.queryText = "category:Cooking" } },
            { tag: "new videos push the cell on", video: "v-knife", count: 6, stays: true,
              change: () => { LibrarySeed.addVideos(2); vm.reload() } },
        ]
    }

    function test_aCellsMenuClosesWhenItsCellMovesOrGoes(data) {
        const grid = child("videoGrid")
        tryVerify(() => cellOf(data.video) !== null)
        const cell = cellOf(data.video)
        const slot = slotOf(data.video)
        const start = Qt.point(slot.x, slot.y)
        mouseClick(cell, 100, 40, Qt.RightButton)
        const menu = findChild(cell, "videoGridItemMenu")
        tryVerify(() => menu.opened)

        data.change()
        tryVerify(() => !vm.isLoading && grid.count === data.count, 5000)
        tryVerify(() => !menu.visible, 5000)
        if (data.stays) {
            verify(slotOf(data.video) === slot)
            tryVerify(() => slot.x !== start.x || slot.y !== start.y, 5000)
        } else {
            // Closed as the cell began to fade, not with the cell.
            verify(slotOf(data.video) !== null)
        }
    }

    // The bookmark row's menu opens at the click, leftwards at the row's right end (the window's
    // edge), and lies inside the window; its Delete is drawn in the destructive red of the other
    // Delete and Remove entries (the suite runs it in a light and in a dark palette).
    function test_theBookmarkMenuOpensAtTheClickInsideTheWindowWithARedDelete_data() {
        return [
            { tag: "left end", at: 0.05 },
            { tag: "right end", at: 0.98 },
        ]
    }

    function test_theBookmarkMenuOpensAtTheClickInsideTheWindowWithARedDelete(data) {
        LibrarySeed.addBookmark("v-trail", "b-ridge", "The ridge", 30)
        tryVerify(() => cellOf("v-trail") !== null)
        mouseClick(cellOf("v-trail"), 100, 40)
        const list = child("bookmarkList")
        tryCompare(list, "count", 1, 5000)
        const flick = child("detailsScroll").contentItem
        flick.contentY = Math.max(0, flick.contentHeight - flick.height)
        const row = list.itemAt(0)
        waitForRendering(window.contentItem)
        const x = row.width * data.at
        const y = row.height / 2
        // A real click leaves the system's pointer where it was made.
        LibrarySeed.placeCursor(row.mapToGlobal(x, y))
        mouseClick(row, x, y, Qt.RightButton)
        const menu = findChild(row, "bookmarkMenu")
        tryVerify(() => menu.opened)
        waitForRendering(window.contentItem)

        const box = boxOf(menu.background)
        const pointer = row.mapToItem(null, x, y)
        verify(box.x >= 0 && box.x + box.width <= window.width, "menu " + box + " window " + window.width)
        verify(box.y >= 0 && box.y + box.height <= window.height, "menu " + box + " window " + window.height)
        const edge = pointer.x + box.width <= window.width ? box.x : box.x + box.width
        verify(Math.abs(edge - pointer.x) <= 1 && Math.abs(box.y - pointer.y) <= 1,
               "menu " + box + " pointer " + pointer)

        // Off the menu, so the entry is drawn unhighlighted.
        mouseMove(child("searchBar"), 10, 10)
        waitForRendering(window.contentItem)
        // The drawn ink of the entry (its text and icon) is red on the whole, not grey with coloured
        // edges from the font's smoothing.
        const entry = menu.itemAt(0)
        compare(entry.text, "Delete")
        const image = grabImage(window.contentItem.parent)
        const e = entry.mapToItem(window.contentItem.parent, 0, 0)
        const ground = image.pixel(Math.ceil(e.x) + 2, Math.ceil(e.y) + 2)
        let n = 0, r = 0, g = 0, b = 0
        for (let py = Math.ceil(e.y); py < e.y + entry.height; ++py) {
            for (let px = Math.ceil(e.x); px < e.x + entry.width; ++px) {
                const c = image.pixel(px, py)
                if (Math.abs(luminance(c) - luminance(ground)) > 0.15) {
                    ++n
                    r += c.r; g += c.g; b += c.b
                }
            }
        }
        verify(n > 20, "ink pixels " + n)
        verify(r / n - Math.max(g, b) / n > 0.25, "ink " + r / n + " " + g / n + " " + b / n)

        key(Qt.Key_Down)
        key(Qt.Key_Return)
        tryCompare(list, "count", 0, 5000)
        compare(LibrarySeed.bookmarkIds("v-trail"), [])
    }

    // With more tags than the sidebar shows at once, each row the arrow keys select is scrolled into
    // the sidebar's viewport, down to the last row and back up to the first.
    function test_theArrowKeysKeepTheSelectedRowInView() {
        LibrarySeed.addTags(30)
        reloaded()
        tryVerify(() => viewModelProbe.allTags(vm).length === 33, 5000)
        window.height = window.minimumHeight
        const scroller = child("sidebarScroller")
        const flick = scroller.contentItem
        const rows = child("allVideosRow").parent
        tryVerify(() => flick.contentHeight > flick.height + 200, 5000, "sidebar " + flick.contentHeight + " in " + flick.height)

        function selectedRow() {
            for (let i = 0; i < rows.children.length; ++i) {
                if (rows.children[i].selected === true)
                    return rows.children[i]
            }
            return null
        }
        function walk(k, last) {
            let steps = 0
            while (selectedRow() !== last && steps++ < 50) {
                const before = selectedRow()
                key(k)
                tryVerify(() => selectedRow() !== before, 5000)
                const row = selectedRow()
                const top = row.mapToItem(flick, 0, 0).y
                verify(top >= -0.5 && top + row.height <= flick.height + 0.5,
                       row.text + " at " + top + " of " + flick.height)
            }
            compare(selectedRow(), last)
        }

        mouseClick(child("allVideosRow"))
        const tagRows = []
        for (let i = 0; i < rows.children.length; ++i) {
            if (rows.children[i].kind === 3)
                tagRows.push(rows.children[i])
        }
        tagRows.sort((a, b) => a.y - b.y)
        walk(Qt.Key_Down, tagRows[tagRows.length - 1])
        verify(flick.contentY > 0)
        walk(Qt.Key_Up, child("allVideosRow"))
        compare(flick.contentY, 0)
    }
}
