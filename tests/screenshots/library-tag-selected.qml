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
    property Connections tags: Connections {
        target: viewModel
        function onAllTagsChanged() {
            if (!selected && viewModel.allTags.length > 0) {
                viewModel.selectSidebarItem(3, viewModel.allTags[0])
                selected = true
            }
        }
    }
    Component.onCompleted: viewModel.startLoadVideos()
}
