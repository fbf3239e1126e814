import QtQuick
import QtQuick.Controls

// A flat white icon button of the controls card, with its help text as tooltip.
ToolButton {
    id: button

    // A freedesktop icon name; the same icon is bundled as the fallback when the theme lacks it.
    property string iconName
    property string help

    // Tab reaches the buttons; a click leaves the keyboard focus on the picture, for the transport keys.
    focusPolicy: Qt.TabFocus
    icon.name: iconName
    icon.source: "qrc:/qml/Player/icons/" + iconName + ".svg"
    icon.color: "white"
    icon.width: 20
    icon.height: 20
    display: AbstractButton.IconOnly
    text: help
    opacity: enabled ? 1 : 0.4

    ToolTip.visible: hovered && help.length > 0
    ToolTip.delay: 600
    ToolTip.text: help
}
