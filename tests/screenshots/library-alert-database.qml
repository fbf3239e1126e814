// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import Lumbrel

// The alert of a damaged library database, with its way out.
QtObject {
    property var window: WindowRegistry.openLibraryWindow()
    property bool ready: false
    property Connections loaded: Connections {
        target: window ? window.viewModel : null
        function onIsLoadingChanged() {
            if (!window.viewModel.isLoading && !ready) {
                window.viewModel.databaseProblem = "The library database is damaged:\n/home/me/.local/share/Lumbrel/library.db\n\n(database disk image is malformed)\n\nThe videos that could still be read are shown, read only: nothing is written to the damaged file, so changes to the library are not saved.\n\nStart a new library to move the damaged file aside (it is kept as \"library.db.damaged-2026-12-16\" beside it) and add the videos of the videos folder again. Tags, bookmarks and positions stay in the old file."
                ready = true
            }
        }
    }
    Component.onCompleted: window.viewModel.reload()
}
