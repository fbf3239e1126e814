// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import Controls

// One video of the library grid or the search results: the thumbnail in a 16:9 box with the duration
// badge and the watched-progress bar, the title, the category and, for a search hit, its passage.
// A click selects, a double click plays (both reported to the container), the right button opens the
// cell's menu, and the cell can be dragged onto the sidebar (the drag's source carries `video`).
Item {
    id: cell

    property var viewModel
    // The cell's `video` value (id, title, category, duration, durationText, lastPosition,
    // thumbnailSource, filepath, …).
    property var video: ({})
    // The search hit's line; null in the library grid (an empty string still takes a line).
    property var passage: null
    property bool isSelected: false
    // The cell the grid's keys act on, while the grid has them: drawn with the focus ring.
    property bool hasKeyFocus: false

    signal select()
    signal doubleClick()

    readonly property real thumbnailHeight: width * 9 / 16
    readonly property bool hasDuration: (video.duration || 0) > 0
    readonly property bool showsProgress: hasDuration && (video.lastPosition || 0) > 0
    readonly property real progress: showsProgress ? Math.min(1, video.lastPosition / video.duration) : 0
    readonly property bool hasThumbnail: picture.status === Image.Ready

    width: 200
    implicitWidth: 200
    implicitHeight: column.implicitHeight

    Accessible.role: Accessible.ListItem
    Accessible.name: video.title || ""
    // What the cell shows besides its title, in the order drawn: category, duration, how far it was
    // watched, and a search hit's passage with its time.
    Accessible.description: {
        const parts = []
        if (video.category)
            parts.push(video.category)
        if (hasDuration && video.durationText)
            parts.push(video.durationText)
        if (showsProgress)
            parts.push(Math.round(progress * 100) + "% watched")
        if (passage !== null && passage !== undefined && String(passage) !== "")
            parts.push(String(passage))
        return parts.join(", ")
    }
    Accessible.selected: isSelected
    Accessible.focused: hasKeyFocus
    // A screen reader's Press selects the cell, as a click does.
    Accessible.onPressAction: select()

    // The menu, the drag's picture and the placeholder's icon are made when first
    // needed, without a Loader standing ready in every cell: a grid makes cells at every step of a
    // scroll, and most never open or drag anything.
    property var menu: null
    property Item dragProxy: null
    property Item placeholderIcon: null

    // The menu keeps the video it was opened on.
    function openMenu(x, y) {
        if (!menu)
            menu = menuComponent.createObject(cell)
        menu.video = cell.video
        menu.popup(cell, x, y)
    }

    // The view calls this when the cell moves or leaves the list: an open menu would stand over
    // another cell, or act on a video no longer shown.
    function dismissMenu() {
        if (menu)
            menu.dismiss()
    }

    // A cell given another video closes the menu of the one before.
    onVideoChanged: {
        if (menu && menu.opened && menu.video.id !== (video || {}).id)
            dismissMenu()
    }

    // The window's one "Remove from Library?" alert asks, as for Delete and a drop on the sidebar.
    function confirmRemoval() {
        if (viewModel)
            viewModel.confirmDeleteVideo = video
    }

    // The icon only when no picture is coming: a cell scrolled in shows its picture a frame or two
    // later, and each icon is a tinted picture of its own.
    function updatePlaceholderIcon() {
        const none = picture.status === Image.Null || picture.status === Image.Error
        if (none && !placeholderIcon)
            placeholderIcon = iconComponent.createObject(placeholder)
        if (placeholderIcon)
            placeholderIcon.visible = none
    }

    Component.onCompleted: updatePlaceholderIcon()
    // The drag's picture hangs on the window: it goes with the cell.
    Component.onDestruction: {
        if (dragProxy)
            dragProxy.destroy()
    }

    Column {
        id: column
        width: cell.width
        spacing: 6

        Item {
            id: thumbnailBox
            objectName: "thumbnailBox"
            width: cell.width
            height: cell.thumbnailHeight

            // The picture, cropped to the box, or the placeholder while it loads or when there is none.
            Rectangle {
                id: placeholder
                objectName: "thumbnailPlaceholder"
                anchors.fill: parent
                radius: 8
                visible: !cell.hasThumbnail
                // The text colour at 0.15 over the base, mixed here: one opaque fill, and the shadow
                // does not show through.
                color: Qt.tint(cell.palette.base, Qt.rgba(cell.palette.windowText.r, cell.palette.windowText.g,
                                                          cell.palette.windowText.b, 0.15))
            }

            Image {
                id: picture
                objectName: "thumbnail"
                anchors.fill: parent
                visible: cell.hasThumbnail
                // Cropped to the box and rounded (radius 8) where it is decoded, off this thread.
                source: cell.video.thumbnailSource
                        ? cell.video.thumbnailSource + "?radius=" + Math.round(8 * Screen.devicePixelRatio) : ""
                asynchronous: true
                onStatusChanged: cell.updatePlaceholderIcon()
                fillMode: Image.PreserveAspectCrop
                // Drawn pixel for pixel unless a small file is enlarged.
                smooth: implicitWidth < width - 0.5 || implicitHeight < height - 0.5
                sourceSize: Qt.size(Math.ceil(cell.width * Screen.devicePixelRatio),
                                    Math.ceil(cell.thumbnailHeight * Screen.devicePixelRatio))
            }
            // The drop shadow along the bottom edge (black at 0.18, fading over 4 points).
            Rectangle {
                x: 4
                y: parent.height
                width: parent.width - 8
                height: 4
                gradient: Gradient {
                    GradientStop { position: 0; color: Qt.rgba(0, 0, 0, 0.18) }
                    GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 0) }
                }
            }

            // The duration, bottom right.
            Rectangle {
                visible: cell.hasDuration
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 6
                width: badge.implicitWidth + 10
                height: badge.implicitHeight + 4
                radius: 4
                color: Qt.rgba(0, 0, 0, 0.7)
                Text {
                    id: badge
                    objectName: "durationBadge"
                    x: 5
                    y: 2
                    text: cell.video.durationText || ""
                    textFormat: Text.PlainText
                    color: "white"
                    font.pointSize: Math.max(7, Math.round(Qt.application.font.pointSize * 0.77))
                    font.family: "monospace"
                }
            }

            // How far the video was watched, along the bottom edge: the fill over the track.
            Rectangle {
                objectName: "progressBar"
                visible: cell.showsProgress
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: 3
                color: Qt.rgba(1, 1, 1, 0.3)
                readonly property real value: cell.progress
                Rectangle {
                    objectName: "progressFill"
                    // Not quite opaque, on purpose: the software renderer cuts what an opaque node
                    // covers out of the picture below it, and a picture clipped to such a region is
                    // drawn scanline by scanline across a thread pool at every frame of a scroll.
                    opacity: 0.99
                    width: parent.width * cell.progress
                    height: parent.height
                    color: cell.palette.highlight
                }
            }

            // The focus ring, outside the box and apart from the selection ring, so the keys' cell shows
            // whether or not it is selected.
            Rectangle {
                objectName: "focusRing"
                visible: cell.hasKeyFocus
                anchors.fill: parent
                anchors.margins: -4
                radius: 11
                color: "transparent"
                border.width: 2
                border.color: Theme.focusRing(cell.palette)
            }

            // The selection ring, around the box only.
            Rectangle {
                objectName: "selectionRing"
                visible: cell.isSelected
                anchors.fill: parent
                radius: 8
                color: "transparent"
                border.width: 3
                border.color: cell.isSelected ? cell.palette.highlight : "transparent"
            }
        }

        Text {
            objectName: "titleLabel"
            width: cell.width
            text: cell.video.title || ""
            textFormat: Text.PlainText
            font.pointSize: Math.max(7, Math.round(Qt.application.font.pointSize * 0.85))
            font.weight: Font.Medium
            color: cell.palette.windowText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignLeft
        }

        Text {
            objectName: "categoryLabel"
            visible: (cell.video.category || "") !== ""
            width: cell.width
            text: cell.video.category || ""
            textFormat: Text.PlainText
            font.pointSize: Math.max(7, Math.round(Qt.application.font.pointSize * 0.77))
            color: Theme.secondaryText(cell.palette)
            maximumLineCount: 1
            elide: Text.ElideRight
        }

        Text {
            objectName: "passageLabel"
            visible: cell.passage !== null && cell.passage !== undefined
            width: cell.width
            text: visible ? String(cell.passage) : ""
            textFormat: Text.PlainText
            font.pointSize: Math.max(7, Math.round(Qt.application.font.pointSize * 0.77))
            font.italic: true
            color: Theme.secondaryText(cell.palette)
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
    }

    // The whole cell takes clicks, the menu and drags, the gaps between its lines included. The drag
    // image follows the pointer with its hot spot under it, wherever the cell was grabbed, so a drop
    // lands where the pointer is.
    MouseArea {
        id: pointer
        objectName: "cellMouseArea"
        anchors.fill: column
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        preventStealing: true
        readonly property real dragThreshold: 8
        property point pressPoint
        property bool dragging: false
        // A press that became a drag is no click.
        property bool dragged: false

        function placeProxy(mouse) {
            const p = pointer.mapToItem(cell.dragProxy.parent, mouse.x, mouse.y)
            cell.dragProxy.x = p.x - cell.dragProxy.Drag.hotSpot.x
            cell.dragProxy.y = p.y - cell.dragProxy.Drag.hotSpot.y
        }
        function endDrag(drop) {
            if (!dragging)
                return
            // Ending the drag without a drop cancels it.
            if (drop)
                cell.dragProxy.Drag.drop()
            dragging = false
            cell.dragProxy.destroy()
            cell.dragProxy = null
        }

        onPressed: (mouse) => {
            pressPoint = Qt.point(mouse.x, mouse.y)
            dragged = false
        }
        onPositionChanged: (mouse) => {
            if (!(mouse.buttons & Qt.LeftButton))
                return
            if (!dragging && Math.hypot(mouse.x - pressPoint.x, mouse.y - pressPoint.y) >= dragThreshold) {
                const window = cell.Window.window
                cell.dragProxy = dragComponent.createObject(window ? window.contentItem : cell)
                dragging = true
                dragged = true
            }
            if (dragging)
                placeProxy(mouse)
        }
        onReleased: (mouse) => {
            if (dragging) {
                placeProxy(mouse)
                endDrag(true)
            }
        }
        onCanceled: endDrag(false)
        onClicked: (mouse) => {
            if (dragged)
                return
            if (mouse.button === Qt.RightButton)
                cell.openMenu(mouse.x, mouse.y)
            else
                cell.select()
        }
        onDoubleClicked: (mouse) => {
            if (mouse.button === Qt.LeftButton)
                cell.doubleClick()
        }
        onPressAndHold: (mouse) => {
            if (mouse.button === Qt.RightButton)
                cell.openMenu(mouse.x, mouse.y)
        }
    }

    // What a drag shows and carries: a faded copy of the thumbnail; its source is the cell, whose
    // `video` the drop targets read.
    Component {
        id: dragComponent
        Rectangle {
            objectName: "dragProxy"
            width: cell.width * 0.6
            height: cell.thumbnailHeight * 0.6
            z: 1000
            radius: 6
            opacity: 0.75
            color: Qt.rgba(cell.palette.windowText.r, cell.palette.windowText.g, cell.palette.windowText.b, 0.25)
            Drag.active: pointer.dragging
            Drag.source: cell
            Drag.dragType: Drag.Internal
            Drag.hotSpot.x: width / 2
            Drag.hotSpot.y: height / 2
            Drag.keys: ["lumbrel/video"]
            Image {
                anchors.fill: parent
                source: cell.hasThumbnail ? picture.source : ""
                sourceSize: picture.sourceSize
                fillMode: Image.PreserveAspectCrop
                asynchronous: true
            }
        }
    }

    Component {
        id: iconComponent
        IconImage {
            anchors.centerIn: parent
            width: 28
            height: 28
            sourceSize: Qt.size(28, 28)
            name: "video-x-generic-symbolic"
            color: Theme.secondaryText(cell.palette)
        }
    }

    Component {
        id: menuComponent
        VideoGridItemMenu {
            viewModel: cell.viewModel
            onRemoveFromLibrary: cell.confirmRemoval()
        }
    }
}
