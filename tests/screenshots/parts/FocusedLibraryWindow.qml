// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import Lumbrel

// A library window on the demo library whose item `focusName` has the keys as Tab gives them (so
// its focus is drawn), after `prepare(viewModel)` ran on the loaded list.
QtObject {
    id: scene
    property string focusName
    property var prepare: function(viewModel) {}
    property var window: WindowRegistry.openLibraryWindow()
    property var viewModel: window ? window.viewModel : null
    property VideoListModel videos: VideoListModel { viewModel: scene.viewModel }
    property bool focused: false
    property bool ready: focused && !viewModel.isLoading

    function find(item, name) {
        if (!item)
            return null
        if (item.objectName === name && item.visible)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = find(item.children[i], name)
            if (found)
                return found
        }
        return null
    }

    property Timer focusTimer: Timer {
        interval: 50
        repeat: true
        running: scene.videos.count > 0 && !scene.focused
        onTriggered: {
            scene.prepare(scene.viewModel)
            const item = scene.find(scene.window.contentItem, scene.focusName)
            if (item && scene.window.active) {
                item.forceActiveFocus(Qt.TabFocusReason)
                scene.focused = item.activeFocus
            } else {
                scene.window.requestActivate()
            }
        }
    }
    Component.onCompleted: viewModel.reload()
}
