// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import Lumbrel

// The sidebar's New Tag alert, with a name typed.
QtObject {
    property var window: WindowRegistry.openLibraryWindow()
    property bool ready: false
    function find(item, name) {
        if (!item)
            return null
        if (item.objectName === name)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = find(item.children[i], name)
            if (found)
                return found
        }
        return null
    }
    property TagListModel tags: TagListModel { viewModel: window ? window.viewModel : null }
    property Connections tagsIn: Connections {
        target: tags
        function onCountChanged() {
            const sidebar = find(window.contentItem, "sidebar")
            if (!ready && sidebar && tags.count > 0) {
                sidebar.showNewTag()
                sidebar.newTagField.text = "Weekend projects"
                sidebar.newTagName = "Weekend projects"
                ready = true
            }
        }
    }
    Component.onCompleted: window.viewModel.reload()
}
