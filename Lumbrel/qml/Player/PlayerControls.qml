// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Controls.impl

// The controls card over the bottom of the picture: the seek bar above a row of transport buttons,
// the time, bookmark, speed, volume and full screen. Fades with the window's controlsVisible.
Item {
    id: overlay

    required property var playerWindow
    readonly property var playerModel: playerWindow.model
    readonly property var player: playerWindow.player
    readonly property alias seekBar: seekBar
    readonly property alias playButton: playButton
    readonly property alias bookmarkButton: bookmarkButton
    readonly property alias rateMenu: rateMenu
    readonly property alias muteButton: muteButton
    readonly property alias fullScreenButton: fullScreenButton
    readonly property alias pictureInPictureButton: pictureInPictureButton
    readonly property alias volumeSlider: volumeSlider
    readonly property alias timeLabel: timeLabel
    readonly property alias card: card
    readonly property alias rateButton: rateButton
    // The pointer is over the card (on a control or between them), or its speed menu is open.
    readonly property bool heldByPointer: cardHover.hovered || rateMenu.visible

    // What gives way when the row is narrow (the window's smallest size): the volume slider, then the time.
    readonly property real fixedRowWidth: backButton.implicitWidth + playButton.Layout.preferredWidth
                                          + forwardButton.implicitWidth + bookmarkButton.implicitWidth
                                          + rateButton.implicitWidth + muteButton.implicitWidth
                                          + pictureInPictureButton.implicitWidth + fullScreenButton.implicitWidth
                                          + 8 * row.spacing
    readonly property var rowFit: playerModel.controlsRowFit(cardColumn.width, fixedRowWidth,
                                                             timeLabel.implicitWidth + row.spacing,
                                                             volumeSlider.Layout.preferredWidth + volumeRow.spacing)

    implicitHeight: Math.max(gradient.height, card.height + 16)
    opacity: playerWindow.controlsVisible ? 1 : 0
    Behavior on opacity {
        NumberAnimation {
            duration: 200
            easing.type: Easing.InOutQuad
        }
    }

    Rectangle {
        id: gradient
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 160
        gradient: Gradient {
            GradientStop { position: 0; color: "transparent" }
            GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 0.55) }
        }
    }

    Rectangle {
        id: card
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        anchors.bottomMargin: 16
        height: cardColumn.implicitHeight + 24
        radius: 14
        color: Qt.rgba(0.1, 0.1, 0.1, 0.6)
        border.color: Qt.rgba(1, 1, 1, 0.08)
        // Faded out, the controls take no clicks and no keys: they reach the picture. Shown again, they
        // take them at once, while the card fades in: the Tab that brought the card back moves into it.
        visible: overlay.opacity > 0 || overlay.playerWindow.controlsVisible
        onVisibleChanged: if (!visible) overlay.playerWindow.takeFocusBackFrom(card)

        HoverHandler {
            id: cardHover
        }

        // A click or a double-click on the card between its controls is no click on the picture
        // beneath: it neither pauses nor fills the screen.
        MouseArea {
            objectName: "cardBackground"
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
        }

        ColumnLayout {
            id: cardColumn
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            anchors.topMargin: 12
            anchors.bottomMargin: 12
            spacing: 8

            SeekBar {
                id: seekBar
                Layout.fillWidth: true
                playerWindow: overlay.playerWindow
            }

            RowLayout {
                id: row
                Layout.fillWidth: true
                spacing: 16

                PlayerButton {
                    id: backButton
                    objectName: "backButton"
                    iconName: "media-seek-backward-symbolic"
                    help: "Back 10 seconds"
                    keys: "Left"
                    onClicked: overlay.playerWindow.skip(-10)
                }
                PlayerButton {
                    id: playButton
                    objectName: "playButton"
                    iconName: overlay.player.isPlaybackRequestedActive ? "media-playback-pause-symbolic"
                                                                       : "media-playback-start-symbolic"
                    help: overlay.player.isPlaybackRequestedActive ? "Pause" : "Play"
                    keys: "Space"
                    Layout.preferredWidth: 28
                    onClicked: overlay.playerWindow.togglePlayPause()
                }
                PlayerButton {
                    id: forwardButton
                    objectName: "forwardButton"
                    iconName: "media-seek-forward-symbolic"
                    help: "Forward 10 seconds"
                    keys: "Right"
                    onClicked: overlay.playerWindow.skip(10)
                }
                Label {
                    id: timeLabel
                    objectName: "timeLabel"
                    visible: overlay.rowFit.time
                    text: overlay.playerModel.timeLabelText
                    textFormat: Text.PlainText
                    color: Qt.rgba(1, 1, 1, 0.9)
                    font.pixelSize: 12
                }
                Item {
                    Layout.fillWidth: true
                }
                PlayerButton {
                    id: bookmarkButton
                    objectName: "bookmarkButton"
                    iconName: "bookmark-new-symbolic"
                    help: "Bookmark current time"
                    enabled: overlay.playerModel.hasVideoId
                    onClicked: overlay.playerWindow.openBookmarkAlert()
                }
                PlayerButton {
                    id: rateButton
                    objectName: "rateButton"
                    iconName: "gauge-symbolic"
                    help: "Playback speed"
                    keys: "[ slower, ] faster"
                    Accessible.name: "Playback speed: " + overlay.playerModel.rateTitle(overlay.player.rate)
                    // The menu opens where the tooltip would show.
                    tipSuppressed: rateMenu.visible
                    onClicked: {
                        rateMenu.openedByKeyboard = rateButton.visualFocus
                        rateMenu.popup(rateButton, 0, -rateMenu.implicitHeight)
                    }

                    Menu {
                        id: rateMenu
                        objectName: "rateMenu"
                        // Closed, the menu gives the keyboard back where it came from: to the button
                        // with its ring when the keyboard opened it, else to the picture.
                        property bool openedByKeyboard: false
                        onClosed: {
                            if (openedByKeyboard)
                                rateButton.forceActiveFocus(Qt.TabFocusReason)
                            else
                                overlay.playerWindow.takeFocusBackFrom(card)
                        }
                        Repeater {
                            model: overlay.playerModel.playbackRates
                            MenuItem {
                                id: rateItem
                                required property real modelData
                                // Only the current rate carries a mark; the others keep its room, so
                                // that the titles line up.
                                readonly property bool isCurrent: {
                                    overlay.player.rate
                                    return overlay.playerModel.isCurrentRate(modelData)
                                }
                                objectName: "rateItem"
                                Accessible.onPressAction: triggered()
                                text: overlay.playerModel.rateTitle(modelData)
                                leftPadding: 6 + 16 + 6
                                // The item's own checked state is what assistive tools read, from the start.
                                checkable: true
                                checked: isCurrent
                                indicator: IconImage {
                                    x: 6
                                    y: (rateItem.height - height) / 2
                                    width: 16
                                    height: 16
                                    sourceSize: Qt.size(16, 16)
                                    visible: rateItem.isCurrent
                                    name: "object-select-symbolic"
                                    source: "qrc:/qml/Player/icons/object-select-symbolic.svg"
                                    color: rateItem.highlighted ? rateItem.palette.highlightedText : rateItem.palette.text
                                }
                                onTriggered: {
                                    overlay.playerModel.setRate(modelData)
                                    // A click flips `checked`; the mark is the player's rate.
                                    checked = Qt.binding(() => rateItem.isCurrent)
                                }
                            }
                        }
                    }
                }
                RowLayout {
                    id: volumeRow
                    spacing: 6
                    PlayerButton {
                        id: muteButton
                        objectName: "muteButton"
                        // Silent either way: muted, or at volume 0.
                        iconName: overlay.player.isMuted || overlay.player.volume <= 0 ? "audio-volume-muted-symbolic"
                                                                                       : "audio-volume-high-symbolic"
                        help: overlay.player.isMuted ? "Unmute" : "Mute"
                        keys: "M; Up and Down for the volume"
                        onClicked: overlay.playerModel.toggleMute()
                    }
                    Slider {
                        id: volumeSlider
                        objectName: "volumeSlider"
                        Accessible.name: "Volume"
                        // Qt's accessibility reads a slider's range from these names.
                        readonly property real minimumValue: from
                        readonly property real maximumValue: to
                        visible: overlay.rowFit.volumeSlider
                        // Like the seek bar: Tab reaches it, a drag leaves the keys to the picture.
                        focusPolicy: Qt.TabFocus
                        // The card is dark over any video: its sliders look the same in a light and a dark palette.
                        palette.button: "#d4d4d4"
                        Layout.preferredWidth: 70
                        from: 0
                        to: 1
                        stepSize: 0.05
                        value: overlay.player.volume
                        onMoved: overlay.playerModel.setVolume(value)
                        // A value set from outside (an assistive tool writes `value`) sets the volume as a
                        // drag does; a volume above the slider's end is not one of those.
                        onValueChanged: {
                            const volume = overlay.player.volume
                            if (!pressed && !isNaN(volume) && Math.abs(value - Math.min(Math.max(volume, from), to)) > 1e-9)
                                overlay.playerModel.setVolume(value)
                        }
                        // An assistive tool's Increase and Decrease are the Up and Down keys.
                        function accessibleIncreaseAction() {
                            overlay.playerModel.stepVolume(1)
                            overlay.playerWindow.showAndReschedule()
                        }
                        function accessibleDecreaseAction() {
                            overlay.playerModel.stepVolume(-1)
                            overlay.playerWindow.showAndReschedule()
                        }

                        CardFocusRing {
                            objectName: "volumeFocusRing"
                            control: volumeSlider
                        }
                    }
                }
                PlayerButton {
                    id: pictureInPictureButton
                    objectName: "pictureInPictureButton"
                    readonly property var controller: overlay.playerModel.pipController
                    iconName: "picture-in-picture-symbolic"
                    // Off, it says why.
                    help: controller && controller.isActive ? "Exit Picture in Picture"
                          : overlay.playerModel.isAudioOnly ? "No Picture in Picture: the file has no picture"
                          : !controller || !controller.isPossible ? "No Picture in Picture on this display"
                          : "Enter Picture in Picture"
                    // Offered only where the platform can show the small window, for a file with a picture.
                    enabled: !!controller && (controller.isPossible || controller.isActive)
                             && (!overlay.playerModel.isAudioOnly || controller.isActive)
                    onClicked: overlay.playerModel.togglePictureInPicture()
                }
                PlayerButton {
                    id: fullScreenButton
                    objectName: "fullScreenButton"
                    iconName: overlay.playerWindow.isFullscreen ? "view-restore-symbolic" : "view-fullscreen-symbolic"
                    help: overlay.playerWindow.isFullscreen ? "Exit Full Screen" : "Enter Full Screen"
                    keys: "F"
                    onClicked: overlay.playerWindow.toggleFullScreen()
                }
            }
        }
    }
}
