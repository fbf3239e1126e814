// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtTest
import Lumbrel
import InspectorScenes
import Library

// The download sheet as the library window presents it: the real window of the application, its
// menu's Download from YouTube (Ctrl+D) and the dialog it opens, over the window's own view model.
TestCase {
    id: test
    name: "YouTubeDownloadSheet"
    when: windowShown

    readonly property string watch: "https://www.youtube.com/watch?v=dQw4w9WgXcQ"
    property var window: null
    property var vm: null
    property var dialog: null
    property var sheet: null

    SignalSpy {
        id: foldersListed
        signalName: "categoryFoldersListed"
    }

    function present() {
        keyClick(Qt.Key_D, Qt.ControlModifier)
        // The sheet is made the first time it is asked for.
        tryVerify(() => (dialog = findChild(findChild(window.contentItem, "contentView"), "downloadSheet")) !== null)
        tryVerify(() => dialog.opened && findChild(dialog, "youTubeDownloadSheet") !== null)
        sheet = findChild(dialog, "youTubeDownloadSheet")
        waitForRendering(sheet)
    }

    function init() {
        InspectorSeed.reset()
        InspectorSeed.setClipboardText("")
        InspectorSeed.setCategoryFolders(["Music", "lectures", "youtube"])
        window = WindowRegistry.openLibraryWindow()
        verify(window)
        vm = window.viewModel
        InspectorSeed.useToolFolders(vm, [InspectorSeed.fakeToolFolder()])
        // Nothing of the sheet exists before it is first asked for.
        verify(findChild(window.contentItem, "contentView") !== null)
        compare(findChild(findChild(window.contentItem, "contentView"), "downloadSheet"), null)
        window.requestActivate()
        tryVerify(() => window.active)
        tryVerify(() => !vm.isLoading && viewModelProbe.video(vm, "v-talk") !== null, 10000)
    }

    function cleanup() {
        if (vm && vm.youTube.isDownloading) {
            vm.youTube.cancelDownload()
            tryVerify(() => !vm.youTube.isDownloading, 10000)
        }
        window.close()
        window = null
        vm = null
        dialog = null
        sheet = null
    }

    function child(name) {
        const item = findChild(sheet, name)
        verify(item !== null, name)
        return item
    }

    // Types the text; characters the test keyboard lacks are inserted as an input method would.
    function type(text) {
        for (const c of text) {
            if (c.charCodeAt(0) < 128) {
                keyClick(c)
            } else {
                const field = sheet.Window.activeFocusItem
                field.insert(field.cursorPosition, c)
            }
        }
    }

    function test_liveValidation_data() {
        return [
            { tag: "empty", url: "", message: "", can: false },
            { tag: "spaces only", url: "   ", message: "Not a recognizable YouTube video URL.", can: false },
            { tag: "good address", url: "https://www.youtube.com/watch?v=aaaaaaaaaaa", message: "", can: true },
            { tag: "short link", url: "https://youtu.be/aaaaaaaaaaa", message: "", can: true },
            { tag: "look-alike host", url: "https://evilyoutube.com/watch?v=aaaaaaaaaaa",
              message: "Not a recognizable YouTube video URL.", can: false },
            { tag: "host as a prefix", url: "https://youtube.com.example.org/watch?v=aaaaaaaaaaa",
              message: "Not a recognizable YouTube video URL.", can: false },
            { tag: "bad id", url: "https://www.youtube.com/watch?v=short",
              message: "Not a recognizable YouTube video URL.", can: false },
            { tag: "id not ASCII", url: "https://www.youtube.com/watch?v=aaaaaaaaaaé",
              message: "Not a recognizable YouTube video URL.", can: false },
            { tag: "folder with slash", url: "https://youtu.be/aaaaaaaaaaa", folder: "a/b", folderBad: true, can: false },
            { tag: "folder dot dot", url: "https://youtu.be/aaaaaaaaaaa", folder: "..", folderBad: true, can: false },
            { tag: "folder climbing", url: "https://youtu.be/aaaaaaaaaaa", folder: "../up", folderBad: true, can: false },
            { tag: "folder with spaces", url: "https://youtu.be/aaaaaaaaaaa", folder: "  Talks  ", can: true,
              destination: "/Talks/" },
        ]
    }

    function test_liveValidation(data) {
        present()
        const field = child("urlField")
        verify(field.activeFocus)
        type(data.url)
        compare(sheet.urlString, data.url)
        const message = child("urlMessage")
        compare(message.visible, (data.message || "") !== "")
        if (data.message)
            compare(message.text, data.message)
        if (data.folder !== undefined) {
            child("folderField").forceActiveFocus()
            type(data.folder)
        }
        compare(child("folderMessage").visible, data.folderBad === true)
        if (data.folderBad)
            verify(child("folderMessage").text !== "")
        if (data.destination)
            verify(child("destinationLine").text.endsWith(data.destination), child("destinationLine").text)
        compare(child("downloadButton").enabled, data.can)
    }

    // What the sheet puts on the screen, read from what its items draw.
    function test_fixedTexts() {
        present()
        const shown = InspectorSeed.shownText
        compare(shown(child("urlField")), "https://www.youtube.com/watch?v=…")
        compare(shown(child("folderField")), "folder name")
        compare(shown(child("downloadButton")), "Download")
        compare(shown(child("cancelButton")), "Cancel")
        // The tool is found here: its line is not shown.
        compare(shown(child("toolMissing")), "")
        compare(shown(child("duplicateNotice")), "")
        compare(shown(child("urlMessage")), "")

        type("https://youtu.be/x")
        compare(shown(child("urlMessage")), "Not a recognizable YouTube video URL.")
    }

    function test_theMissingToolLineReadsAsOneSentence() {
        InspectorSeed.useToolFolders(vm, [])
        present()
        compare(InspectorSeed.shownText(child("toolMissing")), "yt-dlp not found — install with sudo apt install yt-dlp")
    }

    // Marks in a stored name are shown as they are, not read as markup.
    function test_theDuplicateNoticeShowsNamesAsStored() {
        InspectorSeed.setField("v-talk", "category", "<b>Talks</b> & `sh` %2")
        vm.reload()
        tryVerify(() => !vm.isLoading && viewModelProbe.video(vm, "v-talk").category === "<b>Talks</b> & `sh` %2", 10000)
        present()
        type(watch)
        tryVerify(() => child("duplicateNotice").visible, 5000)
        compare(InspectorSeed.shownText(child("duplicateNotice")),
                "Already in your library: \"How Sourdough Works\" (<b>Talks</b> & `sh` %2)")
        compare(InspectorSeed.shownText(child("showInLibraryButton")), "Show in Library")
        compare(InspectorSeed.shownText(child("downloadButton")), "")
    }

    function test_clipboardPrefillAndFolderChoice() {
        InspectorSeed.setClipboardText("  \n" + watch.replace("dQw4w9WgXcQ", "bbbbbbbbbbb") + " \n")
        present()
        compare(child("urlField").text, watch.replace("dQw4w9WgXcQ", "bbbbbbbbbbb"))
        verify(child("urlField").activeFocus)
        tryCompare(sheet, "categories", ["Music", "lectures", "youtube"])
        compare(sheet.selectedCategory, "youtube")
        compare(child("folderPicker").currentText, "youtube")
        verify(child("destinationLine").text.endsWith("/youtube/"))

        // A typed name disables the picker and redirects the destination; blanks count as empty.
        child("folderField").forceActiveFocus()
        type("  ")
        verify(child("folderPicker").enabled)
        type("New ")
        verify(!child("folderPicker").enabled)
        verify(child("destinationLine").text.endsWith("/New/"), child("destinationLine").text)
    }

    function test_otherClipboardTextAndOtherFolders() {
        InspectorSeed.setClipboardText("shopping list")
        InspectorSeed.setCategoryFolders(["Music", "lectures"])
        present()
        compare(child("urlField").text, "")
        tryCompare(sheet, "selectedCategory", "Music")
    }

    function test_noFoldersKeepsYoutube() {
        InspectorSeed.setCategoryFolders([])
        foldersListed.target = vm.youTube
        foldersListed.clear()
        present()
        // The sheet asked for the folders and has their (empty) list.
        tryCompare(foldersListed, "count", 1)
        compare(sheet.categories, [])
        compare(sheet.selectedCategory, "youtube")
        verify(child("destinationLine").text.endsWith("/youtube/"))
    }

    function test_duplicateNoticeAndShowInLibrary() {
        vm.selectSidebarItem(3, "science")
        present()
        type(watch)
        const notice = child("duplicateNotice")
        tryVerify(() => notice.visible, 5000)
        compare(InspectorSeed.shownText(notice), "Already in your library: \"How Sourdough Works\" (youtube)")
        verify(child("showInLibraryButton").visible)
        verify(!child("downloadButton").visible)

        // Another video brings Download back.
        keyClick(Qt.Key_Backspace)
        verify(!notice.visible)
        type("Z")
        wait(300)
        verify(!notice.visible)
        verify(child("downloadButton").visible)

        keyClick(Qt.Key_Backspace)
        type("Q")
        tryVerify(() => notice.visible, 5000)
        mouseClick(child("showInLibraryButton"))
        tryVerify(() => !dialog.visible)
        compare(vm.youTube.showDownloadSheet, false)
        verify(viewModelProbe.isCurrentSidebarItem(vm, 0))
        compare(vm.selectedVideo.id, "v-talk")
        compare(vm.scrollToId, "v-talk")
        compare(vm.youTube.isDownloading, false)
    }

    function test_escapeClosesWithoutStarting() {
        present()
        type(watch.replace("dQw4w9WgXcQ", "ccccccccccc"))
        keyClick(Qt.Key_Escape)
        tryVerify(() => !dialog.visible)
        compare(vm.youTube.showDownloadSheet, false)
        compare(vm.youTube.isDownloading, false)
        compare(vm.youTube.lastDownloadResult, null)
    }

    function test_downloadHandsTheAddressAndFolderToTheViewModel() {
        present()
        type(watch.replace("dQw4w9WgXcQ", "ddddddddddd"))
        child("folderField").forceActiveFocus()
        type(" Talks ")
        mouseClick(child("downloadButton"))
        tryVerify(() => !dialog.visible)
        // The fake tool fails at once; its failure is the view model's report.
        tryVerify(() => vm.youTube.lastDownloadResult !== null, 10000)
        verify(vm.youTube.lastDownloadResult.startsWith("Download failed: "), vm.youTube.lastDownloadResult)
    }

    function test_withoutTheToolOnlyReturnStartsTheDownload() {
        InspectorSeed.useToolFolders(vm, [])
        present()
        verify(child("toolMissing").visible)
        type(watch.replace("dQw4w9WgXcQ", "eeeeeeeeeee"))
        verify(!child("downloadButton").enabled)
        keyClick(Qt.Key_Return)
        tryVerify(() => !dialog.visible)
        tryVerify(() => vm.youTube.lastDownloadResult !== null, 10000)
        verify(vm.youTube.lastDownloadResult.startsWith("Download failed: "), vm.youTube.lastDownloadResult)
    }

    // Laid out right from the first showing: the icon beside the first line, the command at the caption's size.
    function test_theToolMissingLineAtFirstShowing() {
        InspectorSeed.useToolFolders(vm, [])
        present()
        const line = child("toolMissing")
        verify(line.visible)
        waitForRendering(sheet)
        const text = child("toolMissingText")
        const icon = line.children[0]
        const metrics = Qt.createQmlObject("import QtQuick; FontMetrics {}", text)
        metrics.font = text.font
        const lineHeight = text.contentHeight / text.lineCount
        verify(lineHeight <= metrics.height + 1, "line " + lineHeight + " caption " + metrics.height)
        const middle = icon.mapToItem(text, 0, icon.height / 2).y
        verify(middle >= 0 && middle <= lineHeight, "icon middle " + middle + " line " + lineHeight)
        // The command is drawn no larger than the caption around it.
        const command = child("toolMissingCommand")
        verify(command.contentHeight <= lineHeight + 2, "command " + command.contentHeight + " line " + lineHeight)
        metrics.destroy()
    }

    function test_returnWithABadAddressKeepsTheSheet() {
        present()
        type("not a video")
        keyClick(Qt.Key_Return)
        wait(100)
        verify(dialog.opened)
        compare(vm.youTube.isDownloading, false)
    }

    // As assistive tools see the sheet: every control named, and Press on Cancel closes it.
    function test_everyControlHasANameAndPressCancels() {
        present()
        compare(accessibility.controlsWithoutNames(window).join("\n"), "")
        compare(accessibility.name(findChild(sheet, "urlField")), "Video address")
        verify(accessibility.press(findChild(sheet, "cancelButton")))
        tryVerify(() => !dialog.visible, 5000)
    }
}
