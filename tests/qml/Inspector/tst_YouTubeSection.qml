// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtTest
import Lumbrel
import InspectorScenes
import Library

TestCase {
    id: test
    name: "YouTubeSection"
    when: windowShown
    visible: true
    width: 320
    height: 900

    Component {
        id: sectionComponent
        YouTubeSection { width: 268 }
    }

    function video(fields) {
        return Object.assign({ id: "v", youtubeId: null, videoDescription: null, tags: [] }, fields)
    }

    function child(section, name) {
        const item = findChild(section, name)
        verify(item !== null, name)
        return item
    }

    function test_showMoreTogglesBetweenSixLinesAndAll() {
        const section = createTemporaryObject(sectionComponent, test,
                                              { video: video({ youtubeId: "dQw4w9WgXcQ",
                                                               videoDescription: InspectorSeed.longDescription() }) })
        const box = child(section, "youTubeDescriptionBox")
        const text = child(section, "youTubeDescription")
        const button = child(section, "youTubeShowMore")
        compare(text.lineCount, 20)
        compare(text.textFormat, TextEdit.PlainText)
        verify(text.selectByMouse)
        compare(button.text, "Show More")
        const line = text.contentHeight / 20
        tryVerify(() => Math.abs(box.height - 6 * line) < 1, 5000, box.height + " vs " + 6 * line)

        mouseClick(button)
        compare(button.text, "Show Less")
        tryVerify(() => Math.abs(box.height - text.contentHeight) < 1, 5000)

        mouseClick(button)
        compare(button.text, "Show More")
        tryVerify(() => Math.abs(box.height - 6 * line) < 1, 5000)
    }

    function test_aShortDescriptionStillHasTheButton() {
        const section = createTemporaryObject(sectionComponent, test,
                                              { video: video({ videoDescription: "One line." }) })
        const button = child(section, "youTubeShowMore")
        const box = child(section, "youTubeDescriptionBox")
        verify(button.visible)
        const before = box.height
        mouseClick(button)
        compare(button.text, "Show Less")
        wait(200)
        compare(box.height, before)
        // Without an id there is no link.
        verify(!child(section, "youTubeOpenLink").visible)
    }

    function test_expansionResetsOnlyForAnotherVideo() {
        const section = createTemporaryObject(sectionComponent, test,
                                              { video: video({ videoDescription: "Text" }) })
        mouseClick(child(section, "youTubeShowMore"))
        verify(section.descriptionExpanded)
        // The same video with a new tag keeps the state.
        section.video = video({ videoDescription: "Text", tags: ["new"] })
        verify(section.descriptionExpanded)
        section.video = video({ id: "w", videoDescription: "Text" })
        verify(!section.descriptionExpanded)
    }

    function test_linkAndPlaceholder() {
        const section = createTemporaryObject(sectionComponent, test,
                                              { video: video({ youtubeId: "dQw4w9WgXcQ", videoDescription: "" }) })
        const link = child(section, "youTubeOpenLink")
        verify(link.visible)
        compare(link.text, "Open")
        const placeholder = child(section, "youTubeNoDescription")
        verify(placeholder.visible)
        compare(placeholder.text, "No description fetched yet. Use File → Fetch YouTube Metadata.")
        verify(!child(section, "youTubeShowMore").visible)

        InspectorSeed.clearOpenedUrls()
        mouseClick(link)
        compare(InspectorSeed.openedUrls, ["https://www.youtube.com/watch?v=dQw4w9WgXcQ"])

        // An id that makes no address shows no link.
        section.video = video({ youtubeId: "not an id", videoDescription: "" })
        verify(!link.visible)
    }
    SignalSpy {
        id: frames
        target: test.Window.window
        signalName: "frameSwapped"
    }

    function test_aDescriptionOfOneLongWordKeepsTheWindowDrawing() {
        // 2 MB without a break: laid out whole, it held the window for over a minute.
        const word = "w".repeat(2 * 1024 * 1024)
        const section = createTemporaryObject(sectionComponent, test,
                                              { video: video({ youtubeId: "dQw4w9WgXcQ", videoDescription: word }) })
        const text = child(section, "youTubeDescription")
        const more = child(section, "youTubeMore")
        verify(text.length <= 5000, text.length)
        verify(text.text.endsWith("…"))
        // Wrapped anywhere: many lines, none wider than the section.
        verify(text.lineCount > 10, text.lineCount)
        verify(text.contentWidth <= section.width + 1, text.contentWidth)
        verify(more.visible)
        frames.clear()
        test.Window.window.update()
        frames.wait(10000)

        mouseClick(more)
        const dialog = child(section, "youTubeFullDescription")
        tryVerify(() => dialog.opened, 10000)
        const pieces = findChild(dialog.contentItem, "youTubeDescriptionPieces")
        verify(pieces !== null)
        compare(pieces.count, Math.ceil(word.length / 1000))
        // Only what is in sight is laid out.
        verify(pieces.contentItem.children.length < 100, pieces.contentItem.children.length)
        pieces.positionViewAtEnd()
        frames.clear()
        test.Window.window.update()
        frames.wait(10000)
        verify(pieces.contentItem.children.length < 100, pieces.contentItem.children.length)
        keyClick(Qt.Key_Escape)
        tryVerify(() => !dialog.visible, 10000)
    }

    function test_aRealDescriptionHasNoMoreButton() {
        const section = createTemporaryObject(sectionComponent, test,
                                              { video: video({ videoDescription: "a ".repeat(2500) }) })
        verify(!child(section, "youTubeMore").visible)
        compare(child(section, "youTubeDescription").text, "a ".repeat(2500))
    }
}
