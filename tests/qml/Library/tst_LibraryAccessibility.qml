// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtTest
import Lumbrel
import LibraryScenes

// The library window and the shell's windows as assistive tools see them: every control shown has a
// name without a mnemonic's ampersand, whether a video is selected (its inspector open) or renamed,
// and a screen reader's Press on a button does what a click does.
TestCase {
    name: "LibraryAccessibility"
    when: windowShown

    property var window: null
    property var vm: null

    function init() {
        LibrarySeed.reset()
        played.clear()
        window = WindowRegistry.openLibraryWindow()
        verify(window)
        vm = window.viewModel
        window.requestActivate()
        tryVerify(() => window.active)
        tryVerify(() => viewModelProbe.video(vm, "v-bread") !== null && !vm.isLoading && viewModelProbe.allTags(vm).length === 3, 10000)
        waitForRendering(window.contentItem)
    }
    function cleanup() {
        window.close()
        window = null
        vm = null
    }

    function child(name) {
        const item = findChild(window.contentItem, name)
        verify(item !== null, name)
        return item
    }

    function test_everyControlOfTheLibraryWindowHasAName() {
        compare(accessibility.controlsWithoutNames(window).join("\n"), "")
        const shown = accessibility.controls(window)
        for (const expected of ["EditableText 'Search'", "MenuBar 'File'", "MenuBar 'Edit'", "MenuBar 'Help'"])
            verify(shown.indexOf(expected) >= 0, expected + " among:\n" + shown.join("\n"))

        // Press on a cell selects its video; the inspector of a selected video, and its title editor.
        const cell = findChild(window.contentItem, "videoCell")
        verify(cell)
        compare(vm.selectedVideo, null)
        verify(accessibility.press(cell))
        tryVerify(() => vm.selectedVideo !== null && vm.selectedVideo.id === cell.video.id, 5000)
        vm.selectedVideo = viewModelProbe.video(vm, "v-bread")
        tryVerify(() => findChild(window.contentItem, "renameButton") !== null
                  && findChild(window.contentItem, "renameButton").visible, 5000)
        waitForRendering(window.contentItem)
        compare(accessibility.controlsWithoutNames(window).join("\n"), "")
        verify(accessibility.controls(window).indexOf("EditableText 'Add tag'") >= 0,
               accessibility.controls(window).join("\n"))
        verify(accessibility.press(child("renameButton")))
        tryVerify(() => child("titleField").visible, 5000)
        waitForRendering(window.contentItem)
        compare(accessibility.controlsWithoutNames(window).join("\n"), "")
        compare(accessibility.name(child("titleField")), "Title")
        verify(accessibility.press(child("cancelButton")))
        tryVerify(() => !child("titleField").visible, 5000)
    }

    // An alert over the window: the new tag's, opened by Press on the sidebar's button.
    function test_everyControlOfAnAlertHasAName() {
        verify(accessibility.press(child("newTagButton")))
        let field = null
        tryVerify(() => (field = findChild(child("sidebar"), "newTagField")) !== null && field.visible, 5000)
        waitForRendering(window.contentItem)
        compare(accessibility.controlsWithoutNames(window).join("\n"), "")
        compare(accessibility.name(field), "Tag name")
        LibrarySeed.keyClick(window, Qt.Key_Escape)
        tryVerify(() => !field.visible, 5000)
    }

    function test_everyControlOfTheShellsWindowsHasAName_data() {
        return [{ tag: "settings" }, { tag: "about" }]
    }
    function test_everyControlOfTheShellsWindowsHasAName(data) {
        const shell = data.tag === "settings" ? WindowRegistry.showPreferences() : WindowRegistry.showAbout()
        verify(shell)
        tryVerify(() => shell.visible)
        waitForRendering(shell.contentItem)
        compare(accessibility.controlsWithoutNames(shell).join("\n"), "")
        shell.close()
    }
}
