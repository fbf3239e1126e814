// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Lumbrel
import Controls

// The library window's one text field: every edit goes straight into the view model's query; Escape
// and Return travel on to the window's key handlers, Tab goes on to the sidebar.
Rectangle {
    id: bar

    property LibraryViewModel viewModel
    // Whether the text field has the keyboard focus.
    readonly property bool fieldFocused: field.activeFocus

    function focusField(reason) { field.forceActiveFocus(reason === undefined ? Qt.OtherFocusReason : reason) }

    signal tabForward()

    // One height with or without the clear button, so the grid below does not jump while typing.
    implicitHeight: Math.max(field.implicitHeight, clearButton.implicitHeight) + 16
    radius: 8
    color: Qt.rgba(palette.windowText.r, palette.windowText.g, palette.windowText.b, 0.1)
    // The field draws no frame of its own: the bar shows where the keys are.
    border.width: field.activeFocus ? 2 : 0
    border.color: Theme.focusRing(palette)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 8
        spacing: 6

        IconImage {
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
            name: "system-search-symbolic"
            color: Theme.secondaryText(bar.palette)
        }

        TextField {
            id: field
            objectName: "searchField"
            Accessible.name: "Search"
            Layout.fillWidth: true
            placeholderText: "Search subtitles, or filter with title: filename: category:"
            text: bar.viewModel ? bar.viewModel.queryText : ""
            onTextEdited: if (bar.viewModel) bar.viewModel.queryText = text
            background: null
            leftPadding: 0
            rightPadding: 0
            topPadding: 0
            bottomPadding: 0
            selectByMouse: true
            Keys.onTabPressed: (event) => {
                bar.tabForward()
                event.accepted = true
            }
        }

        ToolButton {
            id: clearButton
            objectName: "clearSearchButton"
            function accessiblePressAction() { clicked() }
            // The raw text counts: spaces alone still show the button.
            visible: bar.viewModel !== null && bar.viewModel.queryText !== ""
            flat: true
            padding: 0
            implicitWidth: 20
            implicitHeight: 20
            icon.name: "edit-clear-symbolic"
            icon.width: 16
            icon.height: 16
            icon.color: Theme.secondaryText(bar.palette)
            focusPolicy: Qt.NoFocus
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: "Clear"
            Accessible.name: "Clear"
            onClicked: bar.viewModel.queryText = ""
        }
    }
}
