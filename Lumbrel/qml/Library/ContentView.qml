import QtQuick
import QtQuick.Controls
import Lumbrel

// The library window's content (placeholder until the library views arrive).
Item {
    id: root

    property LibraryViewModel viewModel

    Label {
        anchors.centerIn: parent
        text: "Library"
        textFormat: Text.PlainText
        font.pixelSize: 20
    }
}
