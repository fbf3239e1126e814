// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import Lumbrel

// The YouTube Metadata alert.
QtObject {
    property var window: WindowRegistry.openLibraryWindow()
    property bool ready: false
    property Connections loaded: Connections {
        target: window ? window.viewModel : null
        function onIsLoadingChanged() {
            if (!window.viewModel.isLoading && !ready) {
                window.viewModel.youTube.lastEnrichResult = "Fetched YouTube metadata for 5 of 6 videos. 1 failed."
                ready = true
            }
        }
    }
    Component.onCompleted: window.viewModel.reload()
}
