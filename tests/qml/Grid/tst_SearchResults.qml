// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtTest
import Lumbrel
import Library

// Search results over a real subtitle index: the searching and no-results states, passage lines and
// where a double click starts playing.
Item {
    id: scene
    width: 900
    height: 600

    Component {
        id: viewComponent
        SearchResultsView {
            anchors.fill: parent
            viewModel: LibraryViewModel {}
            // What its double clicks asked WindowRegistry.play() for.
            readonly property var requests: played.requests
            // Every state shown, also one that lasts less than a frame.
            property var shownStates: []
            onContentStateChanged: shownStates.push(contentState)
        }
    }

    TestCase {
        name: "SearchResults"
        when: windowShown

        function init() {
            librarySeed.clear()
            played.clear()
        }

        function makeView() {
            const view = createTemporaryObject(viewComponent, scene)
            verify(view)
            view.viewModel.reload()
            tryVerify(() => !view.viewModel.isLoading)
            return view
        }

        function search(view, query) {
            view.viewModel.queryText = query
            viewModelProbe.scheduleSearch(view.viewModel, view.viewModel.queryFullText)
            tryVerify(() => !view.viewModel.isSearching && view.viewModel.queryFullText !== "", 5000)
            tryVerify(() => !view.viewModel.isLoading, 5000)
        }

        function resultCell(view, id) {
            const items = view.grid.contentItem.children
            for (let i = 0; i < items.length; ++i) {
                const cell = items[i].children.length > 0 ? items[i].children[0] : null
                if (cell && cell.result !== undefined && cell.result.videoId === id)
                    return cell
            }
            return null
        }

        function test_passageLinesAndStartSeconds_data() {
            return [
                { tag: "a subtitle at 75 s", time: 75, line: "1:15  the quick fox", start: 75 },
                { tag: "a subtitle at 3725 s", time: 3725, line: "1:02:05  the quick fox", start: 3725 },
                { tag: "a subtitle at 0 s", time: 0, line: "0:00  the quick fox", start: 0 },
                // A hit in the description names no second: the player starts at the stored position.
                { tag: "the description", time: -1, line: "the quick fox", start: undefined },
            ]
        }

        function test_passageLinesAndStartSeconds(data) {
            librarySeed.addVideo({ id: "v", title: "Foxes", category: "Nature", duration: 4000,
                                   filepath: "/videos/Nature/foxes.mp4" })
            librarySeed.addPassage("v", data.time, "the quick fox")
            const view = makeView()
            search(view, "quick")
            tryCompare(view, "contentState", "grid")
            tryVerify(() => resultCell(view, "v") !== null)
            const cell = resultCell(view, "v")
            const passage = findChild(cell, "passageLabel")
            verify(passage.visible)
            compare(passage.text, data.line)
            compare(passage.textFormat, Text.PlainText)
            mouseDoubleClickSequence(cell, 100, 30)
            compare(view.requests.length, 1)
            compare(view.requests[0].startTime, data.start)
            compare(view.requests[0].url, "file:///videos/Nature/foxes.mp4")
            compare(view.requests[0].videoId, "v")
            compare(view.viewModel.selectedVideo.id, "v")
        }

        function test_anyLoadShowsSearching() {
            librarySeed.addVideo({ id: "v", title: "Foxes" })
            librarySeed.addPassage("v", 10, "quick")
            const view = makeView()
            search(view, "quick")
            tryCompare(view, "contentState", "grid")
            view.shownStates = []
            view.viewModel.reload()
            tryVerify(() => !view.viewModel.isLoading)
            tryCompare(view, "contentState", "grid")
            compare(view.shownStates, ["searching", "grid"])
            compare(findChild(view, "searchingLabel").text, "Searching…")
        }

        function test_noResultsNameTheFreeWordsOnly() {
            librarySeed.addVideo({ id: "v", title: "Foxes" })
            librarySeed.addPassage("v", 10, "quick")
            const view = makeView()
            search(view, "zebra category:Nature")
            tryCompare(view, "contentState", "empty")
            compare(findChild(view, "noResultsTitle").text, "No Results for “zebra”")
        }

        // Through the search delay the view says it is searching; "No Results" never flashes before the
        // results, and a very long query that finds nothing stays within two lines.
        function test_theDelayShowsSearchingAndALongQueryIsElided() {
            librarySeed.addVideo({ id: "v", title: "Foxes" })
            librarySeed.addPassage("v", 10, "quick")
            const view = makeView()
            view.shownStates = []
            view.viewModel.queryText = "quick"
            viewModelProbe.scheduleSearch(view.viewModel, view.viewModel.queryFullText)
            compare(view.contentState, "searching")
            tryCompare(view, "contentState", "grid", 5000)
            compare(view.shownStates, ["searching", "grid"])

            const longQuery = "w".repeat(5000)
            view.viewModel.queryText = longQuery
            viewModelProbe.scheduleSearch(view.viewModel, view.viewModel.queryFullText)
            tryCompare(view, "contentState", "empty", 5000)
            const title = findChild(view, "noResultsTitle")
            verify(title.lineCount <= 2, title.lineCount)
            verify(title.truncated)
        }

        function test_aResultWhoseVideoIsNotLoadedShowsWhatTheResultHas() {
            const view = makeView()
            // Stored after the list was loaded: the search finds it, the loaded list does not hold it.
            librarySeed.addVideo({ id: "late", title: "Late arrival", category: "Talks", duration: 300, thumbnail: true })
            librarySeed.addPassage("late", 20, "quick words")
            search(view, "quick")
            tryVerify(() => resultCell(view, "late") !== null)
            const cell = resultCell(view, "late")
            compare(findChild(cell, "titleLabel").text, "Late arrival")
            verify(!findChild(cell, "categoryLabel").visible)
            verify(!findChild(cell, "durationBadge").visible)
            tryCompare(findChild(cell, "thumbnail"), "status", Image.Ready)
            mouseClick(cell, 100, 30)
            compare(view.viewModel.selectedVideo.id, "late")
            compare(view.viewModel.selectedVideo.category, "")
        }
    }
}
