// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import Lumbrel
import Controls

// The grid cell's context menu: Show in Folder, Mark as Watched (a video with a stored position and
// a duration), Remove from the tag the sidebar shows, and Remove from Library (through the cell's
// confirmation). The menu is put together each time it opens: an entry that its rule leaves out is
// not in the menu at all, so neither the pointer nor the keyboard can reach it.
Menu {
    id: menu
    objectName: "videoGridItemMenu"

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

    // The entries, in their order; the ones whose rule fails are left out.
    function entries() {
        const shown = [showInFolderItem]
        if (canMarkAsWatched)
            shown.push(markAsWatchedItem)
        if (tagName !== "")
            shown.push(removeFromTagItem)
        shown.push(separator, removeFromLibraryItem)
        return shown
    }

    function rebuild() {
        while (count > 0)
            takeItem(0)
        for (const item of entries())
            addItem(item)
    }

    onAboutToShow: {
        tagName = currentTag()
        rebuild()
    }

    readonly property MenuItem showInFolderItem: MenuItem {
        objectName: "showInFolderItem"
        Accessible.onPressAction: triggered()
        text: "Show in Folder"
        icon.name: "folder-symbolic"
        icon.color: highlighted ? palette.highlightedText : palette.text
        onTriggered: FileManager.showInFolder(menu.video.filepath || "")
    }
    readonly property MenuItem markAsWatchedItem: MenuItem {
        objectName: "markAsWatchedItem"
        Accessible.onPressAction: triggered()
        text: "Mark as Watched"
        icon.name: "emblem-ok-symbolic"
        icon.color: highlighted ? palette.highlightedText : palette.text
        onTriggered: menu.viewModel.startMarkAsWatched(menu.video.id)
    }
    readonly property MenuItem removeFromTagItem: MenuItem {
        objectName: "removeFromTagItem"
        Accessible.onPressAction: triggered()
        // The tag is this entry's; a later change of the sidebar does not move the action elsewhere.
        property string tag: menu.tagName
        text: "Remove from " + tag
        icon.source: "qrc:/icons/tag-remove-symbolic.svg"
        icon.color: highlighted ? palette.highlightedText : palette.text
        onTriggered: menu.viewModel.startRemoveTag(tag, menu.video.id)
    }
    readonly property MenuSeparator separator: MenuSeparator {}
    readonly property MenuItem removeFromLibraryItem: MenuItem {
        objectName: "removeFromLibraryItem"
        Accessible.onPressAction: triggered()
        text: "Remove from Library"
        icon.name: "user-trash-symbolic"
        icon.color: highlighted ? palette.highlightedText : Theme.destructive(menu.palette)
        palette.text: Theme.destructive(menu.palette)
        onTriggered: menu.removeFromLibrary()
    }
}
