// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

pragma Singleton
import QtQuick

// Geometry, colours and durations that several views share.
QtObject {
    readonly property int spacing: 8
    readonly property int padding: 12
    readonly property int cornerRadius: 6

    // Secondary text (captions, credits, paths): the text colour toned down, readable on light and dark.
    function secondaryText(palette) {
        return Qt.rgba(palette.windowText.r, palette.windowText.g, palette.windowText.b, 0.65)
    }

    // A destructive choice reads in red, light enough on a dark palette.
    function destructive(palette) {
        return palette.window.hslLightness < 0.5 ? "#ff7b63" : "#c01c28"
    }

    // Makes `item` take the palette of `source` (a window), every group and role, now and at every
    // change: an item made before its window keeps the application's palette otherwise, which is not
    // the one the controls have when a Qt Quick Controls configuration file or the desktop sets one.
    // (A whole palette assigned at once is not taken: each colour is.)
    readonly property var paletteRoles: ["alternateBase", "base", "brightText", "button", "buttonText", "dark",
        "highlight", "highlightedText", "light", "link", "linkVisited", "mid", "midlight", "placeholderText",
        "shadow", "text", "toolTipBase", "toolTipText", "window", "windowText"]
    // Roles that the source's palette lacks are derived: a placeholder that hardly stands out from the
    // field, and disabled texts drawn as the enabled ones.
    function followPalette(item, source) {
        for (const group of ["active", "inactive", "disabled"]) {
            for (const role of paletteRoles)
                item.palette[group][role] = Qt.binding(() => derivedColor(source.palette, group, role))
        }
    }

    // The colour of `role` in `group` of `palette`, or the derived one where the palette lacks it.
    function derivedColor(palette, group, role) {
        const colours = palette[group]
        const given = colours[role]
        if (role === "placeholderText") {
            const text = colours.text
            return contrast(given, colours.base) >= 2.5 && !Qt.colorEqual(given, text)
                    ? given : Qt.tint(colours.base, Qt.rgba(text.r, text.g, text.b, 0.6))
        }
        if (group === "disabled" && (role === "text" || role === "buttonText" || role === "windowText")) {
            const enabled = palette.active[role]
            if (!Qt.colorEqual(given, enabled))
                return given
            const under = role === "buttonText" ? palette.active.button
                        : role === "text" ? palette.active.base : palette.active.window
            return Qt.tint(under, Qt.rgba(enabled.r, enabled.g, enabled.b, 0.45))
        }
        return given
    }

    // The contrast ratio of two colours, as the accessibility guidelines count it (1 to 21).
    function contrast(a, b) {
        function channel(v) { return v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4) }
        function luminance(c) { return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b) }
        const x = luminance(a), y = luminance(b)
        return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05)
    }

    // A focus ring's colour: the highlight where it stands out from the window (or the `surface` it
    // sits on) by 3:1 at least, else the highlight taken toward the window text until it does (a pale
    // or a dark highlight).
    function focusRing(palette, surface) {
        const h = palette.highlight, t = palette.windowText
        const under = surface === undefined ? palette.window : surface
        for (let k = 0; k < 1; k += 0.125) {
            const c = Qt.tint(h, Qt.rgba(t.r, t.g, t.b, k))
            if (contrast(c, under) >= 3)
                return c
        }
        return t
    }

    // The grids' spring for inserted, removed and moved cells: a critically damped spring of 0.5 s
    // response, settled within 1 % after 0.6 s; the curve follows it within 3.5 %.
    readonly property int gridSpringDuration: 600
    readonly property var gridSpringCurve: [0.2, 0.3, 0.2, 1.0, 1, 1]
}
