// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Lumbrel
import Controls

// The library grid: the videos of the sidebar's selection narrowed by the search box's field filters,
// in adaptive columns of at least 200 points. While the first load runs it says so; when nothing is
// left it explains why. A click selects and gives the grid the keys, a double click plays, a click
// beside the cells clears the selection, and the view scrolls to a video when the view model asks for
// it. The arrows, Home, End, Page Up and Page Down move the selection; Return and Delete travel on to
// the window's key handlers.
Item {
    id: root

    property LibraryViewModel viewModel

    // The grid's columns: adaptive, at least 200 wide, 24 apart; rows 24 apart; 20 around.
    readonly property int cellWidth: 200
    readonly property int columnSpacing: 24
    readonly property int rowSpacing: 24
    readonly property int gridPadding: 20

    readonly property bool isLoading: viewModel !== null && viewModel.isLoading
    // Loading only while nothing is loaded yet: a reload of a shown list keeps the grid.
    readonly property string contentState: {
        if (!viewModel)
            return "empty"
        if (isLoading && viewModel.videoCount === 0)
            return "loading"
        return videos.count === 0 ? "empty" : "grid"
    }

    readonly property alias grid: grid

    // The cell the ring is on: the selected one, else the one last selected (the first at the start),
    // so that the ring stays where the user was when a selection is cleared.
    // The ring is kept by video: a list without that video rings its first cell.
    property string ringId: ""
    readonly property int keyIndex: {
        const selected = viewModel ? viewModel.selectedVideo : null
        const shown = selected ? videos.indexOf(selected.id) : -1
        return shown >= 0 ? shown : Math.max(0, videos.indexOf(ringId))
    }
    // Only while the selection is shown, when the ring does not depend on ringId.
    function followSelection() {
        const selected = viewModel ? viewModel.selectedVideo : null
        if (selected && videos.indexOf(selected.id) >= 0)
            ringId = selected.id
    }
    onKeyIndexChanged: followSelection()
    Connections {
        target: root.viewModel
        function onSelectedVideoChanged() { root.followSelection() }
    }

    // The ring and the selection move together: the grid reached by the keys with nothing selected
    // selects the ringed cell.
    function selectRingedCell() {
        if (!viewModel || viewModel.selectedVideo !== null || videos.count === 0)
            return false
        viewModel.selectedVideo = videos.get(keyIndex).video
        grid.positionViewAtIndex(keyIndex, GridView.Contain)
        return true
    }

    // A selection that the grid no longer shows (another sidebar row, a narrower filter) is cleared,
    // so the keys never act on a video that is not drawn. A list still loading is not judged.
    function dropHiddenSelection() {
        if (!viewModel || viewModel.isLoading)
            return
        const selected = viewModel.selectedVideo
        if (selected && videos.indexOf(selected.id) < 0)
            viewModel.selectedVideo = null
    }
    Connections {
        target: videos
        function onRowsRemoved() { Qt.callLater(root.dropHiddenSelection) }
        function onModelReset() { Qt.callLater(root.dropHiddenSelection) }
    }
    Connections {
        target: root.viewModel
        function onIsLoadingChanged() { Qt.callLater(root.dropHiddenSelection) }
    }
    Component.onCompleted: Qt.callLater(dropHiddenSelection)

    // Shift+Tab from the grid goes back to the sidebar.
    signal tabBackward()

    // Gives the grid the keys while it shows cells; false when it does not (empty, loading).
    function focusGrid(reason) {
        if (!grid.visible)
            return focusScanButton(reason)
        grid.forceActiveFocus(reason === undefined ? Qt.TabFocusReason : reason)
        selectRingedCell()
        return true
    }

    // The empty library's Scan Videos Folder button takes the grid's place on the Tab road.
    function focusScanButton(reason) {
        if (root.contentState !== "empty" || !scanButton.visible)
            return false
        scanButton.forceActiveFocus(reason === undefined ? Qt.TabFocusReason : reason)
        return true
    }

    function clearSelection() {
        grid.forceActiveFocus(Qt.MouseFocusReason)
        if (viewModel)
            viewModel.selectedVideo = null
    }

    function select(video) {
        grid.forceActiveFocus(Qt.MouseFocusReason)
        root.viewModel.selectedVideo = video
    }

    // The ringed cell's menu, from the Menu key or Shift+F10, where a right click would open it.
    function openKeyCellMenu() {
        if (videos.count === 0)
            return
        grid.positionViewAtIndex(root.keyIndex, GridView.Contain)
        const slot = grid.itemAtIndex(root.keyIndex)
        const cell = slot && slot.children.length > 0 ? slot.children[0] : null
        if (cell && cell.openMenu)
            cell.openMenu(cell.width / 2, cell.thumbnailHeight / 2)
    }

    function handleKey(event) {
        if (!viewModel)
            return
        if (LibraryWindowLogic.isContextMenuKey(event.key, event.modifiers)) {
            event.accepted = true
            openKeyCellMenu()
            return
        }
        // Space selects the ringed cell; Return with nothing selected selects it and goes on to open it.
        if (event.key === Qt.Key_Space && event.modifiers === Qt.NoModifier) {
            event.accepted = selectRingedCell()
            return
        }
        if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && viewModel.selectedVideo === null) {
            selectRingedCell()
            return
        }
        const selected = viewModel.selectedVideo
        const current = selected ? videos.indexOf(selected.id) : Math.min(root.keyIndex, videos.count - 1)
        const pageRows = Math.max(1, Math.floor(grid.height / grid.cellHeight))
        const next = LibraryWindowLogic.gridKeyTarget(event.key, event.modifiers, current, videos.count,
                                                      grid.columns, pageRows)
        if (next < 0)
            return
        event.accepted = true
        viewModel.selectedVideo = videos.get(next).video
        grid.positionViewAtIndex(next, GridView.Contain)
    }

    function play(video) {
        WindowRegistry.play(video.filepath, null, video.id)
    }

    // Centres the video's cell in 0.5 s; the request is cleared 1 s later either way.
    function scrollTo(id) {
        const index = videos.indexOf(id)
        if (index >= 0 && root.contentState === "grid") {
            const from = grid.contentY
            grid.positionViewAtIndex(index, GridView.Center)
            const to = grid.contentY
            grid.contentY = from
            scrollAnimation.stop()
            scrollAnimation.from = from
            scrollAnimation.to = to
            scrollAnimation.start()
        }
        clearTimer.createObject(root)
    }

    VideoListModel {
        id: videos
        viewModel: root.viewModel
        filtered: true
    }

    Connections {
        target: root.viewModel
        function onScrollToIdChanged() {
            const id = root.viewModel.scrollToId
            if (id !== null && id !== undefined)
                root.scrollTo(id)
        }
    }

    Component {
        id: clearTimer
        Timer {
            interval: 1000
            running: true
            onTriggered: {
                if (root.viewModel)
                    root.viewModel.scrollToId = null
                destroy()
            }
        }
    }

    // A click that no cell takes clears the selection (empty and loading states included).
    MouseArea {
        anchors.fill: parent
        onClicked: root.clearSelection()
    }

    // Loading: the indicator across the width, 80 below the top.
    ColumnLayout {
        objectName: "loadingState"
        visible: root.contentState === "loading"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 80
        spacing: 8
        BusyIndicator {
            Layout.alignment: Qt.AlignHCenter
            running: parent.visible
        }
        Label {
            objectName: "loadingLabel"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "Loading library…"
            textFormat: Text.PlainText
            color: Theme.secondaryText(root.palette)
        }
    }

    // Empty: why nothing shows, and for an empty library the way to fill it.
    ColumnLayout {
        objectName: "emptyState"
        visible: root.contentState === "empty"
        readonly property var text: root.viewModel
                                    ? LibraryWindowLogic.emptyGridText(root.viewModel.currentSidebarItem.kind,
                                                                       root.viewModel.currentSidebarItem.name,
                                                                       root.viewModel.queryHasFilters,
                                                                       root.viewModel.imports.isImporting,
                                                                       AppSettings.abbreviatedVideosFolder)
                                    : ({ title: "", message: "", offersScan: false })
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.topMargin: 80
        width: Math.min(parent.width - 40, 420)
        spacing: 8

        IconImage {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 48
            Layout.preferredHeight: 48
            sourceSize: Qt.size(48, 48)
            name: "folder-videos-symbolic"
            color: Theme.secondaryText(root.palette)
        }
        Label {
            objectName: "emptyTitle"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: parent.text.title
            textFormat: Text.PlainText
            font.bold: true
            font.pointSize: Math.round(Qt.application.font.pointSize * 1.35)
        }
        Label {
            objectName: "emptyDescription"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: parent.text.message
            textFormat: Text.PlainText
            color: Theme.secondaryText(root.palette)
        }
        PushButton {
            id: scanButton
            objectName: "scanVideosFolderButton"
            function accessiblePressAction() { clicked() }
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 4
            visible: parent.text.offersScan
            // The grid's stop of the Tab road while the library is empty.
            Keys.onBacktabPressed: (event) => {
                root.tabBackward()
                event.accepted = true
            }
            text: "Scan Videos Folder"
            onClicked: root.viewModel.imports.importFromVideosFolder()
        }
    }

    GridView {
        id: grid
        objectName: "videoGrid"
        anchors.fill: parent
        visible: root.contentState === "grid"
        clip: true
        model: videos
        activeFocusOnTab: true
        // The keys move the selection, not a current item of the view's own.
        keyNavigationEnabled: false
        Keys.onPressed: (event) => root.handleKey(event)
        Keys.onBacktabPressed: (event) => {
            root.tabBackward()
            event.accepted = true
        }
        boundsBehavior: Flickable.StopAtBounds
        // A screen's worth of cells ahead, so thumbnails are there before they scroll in.
        cacheBuffer: Math.max(0, height)
        // No reuseItems: this GridView pools no cell while scrolling, only cells whose transition
        // ended, without telling them and never draining them; one whose remove transition was cut
        // short stays drawn (and clickable) over the new list's cells.

        readonly property int available: Math.max(0, width - 2 * root.gridPadding)
        readonly property int columns: Math.max(1, Math.floor((available + root.columnSpacing)
                                                              / (root.cellWidth + root.columnSpacing)))
        readonly property real columnWidth: (available - (columns - 1) * root.columnSpacing) / columns

        // The left padding sits inside the cells' slots: GridView counts its columns without the margins.
        topMargin: root.gridPadding
        bottomMargin: root.gridPadding
        cellWidth: columnWidth + root.columnSpacing
        // Every row is as tall as the tallest cell can be: the box, two title lines and the category.
        cellHeight: root.cellWidth * 9 / 16 + 6 + titleMetrics.height * 2 + 6 + categoryMetrics.height + root.rowSpacing

        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded; Accessible.name: "Videos" }

        FontMetrics {
            id: titleMetrics
            font.pointSize: Math.max(7, Math.round(Qt.application.font.pointSize * 0.85))
        }
        FontMetrics {
            id: categoryMetrics
            font.pointSize: Math.max(7, Math.round(Qt.application.font.pointSize * 0.77))
        }

        // Clicks between, beside and below the cells.
        MouseArea {
            parent: grid.contentItem
            z: -1
            x: 0
            y: -grid.topMargin
            width: grid.width
            height: Math.max(grid.contentHeight + grid.topMargin + grid.bottomMargin, grid.height)
            onClicked: root.clearSelection()
        }

        delegate: Item {
            id: slot
            required property var video
            required property int index
            width: grid.cellWidth
            height: grid.cellHeight
            // A cell fading out of the list takes no more clicks, and a cell that moves or goes
            // closes its menu.
            GridView.onRemove: {
                enabled = false
                cellItem.dismissMenu()
            }
            onXChanged: cellItem.dismissMenu()
            onYChanged: cellItem.dismissMenu()

            VideoGridItem {
                id: cellItem
                objectName: "videoCell"
                x: root.gridPadding + Math.round((grid.columnWidth - width) / 2)
                width: root.cellWidth
                viewModel: root.viewModel
                video: slot.video
                passage: null
                isSelected: root.viewModel !== null && root.viewModel.selectedVideo !== null
                            && root.viewModel.selectedVideo.id === slot.video.id
                hasKeyFocus: grid.activeFocus && slot.index === root.keyIndex
                onSelect: root.select(slot.video)
                onDoubleClick: root.play(slot.video)
            }
        }

        add: Transition {
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Theme.gridSpringDuration; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.gridSpringCurve }
            NumberAnimation { property: "scale"; from: 0.9; to: 1; duration: Theme.gridSpringDuration; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.gridSpringCurve }
        }
        remove: Transition {
            NumberAnimation { property: "opacity"; to: 0; duration: Theme.gridSpringDuration; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.gridSpringCurve }
            NumberAnimation { property: "scale"; to: 0.9; duration: Theme.gridSpringDuration; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.gridSpringCurve }
        }
        move: Transition {
            NumberAnimation { properties: "x,y"; duration: Theme.gridSpringDuration; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.gridSpringCurve }
        }
        displaced: Transition {
            NumberAnimation { properties: "x,y"; duration: Theme.gridSpringDuration; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.gridSpringCurve }
            // A cell displaced while it was still fading in ends fully shown.
            NumberAnimation { properties: "opacity,scale"; to: 1; duration: Theme.gridSpringDuration }
        }

        NumberAnimation {
            id: scrollAnimation
            objectName: "scrollAnimation"
            target: grid
            property: "contentY"
            duration: 500
            easing.type: Easing.InOutQuad
        }
    }
}
