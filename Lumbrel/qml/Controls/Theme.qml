pragma Singleton
import QtQuick

// Geometry, colours and durations that several views share.
QtObject {
    readonly property int spacing: 8
    readonly property int padding: 12
    readonly property int cornerRadius: 6
}
