// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtTest
import Controls

TestCase {
    name: "Theme"

    function test_sharedGeometryIsAvailable() {
        verify(Theme.spacing > 0)
        verify(Theme.padding > 0)
    }

    // The focus ring stands out from the window by 3:1 at least, whatever the palette's highlight.
    function test_theFocusRingStandsOutFromTheWindow_data() {
        return [
            { tag: "Fusion light", window: "#efefef", text: "#000000", highlight: "#308cc6", same: true },
            { tag: "dark", window: "#2b2b2e", text: "#e8e8ea", highlight: "#3d7ae0", same: true },
            { tag: "pale highlight on light", window: "#efefef", text: "#000000", highlight: "#a8d0f0", same: false },
            { tag: "dark highlight on dark", window: "#202020", text: "#ffffff", highlight: "#203050", same: false },
        ]
    }

    function test_theFocusRingStandsOutFromTheWindow(data) {
        const palette = { window: Qt.color(data.window), windowText: Qt.color(data.text),
                          highlight: Qt.color(data.highlight) }
        const ring = Theme.focusRing(palette)
        verify(Theme.contrast(ring, palette.window) >= 3, ring + " on " + data.window)
        compare(Qt.colorEqual(ring, palette.highlight), data.same)
        fuzzyCompare(Theme.contrast(Qt.color("#000000"), Qt.color("#ffffff")), 21, 0.01)
    }

    function test_applicationViewsLoad() {
        for (const url of ["qrc:/qml/Library/LibraryWindow.qml", "qrc:/qml/Player/VideoPlayerWindow.qml"]) {
            const component = Qt.createComponent(url)
            compare(component.status, Component.Ready, component.errorString())
        }
    }
}
