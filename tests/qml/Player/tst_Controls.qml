// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtTest
import "PlayerScene.js" as Scene

// The controls hide 2.5 s after the last movement only while playing and not scrubbing, and hidden
// they take no clicks; the keys, the speed menu, mute, the volume slider, the row at the smallest
// size and the scrub bubble, all by pointer and keys as a user's.
TestCase {
    name: "Controls"
    when: windowShown

    property var window: null

    SignalSpy {
        id: hideTimerSpy
        target: window ? window.hideTimer : null
        signalName: "triggered"
    }
    // The hiding that is due has had its turn: from here on the controls show what it decided.
    function waitForTheDueHiding() {
        if (window.hideTimer.running) {
            hideTimerSpy.clear()
            hideTimerSpy.wait(10000)
        }
    }

    function init() {
        const url = fixtures.clip("sixty.mp4", 60)
        window = Scene.open(this, fixtures.request(url, "", 10))
        tryVerify(() => window.player.currentTimeMs > 10000, 20000)
    }
    function cleanup() {
        window.close()
        window.destroy()
        window = null
    }

    function test_hideAfterAMovementOnlyWhilePlaying() {
        mouseMove(window.contentItem, 200, 200)
        mouseMove(window.contentItem, 210, 200)
        const moved = Date.now()
        verify(window.controlsVisible)
        // When they hide is measured, not sampled: a busy machine can hold a fixed wait up past 2.5 s.
        tryVerify(() => !window.controlsVisible, 10000)
        verify(Date.now() - moved >= 2400, "not before 2.5 s: hidden after " + (Date.now() - moved) + " ms")

        // A movement brings them back; paused, they stay.
        mouseMove(window.contentItem, 250, 220)
        verify(window.controlsVisible)
        fixtures.keyClick(window, Qt.Key_Space, " ")
        tryVerify(() => !window.player.isPlaybackRequestedActive)
        waitForTheDueHiding()
        verify(window.controlsVisible, "paused: the controls stay")
    }

    function test_stayWhileScrubbing() {
        const slider = window.controls.seekBar.slider
        verify(slider.enabled)
        mouseMove(slider, slider.width / 2 - 1, slider.height / 2)
        mouseMove(slider, slider.width / 2, slider.height / 2)
        mousePress(slider, slider.width / 2, slider.height / 2)
        verify(window.isScrubbing)
        verify(window.controls.seekBar.bubble.isVisible)
        waitForTheDueHiding()
        verify(window.controlsVisible, "a drag keeps the controls")
        mouseRelease(slider, slider.width / 2, slider.height / 2)
        verify(!window.isScrubbing)
        tryVerify(() => Math.abs(window.model.currentTimeSeconds - 30) < 3, 5000)
        waitForTheDueHiding()
        verify(window.controlsVisible, "the pointer rests on the card: it stays")
        // Off the card, over the picture, it fades.
        mouseMove(window.contentItem, 200, 200)
        mouseMove(window.contentItem, 210, 200)
        tryVerify(() => !window.controlsVisible, 10000)
    }

    function test_keysAct() {
        fixtures.keyClick(window, Qt.Key_Space, " ")
        tryVerify(() => !window.player.isPlaybackRequestedActive)
        fixtures.keyClick(window, Qt.Key_Space, " ")
        tryVerify(() => window.player.isPlaybackRequestedActive)

        tryVerify(() => window.model.currentTimeSeconds > 11, 5000)
        let before = window.model.currentTimeSeconds
        fixtures.keyClick(window, Qt.Key_Right)
        tryVerify(() => window.model.currentTimeSeconds >= before + 9, 5000)
        before = window.model.currentTimeSeconds
        fixtures.keyClick(window, Qt.Key_Left)
        tryVerify(() => window.model.currentTimeSeconds <= before - 8, 5000)

        fixtures.keyClick(window, Qt.Key_F, "f")
        tryVerify(() => window.isFullscreen)
        compare(window.controls.fullScreenButton.help, "Exit Full Screen")
        fixtures.keyClick(window, Qt.Key_F, "f")
        tryVerify(() => !window.isFullscreen)
        compare(window.controls.fullScreenButton.help, "Enter Full Screen")
    }

    function centreIn(item) {
        return item.mapToItem(window.contentItem, item.width / 2, item.height / 2)
    }

    function test_speedMenuMuteAndBookmarkButton() {
        verify(!window.controls.bookmarkButton.enabled, "no video id, no bookmarks")
        const button = window.controls.rateButton
        const menu = window.controls.rateMenu
        // Hovered long enough for its tooltip, then clicked: the menu opens where the tip was.
        mouseMove(button, button.width / 2, button.height / 2)
        tryVerify(() => button.ToolTip.visible, 5000)
        mouseClick(button)
        tryVerify(() => menu.opened)
        verify(!button.ToolTip.visible, "the tooltip gives way to the menu")
        compare(menu.count, 6)
        const titles = []
        for (let i = 0; i < menu.count; ++i)
            titles.push(menu.itemAt(i).text)
        compare(titles, ["0.5×", "0.75×", "Normal", "1.25×", "1.5×", "2×"])
        // Only the current rate carries a mark; every title starts at the same place.
        const marked = () => {
            const list = []
            for (let i = 0; i < menu.count; ++i) {
                if (menu.itemAt(i).indicator && menu.itemAt(i).indicator.visible)
                    list.push(i)
            }
            return list
        }
        compare(marked(), [2])
        for (let i = 1; i < menu.count; ++i)
            compare(menu.itemAt(i).contentItem.x, menu.itemAt(0).contentItem.x)
        mouseClick(menu.itemAt(4))
        tryVerify(() => Math.abs(window.player.rate - 1.5) < 0.01)
        tryVerify(() => !menu.visible)
        mouseClick(button)
        tryVerify(() => menu.opened)
        tryVerify(() => marked().length === 1 && marked()[0] === 4)
        menu.close()
        tryVerify(() => !menu.visible)

        const mute = window.controls.muteButton
        compare(mute.help, "Mute")
        mouseClick(mute)
        tryVerify(() => window.player.isMuted)
        compare(mute.help, "Unmute")
        verify(!mute.activeFocus, "a click leaves the keys to the picture")
    }

    function test_hoveredButtonKeepsTheCardDark() {
        const mute = window.controls.muteButton
        mouseMove(mute, mute.width / 2, mute.height / 2)
        tryVerify(() => mute.hovered)
        waitForRendering(window.contentItem)
        // Above the icon, inside the button: the hover ground, not a light square under the white icon.
        const at = mute.mapToItem(window.contentItem, mute.width / 2, 3)
        const pixel = grabImage(window.contentItem).pixel(at.x, at.y)
        verify(pixel.r < 0.5 && pixel.g < 0.5 && pixel.b < 0.5, "hovered ground " + pixel)
    }

    function test_clicksOnTheCardStayOnTheCard() {
        const card = window.controls.card
        const time = window.controls.timeLabel
        // Right of the time, in the row's empty middle.
        const spot = time.mapToItem(card, time.width + 30, time.height / 2)
        const playedOn = () => {
            const before = window.model.currentTimeSeconds
            // Longer than a double-click's interval: a click on the picture would have paused by then.
            tryVerify(() => window.model.currentTimeSeconds > before + 1, 10000)
        }
        mouseClick(card, spot.x, spot.y)
        playedOn()
        verify(window.player.isPlaybackRequestedActive, "a click on the card does not pause")
        mouseDoubleClickSequence(card, spot.x, spot.y)
        playedOn()
        verify(!window.isFullscreen, "a double-click on the card does not fill the screen")
        verify(window.player.isPlaybackRequestedActive)
    }

    function test_hiddenControlsTakeNoClicks() {
        const slider = window.controls.seekBar.slider
        // The pointer rests on the seek bar, which keeps the card: until the card is made to fade.
        const point = centreIn(slider)
        mouseMove(window.contentItem, point.x, point.y)
        waitForTheDueHiding()
        verify(window.controlsVisible, "the card stays under the pointer")
        window.controlsVisible = false
        tryVerify(() => !window.controls.card.visible, 5000)
        const before = window.model.currentTimeSeconds
        verify(before < 25)
        mouseClick(window.contentItem, point.x, point.y)
        // The click reaches the picture: a pause, not a seek to the middle.
        tryVerify(() => !window.player.isPlaybackRequestedActive, 5000)
        verify(Math.abs(window.model.currentTimeSeconds - before) < 3,
               "no seek: " + before + " → " + window.model.currentTimeSeconds)
    }

    function test_volumeSliderLeavesTheKeysToThePicture() {
        const slider = window.controls.volumeSlider
        verify(slider.visible)
        mousePress(slider, slider.width * 0.9, slider.height / 2)
        mouseMove(slider, slider.width * 0.5, slider.height / 2)
        mouseRelease(slider, slider.width * 0.5, slider.height / 2)
        tryVerify(() => Math.abs(window.player.volume - 0.5) < 0.15, 5000)
        const volume = window.player.volume
        verify(!slider.activeFocus, "a drag does not keep the keyboard")
        tryVerify(() => window.model.currentTimeSeconds > 11, 5000)
        const before = window.model.currentTimeSeconds
        fixtures.keyClick(window, Qt.Key_Right)
        tryVerify(() => window.model.currentTimeSeconds >= before + 9, 5000)
        compare(window.player.volume, volume)
    }

    // Everything of the row inside the card.
    function rowFitsTheCard() {
        const card = window.controls.card
        const controls = window.controls
        const parts = [controls.playButton, controls.bookmarkButton, controls.rateButton, controls.muteButton,
                       controls.pictureInPictureButton, controls.fullScreenButton, controls.seekBar]
        for (const part of parts) {
            const place = part.mapToItem(card, 0, 0)
            if (!part.visible || place.x < 0 || place.x + part.width > card.width + 0.5) {
                console.log("outside the card:", part.objectName, place.x, part.width, card.width)
                return false
            }
        }
        return true
    }

    function test_rowGivesWayAtTheSmallestSize() {
        const controls = window.controls
        window.width = 480
        window.height = 270
        tryVerify(() => window.contentItem.width === 480)
        tryVerify(() => rowFitsTheCard(), 5000, "buttons and seek bar within the card at 480x270")
        verify(!controls.volumeSlider.visible, "the volume slider gives way first")
        verify(!controls.timeLabel.visible, "then the time")
        window.width = 640
        tryVerify(() => controls.volumeSlider.visible && controls.timeLabel.visible, 5000)
        verify(rowFitsTheCard())
        window.width = 960
        window.height = 600
    }

    function test_scrubBubble() {
        const bar = window.controls.seekBar
        const slider = bar.slider
        const bubble = bar.bubble
        tryVerify(() => window.model.scrubTileCount === 12, 60000)
        mousePress(slider, 2, slider.height / 2)
        mouseMove(slider, 1, slider.height / 2)
        verify(window.isScrubbing)
        tryCompare(bubble, "centreX", 65)
        verify(bubble.hasImage)
        tryCompare(bubble, "height", 100)
        mouseMove(slider, slider.width - 1, slider.height / 2)
        tryCompare(bubble, "centreX", bubble.width - 65)
        compare(Scene.findChild(bubble, "bubbleTime").text, window.model.previewTimeText(window.previewFraction))
        mouseRelease(slider, slider.width - 1, slider.height / 2)
        tryCompare(bubble, "height", 0)
    }
}
