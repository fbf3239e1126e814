// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import "parts"

// The seek bar of a paused clip dragged to a third: the bubble over it with the nearest preview tile
// and the time. The picture waits between two spoken lines, so that no subtitle covers the clip's title.
QtObject {
    id: scene
    property DemoPlayer demo: DemoPlayer { title: "Night Train to Vienna"; startTime: 3 }
    property var window: demo.window
    property bool ready: false
    readonly property real fraction: 8.4 / 25
    readonly property bool tilesReady: demo.playing && window.model.scrubTileCount > 0
                                       && window.model.hasNearestTile(fraction)
    onTilesReadyChanged: {
        if (!tilesReady || ready)
            return
        window.model.pause()
        // What a drag does: the bubble follows the pointer and the picture seeks along.
        window.handleScrubEditingChanged(true)
        window.previewFraction = fraction
        window.model.scrubTo(fraction)
        ready = true
    }
}
