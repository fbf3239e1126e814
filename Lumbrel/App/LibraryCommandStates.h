// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

namespace Lumbrel
{

class LibraryViewModel;

// Which library commands of the menus can run, for the focused library window's view model (none
// when another window or no window is active).
struct LibraryCommandStates {
    bool addVideos = false;
    bool scanVideosFolder = false;
    bool downloadFromYouTube = false;
    bool fetchYouTubeMetadata = false;
    bool findInLibrary = false;

    bool operator==(const LibraryCommandStates&) const = default;
    static LibraryCommandStates of(bool hasViewModel, bool isImporting, bool isDownloading, bool isEnriching);
    static LibraryCommandStates of(const LibraryViewModel* viewModel);
};

} // namespace Lumbrel
