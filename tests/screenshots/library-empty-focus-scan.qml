// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import Lumbrel
import Library

// What an empty library shows with the keys on its Scan Videos Folder button, as Tab brings them
// there: the button wears the focus ring, and nothing else about it looks focused. (A view model that
// has loaded nothing reads as an empty library.)
Pane {
    id: scene
    implicitWidth: 900
    implicitHeight: 560
    padding: 0
    property bool ready: view.contentState === "empty" && scan !== null && scan.activeFocus
    property Item scan: null
    LibraryView {
        id: view
        anchors.fill: parent
        viewModel: LibraryViewModel {}
    }
    Timer {
        interval: 50
        repeat: true
        running: !scene.ready
        onTriggered: {
            if (scene.Window.window && !scene.Window.window.active)
                scene.Window.window.requestActivate()
            if (view.focusGrid(Qt.TabFocusReason))
                scene.scan = scene.Window.window.activeFocusItem
        }
    }
}
