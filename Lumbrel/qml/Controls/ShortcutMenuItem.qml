// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A menu item that shows its action's keyboard shortcut on the right, as desktop menus do.
MenuItem {
    id: control

    readonly property string shortcutText: action && action.shortcut ? String(action.shortcut) : ""

    // No item of these menus has a check mark or a submenu.
    indicator: null
    arrow: null

    // Qt's own press action does nothing: a screen reader's Press triggers the item as a click does.
    Accessible.name: text.replace("&", "")
    // Qt Quick gives assistive tools no key binding of an item: the shortcut is its description.
    Accessible.description: shortcutText
    Accessible.onPressAction: {
        if (action)
            action.trigger(control)
        triggered()
    }

    contentItem: RowLayout {
        spacing: 32
        readonly property color textColor: control.down || control.highlighted ? control.palette.highlightedText
                                                                                : control.palette.text
        Label {
            Layout.fillWidth: true
            text: control.text.replace("&", "")
            textFormat: Text.PlainText
            font: control.font
            color: parent.textColor
            opacity: control.enabled ? 1 : 0.45
        }
        Label {
            visible: control.shortcutText.length > 0
            text: control.shortcutText
            textFormat: Text.PlainText
            font: control.font
            color: parent.textColor
            opacity: control.enabled ? 0.7 : 0.35
        }
    }
}
