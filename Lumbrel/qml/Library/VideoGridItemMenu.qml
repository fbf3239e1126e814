import QtQuick
import QtQuick.Controls
import Lumbrel
import "qrc:/qml/Controls"

// The grid cell's context menu: Show in Folder, Mark as Watched (a video with a stored position and
// a duration), Remove from the tag the sidebar shows, and Remove from Library (through the cell's
// confirmation).
Menu {
    id: menu

    property var viewModel
    property var video: ({})
    // The sidebar's tag, read when the menu opens and kept for its entries; "" when it shows no tag.
    property string tagName: ""

    readonly property bool canMarkAsWatched: (video.lastPosition || 0) > 0 && (video.duration || 0) > 0
    readonly property int sidebarKindTag: 3 // SidebarItem.Kind.tag

    signal removeFromLibrary()

    function currentTag() {
        if (!viewModel)
            return ""
        const item = viewModel.currentSidebarItem
        return item.kind === sidebarKindTag ? item.name : ""
    }

    onAboutToShow: tagName = currentTag()

    MenuItem {
        objectName: "showInFolderItem"
        text: "Show in Folder"
        icon.name: "folder-symbolic"
        icon.color: highlighted ? palette.highlightedText : palette.text
        onTriggered: FileManager.showInFolder(menu.video.filepath || "")
    }
    MenuItem {
        objectName: "markAsWatchedItem"
        text: "Mark as Watched"
        icon.name: "emblem-ok-symbolic"
        icon.color: highlighted ? palette.highlightedText : palette.text
        visible: menu.canMarkAsWatched
        height: visible ? implicitHeight : 0
        onTriggered: menu.viewModel.startMarkAsWatched(menu.video.id)
    }
    MenuItem {
        id: removeFromTag
        objectName: "removeFromTagItem"
        // The tag is this entry's; a later change of the sidebar does not move the action elsewhere.
        property string tag: menu.tagName
        text: "Remove from " + tag
        icon.source: "qrc:/icons/tag-remove-symbolic.svg"
        icon.color: highlighted ? palette.highlightedText : palette.text
        visible: tag !== ""
        height: visible ? implicitHeight : 0
        onTriggered: menu.viewModel.startRemoveTag(tag, menu.video.id)
    }
    MenuSeparator {}
    MenuItem {
        objectName: "removeFromLibraryItem"
        text: "Remove from Library"
        icon.name: "user-trash-symbolic"
        icon.color: highlighted ? palette.highlightedText : Theme.destructive(menu.palette)
        palette.text: Theme.destructive(menu.palette)
        onTriggered: menu.removeFromLibrary()
    }
}
