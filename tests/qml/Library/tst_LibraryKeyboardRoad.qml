// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtTest
import Lumbrel
import LibraryScenes
import Controls

// The library window on the road of a user with the keyboard: phrases and NOT typed into the search
// field, a removal confirmed with Return and followed by a second window, the Tab road in reading
// order, an empty library started from the keyboard, and tags kept when their last video leaves them.
TestCase {
    id: test
    name: "LibraryKeyboardRoad"
    when: windowShown

    property var window: null
    property var vm: null
    property var content: null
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
        if (vm && vm.imports.isImporting) {
            vm.imports.cancelImport()
            tryVerify(() => !vm.imports.isImporting, 30000)
        }
        window.close()
        window = null
        vm = null
        content = null
    }

    function child(name, inWindow) {
        const item = findChild((inWindow || window).contentItem, name)
        verify(item !== null, name)
        return item
    }

    function key(k, inWindow) { LibrarySeed.keyClick(inWindow || window, k) }

    function openSecondWindow() {
        const second = WindowRegistry.openLibraryWindow()
        verify(second)
        LibrarySeed.paint(second)
        second.requestActivate()
        tryVerify(() => second.active)
        tryVerify(() => viewModelProbe.video(second.viewModel, "v-bread") !== null && !second.viewModel.isLoading
                        && viewModelProbe.allTags(second.viewModel).length === 3, 10000)
        tryVerify(() => findChild(second.contentItem, "tagRow:favourite") !== null, 5000)
        return second
    }

    // The result cells a window draws, by video.
    function resultIds(inWindow) {
        const grid = findChild((inWindow || window).contentItem, "resultsGrid")
        if (!grid || !grid.visible)
            return []
        const ids = []
        const slots = grid.contentItem.children
        for (let i = 0; i < slots.length; ++i) {
            const slot = slots[i]
            if (slot.visible && slot.enabled && slot.model !== undefined && slot.children.length > 0)
                ids.push(slot.model.videoId)
        }
        return ids.sort()
    }

    // Types the words into the window's search field, as the keyboard does, and waits for the answer.
    function search(text, inWindow) {
        const w = inWindow || window
        mouseClick(child("searchField", w))
        tryVerify(() => w.viewModel && findChild(w.contentItem, "contentView").searchFieldFocused)
        LibrarySeed.typeText(w, text)
        tryCompare(w.viewModel, "queryText", text)
        tryVerify(() => !w.viewModel.isSearchPending && !w.viewModel.isLoading, 10000)
        waitForRendering(w.contentItem)
    }

    // The words of a quoted phrase are found in that order only: "the dough" is said, "dough the
    // knead" is not, though each of its words is.
    function test_aQuotedPhraseIsSearchedAsAPhrase_data() {
        return [
            { tag: "words in an order said nowhere", text: "\"dough the knead\"", found: [] },
            { tag: "words in the order said", text: "\"the dough\"", found: ["v-bread"] },
            { tag: "the same words unquoted", text: "dough the knead", found: ["v-bread"] },
        ]
    }
    function test_aQuotedPhraseIsSearchedAsAPhrase(data) {
        search(data.text)
        compare(resultIds(), data.found)
        if (data.found.length === 0) {
            tryVerify(() => child("noResultsState").visible)
            compare(child("noResultsMessage").text, "Check the spelling or try a new search.")
        } else {
            // The cell shows the passage that holds the words.
            const passage = findChild(child("resultsGrid"), "passageLabel")
            verify(passage !== null)
            verify(passage.text.indexOf("knead the dough") >= 0, passage.text)
        }
    }

    // NOT before any word to find only excludes: nothing is found, and the window says why; NOT
    // after a word leaves the videos out that say the next one.
    function test_aLeadingNotFindsNothingAndSaysWhy() {
        search("NOT dough")
        compare(resultIds(), [])
        tryVerify(() => child("noResultsState").visible)
        compare(child("noResultsTitle").text, "No Results for \u201CNOT dough\u201D")
        verify(child("noResultsMessage").text.startsWith("NOT leaves out the videos that say the words after it"),
               child("noResultsMessage").text)

        key(Qt.Key_Escape)
        key(Qt.Key_Escape)
        tryCompare(vm, "queryText", "")
        search("the NOT dough")
        compare(resultIds(), ["v-trail"])
    }

    // A video removed from one window leaves the search results of both windows at once, and an
    // edit of it can no longer be reached.
    function test_aRemovedVideoLeavesTheResultsInEveryWindow() {
        const second = openSecondWindow()
        try {
            search("dough", second)
            compare(resultIds(second), ["v-bread"])
            window.requestActivate()
            tryVerify(() => window.active)
            search("dough")
            compare(resultIds(), ["v-bread"])

            key(Qt.Key_Escape)
            tryVerify(() => vm.selectedVideo !== null && vm.selectedVideo.id === "v-bread")
            key(Qt.Key_Delete)
            const alerts = child("libraryAlerts")
            tryVerify(() => alerts.removeAlert && alerts.removeAlert.opened)
            mouseClick(alerts.removeAlert.button("Remove"))
            tryVerify(() => !LibrarySeed.hasVideo("v-bread"), 5000)

            tryVerify(() => resultIds().length === 0, 5000)
            tryVerify(() => resultIds(second).length === 0, 5000)
            compare(vm.selectedVideo, null)
            verify(second.viewModel.selectedVideo === null || second.viewModel.selectedVideo.id !== "v-bread")
            compare(vm.errorMessage, null)
            compare(second.viewModel.errorMessage, null)
        } finally {
            second.close()
        }
    }

    // Return presses the button of the removal alert that has the keys; Escape presses none.
    function test_returnPressesTheFocusedButtonOfTheRemovalAlert() {
        vm.selectedVideo = viewModelProbe.video(vm, "v-trail")
        key(Qt.Key_Delete)
        const alerts = child("libraryAlerts")
        tryVerify(() => alerts.removeAlert && alerts.removeAlert.opened)
        // No choice is one key away until the user picks one: Return alone removes nothing.
        key(Qt.Key_Return)
        verify(alerts.removeAlert.opened)
        verify(LibrarySeed.hasVideo("v-trail"))

        const remove = alerts.removeAlert.button("Remove")
        for (let i = 0; i < 4 && !remove.activeFocus; ++i)
            key(Qt.Key_Tab)
        verify(remove.activeFocus, "Tab reaches Remove")
        verify(findChild(remove, "focusRing").visible, "Remove shows the keys")
        verify(!remove.highlighted, "a destructive choice is never the default")
        key(Qt.Key_Return)
        tryVerify(() => !LibrarySeed.hasVideo("v-trail"), 5000)
        tryVerify(() => !alerts.removeAlert.visible)
    }

    // Tab walks the window as it reads: the search field, the sidebar (its row, then its New Tag),
    // the grid, the inspector, then the header's buttons and round to the search field; Shift+Tab
    // walks it back.
    function test_tabFollowsTheReadingOrder() {
        mouseClick(child("searchField"))
        verify(content.searchFieldFocused)
        const inspector = child("inspector")
        function inside(item, ancestor) {
            for (let p = item; p; p = p.parent) {
                if (p === ancestor)
                    return true
            }
            return false
        }
        key(Qt.Key_Tab)
        verify(child("allVideosRow").activeFocus, "the sidebar's row")
        key(Qt.Key_Tab)
        verify(child("newTagButton").activeFocus, "the sidebar's New Tag")
        key(Qt.Key_Tab)
        verify(child("videoGrid").activeFocus, "the grid")
        compare(vm.selectedVideo.id, "v-bread")
        key(Qt.Key_Tab)
        verify(inside(window.activeFocusItem, inspector), "the inspector: " + window.activeFocusItem)
        const road = []
        for (let i = 0; i < 60 && inside(window.activeFocusItem, inspector); ++i) {
            road.push(window.activeFocusItem.objectName)
            key(Qt.Key_Tab)
        }
        verify(road.indexOf("playButton") >= 0, road)
        verify(road.indexOf("renameButton") >= 0, road)
        const after = []
        for (let i = 0; i < 6 && !content.searchFieldFocused; ++i) {
            after.push(window.activeFocusItem.objectName)
            key(Qt.Key_Tab)
        }
        verify(content.searchFieldFocused, "round to the search field after " + after)
        const addAt = after.indexOf("addButton")
        verify(addAt >= 0 && after.indexOf("refreshButton") === addAt + 1, after)

        key(Qt.Key_Backtab)
        compare(window.activeFocusItem.objectName, "refreshButton")
    }

    // On an empty library the keys reach Scan Videos Folder on the Tab road, where the grid would be;
    // it wears no ring until then, and Return starts the scan.
    function test_anEmptyLibraryIsStartedFromTheKeyboard() {
        LibrarySeed.clear()
        vm.reload()
        tryVerify(() => !vm.isLoading && vm.videoCount === 0, 5000)
        const scan = child("scanVideosFolderButton")
        tryVerify(() => scan.visible)
        waitForRendering(window.contentItem)
        verify(!scan.highlighted, "no border that looks like focus")
        verify(!findChild(scan, "focusRing").visible)

        compare(window.activeFocusItem.objectName, "keySink")
        const road = []
        for (let i = 0; i < 8 && !scan.activeFocus; ++i) {
            key(Qt.Key_Tab)
            road.push(window.activeFocusItem.objectName)
        }
        verify(scan.activeFocus, "Tab reaches Scan Videos Folder: " + road)
        compare(road.slice(0, 3), ["searchField", "allVideosRow", "newTagButton"])
        const ring = findChild(scan, "focusRing")
        verify(ring.visible)
        verify(Theme.contrast(ring.border.color, window.palette.window) >= 3)

        key(Qt.Key_Return)
        // The scan ran: it imports, or it says why it cannot (no videos folder in the private home).
        tryVerify(() => vm.imports.isImporting || vm.errorMessage !== null, 5000)
        tryVerify(() => !vm.imports.isImporting, 30000)
        if (vm.errorMessage !== null) {
            verify(String(vm.errorMessage).indexOf("videos folder") >= 0 || String(vm.errorMessage).indexOf("No video files") >= 0,
                   vm.errorMessage)
            // Its alert's default OK takes Return.
            const alerts = child("libraryAlerts")
            tryVerify(() => alerts.noticeAlert && alerts.noticeAlert.opened)
            key(Qt.Key_Return)
            tryVerify(() => !alerts.noticeAlert.visible)
            compare(vm.errorMessage, null)
        }
    }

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

    // After a video is dragged onto a tag, the keys are on that tag's row: it shows its ring, and the
    // Menu key opens its menu.
    function test_aDropOnATagLeavesTheKeysOnItsRow() {
        tryVerify(() => cellOf("v-bread") !== null)
        const cell = cellOf("v-bread")
        const root = window.contentItem
        const grab = cell.mapToItem(root, cell.width / 2, 40)
        const row = child("tagRow:Travel")
        const end = row.mapToItem(root, row.width / 2, row.height / 2)
        mousePress(root, grab.x, grab.y)
        const steps = 20
        for (let i = 1; i <= steps; ++i)
            mouseMove(root, grab.x + (end.x - grab.x) * i / steps, grab.y + (end.y - grab.y) * i / steps)
        tryVerify(() => row.highlighted)
        mouseRelease(root, end.x, end.y)
        tryVerify(() => viewModelProbe.isCurrentSidebarItem(vm, 3, "Travel") && !vm.isLoading, 5000)
        tryVerify(() => row.activeFocus && row.visualFocus)
        verify(findChild(row, "rowFocusRing").visible)
        key(Qt.Key_Menu)
        tryVerify(() => row.contextMenu !== null && row.contextMenu.opened)
        key(Qt.Key_Escape)
        tryVerify(() => !row.contextMenu.visible)
    }

    // Alt+H opens Help on its first entry, so that Return acts at once; Escape closes it.
    function test_aMenuOpenedFromTheKeyboardStartsOnItsFirstEntry() {
        const help = window.menuBar.menus[2]
        LibrarySeed.keyClick(window, Qt.Key_H, Qt.AltModifier)
        tryVerify(() => help.opened)
        compare(help.currentIndex, 0)
        verify(help.itemAt(0).highlighted)
        key(Qt.Key_Escape)
        tryVerify(() => !help.visible)
    }

    // The sidebar's ring stands out from the sidebar around the selected row, not drawn on its fill.
    function test_theSidebarsRingStandsOutFromTheSidebar() {
        mouseClick(child("searchField"))
        key(Qt.Key_Tab)
        const row = child("allVideosRow")
        verify(row.visualFocus)
        const ring = findChild(row, "rowFocusRing")
        verify(ring.visible)
        const sidebar = child("sidebar")
        verify(Theme.contrast(ring.border.color, sidebar.background.color) >= 3,
               ring.border.color + " on " + sidebar.background.color)
        waitForRendering(window.contentItem)
        const image = grabImage(window.contentItem)
        const edge = ring.mapToItem(window.contentItem, ring.width / 2, 1)
        verify(Theme.contrast(image.pixel(edge.x, edge.y), sidebar.background.color) >= 3,
               "drawn: " + image.pixel(edge.x, edge.y))
    }

    // The inspector wears one ring: Play is no highlighted button, so only the focused Rename shows.
    function test_theInspectorShowsOnlyTheFocusedButtonsRing() {
        vm.selectedVideo = viewModelProbe.video(vm, "v-trail")
        const panel = child("videoDetailPanel")
        const play = findChild(panel, "playButton")
        const rename = findChild(panel, "renameButton")
        verify(!play.highlighted)
        rename.forceActiveFocus(Qt.TabFocusReason)
        verify(findChild(rename, "focusRing").visible)
        verify(!findChild(play, "focusRing").visible)
        // Return presses it, as Space does.
        key(Qt.Key_Return)
        tryVerify(() => findChild(panel, "titleField").activeFocus)
        key(Qt.Key_Escape)
    }

    // A tag of 100,000 characters is elided in its chip, whose remove button stays inside the
    // inspector, where a click reaches it.
    function test_aHugeTagsChipKeepsItsRemoveButtonReachable() {
        const huge = "w".repeat(100000)
        vm.selectedVideo = viewModelProbe.video(vm, "v-trail")
        vm.startAddTag(huge, "v-trail")
        const panel = child("videoDetailPanel")
        tryVerify(() => findChild(panel, "tagChip_" + huge) !== null, 10000)
        const chip = findChild(panel, "tagChip_" + huge)
        const flow = findChild(panel, "tagFlow")
        verify(chip.width <= flow.width + 0.5, chip.width + " in " + flow.width)
        verify(findChild(chip, "tagChipLabel").truncated)
        const remove = findChild(chip, "tagChipRemove")
        const inspector = child("inspector")
        const at = remove.mapToItem(inspector, remove.width / 2, remove.height / 2)
        verify(at.x > 0 && at.x < inspector.width, "the remove button at " + at.x + " of " + inspector.width)
        mouseClick(remove)
        tryVerify(() => LibrarySeed.tagsOf("v-trail").indexOf(huge) < 0, 5000)
    }

    // Where the desktop has no application to open the file with, Open in Default App says so.
    function test_openInDefaultAppSaysWhenNothingCanOpenTheFile() {
        vm.selectedVideo = viewModelProbe.video(vm, "v-trail")
        const panel = child("videoDetailPanel")
        const asked = []
        panel.openExternally = function(url) { asked.push(String(url)); return false }
        mouseClick(findChild(panel, "openInDefaultAppButton"))
        compare(asked, ["file:///videos/v-trail.mp4"])
        tryVerify(() => vm.errorMessage !== null)
        compare(vm.errorMessage, "No application could be started to open “v-trail.mp4”. Install a video "
                + "player and make it the default for this kind of file, or play the video here.")
        const alerts = child("libraryAlerts")
        tryVerify(() => alerts.noticeAlert && alerts.noticeAlert.opened)
        key(Qt.Key_Return)
        tryVerify(() => !alerts.noticeAlert.visible)

        // An opener that starts says nothing.
        panel.openExternally = function(url) { asked.push(String(url)); return true }
        mouseClick(findChild(panel, "openInDefaultAppButton"))
        compare(asked.length, 2)
        compare(vm.errorMessage, null)
    }

    // Window 2 shows the tag "favourite"; window 1 removes its only chip. Window 2's grid empties,
    // but the tag keeps its row (and its header): a tag without videos is still a tag.
    function test_aTagKeepsItsRowWhenItsLastChipIsRemovedElsewhere() {
        const second = openSecondWindow()
        try {
            mouseClick(child("tagRow:favourite", second))
            tryVerify(() => viewModelProbe.isCurrentSidebarItem(second.viewModel, 3, "favourite") && !second.viewModel.isLoading
                            && findChild(second.contentItem, "videoGrid").count === 1, 5000)

            window.requestActivate()
            tryVerify(() => window.active)
            vm.selectedVideo = viewModelProbe.video(vm, "v-knife")
            const panel = child("videoDetailPanel")
            const chip = findChild(panel, "tagChip_favourite")
            verify(chip)
            mouseClick(findChild(chip, "tagChipRemove"))
            tryVerify(() => LibrarySeed.tagsOf("v-knife").indexOf("favourite") < 0, 5000)

            tryVerify(() => findChild(second.contentItem, "videoGrid").count === 0, 5000)
            tryVerify(() => child("emptyState", second).visible, 5000)
            verify(findChild(second.contentItem, "tagRow:favourite") !== null, "the row stays")
            compare(child("headerTitle", second).text, "favourite")
            verify(child("tagRow:favourite", second).highlighted)
            // And in the window that removed it.
            verify(findChild(window.contentItem, "tagRow:favourite") !== null)
        } finally {
            second.close()
        }
    }
}
