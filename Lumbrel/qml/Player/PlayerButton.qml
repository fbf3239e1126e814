import QtQuick
import QtQuick.Controls

// A flat white icon button of the controls card, with its help text as tooltip.
ToolButton {
    id: button

    property string iconName
    property url iconSource
    property string help

    focusPolicy: Qt.NoFocus
    icon.name: iconName
    icon.source: iconSource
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
