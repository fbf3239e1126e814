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

    // The grids' spring for inserted, removed and moved cells: a critically damped spring of 0.5 s
    // response, settled within 1 % after 0.6 s; the curve follows it within 3.5 %.
    readonly property int gridSpringDuration: 600
    readonly property var gridSpringCurve: [0.2, 0.3, 0.2, 1.0, 1, 1]
}
