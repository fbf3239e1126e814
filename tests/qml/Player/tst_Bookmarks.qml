import QtQuick
import QtQuick.Controls
import QtTest
import "PlayerScene.js" as Scene

// The bookmark alert: opened empty, Save stores the trimmed label at the current second, Cancel
// stores nothing and empties the field.
TestCase {
    name: "Bookmarks"
    when: windowShown

    // m:ss, as a user reads it.
    function clock(seconds) {
        const s = seconds % 60
        return Math.floor(seconds / 60) + ":" + (s < 10 ? "0" : "") + s
    }

    function test_alertSavesAndCancels() {
        const url = fixtures.clip("eighty.mp4", 80)
        const videoId = fixtures.addVideo(url, 80, 0)
        const window = Scene.open(this, fixtures.request(url, videoId, 65))
        tryVerify(() => window.player.currentTimeMs > 65000, 20000)
        window.model.pause()

        const button = window.controls.bookmarkButton
        verify(button.enabled)
        mouseClick(button)
        const dialog = window.bookmarkDialog
        tryVerify(() => dialog.opened)
        compare(dialog.title, "Add Bookmark")
        compare(dialog.label, "")
        compare(dialog.labelField.placeholderText, "Label (optional)")
        const message = Scene.findChild(dialog.contentItem, "bookmarkMessage")
        verify(window.model.currentSeconds >= 65)
        compare(message.text, "Bookmark this moment (" + clock(window.model.currentSeconds) + ").")

        dialog.label = "  Intro\t"
        const second = window.model.currentSeconds
        mouseClick(Scene.findChild(dialog.footer, "saveBookmarkButton"))
        tryVerify(() => fixtures.bookmarks(videoId).length === 1, 5000)
        const row = fixtures.bookmarks(videoId)[0]
        compare(row.label, "Intro")
        compare(row.time, second)
        compare(row.id, row.id.toUpperCase())

        tryVerify(() => !dialog.visible)
        mouseClick(button)
        tryVerify(() => dialog.opened)
        compare(dialog.label, "", "every alert starts empty")
        dialog.label = "not stored"
        mouseClick(Scene.findChild(dialog.footer, "cancelBookmarkButton"))
        tryVerify(() => !dialog.visible)
        compare(dialog.label, "")

        // A bookmark saved after the cancel is stored after anything the cancel could have stored.
        mouseClick(button)
        tryVerify(() => dialog.opened)
        dialog.label = "Later"
        mouseClick(Scene.findChild(dialog.footer, "saveBookmarkButton"))
        tryVerify(() => fixtures.bookmarks(videoId).length >= 2, 5000)
        compare(fixtures.bookmarks(videoId).map(bookmark => bookmark.label).sort(), ["Intro", "Later"])

        window.close()
        window.destroy()
    }
}
