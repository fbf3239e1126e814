// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumbrel
import Controls

// The outcome of "Check for Updates…": checking, up to date, a newer version and where to get it, or
// why the check failed.
Window {
    id: window

    readonly property var updater: WindowRegistry.updater
    readonly property bool checking: updater ? updater.isChecking : false
    readonly property string page: updater && !checking ? updater.lastCheckPage : ""

    width: 420
    height: column.implicitHeight + 2 * Theme.padding * 2
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    visible: true
    title: "Software Update"
    color: palette.window
    flags: Qt.Dialog

    Shortcut {
        sequences: [StandardKey.Cancel, StandardKey.Close]
        onActivated: window.close()
    }

    ColumnLayout {
        id: column
        anchors.centerIn: parent
        width: parent.width - 4 * Theme.padding
        spacing: Theme.spacing

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacing
            BusyIndicator {
                objectName: "checkingIndicator"
                visible: window.checking
                running: visible
                Layout.preferredWidth: 24
                Layout.preferredHeight: 24
            }
            Label {
                objectName: "resultLabel"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: window.checking || !window.updater ? "Checking for updates…" : window.updater.lastCheckResult
            }
        }
        TextField {
            objectName: "pageField"
            Accessible.name: "Download page"
            Layout.fillWidth: true
            visible: window.page !== ""
            readOnly: true
            selectByMouse: true
            text: window.page
            ToolTip.visible: hovered
            ToolTip.text: "Where to get the new version"
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            Layout.topMargin: Theme.spacing
            Button {
                objectName: "openPageButton"
                function accessiblePressAction() { clicked() }
                visible: window.page !== ""
                text: "Open Download Page"
                onClicked: Qt.openUrlExternally(window.page)
            }
            Button {
                objectName: "okButton"
                function accessiblePressAction() { clicked() }
                text: "OK"
                focus: true
                onClicked: window.close()
                Keys.onReturnPressed: window.close()
                Keys.onEnterPressed: window.close()
            }
        }
    }
}
