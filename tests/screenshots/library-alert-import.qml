// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import Lumbrel

// The Import Complete alert after an import where two files failed and one video was added with a
// notice.
QtObject {
    property var window: WindowRegistry.openLibraryWindow()
    property bool ready: false
    property Connections loaded: Connections {
        target: window ? window.viewModel : null
        function onIsLoadingChanged() {
            if (!window.viewModel.isLoading && !ready) {
                window.viewModel.imports.lastImportResult = {
                    indexed: 9,
                    errors: { "/videos/notes.mp4": "The file could not be read as a video, so it was not added.",
                              "/videos/locked.mkv": "The file could not be opened: Permission denied" },
                    notices: { "/videos/short.mpg": "Added, but its length could not be read." }
                }
                ready = true
            }
        }
    }
    Component.onCompleted: window.viewModel.reload()
}
