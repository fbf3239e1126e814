// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtTest
import Lumbrel
import Library

// The grid cell on stored videos: badge, progress bar, placeholder, menu rules, the removal dialog
// and the drag's payload.
Item {
    id: scene
    width: 900
    height: 600

    LibraryViewModel { id: vm }

    Component {
        id: viewComponent
        LibraryView {
            anchors.fill: parent
            viewModel: vm
        }
    }

    Component {
        id: cellComponent
        VideoGridItem { viewModel: vm }
    }

    // A drop target like the sidebar's rows: it reads the video from the drag's source.
    DropArea {
        id: target
        x: 600; y: 400; width: 200; height: 150
        property var droppedVideo: null
        onDropped: (drop) => { droppedVideo = drop.source.video; drop.accept() }
    }

    TestCase {
        name: "VideoGridItem"
        when: windowShown

        function init() {
            librarySeed.clear()
            vm.selectSidebarItem(0, "")
            vm.queryText = ""
            target.droppedVideo = null
        }

        function load() {
            vm.reload()
            tryVerify(() => !vm.isLoading)
        }

        function cellFor(id) {
            const cell = createTemporaryObject(cellComponent, scene, { video: viewModelProbe.video(vm, id) })
            verify(cell, id)
            return cell
        }

        function gridCell(view, id) {
            const items = view.grid.contentItem.children
            for (let i = 0; i < items.length; ++i) {
                if (items[i].video !== undefined && items[i].visible && items[i].video.id === id)
                    return items[i].children[0]
            }
            return null
        }

        function test_badgeAndProgressBar_data() {
            return [
                { tag: "a quarter watched", duration: 100, position: 25, badge: "1:40", bar: 0.25 },
                { tag: "past the end draws a full bar", duration: 100, position: 150, badge: "1:40", bar: 1 },
                { tag: "never watched: no bar", duration: 3725, position: 0, badge: "1:02:05", bar: -1 },
                { tag: "no duration: neither badge nor bar", duration: 0, position: 40, badge: null, bar: -1 },
            ]
        }

        function test_badgeAndProgressBar(data) {
            librarySeed.addVideo({ id: "v", title: "Video", duration: data.duration, lastPosition: data.position })
            load()
            const cell = cellFor("v")
            const badge = findChild(cell, "durationBadge")
            const bar = findChild(cell, "progressBar")
            compare(badge.visible, data.badge !== null)
            if (data.badge !== null)
                compare(badge.text, data.badge)
            compare(bar.visible, data.bar >= 0)
            if (data.bar >= 0) {
                compare(bar.value, data.bar)
                compare(findChild(cell, "progressFill").width, 200 * data.bar)
                compare(bar.width, 200)
            }
        }

        function test_linesShowWhatTheVideoHas() {
            librarySeed.addVideo({ id: "v", title: "A title long enough to wrap over more than two lines of a cell that is only two hundred points wide", category: "" })
            load()
            const cell = cellFor("v")
            verify(!findChild(cell, "categoryLabel").visible)
            verify(!findChild(cell, "passageLabel").visible)
            const title = findChild(cell, "titleLabel")
            compare(title.lineCount, 2)
            compare(title.textFormat, Text.PlainText)
            cell.passage = ""
            verify(findChild(cell, "passageLabel").visible)
        }

        function test_aMissingThumbnailShowsThePlaceholder() {
            librarySeed.addVideo({ id: "with", title: "With", thumbnail: true })
            librarySeed.addVideo({ id: "without", title: "Without" })
            load()
            const withPicture = cellFor("with")
            tryCompare(findChild(withPicture, "thumbnail"), "status", Image.Ready)
            verify(!findChild(withPicture, "thumbnailPlaceholder").visible)
            const without = cellFor("without")
            verify(findChild(without, "thumbnailPlaceholder").visible)
            // Another path on the same cell loads that picture instead.
            without.video = viewModelProbe.video(vm, "with")
            tryCompare(findChild(without, "thumbnail"), "status", Image.Ready)
            verify(!findChild(without, "thumbnailPlaceholder").visible)
        }

        function openMenuOn(view, id) {
            const cell = gridCell(view, id)
            verify(cell, id)
            mouseClick(cell, 100, 40, Qt.RightButton)
            const menu = findChild(cell, "videoGridItemMenu")
            tryCompare(menu, "opened", true)
            return cell
        }

        // The entries the open menu holds, separators left out.
        function entries(cell) {
            const menu = findChild(cell, "videoGridItemMenu")
            const shown = []
            for (let i = 0; i < menu.count; ++i) {
                const item = menu.itemAt(i)
                if (item.text !== undefined)
                    shown.push(item.text)
            }
            return shown
        }

        function test_menuEntriesFollowTheirRules() {
            librarySeed.addVideo({ id: "watched", title: "Watched", duration: 100, lastPosition: 30, tags: ["Fav"] })
            librarySeed.addVideo({ id: "fresh", title: "Fresh", duration: 100, lastPosition: 0, tags: ["Fav"] })
            load()
            const view = createTemporaryObject(viewComponent, scene)
            tryVerify(() => gridCell(view, "fresh") !== null)

            let cell = openMenuOn(view, "watched")
            compare(entries(cell), ["Show in Folder", "Mark as Watched", "Remove from Library"])
            findChild(cell, "videoGridItemMenu").close()
            cell = openMenuOn(view, "fresh")
            compare(entries(cell), ["Show in Folder", "Remove from Library"])
            findChild(cell, "videoGridItemMenu").close()

            // With the sidebar on a tag the entry names it.
            vm.selectSidebarItem(3, "Fav")
            load()
            tryVerify(() => gridCell(view, "watched") !== null)
            cell = openMenuOn(view, "watched")
            compare(entries(cell), ["Show in Folder", "Mark as Watched", "Remove from Fav", "Remove from Library"])
            compare(findChild(cell, "removeFromTagItem").icon.source, "qrc:/icons/tag-remove-symbolic.svg")
            findChild(cell, "removeFromTagItem").triggered()
            // Out of the tag's list at once, before any load.
            tryCompare(view.grid.model, "count", 1)
            compare(view.grid.model.indexOf("watched"), -1)
            load()
            tryCompare(view.grid.model, "count", 1)
            compare(view.grid.model.indexOf("watched"), -1)
            verify(librarySeed.isStored("watched"))
        }

        function test_markAsWatchedStoresZeroAndTheBarGoes() {
            librarySeed.addVideo({ id: "v", title: "Video", duration: 100, lastPosition: 30 })
            load()
            const view = createTemporaryObject(viewComponent, scene)
            tryVerify(() => gridCell(view, "v") !== null)
            const cell = openMenuOn(view, "v")
            verify(findChild(cell, "progressBar").visible)
            findChild(cell, "markAsWatchedItem").triggered()
            tryCompare(findChild(gridCell(view, "v"), "progressBar"), "visible", false)
            compare(librarySeed.storedPosition("v"), 0)
            const again = openMenuOn(view, "v")
            compare(entries(again), ["Show in Folder", "Remove from Library"])
        }

        function test_removeFromLibraryAsksFirst() {
            librarySeed.addVideo({ id: "v", title: "Talk <b>one</b>", duration: 100 })
            load()
            const view = createTemporaryObject(viewComponent, scene)
            tryVerify(() => gridCell(view, "v") !== null)
            // The entry hands the video to the window's one confirmation, as Delete does; nothing is
            // removed until the user confirms there.
            const cell = openMenuOn(view, "v")
            findChild(cell, "removeFromLibraryItem").triggered()
            verify(vm.confirmDeleteVideo !== null)
            compare(vm.confirmDeleteVideo.id, "v")
            compare(vm.confirmDeleteVideo.title, "Talk <b>one</b>")
            verify(librarySeed.isStored("v"))
            vm.confirmDeleteVideo = null
        }

        function test_aDragCarriesTheVideo() {
            librarySeed.addVideo({ id: "v", title: "Video", duration: 100 })
            load()
            const view = createTemporaryObject(viewComponent, scene)
            tryVerify(() => gridCell(view, "v") !== null)
            const cell = gridCell(view, "v")
            // In the scene's coordinates: the cell may still be scaled by the grid's add transition.
            const start = cell.mapToItem(scene, 100, 40)
            const end = target.mapToItem(scene, 100, 75)
            mousePress(scene, start.x, start.y)
            for (let i = 1; i <= 10; ++i)
                mouseMove(scene, start.x + (end.x - start.x) * i / 10, start.y + (end.y - start.y) * i / 10)
            tryVerify(() => target.containsDrag)
            mouseRelease(scene, end.x, end.y)
            verify(target.droppedVideo !== null)
            compare(target.droppedVideo.id, "v")
            compare(target.droppedVideo.title, "Video")
            // A drag selects nothing.
            compare(vm.selectedVideo, null)
        }
    }
}
