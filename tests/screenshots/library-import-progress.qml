// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import Lumbrel
import Library

// The library window while an import runs: its progress card at the bottom. The demo library is
// already imported and an import of a few clips ends before a picture can be taken, so the card here
// is fed a staged import state, over the real window.
QtObject {
    property var window: WindowRegistry.openLibraryWindow()
    property bool ready: card !== null && window !== null && !window.viewModel.isLoading
    property var importState: QtObject {
        property bool isImporting: true
        property int importingCount: 4
        property int importingTotal: 11
        property real importProgress: 4 / 11
        property string importStatus: "Sourdough at home — shaping and scoring.mp4"
        property bool isCancellingImport: false
        property bool isEnriching: false
        property bool isDownloading: false
        property var downloadProgress: null
    }
    property var card: null
    property Component overlay: Component { ProgressOverlay {} }
    Component.onCompleted: {
        window.viewModel.reload()
        card = overlay.createObject(window.contentItem, { imports: importState, youTube: importState })
        card.anchors.fill = window.contentItem
    }
}
