// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import Lumbrel

// The card of the running long job, at the bottom centre of the window. It slides in when the first
// job starts and out when the last one ends; switching between jobs is not animated.
Item {
    id: overlay

    // The window's imports and its YouTube work (anything with their progress properties).
    property var imports: null
    property var youTube: null

    readonly property var card: LibraryWindowLogic.progressCardFor(imports && youTube ? {
        isImporting: imports.isImporting,
        importingCount: imports.importingCount,
        importingTotal: imports.importingTotal,
        importProgress: imports.importProgress,
        importStatus: imports.importStatus,
        isCancellingImport: imports.isCancellingImport,
        isEnriching: youTube.isEnriching,
        enrichCount: youTube.enrichCount,
        enrichTotal: youTube.enrichTotal,
        enrichProgress: youTube.enrichProgress,
        enrichStatus: youTube.enrichStatus,
        isDownloading: youTube.isDownloading,
        downloadProgress: youTube.downloadProgress,
        downloadStatus: youTube.downloadStatus
    } : {})
    readonly property bool running: card.job !== ""
    // 1 while a card is up; the spring that moves the card follows this.
    property real shown: running ? 1 : 0
    Behavior on shown { NumberAnimation { duration: 500; easing.type: Easing.OutCubic } }

    // The last card stays drawn while it slides out.
    property var shownCard: ({ job: "", title: "", counter: null, fraction: null, status: "", cancel: "" })
    onCardChanged: if (card.job !== "") shownCard = card
    Component.onCompleted: if (card.job !== "") shownCard = card

    function cancel(kind) {
        if (kind === "import") imports.cancelImport()
        else if (kind === "enrich") youTube.cancelEnrich()
        else if (kind === "download") youTube.cancelDownload()
    }

    ProgressCard {
        id: progressCard
        objectName: "progressCard"
        visible: overlay.shown > 0
        width: 340
        anchors.horizontalCenter: parent.horizontalCenter
        y: overlay.height - (height + 40) * overlay.shown
        opacity: overlay.shown
        title: overlay.shownCard.title
        counter: overlay.shownCard.counter
        fraction: overlay.shownCard.fraction
        status: overlay.shownCard.status
        cancellable: overlay.running && overlay.card.cancel !== ""
        onCancelClicked: overlay.cancel(overlay.card.cancel)
    }
}
