// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import Lumbrel

// The download sheet with an address of another site and a folder name that leaves the videos folder.
QtObject {
    id: scene
    property var window: WindowRegistry.openLibraryWindow()
    property bool ready: false

    function find(item, name) {
        if (!item)
            return null
        if (item.objectName === name)
            return item
        const children = item.children || []
        for (let i = 0; i < children.length; ++i) {
            const found = find(children[i], name)
            if (found)
                return found
        }
        return null
    }

    // The sheet opens once the window is active and its list is in; its fields are filled as soon as
    // it shows.
    readonly property bool windowReady: window !== null && window.active && !window.viewModel.isLoading
    onWindowReadyChanged: {
        if (!windowReady)
            return
        window.viewModel.youTube.showDownloadSheet = true
        const sheet = scene.find(scene.window.contentItem.parent, "youTubeDownloadSheet")
        if (sheet) {
            scene.find(sheet, "urlField").text = "https://www.youtube.com.example.org/watch?v=dQw4w9WgXcQ"
            scene.find(sheet, "folderField").text = "../outside"
            scene.ready = true
        }
    }

    Component.onCompleted: {
        window.viewModel.reload()
        window.requestActivate()
    }
}
