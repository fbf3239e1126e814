// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import Lumbrel

// The library window with its File menu open, its commands enabled: the menu opens once the window
// is the focused one (whose view model the commands act on) and its list is in.
QtObject {
    id: scene
    property var window: WindowRegistry.openLibraryWindow()
    readonly property var menu: window ? window.menuBar.menus[0] : null
    readonly property bool commandsReady: window !== null && window.active
                                          && WindowRegistry.focusedViewModel === window.viewModel
                                          && !window.viewModel.isLoading && WindowRegistry.canAddVideos
    onCommandsReadyChanged: {
        if (commandsReady && !menu.visible)
            menu.popup(window.menuBar.itemAt(0), 0, window.menuBar.itemAt(0).height)
    }
    property bool ready: menu !== null && menu.opened
    Component.onCompleted: {
        window.viewModel.reload()
        window.requestActivate()
    }
}
