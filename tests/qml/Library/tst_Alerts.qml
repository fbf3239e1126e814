// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtTest
import Lumbrel
import LibraryScenes
import Library

// The six alerts of the library window, each driven by its view-model value.
TestCase {
    id: test
    name: "Alerts"
    when: windowShown
    visible: true
    width: 1200
    height: 800

    Component {
        id: viewModelComponent
        LibraryViewModel {}
    }
    Component {
        id: contentComponent
        ContentView { width: 1200; height: 800 }
    }

    property var vm: null
    property var content: null
    property var alerts: null

    function init() {
        LibrarySeed.reset()
        vm = createTemporaryObject(viewModelComponent, test)
        content = createTemporaryObject(contentComponent, test, { viewModel: vm })
        alerts = findChild(content, "libraryAlerts")
        tryVerify(() => viewModelProbe.video(vm, "v-bread") !== null && !vm.isLoading, 10000)
        waitForRendering(content)
        wait(50)
    }

    function test_eachAlertShowsItsTitleAndMessageAndClearsItsValue_data() {
        return [
            { tag: "import with failures", alert: "importAlert", part: "imports", property: "lastImportResult",
              value: { indexed: 3, errors: { "/a.mp4": "bad", "/b.mp4": "worse" } },
              title: "Import Complete",
              message: "3 videos added.\n\n2 could not be indexed.\n\na.mp4: bad\nb.mp4: worse" },
            // Notices are about videos that were added: no failure is counted for them.
            { tag: "import with a notice", alert: "importAlert", part: "imports", property: "lastImportResult",
              value: { indexed: 10, errors: {}, notices: { "/v/short.mpg": "Added, but its length could not be read." } },
              title: "Import Complete",
              message: "10 videos added.\n\nshort.mpg: Added, but its length could not be read." },
            { tag: "import with a failure and a notice", alert: "importAlert", part: "imports", property: "lastImportResult",
              value: { indexed: 2, errors: { "/v/bad.mp4": "The file could not be read as a video, so it was not added." },
                       notices: { "/v/clip.srt": "The subtitle file is not a regular file, so it was not read." } },
              title: "Import Complete",
              message: "2 videos added.\n\n1 could not be indexed.\n\n"
                       + "bad.mp4: The file could not be read as a video, so it was not added.\n\n"
                       + "clip.srt: The subtitle file is not a regular file, so it was not read." },
            { tag: "import without failures", alert: "importAlert", part: "imports", property: "lastImportResult",
              value: { indexed: 1, errors: {} }, title: "Import Complete", message: "1 video added." },
            { tag: "metadata", alert: "enrichAlert", part: "youTube", property: "lastEnrichResult",
              value: "Fetched YouTube metadata for 2 of 3 videos. 1 failed.",
              title: "YouTube Metadata", message: "Fetched YouTube metadata for 2 of 3 videos. 1 failed." },
            { tag: "download", alert: "downloadAlert", part: "youTube", property: "lastDownloadResult",
              value: "Added \"<b>T</b> %1\" to F.", title: "YouTube Download", message: "Added \"<b>T</b> %1\" to F." },
            { tag: "notice", alert: "noticeAlert", property: "errorMessage",
              value: "The library database could not be opened.", title: "Notice",
              message: "The library database could not be opened." },
        ]
    }

    function test_eachAlertShowsItsTitleAndMessageAndClearsItsValue(data) {
        // An alert is made when its value first arrives.
        verify(alerts[data.alert] === null || !alerts[data.alert].visible)
        const holder = data.part ? vm[data.part] : vm
        holder[data.property] = data.value
        const alert = alerts[data.alert]
        verify(alert !== null)
        tryVerify(() => alert.opened)
        compare(alert.title, data.title)
        compare(alert.message, data.message)
        const label = findChild(alert.contentItem, "alertMessage")
        compare(label.textFormat, Text.PlainText)
        compare(label.text, data.message)
        mouseClick(alert.button("OK"))
        tryVerify(() => !alert.visible)
        compare(holder[data.property], null)
    }

    function test_removeAlertQuotesTheTitleAsIs() {
        viewModelProbe.requestDeleteVideo(vm, "v-quote")
        const alert = alerts.removeAlert
        tryVerify(() => alert.opened)
        compare(alert.title, "Remove from Library?")
        compare(alert.message,
                "This removes \"Say \"hi\" %2 loudly\" from the library and its index. The file on disk is not deleted.")
        compare(alert.button("Remove").text, "Remove")
        verify(alert.button("Cancel") !== null)
        keyClick(Qt.Key_Escape)
        tryVerify(() => !alert.visible)
        compare(vm.confirmDeleteVideo, null)
        verify(LibrarySeed.hasVideo("v-quote"))
    }

    function test_removeClearsTheValueAtOnceThenTheVideoGoes() {
        viewModelProbe.requestDeleteVideo(vm, "v-bread")
        const alert = alerts.removeAlert
        tryVerify(() => alert.opened)
        mouseClick(alert.button("Remove"))
        compare(vm.confirmDeleteVideo, null)
        tryVerify(() => viewModelProbe.video(vm, "v-bread") === null, 5000)
        verify(!LibrarySeed.hasVideo("v-bread"))
        verify(LibrarySeed.hasVideo("v-knife"))
    }

    function test_theDamagedDatabaseAlertOffersANewLibraryAndCanWait() {
        verify(alerts.databaseAlert === null || !alerts.databaseAlert.visible)
        vm.databaseProblem = "The library database is damaged:\n/x/library.db"
        const alert = alerts.databaseAlert
        verify(alert !== null)
        tryVerify(() => alert.opened)
        compare(alert.title, "Library Database Damaged")
        compare(findChild(alert.contentItem, "alertMessage").textFormat, Text.PlainText)
        verify(alert.button("Start New Library") !== null)
        // Return takes the harmless choice; the damaged file stays where it is.
        keyClick(Qt.Key_Return)
        tryVerify(() => !alert.visible)
        compare(vm.databaseProblem, null)
        vm.databaseProblem = "again"
        tryVerify(() => alert.opened)
        mouseClick(alert.button("Not Now"))
        tryVerify(() => !alert.visible)
        compare(vm.databaseProblem, null)
    }

    function test_aNewResultWhileOpenShowsTheNewValue() {
        vm.errorMessage = "first"
        const alert = alerts.noticeAlert
        tryVerify(() => alert.opened)
        vm.errorMessage = "second"
        compare(alert.message, "second")
        mouseClick(alert.button("OK"))
        compare(vm.errorMessage, null)
    }
}
