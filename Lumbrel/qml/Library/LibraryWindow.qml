// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import Lumbrel
import Shell
import Controls

// A "library" window: its own view model, the application's menus and the library's content.
ApplicationWindow {
    id: window

    required property LibraryViewModel viewModel
    // The window's ContentView, which the window registry makes before the window (while the OpenGL
    // driver loads) and shows the window once it is in.
    required property Item content

    // Where the screen has room (the window registry fits them to a smaller screen's free area). Wide
    // enough for the sidebar, the detail column and the inspector at their least widths with their
    // content; tall enough for the inspector's empty state and a row of cells.
    width: 1200
    height: 800
    minimumWidth: 880
    minimumHeight: 560
    title: "Lumbrel"

    menuBar: LibraryMenuBar {}

    // The detail column's Return, Delete and Escape need the focus inside the content from the start
    // (it is made with the focus).
    // Made before the window, the content took the application's palette, not the one the window's
    // controls have (a Qt Quick Controls configuration file's, the desktop's): it takes the window's,
    // now and at every change.
    Component.onCompleted: {
        content.parent = contentItem
        content.anchors.fill = contentItem
        Theme.followPalette(content, window)
    }

    // The saved player windows come back once per process, a moment after the first window shows.
    Timer {
        interval: 500
        running: window.visible && !WindowRegistry.sessionsRestored
        onTriggered: WindowRegistry.restoreSessions()
    }
}
