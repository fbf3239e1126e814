// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import "parts"

// The library window with a video selected and the keys on the inspector's Rename button, as Tab gives
// them: the one ring in the inspector is Rename's (Play beside it wears none).
FocusedLibraryWindow {
    focusName: "renameButton"
    prepare: function(viewModel) {
        if (viewModel.selectedVideo === null && videos.count > 0)
            viewModel.selectedVideo = videos.get(0).video
    }
}
