// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import Lumbrel
import Library

// A grid cell's context menu, with the sidebar on a tag so that every entry shows.
Pane {
    id: scene
    implicitWidth: 1100
    implicitHeight: 720
    padding: 0
    property bool ready: false
    LibraryView {
        id: view
        anchors.fill: parent
        viewModel: LibraryViewModel { id: vm }
    }
    Component.onCompleted: {
        vm.selectSidebarItem(3, "favourites")
        vm.reload()
    }
    // The menu opens on the first started video (so that Mark as Watched shows too) once its cell is
    // made and the scene is in its window.
    readonly property bool inWindow: Window.window !== null
    onInWindowChanged: Qt.callLater(openMenu)
    function openMenu() {
        if (scene.ready || !scene.inWindow || view.contentState !== "grid" || vm.isLoading)
            return
        const slots = view.grid.contentItem.children
        for (let i = 0; i < slots.length; ++i) {
            const cell = slots[i].children.length > 0 ? slots[i].children[0] : null
            if (cell && cell.openMenu && slots[i].visible && cell.video && cell.video.lastPosition > 0) {
                cell.openMenu(cell.width / 2, cell.thumbnailHeight / 2)
                scene.ready = cell.menu !== null && cell.menu.visible
                return
            }
        }
    }
    Connections {
        target: view.grid.contentItem
        function onChildrenChanged() { Qt.callLater(scene.openMenu) }
    }
    Connections {
        target: vm
        function onIsLoadingChanged() { Qt.callLater(scene.openMenu) }
    }
}
