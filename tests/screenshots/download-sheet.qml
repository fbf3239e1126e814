// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import Lumbrel

// The library window with the YouTube download sheet open, as the menu command opens it: once the
// window is active and its list is in.
QtObject {
    id: scene
    property var window: WindowRegistry.openLibraryWindow()
    readonly property bool windowReady: window !== null && window.active && !window.viewModel.isLoading
    onWindowReadyChanged: if (windowReady) window.viewModel.youTube.showDownloadSheet = true
    property bool ready: windowReady && window.viewModel.youTube.showDownloadSheet
    Component.onCompleted: {
        window.viewModel.reload()
        window.requestActivate()
    }
}
