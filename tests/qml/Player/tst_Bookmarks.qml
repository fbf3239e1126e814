// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtTest
import "PlayerScene.js" as Scene

// The bookmark alert: opened empty, Save stores the trimmed label at the current second, Cancel
// stores nothing and empties the field; by keyboard Return in the field saves, and Return or Space
// press the focused button.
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

    function test_keysPressTheFocusedButton() {
        const url = fixtures.clip("eighty.mp4", 80)
        const videoId = fixtures.addVideo(url, 80, 0)
        const window = Scene.open(this, fixtures.request(url, videoId, 10))
        tryVerify(() => window.player.currentTimeMs > 10000, 20000)
        window.model.pause()
        const dialog = window.bookmarkDialog
        const save = Scene.findChild(dialog.footer, "saveBookmarkButton")
        const cancel = Scene.findChild(dialog.footer, "cancelBookmarkButton")
        let stored = 0
        const cases = [
            {name: "Return in the field saves", label: "Field", tabs: 0, key: Qt.Key_Return, saves: true},
            {name: "Return on Save saves", label: "Return", tabs: 1, key: Qt.Key_Return, saves: true},
            {name: "Enter on Save saves", label: "Enter", tabs: 1, key: Qt.Key_Enter, saves: true},
            {name: "Space on Save saves", label: "Space", tabs: 1, key: Qt.Key_Space, saves: true},
            {name: "Return on Cancel cancels", label: "No", tabs: 2, key: Qt.Key_Return, saves: false},
            {name: "Space on Cancel cancels", label: "Nor", tabs: 2, key: Qt.Key_Space, saves: false},
        ]
        for (const c of cases) {
            window.openBookmarkAlert()
            tryVerify(() => dialog.opened, 5000, c.name)
            tryVerify(() => dialog.labelField.activeFocus, 5000, c.name)
            dialog.label = c.label
            for (let i = 0; i < c.tabs; ++i)
                keyClick(Qt.Key_Tab)
            if (c.tabs === 1)
                verify(save.activeFocus, c.name + ": Save has the focus")
            if (c.tabs === 2)
                verify(cancel.activeFocus, c.name + ": Cancel has the focus")
            keyClick(c.key)
            tryVerify(() => !dialog.visible, 5000, c.name + ": closed")
            if (c.saves)
                ++stored
            tryVerify(() => fixtures.bookmarks(videoId).length === stored, 5000, c.name)
        }
        compare(fixtures.bookmarks(videoId).map(bookmark => bookmark.label).sort(),
                ["Enter", "Field", "Return", "Space"])
        window.close()
        window.destroy()
    }

    // A full disk: Save leaves the alert open, says so in the window's own words (no database text),
    // and a Save once there is room again stores the bookmark and closes it.
    function test_aFailedSaveIsSaidAndTheAlertStays() {
        const url = fixtures.clip("eighty.mp4", 80)
        const videoId = fixtures.addVideo(url, 80, 0)
        const window = Scene.open(this, fixtures.request(url, videoId, 20))
        tryVerify(() => window.player.currentTimeMs > 20000, 20000)
        window.model.pause()
        const dialog = window.bookmarkDialog
        mouseClick(window.controls.bookmarkButton)
        tryVerify(() => dialog.opened)
        const failure = Scene.findChild(dialog.contentItem, "bookmarkFailure")
        verify(!failure.visible)

        const filler = fixtures.addVideo(fixtures.clip("filler.mp4", 2), 2, 0)
        fixtures.fillLibraryDisk(true, filler)
        dialog.label = "Lost"
        mouseClick(Scene.findChild(dialog.footer, "saveBookmarkButton"))
        tryVerify(() => failure.visible, 10000)
        compare(failure.text, "The bookmark was not saved: the disk is full.")
        verify(dialog.visible, "the alert stays open")
        compare(dialog.label, "Lost", "with the label as typed")
        compare(fixtures.bookmarks(videoId).length, 0)

        fixtures.fillLibraryDisk(false, filler)
        mouseClick(Scene.findChild(dialog.footer, "saveBookmarkButton"))
        tryVerify(() => fixtures.bookmarks(videoId).length === 1, 10000)
        tryVerify(() => !dialog.visible)
        compare(fixtures.bookmarks(videoId)[0].label, "Lost")
        window.close()
        window.destroy()
    }

    // A pasted label longer than the limit is cut to it, and the alert says so.
    function test_aLabelCutAtTheLimitIsSaid() {
        const url = fixtures.clip("eighty.mp4", 80)
        const videoId = fixtures.addVideo(url, 80, 0)
        const window = Scene.open(this, fixtures.request(url, videoId, 5))
        tryVerify(() => window.player.currentTimeMs > 5000, 20000)
        const dialog = window.bookmarkDialog
        mouseClick(window.controls.bookmarkButton)
        tryVerify(() => dialog.opened)
        const note = Scene.findChild(dialog.contentItem, "bookmarkLimitNote")
        verify(!note.visible)
        dialog.labelField.insert(0, "x".repeat(10000))
        compare(dialog.label.length, 1000)
        verify(note.visible)
        compare(note.text, "A label holds at most 1,000 characters.")
        dialog.close()
        window.close()
        window.destroy()
    }
}
