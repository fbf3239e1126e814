// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtTest
import "PlayerScene.js" as Scene

// A generated clip opens at its stored position, plays with picture and stores where it was closed;
// the window follows the session list.
TestCase {
    name: "PlayerWindow"
    when: windowShown

    function test_opensAtTheStoredPositionPlaysAndStoresItsPosition() {
        const url = fixtures.clip("forty.mp4", 40)
        const videoId = fixtures.addVideo(url, 40, 25.6)
        const request = fixtures.request(url, videoId, -1)
        const window = Scene.open(this, request)

        compare(window.title, "forty.mp4")
        compare(window.minimumWidth, 480)
        compare(window.minimumHeight, 270)
        compare(window.width, 960)
        compare(window.height, 600)
        verify(fixtures.sessionListed(request.id))

        tryVerify(() => window.player.currentTimeMs > 0, 20000)
        verify(window.player.currentTimeMs >= 24900, "started at " + window.player.currentTimeMs)
        const view = Scene.findChild(window.contentItem, "videoView")
        tryVerify(() => fixtures.shownFrames(view) > 5, 20000)
        verify(fixtures.pictureColours(view) >= 6, "the clip's picture, not a plain colour")
        verify(window.controlsVisible, "the controls stay until the first movement or key")
        // A pointer that was already there when the window appeared has not moved: nothing counts down.
        verify(!window.hideTimer.running, "the controls' hiding was scheduled without a movement")

        tryVerify(() => window.model.currentSeconds >= 27, 20000)
        const closedAt = window.model.currentTimeSeconds
        window.close()
        tryVerify(() => Math.abs(fixtures.storedPosition(videoId) - closedAt) < 0.6, 5000)
        verify(!fixtures.sessionListed(request.id))
        window.destroy()
    }

    function test_aWindowThatCannotLoadShowsWhyAndKeepsThePosition_data() {
        return [
            { tag: "missing file", url: () => fixtures.missing("clip.mkv"), name: "clip.mkv" },
            { tag: "mp4 cut before its index", url: () => fixtures.truncatedClip("cut.mp4"), name: "cut.mp4" },
            { tag: "random bytes named .mp4", url: () => fixtures.noise("noise.mp4"), name: "noise.mp4" },
        ]
    }
    function test_aWindowThatCannotLoadShowsWhyAndKeepsThePosition(data) {
        const url = data.url()
        verify(url.toString().length > 0)
        const videoId = fixtures.addVideo(url, 40, 33)
        const request = fixtures.request(url, videoId, -1)
        const window = Scene.open(this, request)
        tryVerify(() => window.model.loadFailed, 15000)
        verify(fixtures.sessionListed(request.id))
        const failure = Scene.findChild(window.contentItem, "failureView")
        verify(failure.visible)
        compare(failure.children[1].text, "Can't Play Video")
        compare(failure.children[2].text, "libVLC could not open " + data.name + ".")
        verify(!Scene.findChild(window.contentItem, "controls").visible)
        verify(!Scene.findChild(window.contentItem, "videoView").visible)
        window.close()
        // The close has been handled (the window's session entry goes after its position would have
        // been written), and the read below comes after any write it made.
        tryVerify(() => !fixtures.sessionListed(request.id), 5000)
        compare(fixtures.storedPosition(videoId), 33)
        window.destroy()
    }
}
