// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtTest
import "PlayerScene.js" as Scene

// The player window as assistive tools see it: every control shown has a name (and a slider its
// range), and a screen reader's Press on a button does what a click does.
TestCase {
    name: "PlayerAccessibility"
    when: windowShown

    property var window: null

    function init() {
        const url = fixtures.clip("accessible.mp4", 30)
        window = Scene.open(this, fixtures.request(url, "", 0))
        tryVerify(() => window.player.isPlaybackRequestedActive && window.player.isSeekable, 20000)
    }
    function cleanup() {
        window.close()
        window.destroy()
        window = null
    }

    function test_everyControlHasANameAndSlidersARange() {
        mouseMove(window.contentItem, 200, 200)
        verify(window.controlsVisible)
        const problems = accessibility.controlsWithoutNames(window)
        compare(problems.join("\n"), "")
        // The walk found the controls themselves.
        const shown = accessibility.controls(window)
        verify(shown.indexOf("Slider 'Position'") >= 0, shown.join("\n"))
        verify(shown.indexOf("Slider 'Volume'") >= 0, shown.join("\n"))
        verify(shown.indexOf("Button 'Pause'") >= 0, shown.join("\n"))
        compare(accessibility.valueRange(window.controls.seekBar.slider), [0, 1])
    }

    function test_pressOnPausePausesAndOnPlayPlays() {
        const button = window.controls.playButton
        compare(accessibility.name(button), "Pause")
        verify(accessibility.press(button))
        tryVerify(() => !window.player.isPlaybackRequestedActive, 5000)
        tryCompare(button, "help", "Play")
        verify(accessibility.press(button))
        tryVerify(() => window.player.isPlaybackRequestedActive, 5000)
    }

    // The speed menu, opened and used by Press: its items named, and Press on one sets its speed.
    function test_theSpeedMenuByPress() {
        mouseMove(window.contentItem, 200, 200)
        const menu = window.controls.rateMenu
        verify(accessibility.press(window.controls.rateButton))
        tryVerify(() => menu.opened, 5000)
        compare(accessibility.controlsWithoutNames(window).join("\n"), "")
        let twice = null
        for (let i = 0; i < menu.count; ++i) {
            if (accessibility.name(menu.itemAt(i)).indexOf("2") === 0)
                twice = menu.itemAt(i)
        }
        verify(twice, "a 2× item")
        verify(accessibility.press(twice))
        tryVerify(() => !menu.visible, 5000)
        tryVerify(() => Math.abs(window.player.rate - 2) < 0.01, 5000)
    }

    // The bookmark dialog of a library video, opened by Press: every control named.
    function test_theBookmarkDialogByPress() {
        window.close()
        window.destroy()
        const url = fixtures.clip("bookmarked.mp4", 30)
        const videoId = fixtures.addVideo(url, 30, 0)
        window = Scene.open(this, fixtures.request(url, videoId, 0))
        tryVerify(() => window.player.isPlaybackRequestedActive, 20000)
        verify(accessibility.press(window.controls.bookmarkButton))
        const dialog = window.bookmarkDialog
        tryVerify(() => dialog.opened, 5000)
        compare(accessibility.controlsWithoutNames(window).join("\n"), "")
        compare(accessibility.name(dialog.labelField), "Label")
        verify(accessibility.press(Scene.findChild(dialog.footer, "cancelBookmarkButton")))
        tryVerify(() => !dialog.visible, 5000)
    }
}
