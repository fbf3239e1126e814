// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtTest
import Lumbrel
import LibraryScenes
import Library

// The progress overlay over the view model's job state. The state is set directly here, so each
// combination of jobs can be shown; the choice table itself is tested in C++.
TestCase {
    id: test
    name: "ProgressOverlay"
    when: windowShown
    visible: true
    width: 800
    height: 600

    // The view model's progress properties and its cancel operations.
    Component {
        id: stateComponent
        QtObject {
            property bool isImporting: false
            property int importingCount: 0
            property int importingTotal: 0
            property real importProgress: 0
            property string importStatus: ""
            property bool isCancellingImport: false
            property bool isEnriching: false
            property int enrichCount: 0
            property int enrichTotal: 0
            property real enrichProgress: 0
            property string enrichStatus: ""
            property bool isDownloading: false
            property var downloadProgress: null
            property string downloadStatus: ""
            property int enrichCancels: 0
            property int downloadCancels: 0
            function cancelImport() { isCancellingImport = true }
            function cancelEnrich() { enrichCancels++ }
            function cancelDownload() { downloadCancels++ }
        }
    }
    Component {
        id: overlayComponent
        ProgressOverlay { width: 800; height: 600 }
    }

    property var state: null
    property var overlay: null
    property var card: null

    property string locale: ""

    function init() {
        // A fixed locale, so the texts below are the same on every machine.
        locale = LibrarySeed.useLocale("en_US")
        state = createTemporaryObject(stateComponent, test)
        overlay = createTemporaryObject(overlayComponent, test, { imports: state, youTube: state })
        card = findChild(overlay, "progressCard")
    }

    function cleanup() {
        LibrarySeed.useLocale(locale)
    }

    // Relative luminance and contrast ratio as the accessibility guidelines define them.
    function luminance(c) {
        const lin = v => v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4)
        return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b)
    }
    function contrast(a, b) {
        const la = luminance(a), lb = luminance(b)
        return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05)
    }
    // Equal but for the blender's rounding (one step a channel, seen with an opacity a hair under 1 on
    // the way in): a card that lets the picture through differs by tens of steps.
    function sameShade(a, b) {
        const step = 1.5 / 255
        return Math.abs(a.r - b.r) <= step && Math.abs(a.g - b.g) <= step && Math.abs(a.b - b.b) <= step
    }
    // A text colour as drawn over the card's fill (the secondary texts are translucent).
    function over(c, ground) {
        return Qt.rgba(c.r * c.a + ground.r * (1 - c.a), c.g * c.a + ground.g * (1 - c.a),
                       c.b * c.a + ground.b * (1 - c.a), 1)
    }

    Component {
        id: pictureComponent
        // The brightest and the darkest picture side by side under the card.
        Row {
            Rectangle { width: 400; height: 600; color: "white" }
            Rectangle { width: 400; height: 600; color: "black" }
        }
    }

    // The card's fill is the same over white and over black, and every text on it (title, counter,
    // status, Cancel) keeps a contrast of at least 4.5:1 with it.
    function test_theCardsTextsStayReadableOverAnyPicture() {
        const picture = createTemporaryObject(pictureComponent, test, { z: -1 })
        state.importingTotal = 5
        state.importingCount = 2
        state.importProgress = 0.4
        state.importStatus = "clip.mp4"
        state.isImporting = true
        tryCompare(overlay, "shown", 1, 5000)
        waitForRendering(overlay)
        const fill = findChild(card, "progressCardFill")
        const image = grabImage(test)
        const left = card.mapToItem(test, 6, card.height / 2)
        const right = card.mapToItem(test, card.width - 6, card.height / 2)
        verify(left.x < 400 && right.x > 400)
        const l = image.pixel(left.x, left.y), r = image.pixel(right.x, right.y)
        verify(sameShade(l, r), "over white " + l + ", over black " + r)
        verify(sameShade(l, fill.color), "drawn " + l + ", fill " + fill.color)
        const cancel = findChild(card, "progressCancel")
        const texts = [findChild(card, "progressTitle").color, findChild(card, "progressCounter").color,
                       findChild(card, "progressStatus").color]
        for (const c of texts)
            verify(contrast(over(c, fill.color), fill.color) >= 4.5, c + " on " + fill.color)
        verify(contrast(cancel.palette.buttonText, cancel.palette.button) >= 4.5,
               cancel.palette.buttonText + " on " + cancel.palette.button)
    }

    function test_noJobNoCard() {
        verify(!card.visible)
        compare(overlay.card.job, "")
    }

    function test_importCardSlidesInAndCancelShowsStopping() {
        state.importingTotal = 5
        state.importingCount = 2
        state.importProgress = 0.4
        state.importStatus = "clip.mp4"
        state.isImporting = true
        tryCompare(overlay, "shown", 1, 5000)
        compare(card.width, 340)
        fuzzyCompare(card.y + card.height + 40, overlay.height, 0.01)
        compare(findChild(card, "progressTitle").text, "Indexing Videos…")
        compare(findChild(card, "progressCounter").text, "2 / 5")
        compare(findChild(card, "progressBar").value, 0.4)
        verify(!findChild(card, "progressBar").indeterminate)
        compare(findChild(card, "progressStatus").text, "clip.mp4")

        const cancel = findChild(card, "progressCancel")
        verify(cancel.visible)
        mouseClick(cancel)
        compare(findChild(card, "progressStatus").text, "Stopping…")
        verify(!cancel.visible)

        state.isImporting = false
        tryVerify(() => !card.visible, 5000)
    }

    function test_downloadTakesOverWhenTheImportEnds() {
        state.isImporting = true
        state.isDownloading = true
        state.downloadStatus = "Starting download…"
        tryCompare(overlay, "shown", 1, 5000)
        compare(card.title, "Indexing Videos…")

        state.isImporting = false
        // The switch is not animated: the card stays up and shows the download at once.
        compare(overlay.shown, 1)
        compare(card.title, "Downloading from YouTube…")
        verify(!findChild(card, "progressCounter").visible)
        verify(findChild(card, "progressBar").indeterminate)

        state.downloadProgress = 0.42
        verify(findChild(card, "progressCounter").visible)
        compare(findChild(card, "progressCounter").text, "42%")
        verify(!findChild(card, "progressBar").indeterminate)
        compare(findChild(card, "progressBar").value, 0.42)
        mouseClick(findChild(card, "progressCancel"))
        compare(state.downloadCancels, 1)
    }

    // The counter is written as the user's language writes a percentage.
    function test_downloadCounterInTheLocale_data() {
        return [
            { tag: "English", locale: "en_US", progress: 0.42, counter: "42%" },
            { tag: "French", locale: "fr_FR", progress: 0.07, counter: "7\u00a0%" },
            { tag: "Turkish", locale: "tr_TR", progress: 1, counter: "%100" },
            { tag: "Arabic", locale: "ar_EG", progress: 0.5, counter: "\u0665\u0660\u066a\u061c" },
        ]
    }

    function test_downloadCounterInTheLocale(data) {
        LibrarySeed.useLocale(data.locale)
        state.isDownloading = true
        tryCompare(overlay, "shown", 1, 5000)
        state.downloadProgress = data.progress
        compare(findChild(card, "progressCounter").text, data.counter)
    }

    function test_metadataCardCancelsItsTask() {
        state.isEnriching = true
        state.enrichCount = 1
        state.enrichTotal = 3
        state.enrichStatus = "A long status line that has to stay on one single line however narrow the card is, shortened in its middle"
        tryCompare(overlay, "shown", 1, 5000)
        compare(card.title, "Fetching YouTube Metadata…")
        compare(findChild(card, "progressCounter").text, "1 / 3")
        const status = findChild(card, "progressStatus")
        compare(status.lineCount, 1)
        verify(status.truncated)
        mouseClick(findChild(card, "progressCancel"))
        compare(state.enrichCancels, 1)
    }
}
