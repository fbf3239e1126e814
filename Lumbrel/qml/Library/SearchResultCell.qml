// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import Lumbrel

// One search hit: the grid cell of its video with the first passage under the title. A double click
// plays from the passage's second (0, the stored position, for a hit in the description or without
// a passage).
VideoGridItem {
    id: cell

    // The result's row of SearchResultListModel.
    required property var result

    video: result.video
    passage: result.hasPassage ? result.passageLine : null
    isSelected: viewModel !== null && viewModel.selectedVideo !== null
                && viewModel.selectedVideo.id === result.videoId

    onSelect: viewModel.selectedVideo = result.video
    onDoubleClick: WindowRegistry.play(result.filepath, result.startTime, result.videoId)
}
