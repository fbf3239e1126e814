// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumbrel
import Controls

// Settings: the videos folder that "Scan Videos Folder" indexes and downloads go into.
Window {
    id: window

    width: 480
    height: form.implicitHeight + 2 * Theme.padding * 2
    minimumWidth: 480
    minimumHeight: height
    maximumHeight: height
    visible: true
    title: "Settings"
    color: palette.window
    flags: Qt.Dialog

    Shortcut {
        sequences: [StandardKey.Cancel, StandardKey.Close]
        onActivated: window.close()
    }
    // Quit works from every window, not only from the library window's menu.
    Shortcut {
        sequence: "Ctrl+Q"
        onActivated: WindowRegistry.quit()
    }

    GridLayout {
        id: form
        anchors.fill: parent
        anchors.margins: Theme.padding * 2
        columns: 2
        columnSpacing: Theme.padding
        rowSpacing: 6

        Label {
            Layout.alignment: Qt.AlignTop | Qt.AlignRight
            Layout.topMargin: 2
            text: "Videos Folder"
            textFormat: Text.PlainText
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6

            RowLayout {
                Layout.fillWidth: true
                IconImage {
                    name: "folder-symbolic"
                    sourceSize: Qt.size(16, 16)
                    color: Theme.secondaryText(palette)
                }
                Label {
                    id: folderLabel
                    objectName: "folderLabel"
                    Layout.fillWidth: true
                    text: AppSettings.abbreviatedVideosFolder
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    maximumLineCount: 1

                    HoverHandler { id: folderHover }
                    ToolTip.visible: folderHover.hovered
                    ToolTip.text: AppSettings.videosFolderPath
                }
            }
            RowLayout {
                Button {
                    objectName: "chooseButton"
                    function accessiblePressAction() { clicked() }
                    text: "Choose…"
                    onClicked: AppSettings.chooseVideosFolder()
                }
                Button {
                    objectName: "useDefaultButton"
                    function accessiblePressAction() { clicked() }
                    text: "Use Default"
                    visible: AppSettings.hasStoredFolder
                    onClicked: AppSettings.useDefaultVideosFolder()
                }
            }
            Label {
                objectName: "saveError"
                Layout.fillWidth: true
                visible: AppSettings.saveError !== ""
                text: AppSettings.saveError
                textFormat: Text.PlainText
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                maximumLineCount: 4
                elide: Text.ElideRight
                color: Theme.destructive(palette)
            }
            Label {
                Layout.fillWidth: true
                text: "File ▸ Scan Videos Folder indexes everything in it. YouTube downloads are saved into its subfolders, one per category."
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.pointSize: Qt.application.font.pointSize - 1
                color: Theme.secondaryText(palette)
            }
        }
    }
}
