// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls

// A push button as the desktop has them: Space and Return press it while it has the keys, and its
// focus is one clear ring around it. `highlighted` marks the default choice only, never the focus.
Button {
    id: control

    Keys.onReturnPressed: (event) => {
        event.accepted = true
        if (control.enabled)
            control.clicked()
    }
    Keys.onEnterPressed: (event) => {
        event.accepted = true
        if (control.enabled)
            control.clicked()
    }

    FocusRing {
        control: control
    }
}
