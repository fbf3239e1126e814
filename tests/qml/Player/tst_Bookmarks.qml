import QtQuick
import QtQuick.Controls
import QtTest
import "PlayerScene.js" as Scene

// The bookmark alert: opened empty, Save stores the trimmed label at the current second, Cancel
// stores nothing and empties the field.
TestCase {
    name: "Bookmarks"
    when: windowShown

    function test_alertSavesAndCancels() {
        const url = fixtures.clip("forty.mp4", 40)
        const videoId = fixtures.addVideo(url, 40, 0)
        const window = Scene.open(this, fixtures.request(url, videoId, 5))
        tryVerify(() => window.player.currentTimeMs > 5000, 20000)
        window.model.pause()

        const button = window.controls.bookmarkButton
        verify(button.enabled)
        button.clicked()
        const dialog = window.bookmarkDialog
        tryVerify(() => dialog.opened)
        compare(dialog.title, "Add Bookmark")
        compare(dialog.label, "")
        compare(dialog.labelField.placeholderText, "Label (optional)")
        const message = Scene.findChild(dialog.contentItem, "bookmarkMessage")
        compare(message.text, "Bookmark this moment (0:0" + window.model.currentSeconds + ").")

        dialog.label = "  Intro\t"
        const second = window.model.currentSeconds
        dialog.accept()
        tryVerify(() => fixtures.bookmarks(videoId).length === 1, 5000)
        const row = fixtures.bookmarks(videoId)[0]
        compare(row.label, "Intro")
        compare(row.time, second)
        compare(row.id, row.id.toUpperCase())

        button.clicked()
        tryVerify(() => dialog.opened)
        compare(dialog.label, "", "every alert starts empty")
        dialog.label = "not stored"
        dialog.reject()
        tryVerify(() => !dialog.visible)
        compare(dialog.label, "")
        wait(300)
        compare(fixtures.bookmarks(videoId).length, 1)

        window.close()
        window.destroy()
    }
}
