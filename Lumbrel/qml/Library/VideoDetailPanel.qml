// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Lumbrel
import Controls

// The inspector of the selected video: picture and facts, the title editor, the actions, the YouTube
// section, the tags and the bookmarks.
Item {
    id: root

    property var viewModel
    readonly property var video: viewModel ? viewModel.selectedVideo : null

    // The desktop actions; scenes put recorders in their place.
    property var openExternally: function(url) { return Qt.openUrlExternally(url) }
    // The file manager shows the file selected, or opens its folder when it cannot.
    property var showInFolder: function(path) { FileManager.showInFolder(path) }

    // View state.
    property bool isEditing: false
    property string editTitle: ""
    property string newTag: ""

    // Any change of the shown video, in any field, ends editing without saving.
    onVideoChanged: isEditing = false

    implicitWidth: 300
    implicitHeight: column.implicitHeight

    readonly property color secondaryText: Theme.secondaryText(palette)
    readonly property real captionSize: Qt.application.font.pointSize * 0.85

    // Opens the file in the desktop's application for it, and says so when the desktop has no way to.
    function openInDefaultApp() {
        if (!video)
            return
        if (!root.openExternally(video.fileUrl) && viewModel)
            viewModel.errorMessage = InspectorLogic.noDefaultAppMessage(video.filepath)
    }

    // The field takes the keys with the title selected, so typing replaces it.
    function rename() {
        if (!video)
            return
        editTitle = video.title
        isEditing = true
        titleField.forceActiveFocus(Qt.OtherFocusReason)
        titleField.selectAll()
    }
    function save() {
        isEditing = false
        if (video && viewModel)
            viewModel.startRenameVideo(video.id, editTitle)
        // Back on Rename, and seen there: the keys were in the field a moment ago.
        renameButton.forceActiveFocus(Qt.TabFocusReason)
    }
    function cancelRename() {
        isEditing = false
        renameButton.forceActiveFocus(Qt.TabFocusReason)
    }
    function submitTag() {
        const tag = InspectorLogic.trimmedTag(newTag)
        if (tag === "" || !video || !viewModel)
            return
        viewModel.startAddTag(tag, video.id)
        newTag = ""
    }
    function play() {
        if (video)
            WindowRegistry.play(video.filepath, null, video.id)
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        spacing: 0
        visible: root.video !== null

        // ---- Header: picture and facts ----
        ColumnLayout {
            id: header
            objectName: "videoHeader"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 16
            Layout.bottomMargin: 8
            spacing: 12

            Rectangle {
                id: pictureBox
                objectName: "pictureBox"
                Layout.fillWidth: true
                Layout.preferredHeight: width * 9 / 16
                radius: 8
                color: Qt.rgba(root.secondaryText.r, root.secondaryText.g, root.secondaryText.b, 0.15)
                border.width: 1
                border.color: Qt.rgba(0, 0, 0, 0.2)
                clip: true

                Image {
                    id: picture
                    objectName: "picture"
                    anchors.fill: parent
                    anchors.margins: 1
                    asynchronous: true
                    fillMode: Image.PreserveAspectCrop
                    source: root.video ? root.video.thumbnailSource : ""
                }
                IconImage {
                    objectName: "picturePlaceholder"
                    visible: picture.status !== Image.Ready
                    anchors.centerIn: parent
                    width: 32
                    height: 32
                    sourceSize: Qt.size(32, 32)
                    name: "video-x-generic-symbolic"
                    color: root.secondaryText
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                Label {
                    objectName: "headerTitle"
                    Layout.fillWidth: true
                    text: root.video ? root.video.title : ""
                    textFormat: Text.PlainText
                    font.bold: true
                    wrapMode: Text.Wrap
                    maximumLineCount: 4
                    elide: Text.ElideRight
                }
                Label {
                    objectName: "headerChannel"
                    visible: root.video !== null && root.video.channel !== null
                    Layout.fillWidth: true
                    text: visible ? root.video.channel : ""
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pointSize: Qt.application.font.pointSize * 0.92
                    color: root.secondaryText
                }
                Flow {
                    objectName: "infoRow"
                    Layout.fillWidth: true
                    spacing: 8
                    InfoLabel {
                        objectName: "infoCategory"
                        visible: root.video !== null && root.video.category !== ""
                        iconName: "folder-symbolic"
                        text: visible ? root.video.category : ""
                    }
                    InfoLabel {
                        objectName: "infoDuration"
                        visible: root.video !== null && root.video.duration > 0
                        iconName: "preferences-system-time-symbolic"
                        text: visible ? root.video.durationText : ""
                    }
                    InfoLabel {
                        objectName: "infoUploadDate"
                        visible: root.video !== null && root.video.uploadDate !== null
                        iconName: "x-office-calendar-symbolic"
                        text: visible ? root.video.uploadDate : ""
                    }
                }
            }
        }

        Divider { Layout.fillWidth: true }

        // ---- Details ----
        ScrollView {
            id: details
            objectName: "detailsScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            ScrollBar.vertical.policy: ScrollBar.AsNeeded
            // The style's scroll bars, named for assistive tools.
            Component.onCompleted: {
                ScrollBar.vertical.Accessible.name = "Details"
                ScrollBar.horizontal.Accessible.name = "Details"
            }

            ColumnLayout {
                width: details.availableWidth
                spacing: 16

                Item { Layout.preferredHeight: 0 } // the 16-point inset on top comes from the spacing

                // Title block.
                RowLayout {
                    visible: !root.isEditing
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    Label {
                        objectName: "fileName"
                        Layout.fillWidth: true
                        text: root.video ? root.video.fileName : ""
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                        font.pointSize: root.captionSize
                        color: root.secondaryText
                    }
                    PushButton {
                        id: renameButton
                        objectName: "renameButton"
                        function accessiblePressAction() { clicked() }
                        text: "Rename"
                        font.pointSize: root.captionSize
                        onClicked: root.rename()
                    }
                }
                ColumnLayout {
                    visible: root.isEditing
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    spacing: 10
                    TextArea {
                        id: titleField
                        objectName: "titleField"
                        Accessible.name: "Title"
                        Layout.fillWidth: true
                        placeholderText: "Title"
                        wrapMode: TextEdit.Wrap
                        text: root.editTitle
                        onTextChanged: root.editTitle = text
                        // The field wraps long titles, but a title is one line: Return saves, as in any rename field.
                        Keys.onReturnPressed: root.save()
                        Keys.onEnterPressed: root.save()
                        Keys.onEscapePressed: root.cancelRename()
                        background: Rectangle {
                            radius: 4
                            color: root.palette.base
                            border.width: 1
                            border.color: titleField.activeFocus ? root.palette.highlight : root.palette.mid
                        }
                    }
                    RowLayout {
                        spacing: 8
                        PushButton {
                            objectName: "saveButton"
                            function accessiblePressAction() { clicked() }
                            text: "Save"
                            highlighted: true
                            font.pointSize: root.captionSize
                            onClicked: root.save()
                        }
                        PushButton {
                            objectName: "cancelButton"
                            function accessiblePressAction() { clicked() }
                            text: "Cancel"
                            font.pointSize: root.captionSize
                            onClicked: root.cancelRename()
                        }
                    }
                }

                Divider { Layout.fillWidth: true; Layout.leftMargin: 16; Layout.rightMargin: 16 }

                // Actions.
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    spacing: 8
                    // Not highlighted: a highlighted button looks focused in Fusion, whatever has
                    // the keys.
                    PushButton {
                        objectName: "playButton"
                        function accessiblePressAction() { clicked() }
                        Layout.fillWidth: true
                        text: "Play"
                        icon.name: "media-playback-start-symbolic"
                        icon.color: palette.buttonText
                        onClicked: root.play()
                    }
                    Flow {
                        Layout.fillWidth: true
                        spacing: 8
                        PushButton {
                            objectName: "openInDefaultAppButton"
                            function accessiblePressAction() { clicked() }
                            text: "Open in Default App"
                            icon.source: "qrc:/icons/external-link-symbolic.svg"
                            icon.color: palette.buttonText
                            onClicked: root.openInDefaultApp()
                        }
                        PushButton {
                            objectName: "showInFolderButton"
                            function accessiblePressAction() { clicked() }
                            text: "Show in Folder"
                            icon.name: "folder-symbolic"
                            icon.color: palette.buttonText
                            onClicked: if (root.video) root.showInFolder(root.video.filepath)
                        }
                    }
                }

                // YouTube.
                Divider {
                    visible: youTubeSection.visible
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                }
                YouTubeSection {
                    id: youTubeSection
                    objectName: "youTubeSection"
                    visible: root.video !== null
                             && InspectorLogic.showsYouTubeSection(root.video.youtubeId, root.video.videoDescription)
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    video: root.video
                    openExternally: root.openExternally
                }

                Divider { Layout.fillWidth: true; Layout.leftMargin: 16; Layout.rightMargin: 16 }

                // Tags.
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    spacing: 8
                    Label {
                        text: "Tags"
                        font.bold: true
                    }
                    FlowLayout {
                        objectName: "tagFlow"
                        Layout.fillWidth: true
                        spacing: 6
                        Repeater {
                            id: chips
                            objectName: "tagChips"
                            // Internal tags ("_…") are never shown as chips.
                            model: root.video ? root.video.tags.filter(tag => !tag.startsWith("_")) : []
                            TagChip {
                                required property string modelData
                                objectName: "tagChip_" + modelData
                                label: modelData
                                onRemove: if (root.video && root.viewModel) root.viewModel.startRemoveTag(modelData, root.video.id)
                            }
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        TextField {
                            id: tagField
                            objectName: "tagField"
                            Accessible.name: "Add tag"
                            Layout.fillWidth: true
                            placeholderText: "Add tag…"
                            text: root.newTag
                            onTextChanged: root.newTag = text
                            onAccepted: root.submitTag()
                        }
                        PushButton {
                            objectName: "addTagButton"
                            function accessiblePressAction() { clicked() }
                            text: "Add"
                            enabled: InspectorLogic.trimmedTag(root.newTag) !== ""
                            onClicked: root.submitTag()
                        }
                    }
                }

                Divider { Layout.fillWidth: true; Layout.leftMargin: 16; Layout.rightMargin: 16 }

                BookmarksTab {
                    objectName: "bookmarksTab"
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    Layout.bottomMargin: 16
                    viewModel: root.viewModel
                    video: root.video
                }
            }
        }
    }

    component Divider: Rectangle {
        implicitHeight: 1
        color: root.palette.mid
    }

    component InfoLabel: Row {
        property string iconName
        property alias text: infoText.text
        spacing: 3
        IconImage {
            anchors.verticalCenter: parent.verticalCenter
            width: 12
            height: 12
            sourceSize: Qt.size(12, 12)
            name: parent.iconName
            color: root.secondaryText
        }
        Label {
            id: infoText
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            font.pointSize: root.captionSize
            color: root.secondaryText
        }
    }
}
