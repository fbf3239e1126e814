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
}
