// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumbrel
import Controls

// What the library knows of a video from YouTube: a link to its watch page and its description,
// collapsed to six lines with a toggle. A description longer than any real one is laid out in place
// only in part; "More…" opens all of it in a scrolling view that lays out what comes into sight.
ColumnLayout {
    id: root

    property var video: null
    property bool descriptionExpanded: false
    // Hands an address to the desktop (the default browser for the watch page).
    property var openExternally: function(url) { Qt.openUrlExternally(url) }

    readonly property string videoId: video ? video.id : ""
    readonly property string watchUrl: video ? InspectorLogic.watchPage(video.youtubeId) : ""
    readonly property string description: video && video.videoDescription !== null ? video.videoDescription : ""
    readonly property int collapsedLines: 6
    readonly property bool descriptionCut: InspectorLogic.isDescriptionCut(description)

    // A newly shown video starts collapsed; other changes of the same video keep the state.
    onVideoIdChanged: descriptionExpanded = false

    spacing: 8

    RowLayout {
        Layout.fillWidth: true
        Label {
            text: "YouTube"
            font.bold: true
        }
        Item { Layout.fillWidth: true }
        Button {
            objectName: "youTubeOpenLink"
            function accessiblePressAction() { clicked() }
            visible: root.watchUrl !== ""
            flat: true
            padding: 2
            text: "Open"
            font.pointSize: Qt.application.font.pointSize * 0.85
            icon.source: "qrc:/icons/external-link-symbolic.svg"
            icon.width: 12
            icon.height: 12
            icon.color: root.palette.link
            palette.buttonText: root.palette.link
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: root.watchUrl
            onClicked: root.openExternally(root.watchUrl)
        }
    }

    Item {
        id: descriptionBox
        objectName: "youTubeDescriptionBox"
        visible: root.description !== ""
        Layout.fillWidth: true
        clip: true
        readonly property real lineHeight: descriptionText.lineCount > 0
                                           ? descriptionText.contentHeight / descriptionText.lineCount : 0
        readonly property real collapsedHeight: Math.min(descriptionText.contentHeight,
                                                         lineHeight * root.collapsedLines)
        implicitHeight: root.descriptionExpanded ? descriptionText.contentHeight : collapsedHeight
        Behavior on implicitHeight {
            NumberAnimation { duration: 150; easing.type: Easing.InOutQuad }
        }

        TextEdit {
            id: descriptionText
            objectName: "youTubeDescription"
            width: parent.width
            readOnly: true
            selectByMouse: true
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
            text: InspectorLogic.shownDescription(root.description)
            font.pointSize: Qt.application.font.pointSize * 0.85
            color: Theme.secondaryText(root.palette)
            selectionColor: root.palette.highlight
            selectedTextColor: root.palette.highlightedText
        }
    }

    RowLayout {
        spacing: 12
        AbstractButton {
            id: showMore
            objectName: "youTubeShowMore"
            function accessiblePressAction() { clicked() }
            visible: root.description !== ""
            text: root.descriptionExpanded ? "Show Less" : "Show More"
            font.pointSize: Qt.application.font.pointSize * 0.85
            font.bold: true
            contentItem: Label {
                text: showMore.text
                font: showMore.font
                color: root.palette.highlight
                opacity: showMore.pressed ? 0.6 : 1
            }
            onClicked: root.descriptionExpanded = !root.descriptionExpanded
        }
        AbstractButton {
            id: more
            objectName: "youTubeMore"
            function accessiblePressAction() { clicked() }
            visible: root.descriptionCut
            text: "More…"
            font: showMore.font
            contentItem: Label {
                text: more.text
                font: more.font
                color: root.palette.highlight
                opacity: more.pressed ? 0.6 : 1
            }
            onClicked: fullDescription.open()
        }
    }

    Dialog {
        id: fullDescription
        objectName: "youTubeFullDescription"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: parent ? Math.min(parent.width - 40, 640) : 400
        height: parent ? Math.min(parent.height - 40, 560) : 400
        modal: true
        focus: true
        title: "Description"
        standardButtons: Dialog.Close

        ListView {
            id: pieces
            objectName: "youTubeDescriptionPieces"
            anchors.fill: parent
            clip: true
            // Built when the view opens: a closed view holds nothing of a long text.
            model: fullDescription.visible ? InspectorLogic.descriptionPieces(root.description) : []
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn; Accessible.name: "Description" }
            delegate: TextEdit {
                required property string modelData
                width: ListView.view.width - 16
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                text: modelData
                color: root.palette.text
                selectionColor: root.palette.highlight
                selectedTextColor: root.palette.highlightedText
            }
        }
    }

    Label {
        objectName: "youTubeNoDescription"
        visible: root.description === ""
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        text: "No description fetched yet. Use File → Fetch YouTube Metadata."
        font.pointSize: Qt.application.font.pointSize * 0.78
        color: Theme.secondaryText(root.palette)
    }
}
