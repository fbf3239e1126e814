// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import Lumbrel
import Library

// What an empty library shows: a list with no videos and no filter (here a tag that no video has,
// which reads the same as an empty library).
Pane {
    implicitWidth: 900
    implicitHeight: 560
    padding: 0
    property bool ready: view.contentState === "empty" && !vm.isLoading
    LibraryView {
        id: view
        anchors.fill: parent
        viewModel: LibraryViewModel { id: vm }
    }
    Component.onCompleted: {
        vm.selectSidebarItem(3, "no video has this tag")
        vm.reload()
    }
}
