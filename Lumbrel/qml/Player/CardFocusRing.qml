// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls

// The keyboard focus of a slider on the controls card, drawn as the card's buttons draw theirs: the
// style's own mark hardly shows on the dark card.
Rectangle {
    required property Item control

    anchors.fill: parent
    anchors.margins: -2
    radius: 6
    color: "transparent"
    border.width: 2
    border.color: Qt.rgba(1, 1, 1, 0.8)
    visible: !!control && control.visualFocus
}
