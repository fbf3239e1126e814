// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import Lumbrel

// "Can't Play Video": a demo clip's file on a drive that is no longer there.
QtObject {
    property var window: WindowRegistry.play(demoVideos + "/Unplugged Drive/Night Train to Vienna.mp4")
    property bool ready: window !== null && window.model.loadFailed
}
