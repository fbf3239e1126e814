// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Lumbrel
import Controls

// The library window's content: the sidebar, the detail column (header, search bar, grid or search
// results) and the inspector, with the progress overlay, the download sheet and the alerts over them.
FocusScope {
    id: root

    property LibraryViewModel viewModel
    // Whether the inspector column is shown.
    property bool showDetails: true
    readonly property bool searchFieldFocused: searchBar.fieldFocused

    // The inspector's spring (0.35 s, slightly under-damped).
    property real detailsShown: showDetails ? 1 : 0
    Behavior on detailsShown {
        NumberAnimation { duration: 350; easing.type: Easing.OutBack; easing.overshoot: 0.6 }
    }

    function toggleDetails() { showDetails = !showDetails }

    // Tab past a grid that shows no cells: the inspector's first control, else round to the search
    // field.
    function focusPastGrid() {
        const next = inspector.visible ? inspector.nextItemInFocusChain(true) : null
        for (let p = next ? next.parent : null; p; p = p.parent) {
            if (p === inspector) {
                next.forceActiveFocus(Qt.TabFocusReason)
                return
            }
        }
        searchBar.focusField(Qt.TabFocusReason)
    }

    // Escape leaves the search field, then empties the query, then clears the selection.
    function handleKey(event) {
        if (!viewModel)
            return
        const hasSelection = viewModel.selectedVideo !== null
        let action = LibraryWindowLogic.Ignored
        if (event.key === Qt.Key_Escape)
            action = LibraryWindowLogic.escapeAction(searchFieldFocused, viewModel.queryText === "", hasSelection)
        else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
            action = LibraryWindowLogic.returnAction(searchFieldFocused, hasSelection)
        else if (event.key === Qt.Key_Delete || event.key === Qt.Key_Backspace)
            action = LibraryWindowLogic.deleteAction(hasSelection)

        switch (action) {
        case LibraryWindowLogic.UnfocusSearch:
            // On to the grid, where the arrows walk the cells; the key sink while it shows none.
            if (!(results.item && results.item.focusGrid()))
                keySink.forceActiveFocus()
            break
        case LibraryWindowLogic.RunSearch:
            viewModel.searchNow(viewModel.queryFullText)
            break
        case LibraryWindowLogic.ClearQuery:
            viewModel.queryText = ""
            break
        case LibraryWindowLogic.ClearSelection:
            viewModel.selectedVideo = null
            break
        case LibraryWindowLogic.OpenSelection: {
            // A search hit opens at its passage, as its double click does.
            const video = viewModel.selectedVideo
            const start = results.item && results.item.startTimeOf ? results.item.startTimeOf(video.id) : null
            WindowRegistry.play(video.filepath, start, video.id)
            break
        }
        case LibraryWindowLogic.ConfirmDelete:
            viewModel.confirmDeleteVideo = viewModel.selectedVideo
            break
        default:
            return
        }
        event.accepted = true
    }

    // Each time the window shows, the list of the current sidebar item is loaded (the first time, unless
    // it was read as the window was made).
    readonly property bool windowShown: Window.window !== null && Window.window.visible
    onWindowShownChanged: if (windowShown && viewModel) viewModel.reloadOnShowing()
    Component.onCompleted: if (windowShown && viewModel) viewModel.reloadOnShowing()

    Connections {
        target: root.viewModel
        function onCurrentSidebarItemChanged() {
            root.viewModel.queryText = ""
            root.viewModel.reload()
        }
        function onSelectedVideoChanged() {
            if (root.viewModel.selectedVideo !== null)
                root.showDetails = true
        }
        function onSearchFocusRequestsChanged() { searchBar.focusField() }
    }

    Rectangle {
        anchors.fill: parent
        color: root.palette.window
    }

    SplitView {
        id: split
        anchors.fill: parent
        orientation: Qt.Horizontal

        SidebarView {
            id: sidebar
            objectName: "sidebar"
            viewModel: root.viewModel
            // The Tab road: search field, sidebar, grid (or results), inspector.
            onTabForward: if (!(results.item && results.item.focusGrid())) root.focusPastGrid()
            onTabBackward: searchBar.focusField(Qt.BacktabFocusReason)
            SplitView.preferredWidth: 220
            SplitView.minimumWidth: 160
        }

        FocusScope {
            id: detailColumn
            objectName: "detailColumn"
            SplitView.fillWidth: true
            SplitView.minimumWidth: 320
            focus: true

            Keys.onPressed: (event) => root.handleKey(event)

            // Takes the focus when Escape leaves the search field, so the next keys still arrive here.
            // It is where the keys are when the window opens: Tab goes on to the search field, the
            // first stop of the Tab road, and Shift+Tab to the grid.
            Item {
                id: keySink
                objectName: "keySink"
                focus: true
                activeFocusOnTab: false
                Keys.onTabPressed: searchBar.focusField(Qt.TabFocusReason)
                Keys.onBacktabPressed: if (!(results.item && results.item.focusGrid(Qt.BacktabFocusReason))) sidebar.focusLastStop()
            }

            ColumnLayout {
                anchors.fill: parent
                spacing: 0

                RowLayout {
                    id: header
                    Layout.fillWidth: true
                    Layout.leftMargin: 12
                    Layout.rightMargin: 12
                    Layout.topMargin: 8
                    Layout.bottomMargin: 4

                    Label {
                        objectName: "headerTitle"
                        text: root.viewModel ? LibraryWindowLogic.headerTitle(root.viewModel.isSearching,
                                                                              root.viewModel.currentSidebarItem.kind,
                                                                              root.viewModel.currentSidebarItem.name)
                                             : ""
                        textFormat: Text.PlainText
                        font.pointSize: Math.round(Qt.application.font.pointSize * 1.55)
                        font.bold: true
                        Layout.fillWidth: true
                        elide: Text.ElideRight
                    }

                    RowLayout {
                        spacing: 12

                        // The spinner sits over the button, not inside it: inside, the disabled button
                        // would draw it in the disabled text colour, barely visible on the window.
                        Item {
                            implicitWidth: addButton.implicitWidth
                            implicitHeight: addButton.implicitHeight

                            ToolButton {
                                id: addButton
                                objectName: "addButton"
                                function accessiblePressAction() { clicked() }
                                anchors.fill: parent
                                readonly property bool importing: root.viewModel !== null && root.viewModel.imports.isImporting
                                enabled: root.viewModel !== null && !importing
                                icon.name: importing ? "" : "list-add-symbolic"
                                icon.color: palette.buttonText
                                ToolTip.visible: hovered
                                ToolTip.delay: 600
                                ToolTip.text: "Add Videos…"
                                Accessible.name: "Add Videos…"
                                onClicked: WindowRegistry.addVideosTo(root.viewModel)
                            }

                            BusyIndicator {
                                objectName: "addSpinner"
                                anchors.centerIn: addButton
                                width: 18
                                height: 18
                                padding: 0
                                visible: addButton.importing
                                running: visible
                                palette.text: root.palette.buttonText
                                Accessible.name: "Importing videos"
                            }
                        }

                        ToolButton {
                            objectName: "refreshButton"
                            function accessiblePressAction() { clicked() }
                            enabled: root.viewModel !== null && !root.viewModel.isLoading
                            icon.name: "view-refresh-symbolic"
                            icon.color: palette.buttonText
                            ToolTip.visible: hovered
                            ToolTip.delay: 600
                            ToolTip.text: "Refresh library"
                            Accessible.name: "Refresh library"
                            onClicked: root.viewModel.reload()
                        }

                        // The place of the details toggle while the inspector is hidden: the toggle
                        // itself stands at the window's right edge either way.
                        Item {
                            implicitWidth: toggleDetails.width
                            implicitHeight: toggleDetails.height
                            visible: !inspector.visible
                        }
                    }
                }

                SearchBar {
                    id: searchBar
                    objectName: "searchBar"
                    viewModel: root.viewModel
                    onTabForward: sidebar.focusCurrentRow()
                    Layout.fillWidth: true
                    Layout.leftMargin: 12
                    Layout.rightMargin: 12
                    Layout.bottomMargin: 8
                }

                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: Qt.rgba(root.palette.windowText.r, root.palette.windowText.g, root.palette.windowText.b, 0.15)
                }

                // The detail rule: search results while the query holds free words, else the grid.
                Loader {
                    id: results
                    objectName: "results"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    readonly property bool showsSearchResults: root.viewModel !== null
                                                               && LibraryWindowLogic.showsSearchResults(root.viewModel.queryText)
                    sourceComponent: showsSearchResults ? searchResultsComponent : libraryComponent
                }
                Connections {
                    target: results.item
                    function onTabBackward() { sidebar.focusLastStop() }
                }
            }
        }

        Pane {
            id: inspector
            objectName: "inspector"
            visible: root.detailsShown > 0.01
            SplitView.minimumWidth: 260
            SplitView.preferredWidth: 300
            SplitView.maximumWidth: 420
            padding: 0
            clip: true

            ColumnLayout {
                anchors.fill: parent
                spacing: 0
                opacity: Math.min(1, root.detailsShown)
                transform: Translate { x: (1 - root.detailsShown) * inspector.width * 0.3 }

                // The close button keeps a row of its own above the content, off the picture, where a
                // dark thumbnail would swallow it.
                RowLayout {
                    objectName: "inspectorHeader"
                    Layout.fillWidth: true
                    // Beside the details toggle, which stands over this row, and as tall.
                    Layout.topMargin: toggleDetails.y
                    Layout.preferredHeight: toggleDetails.height
                    Layout.rightMargin: root.width - toggleDetails.x + 4
                    spacing: 0

                    Item { Layout.fillWidth: true }
                    ToolButton {
                        id: closeDetails
                        objectName: "closeDetailsButton"
                        function accessiblePressAction() { clicked() }
                        flat: true
                        // Its tooltip is its only label: shown on hover whatever the platform's hover hint.
                        hoverEnabled: true
                        icon.name: "window-close-symbolic"
                        icon.color: palette.buttonText
                        icon.width: 14
                        icon.height: 14
                        ToolTip.visible: hovered
                        ToolTip.delay: 600
                        ToolTip.text: "Hide Details"
                        Accessible.name: "Hide Details"
                        onClicked: root.showDetails = false
                    }
                }

                Loader {
                    objectName: "inspectorContent"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    readonly property bool hasSelection: root.viewModel !== null && root.viewModel.selectedVideo !== null
                    sourceComponent: hasSelection ? detailPanelComponent : emptyInspectorComponent
                }
            }
        }
    }

    Component {
        id: libraryComponent
        LibraryView { objectName: "libraryView"; viewModel: root.viewModel }
    }
    Component {
        id: searchResultsComponent
        SearchResultsView { objectName: "searchResultsView"; viewModel: root.viewModel }
    }
    Component {
        id: detailPanelComponent
        VideoDetailPanel { objectName: "videoDetailPanel"; viewModel: root.viewModel }
    }
    Component {
        id: emptyInspectorComponent
        Item {
            objectName: "selectAVideo"
            ColumnLayout {
                anchors.centerIn: parent
                width: Math.min(parent.width - 32, 240)
                spacing: 8
                IconImage {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: 48
                    Layout.preferredHeight: 48
                    sourceSize: Qt.size(48, 48)
                    name: "video-x-generic-symbolic"
                    color: Theme.secondaryText(root.palette)
                }
                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: "Select a Video"
                    textFormat: Text.PlainText
                    font.bold: true
                    font.pointSize: Math.round(Qt.application.font.pointSize * 1.25)
                }
                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: "Choose a video from the library to see details."
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.secondaryText(root.palette)
                }
            }
        }
    }

    // At the window's top right whether or not the inspector shows, so it stays under the pointer that
    // clicked it; in the header row's line.
    ToolButton {
        id: toggleDetails
        objectName: "toggleDetailsButton"
        function accessiblePressAction() { clicked() }
        x: root.width - width - 12
        y: header.y + (header.height - height) / 2
        icon.name: "sidebar-show-right-symbolic"
        icon.color: palette.buttonText
        checkable: false
        ToolTip.visible: hovered
        ToolTip.delay: 600
        ToolTip.text: "Toggle details"
        Accessible.name: "Toggle details"
        onClicked: root.toggleDetails()
    }

    ProgressOverlay {
        objectName: "progressOverlay"
        anchors.fill: parent
        imports: root.viewModel ? root.viewModel.imports : null
        youTube: root.viewModel ? root.viewModel.youTube : null
    }

    // The download sheet, made when the view model first asks for it and up while it asks; closing it
    // any way writes false back.
    Loader {
        id: downloadSheetSlot
        readonly property bool requested: root.viewModel !== null && root.viewModel.youTube.showDownloadSheet
        active: false
        onRequestedChanged: if (requested) active = true
        Component.onCompleted: if (requested) active = true
        sourceComponent: Item {
            Dialog {
                id: downloadSheet
                objectName: "downloadSheet"
                parent: Overlay.overlay
                anchors.centerIn: Overlay.overlay
                modal: true
                padding: 20
                closePolicy: Popup.CloseOnEscape
                readonly property bool requested: downloadSheetSlot.requested
                onRequestedChanged: requested ? open() : close()
                Component.onCompleted: {
                    // The dialog's own item, which assistive tools see, named as the command that opens it.
                    contentItem.parent.Accessible.name = "Download from YouTube"
                    if (requested)
                        open()
                }
                onClosed: if (root.viewModel) root.viewModel.youTube.showDownloadSheet = false
                contentItem: Loader {
                    active: downloadSheet.visible
                    sourceComponent: YouTubeDownloadSheet { objectName: "youTubeDownloadSheet"; viewModel: root.viewModel }
                }
            }
        }
    }

    LibraryAlerts {
        objectName: "libraryAlerts"
        anchors.fill: parent
        viewModel: root.viewModel
    }
}
