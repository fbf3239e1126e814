// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import "parts"

// The library window with a video selected and the keys on the inspector's Play button, as Tab gives
// them: its focus shows around the highlighted button.
FocusedLibraryWindow {
    focusName: "playButton"
    prepare: function(viewModel) {
        if (viewModel.selectedVideo === null && videos.count > 0)
            viewModel.selectedVideo = videos.get(0).video
    }
}
