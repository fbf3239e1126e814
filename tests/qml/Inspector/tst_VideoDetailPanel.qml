// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtTest
import Lumbrel
import InspectorScenes
import Library

// The inspector over a real view model on the seeded library.
TestCase {
    id: test
    name: "VideoDetailPanel"
    when: windowShown
    visible: true
    width: 320
    height: 1400

    Component {
        id: viewModelComponent
        LibraryViewModel {}
    }
    Component {
        id: panelComponent
        VideoDetailPanel {
            width: 300
            height: 1400
            // What it asked WindowRegistry.play() for.
            readonly property var opened: played.requests
        }
    }

    Component {
        id: listComponent
        VideoListModel {}
    }

    property var vm: null
    property var panel: null

    function init() {
        InspectorSeed.reset()
        InspectorSeed.clearOpenedUrls()
        played.clear()
        vm = createTemporaryObject(viewModelComponent, test)
        vm.reload()
        tryVerify(() => viewModelProbe.video(vm, "v-bread") !== null && !vm.isLoading, 10000)
        panel = createTemporaryObject(panelComponent, test, { viewModel: vm })
    }

    function child(name, root) {
        const item = findChild(root || panel, name)
        verify(item !== null, name)
        return item
    }

    function chipLabels() {
        const labels = []
        const repeater = child("tagChips")
        for (let i = 0; i < repeater.count; ++i)
            labels.push(repeater.itemAt(i).label)
        return labels
    }

    // The chip of a tag once it is shown where a click lands: the Flow and the chip's own row place
    // their children at the next polish, after the tags have changed.
    function settledChip(label) {
        const repeater = child("tagChips")
        let chip = null
        tryVerify(() => {
            chip = null
            for (let i = 0; i < repeater.count; ++i) {
                if (repeater.itemAt(i) && repeater.itemAt(i).label === label)
                    chip = repeater.itemAt(i)
            }
            return chip !== null
        }, 5000, "a chip for " + label)
        verify(waitForItemPolished(child("tagFlow")))
        verify(waitForItemPolished(chip.contentItem))
        return chip
    }

    function typeInto(field, text) {
        field.forceActiveFocus()
        for (const c of text)
            keyClick(c)
    }

    function test_renameKeepsTheListAndTheDatabaseInAgreement() {
        viewModelProbe.select(vm, "v-knife")
        mouseClick(child("renameButton"))
        verify(panel.isEditing)
        const field = child("titleField")
        compare(field.text, "Knife Skills")
        field.selectAll()
        typeInto(field, "  Zesting Lemons ")
        compare(panel.editTitle, "  Zesting Lemons ")
        mouseClick(child("saveButton"))
        verify(!panel.isEditing)

        tryVerify(() => panel.video.title === "Zesting Lemons", 5000)
        tryVerify(() => vm.selectedVideo.title === "Zesting Lemons", 5000)
        compare(InspectorSeed.titleOf("v-knife"), "Zesting Lemons")
        compare(viewModelProbe.video(vm, "v-knife").title, "Zesting Lemons")
        // The list is in title order again and the grid is asked to scroll to the video.
        const list = createTemporaryObject(listComponent, test, { viewModel: vm })
        const titles = []
        for (let i = 0; i < list.count; ++i)
            titles.push(list.get(i).title)
        compare(titles.length, 4)
        const sorted = titles.slice().sort((a, b) => a.localeCompare(b, undefined, { sensitivity: "base" }))
        compare(titles, sorted)
        tryCompare(vm, "scrollToId", "v-knife", 2000)
        compare(child("headerTitle").text, "Zesting Lemons")
    }

    function test_returnSavesTheTitle() {
        viewModelProbe.select(vm, "v-knife")
        mouseClick(child("renameButton"))
        const field = child("titleField")
        field.selectAll()
        typeInto(field, "Zesting Lemons")
        keyClick(Qt.Key_Return)
        verify(!panel.isEditing)
        tryVerify(() => InspectorSeed.titleOf("v-knife") === "Zesting Lemons", 5000,
                  "stored title: " + JSON.stringify(InspectorSeed.titleOf("v-knife")))
        tryVerify(() => panel.video.title === "Zesting Lemons", 5000)
    }

    // Rename hands the field the keys with the title selected: typing replaces it, Return keeps the
    // new title, Escape leaves the stored one.
    function test_renameTakesTheKeysWithTheTitleSelected_data() {
        return [
            { tag: "Return keeps", key: Qt.Key_Return, stored: "Zest" },
            { tag: "Escape cancels", key: Qt.Key_Escape, stored: "Knife Skills" },
        ]
    }

    function test_renameTakesTheKeysWithTheTitleSelected(data) {
        viewModelProbe.select(vm, "v-knife")
        mouseClick(child("renameButton"))
        const field = child("titleField")
        verify(field.activeFocus)
        compare(field.selectedText, "Knife Skills")
        for (const c of "Zest")
            keyClick(c)
        compare(field.text, "Zest")
        keyClick(data.key)
        verify(!panel.isEditing)
        verify(!field.activeFocus)
        // A later rename of another video is stored after whatever this one would have stored.
        viewModelProbe.select(vm, "v-bread")
        mouseClick(child("renameButton"))
        keyClick("B")
        keyClick(Qt.Key_Return)
        tryVerify(() => InspectorSeed.titleOf("v-bread") === "B", 5000)
        compare(InspectorSeed.titleOf("v-knife"), data.stored)
    }

    function test_cancelAndAnotherSelectionEndEditingWithoutSaving() {
        viewModelProbe.select(vm, "v-bread")
        mouseClick(child("renameButton"))
        child("titleField").selectAll()
        typeInto(child("titleField"), "Never saved")
        mouseClick(child("cancelButton"))
        verify(!panel.isEditing)
        compare(panel.editTitle, "Never saved")

        mouseClick(child("renameButton"))
        verify(panel.isEditing)
        viewModelProbe.select(vm, "v-knife")
        verify(!panel.isEditing)
        wait(200)
        compare(InspectorSeed.titleOf("v-bread"), "Baking Bread")
        // The next Rename starts from the new video's title.
        mouseClick(child("renameButton"))
        compare(child("titleField").text, "Knife Skills")
    }

    function test_addingAndRemovingTagsFromTheInspector() {
        viewModelProbe.select(vm, "v-bread")
        // Internal tags are never chips.
        compare(chipLabels(), ["Cooking"])

        const field = child("tagField")
        const add = child("addTagButton")
        verify(!add.enabled)
        typeInto(field, "   ")
        verify(!add.enabled)
        keyClick(Qt.Key_Return)
        compare(field.text, "   ")
        compare(InspectorSeed.tagsOf("v-bread"), ["Cooking", "_hidden"])

        field.selectAll()
        typeInto(field, "  weekend ")
        verify(add.enabled)
        mouseClick(add)
        compare(field.text, "")
        tryCompare(test, "chipsText", "Cooking,weekend", 5000)
        compare(InspectorSeed.tagsOf("v-bread"), ["Cooking", "_hidden", "weekend"])
        compare(viewModelProbe.video(vm, "v-bread").tags, ["Cooking", "_hidden", "weekend"])

        // Return in the field adds too.
        typeInto(field, "rye")
        keyClick(Qt.Key_Return)
        tryCompare(test, "chipsText", "Cooking,weekend,rye", 5000)

        mouseClick(child("tagChipRemove", settledChip("Cooking")))
        tryCompare(test, "chipsText", "weekend,rye", 5000)
        compare(InspectorSeed.tagsOf("v-bread"), ["_hidden", "rye", "weekend"])
        compare(viewModelProbe.video(vm, "v-bread").tags, ["_hidden", "weekend", "rye"])
        // The sidebar's tag list follows.
        tryVerify(() => viewModelProbe.allTags(vm).indexOf("rye") >= 0, 5000)
    }
    property string chipsText: panel && panel.video ? panel.video.tags.filter(t => !t.startsWith("_")).join(",") : ""

    function test_headerShowsOnlyTheFactsTheVideoHas() {
        viewModelProbe.select(vm, "v-talk")
        compare(child("headerTitle").text, "How Sourdough Works")
        compare(child("headerChannel").text, "The Bread Lab")
        verify(child("headerChannel").visible)
        verify(child("infoCategory").visible)
        compare(child("infoDuration").text, "22:05")
        compare(child("infoUploadDate").text, "2024-03-05")
        verify(child("picturePlaceholder").visible)

        viewModelProbe.select(vm, "v-plain")
        // Texts from the library show verbatim, never as markup.
        compare(child("headerTitle").text, "<b>Plain</b> & %2")
        compare(child("headerTitle").textFormat, Text.PlainText)
        verify(!child("headerChannel").visible)
        verify(!child("infoCategory").visible)
        verify(!child("infoDuration").visible)
        verify(!child("infoUploadDate").visible)
        compare(child("fileName").text, "<b>Plain<b> & %2.mkv")
        compare(child("fileName").elide, Text.ElideMiddle)
    }

    function test_youTubeSectionShowsForAnIdOrADescription() {
        const section = child("youTubeSection")
        viewModelProbe.select(vm, "v-talk")
        verify(section.visible)
        viewModelProbe.select(vm, "v-bread")
        verify(!section.visible)

        InspectorSeed.setField("v-bread", "video_description", "")
        vm.reload()
        tryVerify(() => viewModelProbe.video(vm, "v-bread").videoDescription === "", 5000)
        viewModelProbe.select(vm, "v-bread")
        verify(section.visible)
        verify(!child("youTubeOpenLink").visible)
        verify(child("youTubeNoDescription").visible)
    }

    function test_playAndTheDesktopActions() {
        viewModelProbe.select(vm, "v-bread")
        mouseClick(child("playButton"))
        mouseClick(child("playButton"))
        compare(panel.opened.length, 2)
        compare(panel.opened[0].videoId, "v-bread")
        compare(panel.opened[0].url, "file:///videos/Cooking/Baking%20Bread.mp4")
        compare(panel.opened[0].startTime, undefined)
        verify(panel.opened[0].id !== panel.opened[1].id)

        mouseClick(child("openInDefaultAppButton"))
        compare(InspectorSeed.openedUrls, ["file:///videos/Cooking/Baking Bread.mp4"])

        let revealed = []
        panel.showInFolder = function(path) { revealed.push(path) }
        mouseClick(child("showInFolderButton"))
        compare(revealed, ["/videos/Cooking/Baking Bread.mp4"])
    }

    function test_bookmarksFollowInsertsAndDeletesMadeElsewhere() {
        viewModelProbe.select(vm, "v-talk")
        const list = child("bookmarkList")
        tryCompare(list, "count", 3, 5000)
        // In time order: 30, 90, 754.
        compare(viewModelProbe.bookmarkIds(vm), ["b-3", "b-2", "b-1"])
        compare(child("bookmarkTime", list.itemAt(0)).text, "0:30")
        verify(child("bookmarkLabel", list.itemAt(0)).visible)
        verify(!child("bookmarkLabel", list.itemAt(1)).visible)

        // A bookmark made in a player window for this video appears.
        const added = InspectorSeed.addBookmarkElsewhere("v-talk", "Shaping", 60)
        tryCompare(list, "count", 4, 5000)
        compare(viewModelProbe.bookmarkIds(vm), ["b-3", added, "b-2", "b-1"])
        // One for another video changes nothing.
        InspectorSeed.addBookmarkElsewhere("v-bread", "Elsewhere", 5)
        wait(200)
        compare(list.count, 4)
        // A deletion elsewhere shows at the next announcement for the video.
        InspectorSeed.deleteBookmarkElsewhere("b-2")
        InspectorSeed.announce("v-talk")
        tryCompare(list, "count", 3, 5000)
        compare(viewModelProbe.bookmarkIds(vm), ["b-3", added, "b-1"])

        // The trash button and the menu's Delete remove the row and the bookmark.
        mouseClick(child("bookmarkDelete", list.itemAt(0)))
        tryCompare(list, "count", 2, 5000)
        compare(InspectorSeed.bookmarkIds("v-talk"), [added, "b-1"])
        const row = list.itemAt(0)
        mouseClick(row, 10, 10, Qt.RightButton)
        const menu = child("bookmarkMenu", row)
        tryVerify(() => menu.opened)
        mouseClick(menu.itemAt(0))
        tryCompare(list, "count", 1, 5000)
        compare(InspectorSeed.bookmarkIds("v-talk"), ["b-1"])

        // Another video shows its own list; one without bookmarks shows the empty text.
        viewModelProbe.select(vm, "v-knife")
        tryCompare(list, "count", 0, 5000)
        verify(child("noBookmarks").visible)
    }

    // A label of 100,000 characters stored by another program: the row shows its first lines, and the
    // window goes on drawing.
    function test_aHugeLabelIsShownElidedAndTheWindowKeepsDrawing() {
        viewModelProbe.select(vm, "v-talk")
        const list = child("bookmarkList")
        tryCompare(list, "count", 3, 5000)
        InspectorSeed.addBookmarkElsewhere("v-talk", "word ".repeat(20000), 1)
        tryCompare(list, "count", 4, 5000)
        const label = child("bookmarkLabel", list.itemAt(0))
        verify(label.text.length <= 1000)
        verify(label.truncated)
        verify(label.lineCount <= 4)
        // Another video and back: the row is laid out again at once.
        viewModelProbe.select(vm, "v-bread")
        viewModelProbe.select(vm, "v-talk")
        tryCompare(list, "count", 4, 5000)
        let frames = 0
        const counter = function() { frames++ }
        panel.Window.window.frameSwapped.connect(counter)
        panel.Window.window.update()
        tryVerify(function() { return frames > 0 }, 2000)
        panel.Window.window.frameSwapped.disconnect(counter)
    }

    function test_doubleClickPlaysFromTheBookmark() {
        viewModelProbe.select(vm, "v-talk")
        const list = child("bookmarkList")
        tryCompare(list, "count", 3, 5000)
        const row = list.itemAt(2)
        child("detailsScroll").contentItem.contentY = row.mapToItem(child("detailsScroll").contentItem.contentItem, 0, 0).y
        wait(50)
        mouseDoubleClickSequence(row, 20, 10)
        compare(panel.opened.length, 1)
        compare(panel.opened[0].startTime, 754)
        compare(panel.opened[0].videoId, "v-talk")
        compare(panel.opened[0].url, "file:///videos/youtube/How%20Sourdough%20Works%20[dQw4w9WgXcQ].mp4")
    }
}
