// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumbrel
import Controls

// The inspector's last block: the bookmarks of the shown video, loaded into the view model's list
// when the video changes and again when a player window announces a new bookmark for it.
ColumnLayout {
    id: root

    property var viewModel
    property var video: null

    readonly property string videoId: video ? video.id : ""

    spacing: 0

    function load() {
        if (viewModel && videoId !== "")
            viewModel.bookmarks.loadBookmarks(videoId)
    }

    onVideoIdChanged: load()
    onViewModelChanged: load()
    Component.onCompleted: load()

    Connections {
        target: BookmarkEvents
        function onLastChangeChanged() {
            if (root.videoId !== "" && BookmarkEvents.lastVideoId === root.videoId)
                root.load()
        }
    }

    BookmarkListModel {
        id: bookmarkModel
        viewModel: root.viewModel
    }

    Label {
        Layout.bottomMargin: 8
        text: "Bookmarks"
        font.bold: true
    }
    Rectangle {
        Layout.fillWidth: true
        Layout.bottomMargin: 12
        implicitHeight: 1
        color: root.palette.mid
    }
    Label {
        objectName: "noBookmarks"
        visible: bookmarkList.count === 0
        Layout.fillWidth: true
        topPadding: 8
        bottomPadding: 8
        text: "No bookmarks yet"
        font.italic: true
        color: Theme.secondaryText(root.palette)
    }
    Column {
        Layout.fillWidth: true
        visible: bookmarkList.count > 0
        spacing: 8
        Repeater {
            id: bookmarkList
            objectName: "bookmarkList"
            model: bookmarkModel
            BookmarkRow {
                required property var model
                width: parent ? parent.width : 0
                bookmarkId: model.id
                bookmarkLabel: model.label
                bookmarkTime: model.time
                bookmarkTimeText: model.timeText
                onDeleteRequested: root.viewModel.bookmarks.deleteBookmark(bookmarkId)
                onPlayRequested: {
                    const video = root.video
                    if (video)
                        WindowRegistry.play(video.filepath, bookmarkTime, video.id)
                }
            }
        }
    }
}
