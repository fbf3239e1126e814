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

    function test_shortcuts_data() {
        return [
            { tag: "Add Videos…", action: "addVideosAction", shortcut: "Ctrl+I" },
            { tag: "Scan Videos Folder", action: "scanVideosFolderAction", shortcut: "Ctrl+Shift+I" },
            { tag: "Download from YouTube…", action: "downloadFromYouTubeAction", shortcut: "Ctrl+D" },
            { tag: "Fetch YouTube Metadata", action: "fetchYouTubeMetadataAction", shortcut: "Ctrl+Shift+Y" },
            { tag: "Find in Library", action: "findInLibraryAction", shortcut: "Ctrl+F" },
            { tag: "Preferences…", action: "preferencesAction", shortcut: "Ctrl+," },
            { tag: "Quit", action: "quitAction", shortcut: "Ctrl+Q" },
        ]
    }

    function test_shortcuts(data) {
        const found = action(data.action)
        verify(found, data.action)
        compare(found.text, data.tag)
        compare(String(found.shortcut), data.shortcut)
    }

    function test_libraryCommandsFollowTheFocusedViewModel() {
        for (const name of ["addVideosAction", "scanVideosFolderAction", "downloadFromYouTubeAction",
                            "fetchYouTubeMetadataAction", "findInLibraryAction"])
            verify(action(name).enabled, name)
        verify(action("aboutAction").enabled)
        // No update checker yet: the check cannot run.
        verify(!action("checkForUpdatesAction").enabled)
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
        verify(!vm.showDownloadSheet)
        keyClick(Qt.Key_D, Qt.ControlModifier)
        verify(vm.showDownloadSheet)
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
