// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import Lumbrel
import Library

// The library grid on the demo library, one video selected.
Pane {
    implicitWidth: 1100
    implicitHeight: 720
    padding: 0
    property bool ready: view.contentState === "grid" && view.grid.count > 0
    onReadyChanged: if (ready) vm.selectedVideo = view.grid.model.get(1).video || null
    LibraryView {
        id: view
        anchors.fill: parent
        viewModel: LibraryViewModel { id: vm }
    }
    Component.onCompleted: vm.reload()
}
