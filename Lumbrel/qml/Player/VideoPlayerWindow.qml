import QtQuick
import QtQuick.Controls

// A "video-player" window (placeholder until the player views arrive).
Window {
    property var request

    width: 960
    height: 600
    visible: true
    title: request ? decodeURIComponent(String(request.url).split("/").pop()) : ""
}
