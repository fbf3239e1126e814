import QtQuick
import QtQuick.Controls

ApplicationWindow {
    width: 1200
    height: 800
    visible: true
    title: "Lumbrel"

    Label {
        anchors.centerIn: parent
        text: "Lumbrel"
        textFormat: Text.PlainText
    }
}
