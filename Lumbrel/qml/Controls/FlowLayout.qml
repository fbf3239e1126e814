// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick

// Children left to right, a new row whenever the next child would pass the width; rows `spacing`
// apart and children `spacing` apart in a row, every child at its own size and on its row's top edge
// (the rule of Lumbrel's FlowLayout::computeRows). Without a width from its container it wraps at 240.
Flow {
    width: 240
    spacing: 6
    flow: Flow.LeftToRight
}
