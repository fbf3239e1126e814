// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import Lumbrel
import Controls

// The application's menus. The library commands act on the focused library window's view model and
// are disabled while no library window is active.
MenuBar {
    id: bar

    // The menus are named without their mnemonics' ampersands; Press opens a menu as a click does.
    delegate: MenuBarItem {
        Accessible.name: text.replace("&", "")
        Accessible.onPressAction: clicked()
        // The popup's own item is what assistive tools see of the menu: it takes the menu's name.
        Component.onCompleted: if (menu) menu.contentItem.parent.Accessible.name = text.replace("&", "")
    }

    // A menu opened from the keyboard (its Alt mnemonic) starts on its first enabled entry, so that
    // Return and the arrows act at once; one opened by the pointer on its title starts on none.
    function highlightFirstEntry(menu) {
        for (let i = 0; i < count; ++i) {
            const item = itemAt(i)
            if (item && item.menu === menu && item.hovered)
                return
        }
        for (let i = 0; i < menu.count; ++i) {
            const entry = menu.itemAt(i)
            if (entry && entry.enabled && entry.text !== undefined && entry.text !== "") {
                menu.currentIndex = i
                return
            }
        }
    }

    Menu {
        id: fileMenu
        title: "&File"
        delegate: ShortcutMenuItem {}
        implicitWidth: 300
        onOpened: bar.highlightFirstEntry(fileMenu)
        Action {
            objectName: "newWindowAction"
            text: "New Window"
            shortcut: "Ctrl+N"
            onTriggered: WindowRegistry.openLibraryWindow()
        }
        MenuSeparator {}
        Action {
            objectName: "addVideosAction"
            text: "Add Videos…"
            shortcut: "Ctrl+I"
            enabled: WindowRegistry.canAddVideos
            onTriggered: WindowRegistry.addVideos()
        }
        Action {
            objectName: "addFolderAction"
            text: "Add Folder…"
            enabled: WindowRegistry.canAddVideos
            onTriggered: WindowRegistry.addFolder()
        }
        Action {
            objectName: "scanVideosFolderAction"
            text: "Scan Videos Folder"
            shortcut: "Ctrl+Shift+I"
            enabled: WindowRegistry.canScanVideosFolder
            onTriggered: WindowRegistry.scanVideosFolder()
        }
        MenuSeparator {}
        Action {
            objectName: "downloadFromYouTubeAction"
            text: "Download from YouTube…"
            shortcut: "Ctrl+D"
            enabled: WindowRegistry.canDownloadFromYouTube
            onTriggered: WindowRegistry.downloadFromYouTube()
        }
        Action {
            objectName: "fetchYouTubeMetadataAction"
            text: "Fetch YouTube Metadata"
            shortcut: "Ctrl+Shift+Y"
            enabled: WindowRegistry.canFetchYouTubeMetadata
            onTriggered: WindowRegistry.fetchYouTubeMetadata()
        }
        MenuSeparator {}
        Action {
            objectName: "closeWindowAction"
            text: "Close Window"
            shortcut: "Ctrl+W"
            onTriggered: bar.Window.window.close()
        }
        Action {
            objectName: "quitAction"
            text: "Quit"
            shortcut: "Ctrl+Q"
            onTriggered: WindowRegistry.quit()
        }
    }
    Menu {
        id: editMenu
        title: "&Edit"
        delegate: ShortcutMenuItem {}
        implicitWidth: 300
        onOpened: bar.highlightFirstEntry(editMenu)
        Action {
            objectName: "findInLibraryAction"
            text: "Find in Library"
            shortcut: "Ctrl+F"
            enabled: WindowRegistry.canFindInLibrary
            onTriggered: WindowRegistry.findInLibrary()
        }
        MenuSeparator {}
        Action {
            objectName: "preferencesAction"
            text: "Settings…"
            shortcut: "Ctrl+,"
            onTriggered: WindowRegistry.showPreferences()
        }
    }
    Menu {
        id: helpMenu
        title: "&Help"
        delegate: ShortcutMenuItem {}
        implicitWidth: 300
        onOpened: bar.highlightFirstEntry(helpMenu)
        Action {
            objectName: "aboutAction"
            text: "About Lumbrel"
            onTriggered: WindowRegistry.showAbout()
        }
        // Without an update feed (as installed) nothing can be checked: the entry says where updates
        // come from instead of standing greyed without a reason.
        Action {
            objectName: "checkForUpdatesAction"
            readonly property bool hasFeed: WindowRegistry.canCheckForUpdates
                                            || (WindowRegistry.updater !== null && WindowRegistry.updater.isChecking)
            text: hasFeed ? "Check for Updates…" : "Updates Come with Your Package Manager"
            enabled: WindowRegistry.canCheckForUpdates
            onTriggered: WindowRegistry.checkForUpdates()
        }
    }
}
