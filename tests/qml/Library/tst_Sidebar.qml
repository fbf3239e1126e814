import QtQuick
import QtQuick.Controls
import QtTest
import Lumbrel
import LibraryScenes
import "qrc:/qml/Library"

// The sidebar inside the library window's content, over a real view model on the seeded library.
TestCase {
    id: test
    name: "Sidebar"
    when: windowShown
    visible: true
    width: 1200
    height: 800

    Component {
        id: viewModelComponent
        LibraryViewModel {}
    }
    Component {
        id: contentComponent
        ContentView { width: 1200; height: 800; openWindow: function(request) {} }
    }
    // What the grid's cells drag: the video travels on the drag source.
    Component {
        id: dragComponent
        Rectangle {
            property var video: null
            property var videos: undefined
            width: 20
            height: 20
            Drag.hotSpot.x: 10
            Drag.hotSpot.y: 10
        }
    }

    property var vm: null
    property var content: null
    property var sidebar: null

    function init() {
        LibrarySeed.reset()
        vm = createTemporaryObject(viewModelComponent, test)
        content = createTemporaryObject(contentComponent, test, { viewModel: vm })
        sidebar = findChild(content, "sidebar")
        vm.reload()
        tryVerify(() => vm.videoValue("v-bread") !== null && !vm.isLoading && vm.allTags.length === 3, 10000)
        waitForRendering(content)
        wait(50)
    }

    function row(name) {
        const item = findChild(sidebar, name)
        verify(item !== null, name)
        return item
    }

    function type(text) {
        for (const c of text)
            keyClick(c)
    }

    // Drags an item carrying the source's fields onto the middle of the target and drops it.
    function dropOn(target, fields) {
        const item = createTemporaryObject(dragComponent, content, fields)
        const p = target.mapToItem(content, target.width / 2, target.height / 2)
        item.x = p.x - 10
        item.y = p.y - 10
        item.Drag.active = true
        wait(50)
        const action = item.Drag.drop()
        item.Drag.active = false
        return action
    }

    function settle() {
        tryVerify(() => !vm.isLoading, 5000)
        wait(100)
    }

    function test_rowsAndSelection() {
        compare(vm.allTags, ["Cooking", "Travel", "favourite"])
        verify(row("allVideosRow").selected)
        verify(row("tagsHeader").visible)
        for (const tag of vm.allTags)
            compare(row("tagRow:" + tag).text, tag)

        mouseClick(row("tagRow:Travel"))
        verify(vm.isCurrentSidebarItem(3, "Travel"))
        verify(row("tagRow:Travel").selected)
        verify(!row("allVideosRow").selected)
        tryVerify(() => !vm.isLoading && vm.videoValue("v-bread") === null, 5000)

        mouseClick(row("recentlyAddedRow"))
        verify(vm.isCurrentSidebarItem(2))
        mouseClick(row("continueWatchingRow"))
        verify(vm.isCurrentSidebarItem(1))
    }

    function test_aLibraryWithoutTagsHasNoTagSection() {
        vm.startDeleteTag("Cooking")
        vm.startDeleteTag("Travel")
        vm.startDeleteTag("favourite")
        tryCompare(vm.allTags, "length", 0, 5000)
        verify(!row("tagsHeader").visible)
        compare(findChild(sidebar, "tagRow:Travel"), null)
        verify(row("allVideosRow").visible)
        verify(row("recentlyAddedRow").visible)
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
        tryVerify(() => vm.allTags.indexOf("Holiday") >= 0, 5000)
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

    function test_renamingTheSelectedTagKeepsItSelected() {
        vm.selectSidebarItem(3, "Cooking")
        settle()
        sidebar.showRenameTag("Cooking")
        const alert = sidebar.renameTagAlert
        tryVerify(() => alert.opened)
        compare(alert.title, "Rename Tag")
        compare(alert.message, "Rename \"Cooking\" everywhere it's used.")
        compare(sidebar.renameTagField.text, "Cooking")
        compare(sidebar.renameTagField.placeholderText, "New Tag Name")
        sidebar.renameTagField.selectAll()
        type("Kitchen")
        mouseClick(alert.button("Rename"))
        tryVerify(() => vm.isCurrentSidebarItem(3, "Kitchen"), 5000)
        tryVerify(() => vm.allTags.indexOf("Cooking") < 0, 5000)
        compare(LibrarySeed.tagsOf("v-knife"), ["Kitchen", "favourite"])
        verify(row("tagRow:Kitchen").selected)
        compare(sidebar.renameOldName, "")
        compare(sidebar.renameNewName, "")
    }

    function test_renameCancelLeavesTheLibraryAlone() {
        sidebar.showRenameTag("Travel")
        const alert = sidebar.renameTagAlert
        tryVerify(() => alert.opened)
        type("Trips")
        mouseClick(alert.button("Cancel"))
        tryVerify(() => !alert.visible)
        settle()
        compare(LibrarySeed.tagsOf("v-trail"), ["Travel"])
        compare(sidebar.renameOldName, "")
    }

    function test_deletingTheSelectedTagSelectsAllVideos() {
        vm.selectSidebarItem(3, "Cooking")
        settle()
        sidebar.showDeleteTag("Cooking")
        const alert = sidebar.deleteTagAlert
        tryVerify(() => alert.opened)
        compare(alert.title, "Delete Tag")
        compare(alert.message, "Remove the tag \"Cooking\" from all videos. The videos themselves are kept.")
        // Return does not press the destructive button.
        keyClick(Qt.Key_Return)
        verify(alert.visible)
        mouseClick(alert.button("Delete"))
        tryVerify(() => vm.isCurrentSidebarItem(0), 5000)
        tryVerify(() => vm.allTags.indexOf("Cooking") < 0, 5000)
        compare(LibrarySeed.tagsOf("v-bread"), [])
        verify(LibrarySeed.hasVideo("v-bread"))
        compare(sidebar.deleteTagName, "")
    }

    function test_contextMenuOffersRenameAndDelete() {
        const tagRow = row("tagRow:Travel")
        mouseClick(tagRow, tagRow.width / 2, tagRow.height / 2, Qt.RightButton)
        const menu = tagRow.contextMenu
        tryVerify(() => menu.opened)
        compare(menu.count, 2)
        compare(menu.itemAt(0).text, "Rename")
        compare(menu.itemAt(1).text, "Delete")
        menu.itemAt(1).triggered()
        tryVerify(() => sidebar.deleteTagAlert.opened)
        compare(sidebar.deleteTagName, "Travel")
        mouseClick(sidebar.deleteTagAlert.button("Cancel"))
        compare(sidebar.deleteTagName, "")
    }

    function test_dropOnATagTagsOnlyTheFirstVideoAndSelectsTheTag() {
        const first = vm.videoValue("v-trail")
        const second = vm.videoValue("v-quote")
        verify(dropOn(row("tagRow:favourite"), { videos: [first, second] }) !== Qt.IgnoreAction)
        tryVerify(() => vm.isCurrentSidebarItem(3, "favourite"), 5000)
        tryCompare(LibrarySeed.tagsOf("v-trail"), "length", 2, 5000)
        compare(LibrarySeed.tagsOf("v-trail"), ["Travel", "favourite"])
        compare(LibrarySeed.tagsOf("v-quote"), [])
    }

    function test_dropOfATaggedVideoOnItsTagOnlySelectsIt() {
        dropOn(row("tagRow:Cooking"), { video: vm.videoValue("v-bread") })
        tryVerify(() => vm.isCurrentSidebarItem(3, "Cooking"), 5000)
        settle()
        compare(LibrarySeed.tagsOf("v-bread"), ["Cooking"])
    }

    function test_dropOnAllVideosRemovesTheSelectedTag() {
        vm.selectSidebarItem(3, "Cooking")
        settle()
        dropOn(row("allVideosRow"), { video: vm.videoValue("v-knife") })
        tryVerify(() => vm.isCurrentSidebarItem(0), 5000)
        tryCompare(LibrarySeed.tagsOf("v-knife"), "length", 1, 5000)
        compare(LibrarySeed.tagsOf("v-knife"), ["favourite"])

        // From a smart list the same drop changes no tags.
        vm.selectSidebarItem(2)
        settle()
        dropOn(row("allVideosRow"), { video: vm.videoValue("v-bread") })
        tryVerify(() => vm.isCurrentSidebarItem(0), 5000)
        settle()
        compare(LibrarySeed.tagsOf("v-bread"), ["Cooking"])
    }

    function test_dropWithoutAVideoIsRefused() {
        compare(dropOn(row("tagRow:Travel"), {}), Qt.IgnoreAction)
        compare(dropOn(findChild(sidebar, "trashTarget"), { video: { title: "no id" } }), Qt.IgnoreAction)
        settle()
        verify(vm.isCurrentSidebarItem(0))
        compare(vm.confirmDeleteVideoValue, null)
    }

    function test_trashOutlinesWhileHoveredAndOnlyAsksOnDrop() {
        const trash = findChild(sidebar, "trashTarget")
        const outline = findChild(sidebar, "trashOutline")
        const item = createTemporaryObject(dragComponent, content, { video: vm.videoValue("v-trail") })
        const p = trash.mapToItem(content, trash.width / 2, trash.height / 2)
        item.x = p.x - 10
        item.y = p.y - 10
        item.Drag.active = true
        tryVerify(() => vm.trashTargeted)
        verify(Qt.colorEqual(outline.border.color, "red"))
        item.x = 600
        tryVerify(() => !vm.trashTargeted)
        verify(Qt.colorEqual(outline.border.color, "transparent"))
        item.x = p.x - 10
        tryVerify(() => vm.trashTargeted)
        item.Drag.drop()
        verify(!vm.trashTargeted)

        compare(vm.confirmDeleteVideoValue.id, "v-trail")
        verify(LibrarySeed.hasVideo("v-trail"))
        const alerts = findChild(content, "libraryAlerts")
        tryVerify(() => alerts.removeAlert.opened)
        compare(alerts.removeAlert.message,
                "This removes \"Mountain Trails\" from the library and its index. The file on disk is not deleted.")
    }
}
