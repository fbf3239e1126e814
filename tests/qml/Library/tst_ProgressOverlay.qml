import QtQuick
import QtQuick.Controls
import QtTest
import Lumbrel
import LibraryScenes
import "qrc:/qml/Library"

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
            property var downloadProgressValue: null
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
        overlay = createTemporaryObject(overlayComponent, test, { viewModel: state })
        card = findChild(overlay, "progressCard")
    }

    function cleanup() {
        LibrarySeed.useLocale(locale)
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

        state.downloadProgressValue = 0.42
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
        state.downloadProgressValue = data.progress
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
