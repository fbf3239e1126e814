// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtTest
import Lumbrel
import LibraryScenes
import Library

// The library window's content over a real view model on the seeded library.
TestCase {
    id: test
    name: "ContentView"
    when: windowShown
    visible: true
    width: 1200
    height: 800

    Component {
        id: viewModelComponent
        LibraryViewModel {}
    }

    // Keys the content passes on arrive here.
    Component {
        id: hostComponent
        FocusScope {
            id: host
            property alias content: content
            property int passedOn: 0
            // What the content asked WindowRegistry.play() for.
            readonly property var opened: played.requests
            width: 1200
            height: 800
            focus: true
            Keys.onPressed: (event) => { host.passedOn++; event.accepted = true }
            ContentView {
                id: content
                anchors.fill: parent
                focus: true
            }
        }
    }

    property var vm: null
    property var host: null
    property var content: null

    function init() {
        LibrarySeed.releaseWrites()
        LibrarySeed.reset()
        played.clear()
        vm = createTemporaryObject(viewModelComponent, test)
        host = createTemporaryObject(hostComponent, test)
        host.content.viewModel = vm
        content = host.content
        host.forceActiveFocus()
        vm.reload()
        tryVerify(() => viewModelProbe.video(vm, "v-bread") !== null && !vm.isLoading, 10000)
        waitForRendering(content)
        wait(50)
    }

    function child(name) {
        const item = findChild(content, name)
        verify(item !== null, name)
        return item
    }

    function type(text) {
        for (const c of text)
            keyClick(c)
    }

    function test_headerTitleAndButtonsFollowTheState() {
        // The header names the sidebar's item, and the search while one runs.
        const title = child("headerTitle")
        compare(title.text, "All Videos")
        verify(child("refreshButton").enabled)
        verify(child("addButton").enabled)
        verify(!child("addSpinner").visible)

        vm.queryText = "dough"
        tryCompare(title, "text", "Search Results", 5000)
        vm.queryText = ""
        tryCompare(title, "text", "All Videos", 5000)

        // Toggle details twice gives back the inspector as it was.
        const inspector = child("inspector")
        verify(inspector.visible)
        mouseClick(child("toggleDetailsButton"))
        verify(!content.showDetails)
        tryVerify(() => !inspector.visible, 5000)
        mouseClick(child("toggleDetailsButton"))
        verify(content.showDetails)
        tryVerify(() => inspector.visible, 5000)

        // The inspector's own close control hides it too.
        tryCompare(content, "detailsShown", 1, 5000)
        mouseClick(child("closeDetailsButton"))
        verify(!content.showDetails)
    }

    function test_inspectorShowsTheEmptyStateAndComesBackOnSelection() {
        const inspectorContent = child("inspectorContent")
        compare(inspectorContent.item.objectName, "selectAVideo")

        content.showDetails = false
        viewModelProbe.select(vm, "v-knife")
        verify(content.showDetails)
        compare(inspectorContent.item.objectName, "videoDetailPanel")

        // Deselecting leaves the inspector open on its empty state.
        viewModelProbe.select(vm, "")
        verify(content.showDetails)
        compare(inspectorContent.item.objectName, "selectAVideo")
    }

    function test_detailRule_data() {
        return [
            { tag: "empty", query: "", results: false },
            { tag: "spaces only", query: "   ", results: false },
            { tag: "category only", query: "category:Cooking", results: false },
            { tag: "filters only", query: "title:Bread filename:bread", results: false },
            { tag: "free words", query: "dough", results: true },
            { tag: "filter and words", query: "category:Cooking dough", results: true },
        ]
    }

    function test_detailRule(data) {
        vm.queryText = data.query
        compare(child("results").item.objectName, data.results ? "searchResultsView" : "libraryView")
        // A query without free words runs no search: the title stays.
        if (!data.results) {
            wait(500)
            compare(child("headerTitle").text, "All Videos")
        }
    }

    function test_clearButtonShowsForAnyTextAndEmptiesTheQuery() {
        const clear = child("clearSearchButton")
        verify(!clear.visible)
        const bar = child("searchBar")
        const height = bar.height
        child("searchBar").focusField()
        type("c")
        compare(vm.queryText, "c")
        verify(clear.visible)
        // The bar keeps its height, so the grid below does not jump.
        compare(bar.height, height)
        mouseClick(clear)
        compare(vm.queryText, "")
        verify(!clear.visible)
        // Clearing leaves the focus in the field.
        verify(content.searchFieldFocused)

        vm.queryText = "   "
        verify(clear.visible)
        vm.queryText = "category:Cooking"
        verify(clear.visible)
        compare(child("results").item.objectName, "libraryView")
    }

    function test_escapeLeavesTheFieldThenClearsTheQueryThenTheSelection() {
        viewModelProbe.select(vm, "v-bread")
        child("searchBar").focusField()
        type("dough")
        compare(vm.queryText, "dough")
        verify(content.searchFieldFocused)

        keyClick(Qt.Key_Escape)
        verify(!content.searchFieldFocused)
        compare(vm.queryText, "dough")
        verify(vm.selectedVideo !== null)

        keyClick(Qt.Key_Escape)
        compare(vm.queryText, "")
        verify(vm.selectedVideo !== null)

        keyClick(Qt.Key_Escape)
        compare(vm.selectedVideo, null)
        compare(host.passedOn, 0)

        keyClick(Qt.Key_Escape)
        compare(host.passedOn, 1)
    }

    // Return in the field runs the search there and then (the field keeps the key); outside it, it
    // plays the selection.
    function test_returnPlaysTheSelectionOutsideTheFieldAndSearchesInIt() {
        viewModelProbe.select(vm, "v-trail")
        child("searchBar").focusField()
        // Words that find the selected video, which therefore stays selected.
        type("ridge")
        keyClick(Qt.Key_Return)
        verify(vm.isSearching)
        compare(host.opened.length, 0)
        compare(host.passedOn, 0)
        tryVerify(() => !vm.isLoading && !vm.isSearchPending, 5000)
        vm.queryText = ""
        // The whole list again, with the selection still in it, before the keys act on it.
        tryVerify(() => !vm.isLoading && !vm.isSearchPending, 5000)
        compare(vm.selectedVideo.id, "v-trail")

        keyClick(Qt.Key_Escape)
        keyClick(Qt.Key_Return)
        keyClick(Qt.Key_Return)
        compare(host.opened.length, 2)
        compare(host.opened[0].videoId, "v-trail")
        compare(host.opened[0].url, "file:///videos/v-trail.mp4")
        compare(host.opened[0].startTime, undefined)
        verify(host.opened[0].id !== host.opened[1].id)

        // Nothing selected: Return selects the ringed cell, where the user was, and opens it.
        viewModelProbe.select(vm, "")
        keyClick(Qt.Key_Return)
        compare(host.opened.length, 3)
        compare(host.opened[2].videoId, "v-trail")
        compare(vm.selectedVideo.id, "v-trail")
        compare(host.passedOn, 0)
    }

    function test_deleteAsksToRemoveTheSelection() {
        keyClick(Qt.Key_Delete)
        compare(vm.confirmDeleteVideo, null)
        compare(host.passedOn, 1)

        viewModelProbe.select(vm, "v-knife")
        keyClick(Qt.Key_Backspace)
        compare(vm.confirmDeleteVideo.id, "v-knife")
        const alerts = child("libraryAlerts")
        tryVerify(() => alerts.removeAlert.opened)
        mouseClick(alerts.removeAlert.button("Cancel"))
        compare(vm.confirmDeleteVideo, null)
        verify(LibrarySeed.hasVideo("v-knife"))
    }

    function test_choosingAnotherSidebarItemClearsTheQueryAndReloads() {
        vm.queryText = "category:Cooking"
        vm.selectSidebarItem(3, "Travel")
        compare(vm.queryText, "")
        tryVerify(() => !vm.isLoading && viewModelProbe.video(vm, "v-bread") === null, 5000)
        verify(viewModelProbe.video(vm, "v-trail") !== null)

        // Refresh reloads the selected tag's list.
        mouseClick(child("refreshButton"))
        tryVerify(() => !vm.isLoading, 5000)
        verify(viewModelProbe.video(vm, "v-trail") !== null)
        compare(viewModelProbe.video(vm, "v-bread"), null)
    }

    function test_findInLibraryFocusesTheSearchField() {
        verify(!content.searchFieldFocused)
        viewModelProbe.requestSearchFocus(vm)
        verify(content.searchFieldFocused)
    }

    function test_downloadSheetFollowsTheViewModel() {
        // Made the first time the view model asks for it.
        const unasked = findChild(content, "downloadSheet")
        verify(unasked === null || !unasked.visible)
        vm.youTube.showDownloadSheet = true
        const sheet = findChild(content, "downloadSheet")
        verify(sheet !== null)
        tryVerify(() => sheet.opened)
        keyClick(Qt.Key_Escape)
        tryVerify(() => !sheet.visible)
        compare(vm.youTube.showDownloadSheet, false)
    }

    function test_importShowsItsCardAndSpinnerThenItsResult() {
        const clips = LibrarySeed.makeClips(3)
        compare(clips.length, 3)
        // The import's writes wait for the held lock until its card has been seen.
        verify(LibrarySeed.holdWrites())
        vm.imports.addVideos(clips)
        tryVerify(() => vm.imports.isImporting, 4000)
        verify(!child("addButton").enabled)
        verify(child("addSpinner").visible)
        const card = child("progressCard")
        tryVerify(() => card.visible, 4000)
        compare(card.title, "Indexing Videos…")
        verify(card.counter.endsWith(" / 3"), card.counter)
        verify(card.cancellable)
        LibrarySeed.releaseWrites()

        const alerts = child("libraryAlerts")
        // The alert is made when the result arrives.
        tryVerify(() => alerts.importAlert !== null && alerts.importAlert.opened, 60000)
        compare(alerts.importAlert.title, "Import Complete")
        compare(alerts.importAlert.message, "3 videos added.")
        verify(child("addButton").enabled)
        tryVerify(() => !card.visible, 10000)
        mouseClick(alerts.importAlert.button("OK"))
        compare(vm.imports.lastImportResult, null)
    }
}
