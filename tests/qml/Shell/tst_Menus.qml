// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtTest
import Lumbrel

// The menus of a library window: their shortcuts trigger their actions on the focused window's
// view model, and the library commands follow that model.
TestCase {
    id: testCase
    name: "Menus"
    when: windowShown

    property var window: null

    function findChild(item, objectName) {
        if (!item)
            return null
        if (item.objectName === objectName)
            return item
        const children = item.contentData !== undefined ? item.contentData : (item.data !== undefined ? item.data : [])
        for (let i = 0; i < children.length; ++i) {
            const found = findChild(children[i], objectName)
            if (found)
                return found
        }
        return null
    }

    function action(name) {
        const menus = window.menuBar.menus
        for (let m = 0; m < menus.length; ++m) {
            for (let i = 0; i < menus[m].count; ++i) {
                const item = menus[m].itemAt(i)
                if (item && item.action && item.action.objectName === name)
                    return item.action
            }
        }
        return null
    }

    function init() {
        window = WindowRegistry.openLibraryWindow()
        verify(window)
        window.requestActivate()
        tryVerify(() => WindowRegistry.focusedViewModel === window.viewModel)
    }

    function cleanup() {
        window.close()
        window = null
    }

    SignalSpy { id: importSpy; signalName: "lastImportResultChanged" }
    SignalSpy { id: errorSpy; signalName: "errorMessageChanged" }

    // Each shortcut pressed in the library window does its command (Ctrl+Q is pressed in the quit
    // tests, which run the application's own event loop).
    function test_shortcuts_data() {
        return [
            { tag: "Add Videos…", key: Qt.Key_I, modifiers: Qt.ControlModifier,
              done: vm => importSpy.count > 0 && vm.imports.lastImportResult !== null && !vm.imports.isImporting },
            { tag: "Scan Videos Folder", key: Qt.Key_I, modifiers: Qt.ControlModifier | Qt.ShiftModifier,
              done: vm => importSpy.count + errorSpy.count > 0 },
            { tag: "Download from YouTube…", key: Qt.Key_D, modifiers: Qt.ControlModifier,
              done: vm => vm.youTube.showDownloadSheet },
            { tag: "Fetch YouTube Metadata", key: Qt.Key_Y, modifiers: Qt.ControlModifier | Qt.ShiftModifier,
              done: vm => vm.youTube.lastEnrichResult === "Nothing to fetch — all videos with a YouTube id already have metadata." },
            { tag: "Find in Library", key: Qt.Key_F, modifiers: Qt.ControlModifier,
              done: vm => vm.searchFocusRequests === 1 },
            // Settings becomes the active window: no library window is.
            { tag: "Settings…", key: Qt.Key_Comma, modifiers: Qt.ControlModifier,
              done: vm => WindowRegistry.focusedViewModel === null },
        ]
    }

    function test_shortcuts(data) {
        const vm = window.viewModel
        importSpy.target = vm.imports
        errorSpy.target = vm
        importSpy.clear()
        errorSpy.clear()
        verify(!data.done(vm), data.tag)
        keyClick(data.key, data.modifiers)
        tryVerify(() => data.done(vm), 10000, data.tag)
        if (data.tag === "Settings…")
            WindowRegistry.showPreferences().close()
    }

    // "Add Folder…" walks the folder picked: its video files are imported, the rest left alone.
    function test_addFolderImportsTheVideosInsideThePickedFolder() {
        const vm = window.viewModel
        importSpy.target = vm.imports
        importSpy.clear()
        verify(action("addFolderAction").enabled)
        action("addFolderAction").trigger()
        tryVerify(() => importSpy.count > 0 && vm.imports.lastImportResult !== null && !vm.imports.isImporting,
                  10000)
        const result = vm.imports.lastImportResult
        compare(result.indexed, 0)
        compare(Object.keys(result.errors).length, 1)
        verify(Object.keys(result.errors)[0].endsWith("/Picked Folder/inside.mp4"))
        vm.imports.lastImportResult = null
    }

    function test_libraryCommandsFollowTheFocusedViewModel() {
        for (const name of ["addVideosAction", "addFolderAction", "scanVideosFolderAction", "downloadFromYouTubeAction",
                            "fetchYouTubeMetadataAction", "findInLibraryAction"])
            verify(action(name).enabled, name)
        verify(action("aboutAction").enabled)
        // Without an update feed configured, no check can run, and the entry says where updates come
        // from.
        verify(!WindowRegistry.canCheckForUpdates)
        verify(!action("checkForUpdatesAction").enabled)
        compare(action("checkForUpdatesAction").text, "Updates Come with Your Package Manager")
    }

    function test_findShortcutAsksForTheSearchField() {
        const vm = window.viewModel
        compare(vm.searchFocusRequests, 0)
        keyClick(Qt.Key_F, Qt.ControlModifier)
        keyClick(Qt.Key_F, Qt.ControlModifier)
        compare(vm.searchFocusRequests, 2)
    }

    function test_downloadShortcutShowsTheSheet() {
        const vm = window.viewModel
        verify(!vm.youTube.showDownloadSheet)
        keyClick(Qt.Key_D, Qt.ControlModifier)
        verify(vm.youTube.showDownloadSheet)
    }

    function test_aboutShowsTheVersionAndTheCredits() {
        const about = WindowRegistry.showAbout()
        verify(about)
        compare(WindowRegistry.showAbout(), about)
        compare(findChild(about.contentItem, "nameLabel").text, "Lumbrel")
        verify(WindowRegistry.aboutVersion.length > 0)
        compare(findChild(about.contentItem, "versionLabel").text, "Version " + WindowRegistry.aboutVersion)
        compare(findChild(about.contentItem, "creditsLabel").text,
                "A fast, native browser and player for your local video library.")
        // While About is active, no library window is: the library commands are disabled.
        about.requestActivate()
        tryVerify(() => WindowRegistry.focusedViewModel === null)
        verify(!action("findInLibraryAction").enabled)
        about.close()
    }

    function resultOf(updateWindow) {
        return findChild(updateWindow.contentItem, "resultLabel")
    }

    function test_updateCheckShowsItsOutcome_data() {
        return [
            { tag: "newer", version: "9.0", text: "Lumbrel 9.0 is available. You have version 1.0.",
              page: "https://example.org/lumbrel/9.0" },
            { tag: "up to date", version: "1.0", text: "Lumbrel 1.0 is up to date.", page: "" },
            { tag: "failure", version: "", text: "Could not check for updates: ", page: "" },
        ]
    }

    function test_updateCheckShowsItsOutcome(data) {
        // The feed is set while the program runs: the command follows the setting.
        verify(!action("checkForUpdatesAction").enabled)
        testFeed.serve(data.version)
        tryVerify(() => action("checkForUpdatesAction").enabled, 10000)
        compare(action("checkForUpdatesAction").text, "Check for Updates…")
        action("checkForUpdatesAction").trigger()
        const updateWindow = WindowRegistry.updateWindow()
        verify(updateWindow)
        tryVerify(() => !WindowRegistry.updater.isChecking, 20000)
        tryVerify(() => resultOf(updateWindow).text.startsWith(data.text), 5000, resultOf(updateWindow).text)
        const pageField = findChild(updateWindow.contentItem, "pageField")
        compare(pageField.visible, data.page !== "")
        compare(findChild(updateWindow.contentItem, "openPageButton").visible, data.page !== "")
        if (data.page !== "")
            compare(pageField.text, data.page)
        const ok = findChild(updateWindow.contentItem, "okButton")
        mouseClick(ok)
        tryVerify(() => WindowRegistry.updateWindow() === null)
        testFeed.remove()
        tryVerify(() => !action("checkForUpdatesAction").enabled, 10000)
    }

    function test_preferencesShowTheFolderAndUseDefault() {
        AppSettings.useDefaultVideosFolder()
        const preferences = WindowRegistry.showPreferences()
        verify(preferences)
        const useDefault = findChild(preferences.contentItem, "useDefaultButton")
        const folder = findChild(preferences.contentItem, "folderLabel")
        verify(!useDefault.visible)
        compare(folder.text, AppSettings.abbreviatedVideosFolder)
        AppSettings.setVideosFolder("/srv/media/videos")
        verify(useDefault.visible)
        compare(folder.text, "/srv/media/videos")
        mouseClick(useDefault)
        verify(!AppSettings.hasStoredFolder)
        verify(!useDefault.visible)
        preferences.close()
    }
}
