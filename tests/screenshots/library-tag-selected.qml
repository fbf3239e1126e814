// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import Lumbrel

// The library window on the demo library with its first tag selected.
QtObject {
    property var window: WindowRegistry.openLibraryWindow()
    property var viewModel: window ? window.viewModel : null
    property bool selected: false
    property bool ready: selected && viewModel !== null && !viewModel.isLoading
    property TagListModel tags: TagListModel { viewModel: window ? window.viewModel : null }
    property Connections tagsIn: Connections {
        target: tags
        function onCountChanged() {
            if (!selected && tags.count > 0) {
                viewModel.selectSidebarItem(3, tags.get(0).name)
                selected = true
            }
        }
    }
    Component.onCompleted: viewModel.reload()
}
