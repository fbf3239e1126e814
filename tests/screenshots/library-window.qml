// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import Lumbrel

// The library window on the demo library, as it opens.
QtObject {
    property var window: WindowRegistry.openLibraryWindow()
    property VideoListModel videos: VideoListModel { viewModel: window ? window.viewModel : null }
    property bool ready: videos.count > 0 && !window.viewModel.isLoading
    Component.onCompleted: window.viewModel.reload()
}
