// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import "parts"

// The player window playing a demo clip, its controls shown.
QtObject {
    property DemoPlayer demo: DemoPlayer { title: "A Walk Through Lisbon"; startTime: 6 }
    property var window: demo.window
    property bool ready: demo.playing
}
