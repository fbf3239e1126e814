// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls

// A flat white icon button of the controls card, with its help text as tooltip.
ToolButton {
    id: button

    // A freedesktop icon name; the same icon is bundled as the fallback when the theme lacks it.
    property string iconName
    property string help
    // The keys that do the same, shown in the tooltip after the help text.
    property string keys
    // While something the button opened covers the place of its tooltip (the speed menu).
    property bool tipSuppressed: false

    // Tab reaches the buttons; a click leaves the keyboard focus on the picture, for the transport keys.
    focusPolicy: Qt.TabFocus
    // The tooltip and the hover ground follow the pointer also where the platform reports no hover
    // preference.
    hoverEnabled: true
    icon.name: iconName
    icon.source: "qrc:/qml/Player/icons/" + iconName + ".svg"
    icon.color: "white"
    icon.width: 20
    icon.height: 20
    display: AbstractButton.IconOnly
    text: help
    // Qt's own press action does nothing: a screen reader's Press clicks, as a click does. Given as
    // the function Qt looks for rather than a handler, which would list Press a second time.
    function accessiblePressAction() {
        clicked()
    }
    opacity: enabled ? 1 : 0.4

    // In a player window Space always plays or pauses, also on a focused button; Return and Enter
    // press it.
    Keys.onPressed: event => {
        if (event.modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier))
            return
        if (event.key === Qt.Key_Space) {
            const playerWindow = button.ApplicationWindow.window
            if (!event.isAutoRepeat && playerWindow && playerWindow.togglePlayPause)
                playerWindow.togglePlayPause()
            event.accepted = true
        } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            if (!event.isAutoRepeat)
                button.clicked()
            event.accepted = true
        }
    }
    Keys.onReleased: event => {
        if (event.key === Qt.Key_Space)
            event.accepted = true
    }

    // The card is dark whatever the palette: a faint white square under the white icon, never the
    // style's light one.
    background: Rectangle {
        implicitWidth: 32
        implicitHeight: 32
        radius: 6
        color: Qt.rgba(1, 1, 1, button.down ? 0.28 : button.hovered ? 0.16 : 0)
        border.width: button.visualFocus ? 2 : 0
        border.color: Qt.rgba(1, 1, 1, 0.8)
    }

    ToolTip.visible: hovered && help.length > 0 && !tipSuppressed
    ToolTip.delay: 600
    ToolTip.text: keys.length > 0 ? help + " (" + keys + ")" : help
}
