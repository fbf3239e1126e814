// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import Lumbrel

// Help ▸ About Lumbrel.
QtObject {
    property var window: WindowRegistry.showAbout()
}
