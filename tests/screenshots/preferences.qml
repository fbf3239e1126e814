// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import Lumbrel

// Edit ▸ Settings… with the demo folder chosen.
QtObject {
    property var window: WindowRegistry.showPreferences()
}
