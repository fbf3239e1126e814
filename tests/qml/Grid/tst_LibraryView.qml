// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtTest
import Lumbrel
import Library

// The library grid over a real view model: loading and empty states, clicks, double clicks, scrolling
// to a video and row-level changes.
Item {
    id: scene
    width: 900
    height: 600

    Component {
        id: viewComponent
        LibraryView {
            anchors.fill: parent
            viewModel: LibraryViewModel {}
            // What its double clicks asked WindowRegistry.play() for.
            readonly property var requests: played.requests
            // Every state shown, also one that lasts less than a frame.
            property var shownStates: []
            onContentStateChanged: shownStates.push(contentState)
        }
    }

    // A second of the same timers the view's requests use, to tell which of them fired first.
    Component {
        id: probeTimer
        Timer {
            interval: 1000
            property bool fired: false
            onTriggered: fired = true
        }
    }

    Component {
        id: loadingSpy
        SignalSpy { signalName: "isLoadingChanged" }
    }

    TestCase {
        name: "LibraryView"
        when: windowShown

        function init() {
            librarySeed.clear()
            played.clear()
        }

        function seed(count, extra) {
            for (let i = 0; i < count; ++i) {
                const n = String(i).padStart(3, "0")
                librarySeed.addVideo(Object.assign({ id: "v" + n, title: "Video " + n, category: "Talks",
                                                     duration: 120, thumbnail: i < 3 }, extra || {}))
            }
        }

        function makeView() {
            const view = createTemporaryObject(viewComponent, scene)
            verify(view)
            return view
        }

        function loaded(view) {
            view.viewModel.reload()
            tryVerify(() => !view.viewModel.isLoading)
            return view
        }

        function cells(view) {
            const found = []
            const items = view.grid.contentItem.children
            for (let i = 0; i < items.length; ++i) {
                const slot = items[i]
                if (slot.video !== undefined && slot.visible && slot.children.length > 0)
                    found.push(slot.children[0])
            }
            return found
        }

        function cellOf(view, id) {
            for (const cell of cells(view)) {
                if (cell.video.id === id)
                    return cell
            }
            return null
        }

        function test_firstLoadShowsLoadingThenTheEmptyLibrary() {
            const view = makeView()
            view.shownStates = []
            view.viewModel.reload()
            tryCompare(view, "contentState", "empty")
            compare(view.shownStates, ["loading", "empty"])
            compare(findChild(view, "loadingLabel").text, "Loading library…")

            compare(findChild(view, "emptyTitle").text, "No Videos")
            const description = findChild(view, "emptyDescription").text
            compare(description, "Add videos with +, or scan " + AppSettings.abbreviatedVideosFolder
                    + ". Change that folder in Settings.")
            verify(description.indexOf("scan ~/") > 0, description)
            const scan = findChild(view, "scanVideosFolderButton")
            verify(scan.visible)
            compare(scan.text, "Scan Videos Folder")
            // The private home has no videos folder: the import starts and reports that.
            mouseClick(scan)
            tryVerify(() => view.viewModel.imports.isImporting || view.viewModel.errorMessage !== null)
        }

        function test_aFilterThatMatchesNothingShowsNoMatches() {
            seed(2)
            const view = loaded(makeView())
            compare(view.contentState, "grid")
            for (const query of ["category:nothing", "title:nothing", "file:nothing"]) {
                view.viewModel.queryText = query
                tryCompare(view, "contentState", "empty")
                compare(findChild(view, "emptyTitle").text, "No Matches", query)
                compare(findChild(view, "emptyDescription").text, "No videos match your filter.")
                verify(!findChild(view, "scanVideosFolderButton").visible)
                view.viewModel.queryText = ""
                tryCompare(view, "contentState", "grid")
            }
        }

        function test_aReloadOfAShownListKeepsTheGrid() {
            seed(2)
            const view = loaded(makeView())
            view.shownStates = []
            const loading = createTemporaryObject(loadingSpy, scene, { target: view.viewModel })
            view.viewModel.reload()
            tryVerify(() => loading.count >= 2 && !view.viewModel.isLoading)
            // The grid stays while the reload runs, however short the load is.
            compare(view.shownStates, [])
            compare(view.contentState, "grid")
            verify(!findChild(view, "loadingState").visible)
        }

        function test_aClickSelectsAndAClickBesideTheCellsClears() {
            seed(3)
            const view = loaded(makeView())
            tryVerify(() => cells(view).length === 3)
            const cell = cellOf(view, "v001")
            mouseClick(cell, cell.width / 2, 20)
            compare(view.viewModel.selectedVideo.id, "v001")
            verify(cell.isSelected)
            compare(findChild(cell, "selectionRing").border.color, cell.palette.highlight)
            verify(!cellOf(view, "v000").isSelected)
            // Clicking between the lines of the cell still hits it.
            mouseClick(cellOf(view, "v002"), 100, cell.thumbnailHeight + 3)
            compare(view.viewModel.selectedVideo.id, "v002")

            // Below the last row.
            mouseClick(view, view.width / 2, view.height - 10)
            compare(view.viewModel.selectedVideo, null)
            verify(!cellOf(view, "v002").isSelected)
            // Between two cells.
            mouseClick(cellOf(view, "v000"))
            const first = cellOf(view, "v000").mapToItem(view, 0, 0)
            mouseClick(view, first.x + 200 + 12, first.y + 40)
            compare(view.viewModel.selectedVideo, null)
        }

        function test_everyDoubleClickOpensANewPlayerRequest() {
            const filepath = librarySeed.addVideo({ id: "clip", title: "Clip #1", duration: 60,
                                                    lastPosition: 30, filepath: "/videos/My Clip #1.mp4" })
            const view = loaded(makeView())
            tryVerify(() => cells(view).length === 1)
            const cell = cellOf(view, "clip")
            mouseDoubleClickSequence(cell, 100, 30)
            compare(view.requests.length, 1)
            const request = view.requests[0]
            compare(request.url, "file:///videos/My%20Clip%20%231.mp4")
            compare(request.videoId, "clip")
            verify(request.startTime === undefined || request.startTime === null, JSON.stringify(request))
            verify(request.id.length > 0)
            compare(view.viewModel.selectedVideo.id, "clip")

            // The same video again: another request, so another window.
            wait(400)
            mouseDoubleClickSequence(cell, 100, 30)
            compare(view.requests.length, 2)
            verify(view.requests[1].id !== request.id)
            compare(view.requests[1].url, request.url)
        }

        function test_theDefaultActionOpensAPlayerWindowPerDoubleClick() {
            played.opensWindows = true
            librarySeed.addVideo({ id: "clip", title: "Clip", duration: 60 })
            const view = createTemporaryObject(Qt.createComponent("qrc:/qml/Library/LibraryView.qml"), scene,
                                               { viewModel: Qt.createQmlObject("import Lumbrel; LibraryViewModel {}", scene) })
            view.anchors.fill = scene
            loaded(view)
            tryVerify(() => cells(view).length === 1)
            const before = WindowRegistry.playerWindowCount
            mouseDoubleClickSequence(cellOf(view, "clip"), 100, 30)
            wait(400)
            mouseDoubleClickSequence(cellOf(view, "clip"), 100, 30)
            tryCompare(WindowRegistry, "playerWindowCount", before + 2)
        }

        // The scroll animation has ended and the cell sits in the middle (within a row).
        function centred(view, id) {
            const cell = cellOf(view, id)
            return cell !== null && !findChild(view, "scrollAnimation").running
                    && Math.abs(cell.mapToItem(view, 0, 0).y + view.grid.cellHeight / 2 - view.height / 2) < view.grid.cellHeight
        }

        // Milliseconds from now until the view model's scroll request is cleared, once it is, and
        // whether the watch's probe timer had fired by then.
        function clearWatch(view) {
            const watch = { from: Date.now(), after: -1, probe: null, probeFiredFirst: false }
            const note = () => {
                if (view.viewModel.scrollToId === null && watch.after < 0) {
                    watch.after = Date.now() - watch.from
                    watch.probeFiredFirst = watch.probe !== null && watch.probe.fired
                }
            }
            view.viewModel.scrollToIdChanged.connect(note)
            watch.stop = () => view.viewModel.scrollToIdChanged.disconnect(note)
            return watch
        }

        function test_aScrollRequestCentresTheCellAndIsClearedASecondLater() {
            seed(60)
            const view = loaded(makeView())
            tryCompare(view.grid, "count", 60)
            const top = view.grid.contentY
            let watch = clearWatch(view)
            view.viewModel.scrollToId = "v045"
            tryVerify(() => centred(view, "v045"), 5000, "the cell is centred")
            verify(view.grid.contentY > top)
            // When the request is cleared is measured: a busy machine may take a second to get here.
            tryVerify(() => watch.after >= 0, 5000)
            verify(watch.after >= 900, "cleared " + watch.after + " ms after the request")
            watch.stop()

            // An id that is not in the grid scrolls nothing and is cleared the same way.
            const y = view.grid.contentY
            watch = clearWatch(view)
            view.viewModel.scrollToId = "missing"
            tryVerify(() => watch.after >= 0, 5000)
            verify(watch.after >= 900, "cleared " + watch.after + " ms after the request")
            watch.stop()
            compare(view.grid.contentY, y)
        }

        function test_twoScrollRequestsLessThanASecondApartBothScroll() {
            seed(60)
            const view = loaded(makeView())
            tryCompare(view.grid, "count", 60)
            const top = view.grid.contentY
            const watch = clearWatch(view)
            view.viewModel.scrollToId = "v050"
            tryVerify(() => view.grid.contentY > top, 5000, "the first scroll is under way")
            wait(500)
            // The first request's timer clears the second value too, before the second's own second.
            // A loaded machine fires timers late, so the order tells it rather than the clock: a timer
            // like the view's started just before the second request fires after the first's and
            // before the second's.
            watch.probe = createTemporaryObject(probeTimer, scene)
            watch.probe.start()
            view.viewModel.scrollToId = "v010"
            tryVerify(() => centred(view, "v010"), 5000, "the second request is obeyed")
            tryVerify(() => watch.after >= 0, 5000)
            watch.stop()
            verify(watch.after >= 900, "cleared " + watch.after + " ms after the first request")
            verify(!watch.probeFiredFirst, "cleared by the second request's own timer")
        }

        function test_aFilterChangeMovesCellsInsteadOfRebuildingThem() {
            librarySeed.addVideo({ id: "a", title: "Alpha", category: "One" })
            librarySeed.addVideo({ id: "b", title: "Beta", category: "Two" })
            librarySeed.addVideo({ id: "c", title: "Gamma", category: "One" })
            const view = loaded(makeView())
            tryVerify(() => cells(view).length === 3)
            const gamma = cellOf(view, "c")
            // The cells' own arrival (the add transition) is over.
            tryVerify(() => gamma.parent.scale === 1 && gamma.parent.opacity === 1, 5000)
            compare(view.grid.columns, 3)
            compare(gamma.parent.y, 0)
            const x = gamma.mapToItem(view, 0, 0).x
            view.viewModel.queryText = "category:One"
            tryCompare(view.grid, "count", 2)
            // The same cell object slides into the freed column.
            tryVerify(() => gamma.mapToItem(view, 0, 0).x < x - 100, 5000)
            compare(gamma.video.id, "c")
            verify(cellOf(view, "c") === gamma)
        }
    }
}
