// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumbrel
import Controls

// About Lumbrel: the name, the version and the credits line.
Window {
    id: window

    width: 360
    height: column.implicitHeight + 2 * Theme.padding * 2
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    visible: true
    title: "About Lumbrel"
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

    ColumnLayout {
        id: column
        anchors.centerIn: parent
        width: parent.width - 4 * Theme.padding
        spacing: Theme.spacing

        Image {
            Layout.alignment: Qt.AlignHCenter
            source: "qrc:/icons/lumbrel.svg"
            sourceSize: Qt.size(96, 96)
        }
        Label {
            objectName: "nameLabel"
            Layout.alignment: Qt.AlignHCenter
            text: "Lumbrel"
            textFormat: Text.PlainText
            font.bold: true
            font.pixelSize: 20
        }
        Label {
            objectName: "versionLabel"
            Layout.alignment: Qt.AlignHCenter
            text: "Version " + WindowRegistry.aboutVersion
            textFormat: Text.PlainText
        }
        Label {
            objectName: "creditsLabel"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: "A fast, native browser and player for your local video library."
            textFormat: Text.PlainText
            font.pointSize: 12
            color: Theme.secondaryText(palette)
        }
        Button {
            objectName: "closeButton"
            function accessiblePressAction() { clicked() }
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: Theme.spacing
            text: "Close"
            onClicked: window.close()
        }
    }
}
