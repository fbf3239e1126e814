// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumbrel

// The window's six alerts. Each is up while its view-model value is set and clears it when closed.
Item {
    id: alerts

    property LibraryViewModel viewModel

    // Each alert is made when its value first arrives (null until then) and kept after.
    readonly property AlertDialog importAlert: importSlot.alert
    readonly property AlertDialog enrichAlert: enrichSlot.alert
    readonly property AlertDialog downloadAlert: downloadSlot.alert
    readonly property AlertDialog noticeAlert: noticeSlot.alert
    readonly property AlertDialog databaseAlert: databaseSlot.alert
    readonly property AlertDialog removeAlert: removeSlot.alert

    // Where an alert is made once its value is first set: a window whose alert never comes never
    // pays for it. The made item holds the alert as `alert`.
    component AlertSlot: Loader {
        property var value: null
        readonly property AlertDialog alert: item ? item.alert : null
        anchors.fill: parent
        active: false
        onValueChanged: if (value !== null && value !== undefined) active = true
        Component.onCompleted: if (value !== null && value !== undefined) active = true
    }

    // An alert over one optional value of the view model: it opens when the value arrives, shows the
    // value it opened with, and dismissing it writes null back.
    // The tool's own words, when the value has any, wait behind a Details button.
    component ValueAlert: AlertDialog {
        id: valueAlert
        property var value: null
        property var presented: null
        property string details: ""
        signal dismissed()
        function follow() {
            if (value !== null && value !== undefined) {
                presented = value
                disclosure.expanded = false
                open()
            } else if (visible) {
                close()
            }
        }
        onValueChanged: follow()
        Component.onCompleted: follow()
        onClosed: if (value !== null && value !== undefined) dismissed()

        ColumnLayout {
            id: disclosure
            objectName: "detailsDisclosure"
            readonly property string text: valueAlert.details
            property bool expanded: false
            visible: text !== ""
            Layout.fillWidth: true
            spacing: 4
            Button {
                objectName: "detailsButton"
                function accessiblePressAction() { clicked() }
                flat: true
                text: "Details"
                icon.name: disclosure.expanded ? "pan-down-symbolic" : "pan-end-symbolic"
                icon.color: palette.buttonText
                Accessible.name: disclosure.expanded ? "Hide details" : "Show details"
                onClicked: disclosure.expanded = !disclosure.expanded
            }
            // The text wraps at the alert's width and scrolls down, never sideways; it can be selected
            // and copied.
            Flickable {
                id: detailsView
                visible: disclosure.expanded
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(140, detailsText.height)
                contentHeight: detailsText.height
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded; Accessible.name: "Details" }
                TextEdit {
                    id: detailsText
                    objectName: "detailsText"
                    width: detailsView.width
                    text: disclosure.text
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    color: palette.windowText
                    selectionColor: palette.highlight
                    selectedTextColor: palette.highlightedText
                    font.family: "monospace"
                    font.pointSize: Math.max(7, Qt.application.font.pointSize - 1)
                }
            }
        }
    }

    AlertSlot {
        id: importSlot
        value: alerts.viewModel ? alerts.viewModel.imports.lastImportResult : null
        sourceComponent: Item {
            readonly property alias alert: importAlert
            ValueAlert {
                id: importAlert
                objectName: "importAlert"
                title: LibraryWindowLogic.alertTitle("import")
                value: importSlot.value
                message: presented !== null ? LibraryWindowLogic.importMessage(presented) : ""
                details: presented !== null ? LibraryWindowLogic.importDetails(presented) : ""
                onDismissed: if (alerts.viewModel) alerts.viewModel.imports.lastImportResult = null
            }
        }
    }

    AlertSlot {
        id: enrichSlot
        value: alerts.viewModel ? alerts.viewModel.youTube.lastEnrichResult : null
        sourceComponent: Item {
            readonly property alias alert: enrichAlert
            ValueAlert {
                id: enrichAlert
                objectName: "enrichAlert"
                title: LibraryWindowLogic.alertTitle("enrich")
                value: enrichSlot.value
                details: alerts.viewModel ? alerts.viewModel.youTube.lastEnrichDetails : ""
                message: presented !== null ? presented : ""
                onDismissed: if (alerts.viewModel) alerts.viewModel.youTube.lastEnrichResult = null
            }
        }
    }

    AlertSlot {
        id: downloadSlot
        value: alerts.viewModel ? alerts.viewModel.youTube.lastDownloadResult : null
        sourceComponent: Item {
            readonly property alias alert: downloadAlert
            ValueAlert {
                id: downloadAlert
                objectName: "downloadAlert"
                title: LibraryWindowLogic.alertTitle("download")
                value: downloadSlot.value
                details: alerts.viewModel ? alerts.viewModel.youTube.lastDownloadDetails : ""
                message: presented !== null ? presented : ""
                onDismissed: if (alerts.viewModel) alerts.viewModel.youTube.lastDownloadResult = null
            }
        }
    }

    AlertSlot {
        id: noticeSlot
        value: alerts.viewModel ? alerts.viewModel.errorMessage : null
        sourceComponent: Item {
            readonly property alias alert: noticeAlert
            ValueAlert {
                id: noticeAlert
                objectName: "noticeAlert"
                title: LibraryWindowLogic.alertTitle("notice")
                value: noticeSlot.value
                message: presented !== null ? presented : ""
                onDismissed: if (alerts.viewModel) alerts.viewModel.errorMessage = null
            }
        }
    }

    AlertSlot {
        id: databaseSlot
        value: alerts.viewModel ? alerts.viewModel.databaseProblem : null
        sourceComponent: Item {
            readonly property alias alert: databaseAlert
            ValueAlert {
                id: databaseAlert
                objectName: "databaseAlert"
                title: alerts.viewModel ? alerts.viewModel.databaseProblemTitle
                                        : LibraryWindowLogic.alertTitle("database")
                value: databaseSlot.value
                message: presented !== null ? presented : ""
                buttons: [{ text: "Start New Library" }, { text: "Not Now" }]
                // The damaged file is kept either way; Return still leaves the choice to a deliberate press.
                defaultButton: 1
                onButtonClicked: (index) => {
                    if (index === 0 && alerts.viewModel)
                        alerts.viewModel.startStartNewLibrary()
                }
                onDismissed: if (alerts.viewModel) alerts.viewModel.databaseProblem = null
            }
        }
    }

    AlertSlot {
        id: removeSlot
        value: alerts.viewModel ? alerts.viewModel.confirmDeleteVideo : null
        sourceComponent: Item {
            readonly property alias alert: removeAlert
            ValueAlert {
                id: removeAlert
                objectName: "removeAlert"
                title: LibraryWindowLogic.alertTitle("remove")
                value: removeSlot.value
                message: presented !== null ? LibraryWindowLogic.removeMessage(presented.title) : ""
                buttons: [{ text: "Remove", destructive: true }, { text: "Cancel" }]
                defaultButton: -1
                // The removal starts while the video still awaits confirmation; the alert closes at once.
                onButtonClicked: (index) => {
                    if (index === 0 && presented !== null)
                        alerts.viewModel.startDeleteVideo(presented.id)
                }
                onDismissed: if (alerts.viewModel) alerts.viewModel.confirmDeleteVideo = null
            }
        }
    }
}
