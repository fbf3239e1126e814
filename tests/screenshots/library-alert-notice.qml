// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import Lumbrel

// The Notice alert with an error message.
QtObject {
    property var window: WindowRegistry.openLibraryWindow()
    property bool ready: false
    property Connections loaded: Connections {
        target: window ? window.viewModel : null
        function onIsLoadingChanged() {
            if (!window.viewModel.isLoading && !ready) {
                window.viewModel.errorMessage = "The videos folder doesn't exist:\n/home/me/Videos\n\nChoose another one in Settings."
                ready = true
            }
        }
    }
    Component.onCompleted: window.viewModel.reload()
}
