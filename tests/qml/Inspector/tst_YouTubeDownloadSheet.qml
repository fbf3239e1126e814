import QtQuick
import QtQuick.Controls
import QtTest
import Lumbrel
import InspectorScenes
import "qrc:/qml/Library"

// The download sheet, presented as the library window presents it, over a real view model.
TestCase {
    id: test
    name: "YouTubeDownloadSheet"
    when: windowShown
    visible: true
    width: 700
    height: 600

    Component {
        id: viewModelComponent
        LibraryViewModel {}
    }
    Component {
        id: dialogComponent
        Dialog {
            id: dialog
            property alias loader: loader
            property var viewModel
            parent: Overlay.overlay
            anchors.centerIn: Overlay.overlay
            modal: true
            padding: 20
            closePolicy: Popup.CloseOnEscape
            readonly property bool requested: viewModel !== null && viewModel.showDownloadSheet
            onRequestedChanged: requested ? open() : close()
            onClosed: if (viewModel) viewModel.showDownloadSheet = false
            contentItem: Loader {
                id: loader
                active: dialog.visible
                sourceComponent: YouTubeDownloadSheet { viewModel: dialog.viewModel }
            }
        }
    }

    readonly property string watch: "https://www.youtube.com/watch?v=dQw4w9WgXcQ"
    property var vm: null
    property var dialog: null
    property var sheet: null

    function present() {
        vm.showDownloadSheet = true
        tryVerify(() => dialog.opened && dialog.loader.item !== null)
        sheet = dialog.loader.item
    }

    function init() {
        InspectorSeed.reset()
        InspectorSeed.setClipboardText("")
        InspectorSeed.setCategoryFolders(["Music", "lectures", "youtube"])
        vm = createTemporaryObject(viewModelComponent, test)
        InspectorSeed.useToolFolders(vm, [InspectorSeed.fakeToolFolder()])
        dialog = createTemporaryObject(dialogComponent, test, { viewModel: vm })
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

    function test_fixedTexts() {
        present()
        compare(child("urlField").placeholderText, "https://www.youtube.com/watch?v=…")
        compare(child("folderField").placeholderText, "folder name")
        compare(child("downloadButton").text, "Download")
        compare(child("cancelButton").text, "Cancel")
        compare(child("showInLibraryButton").text, "Show in Library")
        compare(child("toolMissingText").text, "yt-dlp not found — install with")
        compare(child("toolMissingCommand").text, "sudo apt install yt-dlp")
        // The tool is found here.
        verify(!child("toolMissing").visible)
    }

    function test_clipboardPrefillAndFolderChoice() {
        InspectorSeed.setClipboardText("  \n" + watch.replace("dQw4w9WgXcQ", "bbbbbbbbbbb") + " \n")
        present()
        compare(child("urlField").text, watch.replace("dQw4w9WgXcQ", "bbbbbbbbbbb"))
        verify(child("urlField").activeFocus)
        compare(sheet.categories, ["Music", "lectures", "youtube"])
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
        compare(sheet.selectedCategory, "Music")
    }

    function test_noFoldersKeepsYoutube() {
        InspectorSeed.setCategoryFolders([])
        present()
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
        compare(child("duplicateText").text, "Already in your library: \"How Sourdough Works\" (youtube)")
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
        compare(vm.showDownloadSheet, false)
        verify(vm.isCurrentSidebarItem(0))
        compare(vm.selectedVideoValue.id, "v-talk")
        compare(vm.scrollToIdValue, "v-talk")
        compare(vm.isDownloading, false)
    }

    function test_escapeClosesWithoutStarting() {
        present()
        type(watch.replace("dQw4w9WgXcQ", "ccccccccccc"))
        keyClick(Qt.Key_Escape)
        tryVerify(() => !dialog.visible)
        compare(vm.showDownloadSheet, false)
        compare(vm.isDownloading, false)
        compare(vm.lastDownloadResultValue, null)
    }

    function test_downloadHandsTheAddressAndFolderToTheViewModel() {
        present()
        type(watch.replace("dQw4w9WgXcQ", "ddddddddddd"))
        child("folderField").forceActiveFocus()
        type(" Talks ")
        mouseClick(child("downloadButton"))
        tryVerify(() => !dialog.visible)
        // The fake tool fails at once; its failure is the view model's report.
        tryVerify(() => vm.lastDownloadResultValue !== null, 10000)
        verify(vm.lastDownloadResultValue.startsWith("Download failed: "), vm.lastDownloadResultValue)
    }

    function test_withoutTheToolOnlyReturnStartsTheDownload() {
        InspectorSeed.useToolFolders(vm, [])
        present()
        verify(child("toolMissing").visible)
        type(watch.replace("dQw4w9WgXcQ", "eeeeeeeeeee"))
        verify(!child("downloadButton").enabled)
        keyClick(Qt.Key_Return)
        tryVerify(() => !dialog.visible)
        tryVerify(() => vm.lastDownloadResultValue !== null, 10000)
        verify(vm.lastDownloadResultValue.startsWith("Download failed: "), vm.lastDownloadResultValue)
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
        compare(vm.isDownloading, false)
    }
}
