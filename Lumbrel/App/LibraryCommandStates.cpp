// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/App/LibraryCommandStates.h"

#include "Lumbrel/ViewModel/LibraryViewModel.h"

namespace Lumbrel
{

// Works out which library commands are enabled from the work in progress. The view model overload
// only gathers the flags; the rules are here. Without a view model everything stays off, an import
// blocks both adding and scanning, and a download or a metadata fetch blocks only its own command.
LibraryCommandStates LibraryCommandStates::of(bool hasViewModel, bool isImporting, bool isDownloading,
                                              bool isEnriching)
{
    LibraryCommandStates states;
    if (!hasViewModel) {
        return states;
    }
    states.addVideos = !isImporting;
    states.scanVideosFolder = !isImporting;
    states.downloadFromYouTube = !isDownloading;
    states.fetchYouTubeMetadata = !isEnriching;
    states.findInLibrary = true;
    return states;
}

LibraryCommandStates LibraryCommandStates::of(const LibraryViewModel* viewModel)
{
    // Must come before the reads below, which dereference the pointer.
    if (!viewModel) {
        return of(false, false, false, false);
    }
    return of(true, viewModel->imports().isImporting(), viewModel->youTube().isDownloading(),
              viewModel->youTube().isEnriching());
}

} // namespace Lumbrel
