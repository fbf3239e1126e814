// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Lumbrel
import Controls

// The subtitle search's results in the grid's columns, one cell per video with its best passage.
// While a search or a load runs it says so; when nothing matches it names the words searched for and
// the hits that the sidebar's item leaves out. The keys move the selection as in the library grid.
Item {
    id: root

    property LibraryViewModel viewModel

    readonly property int cellWidth: 200
    readonly property int columnSpacing: 24
    readonly property int rowSpacing: 24
    readonly property int gridPadding: 20

    readonly property string contentState: {
        if (!viewModel)
            return "empty"
        if (viewModel.isLoading)
            return "searching"
        if (results.count > 0)
            return "grid"
        // No answer yet for the words typed: not "No Results" either.
        return viewModel.isSearchPending ? "searching" : "empty"
    }

    readonly property alias grid: grid

    // The cell the ring is on: the selected one, else the one last selected (the first at the start),
    // so that the ring stays where the user was when a selection is cleared.
    // The ring is kept by video: a list without that video rings its first cell.
    property string ringId: ""
    readonly property int keyIndex: {
        const selected = viewModel ? viewModel.selectedVideo : null
        const shown = selected ? results.indexOf(selected.id) : -1
        return shown >= 0 ? shown : Math.max(0, results.indexOf(ringId))
    }
    // Only while the selection is shown, when the ring does not depend on ringId.
    function followSelection() {
        const selected = viewModel ? viewModel.selectedVideo : null
        if (selected && results.indexOf(selected.id) >= 0)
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
        if (!viewModel || viewModel.selectedVideo !== null || results.count === 0)
            return false
        viewModel.selectedVideo = results.get(keyIndex).video
        grid.positionViewAtIndex(keyIndex, GridView.Contain)
        return true
    }

    // As in the library grid: a selection that the results no longer show is cleared once they are
    // the answer to the words typed. Once the search is cleared the grid judges instead: the emptied
    // results must not take the selection with them on their way out.
    function dropHiddenSelection() {
        if (!viewModel || viewModel.isLoading || viewModel.isSearchPending || !viewModel.isSearching)
            return
        const selected = viewModel.selectedVideo
        if (selected && results.indexOf(selected.id) < 0)
            viewModel.selectedVideo = null
    }
    Connections {
        target: results
        function onRowsRemoved() { Qt.callLater(root.dropHiddenSelection) }
        function onModelReset() { Qt.callLater(root.dropHiddenSelection) }
    }
    Connections {
        target: root.viewModel
        function onIsLoadingChanged() { Qt.callLater(root.dropHiddenSelection) }
        function onIsSearchPendingChanged() { Qt.callLater(root.dropHiddenSelection) }
    }

    signal tabBackward()

    // Gives the grid the keys while it shows cells; false when it does not (empty, loading).
    function focusGrid(reason) {
        if (!grid.visible)
            return false
        grid.forceActiveFocus(reason === undefined ? Qt.TabFocusReason : reason)
        selectRingedCell()
        return true
    }

    // Where the hit of a video starts playing; null for none (or a video not among the hits).
    function startTimeOf(videoId) {
        const row = results.indexOf(videoId)
        return row >= 0 ? results.get(row).startTime : null
    }

    // The ringed cell's menu, from the Menu key or Shift+F10, where a right click would open it.
    function openKeyCellMenu() {
        if (results.count === 0)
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
        const current = selected ? results.indexOf(selected.id) : Math.min(root.keyIndex, results.count - 1)
        const pageRows = Math.max(1, Math.floor(grid.height / grid.cellHeight))
        const next = LibraryWindowLogic.gridKeyTarget(event.key, event.modifiers, current, results.count,
                                                      grid.columns, pageRows)
        if (next < 0)
            return
        event.accepted = true
        viewModel.selectedVideo = results.get(next).video
        grid.positionViewAtIndex(next, GridView.Contain)
    }

    SearchResultListModel {
        id: results
        viewModel: root.viewModel
        filtered: true
    }

    ColumnLayout {
        objectName: "searchingState"
        visible: root.contentState === "searching"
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
            objectName: "searchingLabel"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "Searching…"
            textFormat: Text.PlainText
            color: Theme.secondaryText(root.palette)
        }
    }

    // No results: the free words only, not the field filters.
    ColumnLayout {
        objectName: "noResultsState"
        visible: root.contentState === "empty"
        readonly property var text: root.viewModel
                                    ? LibraryWindowLogic.noResultsText(root.viewModel.queryFullText,
                                                                       root.viewModel.currentSidebarItem.kind,
                                                                       root.viewModel.currentSidebarItem.name,
                                                                       root.viewModel.searchResultCount - results.count)
                                    : ({ title: "", message: "" })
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
            name: "system-search-symbolic"
            color: Theme.secondaryText(root.palette)
        }
        Label {
            objectName: "noResultsTitle"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            // A long query stays within two lines.
            maximumLineCount: 2
            elide: Text.ElideRight
            text: parent.text.title
            textFormat: Text.PlainText
            font.bold: true
            font.pointSize: Math.round(Qt.application.font.pointSize * 1.35)
        }
        Label {
            objectName: "noResultsMessage"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: parent.text.message
            textFormat: Text.PlainText
            color: Theme.secondaryText(root.palette)
        }
    }

    GridView {
        id: grid
        objectName: "resultsGrid"
        anchors.fill: parent
        visible: root.contentState === "grid"
        clip: true
        model: results
        activeFocusOnTab: true
        keyNavigationEnabled: false
        Keys.onPressed: (event) => root.handleKey(event)
        Keys.onBacktabPressed: (event) => {
            root.tabBackward()
            event.accepted = true
        }
        boundsBehavior: Flickable.StopAtBounds
        cacheBuffer: Math.max(0, height)
        // No reuseItems: with the remove transition, pooled cells stay drawn (and clickable) over the
        // new list's cells.

        readonly property int available: Math.max(0, width - 2 * root.gridPadding)
        readonly property int columns: Math.max(1, Math.floor((available + root.columnSpacing)
                                                              / (root.cellWidth + root.columnSpacing)))
        readonly property real columnWidth: (available - (columns - 1) * root.columnSpacing) / columns

        // The left padding sits inside the cells' slots: GridView counts its columns without the margins.
        topMargin: root.gridPadding
        bottomMargin: root.gridPadding
        cellWidth: columnWidth + root.columnSpacing
        // The box, two title lines, the category and two passage lines.
        cellHeight: root.cellWidth * 9 / 16 + 6 + titleMetrics.height * 2 + 6 + captionMetrics.height
                    + 6 + captionMetrics.height * 2 + root.rowSpacing

        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded; Accessible.name: "Results" }

        FontMetrics {
            id: titleMetrics
            font.pointSize: Math.max(7, Math.round(Qt.application.font.pointSize * 0.85))
        }
        FontMetrics {
            id: captionMetrics
            font.pointSize: Math.max(7, Math.round(Qt.application.font.pointSize * 0.77))
            font.italic: true
        }

        delegate: Item {
            id: slot
            required property var model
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

            SearchResultCell {
                id: cellItem
                objectName: "resultCell"
                x: root.gridPadding + Math.round((grid.columnWidth - width) / 2)
                width: root.cellWidth
                viewModel: root.viewModel
                result: slot.model
                hasKeyFocus: grid.activeFocus && slot.index === root.keyIndex
                onSelect: grid.forceActiveFocus(Qt.MouseFocusReason)
            }
        }

        add: Transition {
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Theme.gridSpringDuration; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.gridSpringCurve }
        }
        remove: Transition {
            NumberAnimation { property: "opacity"; to: 0; duration: Theme.gridSpringDuration; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.gridSpringCurve }
        }
        move: Transition {
            NumberAnimation { properties: "x,y"; duration: Theme.gridSpringDuration; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.gridSpringCurve }
        }
        displaced: Transition {
            NumberAnimation { properties: "x,y"; duration: Theme.gridSpringDuration; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.gridSpringCurve }
            NumberAnimation { property: "opacity"; to: 1; duration: Theme.gridSpringDuration }
        }
    }
}
