// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick

// The keyboard focus of a control: a ring just outside it, drawn only while the keys reached it, in a
// colour that stands out by 3:1 from what the ring sits on (the window, unless `surface` says).
Rectangle {
    id: ring
    objectName: "focusRing"
    required property Item control
    property color surface: control.palette.window

    anchors.fill: parent
    anchors.margins: -3
    radius: 5
    color: "transparent"
    border.width: 2
    border.color: Theme.focusRing(control.palette, surface)
    visible: !!control && control.visualFocus && control.visible
}
