import QtQuick
import QtQuick.Controls
import QtTest
import "PlayerScene.js" as Scene

// The controls hide 2.5 s after the last movement only while playing and not scrubbing; the keys,
// the speed menu, mute and the scrub bubble.
TestCase {
    name: "Controls"
    when: windowShown

    property var window: null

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
        wait(3000)
        verify(window.controlsVisible, "paused: the controls stay")
    }

    function test_stayWhileScrubbing() {
        const slider = window.controls.seekBar.slider
        verify(slider.enabled)
        mousePress(slider, slider.width / 2, slider.height / 2)
        verify(window.isScrubbing)
        verify(window.controls.seekBar.bubble.isVisible)
        wait(3000)
        verify(window.controlsVisible, "a drag keeps the controls")
        mouseRelease(slider, slider.width / 2, slider.height / 2)
        verify(!window.isScrubbing)
        tryVerify(() => Math.abs(window.model.currentTimeSeconds - 30) < 3, 5000)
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

    function test_speedMenuMuteAndBookmarkButton() {
        verify(!window.controls.bookmarkButton.enabled, "no video id, no bookmarks")
        const menu = window.controls.rateMenu
        compare(menu.count, 6)
        const titles = []
        for (let i = 0; i < menu.count; ++i)
            titles.push(menu.itemAt(i).text)
        compare(titles, ["0.5×", "0.75×", "Normal", "1.25×", "1.5×", "2×"])
        verify(menu.itemAt(2).checked)
        menu.itemAt(4).triggered()
        tryVerify(() => Math.abs(window.player.rate - 1.5) < 0.01)
        tryVerify(() => menu.itemAt(4).checked && !menu.itemAt(2).checked)

        compare(window.controls.muteButton.help, "Mute")
        window.controls.muteButton.clicked()
        tryVerify(() => window.player.isMuted)
        compare(window.controls.muteButton.help, "Unmute")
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
