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
}
