// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Lumbrel
import Controls

// The sheet that starts the download of one YouTube video into a folder of the library. Every
// presentation makes a new sheet, so all of its state starts afresh.
Item {
    id: root

    property var viewModel
    // Closes the sheet: the presenter's flag goes back to false.
    property var dismiss: function() { if (root.viewModel) root.viewModel.youTube.showDownloadSheet = false }

    // View state.
    property string urlString: ""
    property string selectedCategory: DownloadSheetLogic.defaultFolder
    property string newFolderName: ""
    property var categories: []
    // Whether the user picked a folder, which the list arriving later must not undo.
    property bool categoryPicked: false

    readonly property var existingDuplicate: duplicateLookup.duplicate
    readonly property string targetFolderName: DownloadSheetLogic.targetFolderName(newFolderName, selectedCategory)
    readonly property string urlMessage: DownloadSheetLogic.urlMessage(urlString)
    readonly property string folderMessage: DownloadSheetLogic.folderMessage(newFolderName, selectedCategory)
    // Asked afresh as the fields change, so installing the tool while the sheet is open is noticed.
    readonly property bool toolPresent: {
        root.urlString
        root.newFolderName
        return root.viewModel ? root.viewModel.youTube.isYtDlpAvailable() : false
    }
    readonly property bool canDownload: DownloadSheetLogic.canDownload(urlString, newFolderName, selectedCategory,
                                                                       toolPresent)
    readonly property bool dark: palette.window.hslLightness < 0.5
    readonly property color warningColor: dark ? "#ffa348" : "#c64600"
    readonly property color errorColor: dark ? "#ff7b63" : "#c01c28"
    readonly property real captionSize: Qt.application.font.pointSize * 0.85

    // The sheet is framed 480 points wide; the presenting dialog's 20-point inset is on both sides.
    implicitWidth: 440
    implicitHeight: column.implicitHeight

    function prefillDownloadURL() {
        // The folders come a moment later, read off the GUI thread.
        categories = []
        selectedCategory = DownloadSheetLogic.initialCategory(categories)
        if (viewModel)
            viewModel.youTube.listCategoryFolders()
        const prefill = DownloadSheetLogic.prefilledUrl(DownloadSheetLogic.clipboardText())
        if (prefill !== null)
            urlField.text = prefill
        urlField.forceActiveFocus()
    }

    function startDownload() {
        const vm = viewModel
        const url = urlString
        const folder = targetFolderName
        dismiss()
        if (vm)
            vm.youTube.downloadFromYouTube(url, folder)
    }

    // Return in the address field: starts the download whenever the address is acceptable.
    function submit() {
        if (!DownloadSheetLogic.canSubmit(urlString, newFolderName, selectedCategory))
            return
        startDownload()
    }

    function download() {
        if (canDownload)
            startDownload()
    }

    function showDuplicateInLibrary() {
        const vm = viewModel
        const video = existingDuplicate
        if (!vm || video === null)
            return
        dismiss()
        vm.selectSidebarItem(0) // all videos
        vm.selectedVideo = video
        vm.scrollToId = video.id
    }

    // The default action for Return outside the address field.
    function defaultAction() {
        if (existingDuplicate !== null)
            showDuplicateInLibrary()
        else
            download()
    }

    Component.onCompleted: prefillDownloadURL()
    Keys.onReturnPressed: defaultAction()
    Keys.onEnterPressed: defaultAction()
    Keys.onEscapePressed: dismiss()

    Connections {
        target: root.viewModel ? root.viewModel.youTube : null
        function onCategoryFoldersListed(names) {
            root.categories = names
            if (!root.categoryPicked)
                root.selectedCategory = DownloadSheetLogic.initialCategory(names)
        }
    }

    DownloadDuplicateLookup {
        id: duplicateLookup
        viewModel: root.viewModel
        urlString: root.urlString
    }

    ColumnLayout {
    id: column
    anchors.left: parent.left
    anchors.right: parent.right
    spacing: 16

    Label {
        text: "Download from YouTube"
        font.bold: true
        font.pointSize: Qt.application.font.pointSize * 1.35
    }

    // Address.
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 6
        TextField {
            id: urlField
            objectName: "urlField"
            Accessible.name: "Video address"
            Layout.fillWidth: true
            placeholderText: "https://www.youtube.com/watch?v=…"
            onTextChanged: root.urlString = text
            Keys.onReturnPressed: (event) => { root.submit(); event.accepted = true }
            Keys.onEnterPressed: (event) => { root.submit(); event.accepted = true }
        }
        Label {
            objectName: "urlMessage"
            visible: root.urlMessage !== ""
            Layout.fillWidth: true
            text: root.urlMessage
            wrapMode: Text.Wrap
            font.pointSize: root.captionSize
            color: root.errorColor
        }
        RowLayout {
            objectName: "duplicateNotice"
            visible: root.existingDuplicate !== null
            Layout.fillWidth: true
            spacing: 4
            IconImage {
                Layout.alignment: Qt.AlignTop
                Layout.preferredWidth: 14
                Layout.preferredHeight: 14
                sourceSize: Qt.size(14, 14)
                name: "emblem-ok-symbolic"
                color: root.warningColor
            }
            Label {
                objectName: "duplicateText"
                Layout.fillWidth: true
                text: root.existingDuplicate !== null ? DownloadSheetLogic.duplicateNotice(root.existingDuplicate) : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pointSize: root.captionSize
                color: root.warningColor
            }
        }
    }

    // Folder.
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 6
        Label {
            text: "Save into folder"
            font.bold: true
            font.pointSize: Qt.application.font.pointSize * 0.92
        }
        RowLayout {
            Layout.fillWidth: true
            ComboBox {
                id: picker
                objectName: "folderPicker"
                Accessible.name: "Save into folder"
                // The style's read-only field that shows the choice is part of the box, not a field of its own;
                // the box describes the choice instead, bound once it is complete (read before, the
                // shown text would settle the box's choice too early).
                Component.onCompleted: {
                    contentItem.Accessible.ignored = true
                    Accessible.description = Qt.binding(() => picker.displayText)
                }
                Layout.fillWidth: true
                Layout.maximumWidth: 180
                model: root.categories
                enabled: DownloadSheetLogic.isPickerEnabled(root.newFolderName)
                currentIndex: root.categories.indexOf(root.selectedCategory)
                displayText: currentIndex >= 0 ? currentText : ""
                onActivated: (index) => {
                    root.categoryPicked = true
                    root.selectedCategory = root.categories[index]
                }
            }
            Label {
                text: "or new:"
                color: Theme.secondaryText(root.palette)
            }
            TextField {
                id: folderField
                objectName: "folderField"
                Accessible.name: "New folder"
                Layout.fillWidth: true
                Layout.maximumWidth: 160
                placeholderText: "folder name"
                onTextChanged: root.newFolderName = text
            }
        }
        Label {
            objectName: "folderMessage"
            visible: root.folderMessage !== ""
            Layout.fillWidth: true
            text: root.folderMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pointSize: root.captionSize
            color: root.errorColor
        }
        Label {
            objectName: "destinationLine"
            Layout.fillWidth: true
            text: DownloadSheetLogic.destinationLine(root.viewModel ? root.viewModel.abbreviatedVideosFolder() : "~",
                                                     root.targetFolderName)
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            font.pointSize: root.captionSize
            color: Theme.secondaryText(root.palette)
        }
    }

    // The tool. Plain labels rather than Markdown: a Markdown label lays out its inline code and its
    // height with stale fonts until its text changes, so the first showing was drawn wrong.
    RowLayout {
        objectName: "toolMissing"
        visible: !root.toolPresent
        Layout.fillWidth: true
        spacing: 4
        // The command is the part between the backquotes.
        readonly property var parts: DownloadSheetLogic.toolMissingText.split("`")
        IconImage {
            Layout.preferredWidth: 14
            Layout.preferredHeight: 14
            sourceSize: Qt.size(14, 14)
            name: "dialog-warning-symbolic"
            color: root.warningColor
        }
        Label {
            objectName: "toolMissingText"
            text: parent.parts[0].trim()
            textFormat: Text.PlainText
            font.pointSize: root.captionSize
            color: root.warningColor
        }
        Label {
            objectName: "toolMissingCommand"
            Layout.fillWidth: true
            text: parent.parts.length > 1 ? parent.parts[1] : ""
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.family: "monospace"
            font.pointSize: root.captionSize
            color: root.warningColor
        }
    }

    // Buttons.
    RowLayout {
        Layout.fillWidth: true
        Item { Layout.fillWidth: true }
        Button {
            objectName: "cancelButton"
            function accessiblePressAction() { clicked() }
            text: "Cancel"
            onClicked: root.dismiss()
        }
        Button {
            objectName: "showInLibraryButton"
            function accessiblePressAction() { clicked() }
            visible: root.existingDuplicate !== null
            text: "Show in Library"
            highlighted: true
            onClicked: root.showDuplicateInLibrary()
        }
        Button {
            objectName: "downloadButton"
            function accessiblePressAction() { clicked() }
            visible: root.existingDuplicate === null
            text: "Download"
            highlighted: true
            enabled: root.canDownload
            onClicked: root.download()
        }
    }
    }
}
