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

    // A palette that lacks the placeholder and disabled colours (a configuration file that names only
    // the main roles) gets them derived: a placeholder that shows on the field, and disabled texts
    // fainter than the enabled ones. Colours the palette has are kept.
    function test_missingPaletteRolesAreDerived() {
        function group(placeholder) {
            return { window: Qt.color("#2b2b2e"), windowText: Qt.color("#e8e8ea"), base: Qt.color("#1e1e21"),
                     text: Qt.color("#e8e8ea"), button: Qt.color("#323235"), buttonText: Qt.color("#e8e8ea"),
                     placeholderText: Qt.color(placeholder) }
        }
        const lacking = { active: group("#202023"), inactive: group("#202023"), disabled: group("#202023") }
        const placeholder = Theme.derivedColor(lacking, "active", "placeholderText")
        verify(Theme.contrast(placeholder, lacking.active.base) >= 2.5, placeholder)
        verify(Theme.contrast(placeholder, lacking.active.base) < Theme.contrast(lacking.active.text, lacking.active.base))
        for (const role of ["buttonText", "text", "windowText"]) {
            const disabled = Theme.derivedColor(lacking, "disabled", role)
            verify(!Qt.colorEqual(disabled, lacking.active[role]), role)
            compare(Qt.colorEqual(Theme.derivedColor(lacking, "active", role), lacking.active[role]), true)
        }
        verify(Theme.contrast(Theme.derivedColor(lacking, "disabled", "buttonText"), lacking.active.button)
               < Theme.contrast(lacking.active.buttonText, lacking.active.button))

        const complete = { active: group("#808085"), inactive: group("#808085"), disabled: group("#808085") }
        complete.disabled.buttonText = Qt.color("#77777a")
        compare(Qt.colorEqual(Theme.derivedColor(complete, "active", "placeholderText"), "#808085"), true)
        compare(Qt.colorEqual(Theme.derivedColor(complete, "disabled", "buttonText"), "#77777a"), true)
    }

    function test_applicationViewsLoad() {
        for (const url of ["qrc:/qml/Library/LibraryWindow.qml", "qrc:/qml/Player/VideoPlayerWindow.qml"]) {
            const component = Qt.createComponent(url)
            compare(component.status, Component.Ready, component.errorString())
        }
    }
}
