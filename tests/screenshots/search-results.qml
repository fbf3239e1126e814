// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import Lumbrel
import Library

// Search results for a word spoken in the demo clips: each cell with its passage line.
Pane {
    implicitWidth: 1100
    implicitHeight: 720
    padding: 0
    property bool ready: view.contentState === "grid" && view.grid.count > 0
    SearchResultsView {
        id: view
        anchors.fill: parent
        viewModel: LibraryViewModel { id: vm }
    }
    Component.onCompleted: {
        vm.reload()
        vm.queryText = "night train"
        vm.searchNow(vm.queryFullText)
    }
}
