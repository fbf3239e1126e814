// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import "parts"

// The library window with the keys on the sidebar's selected row, as Tab from the search field gives
// them: its ring stands on the sidebar around the selected row's fill.
FocusedLibraryWindow {
    focusName: "allVideosRow"
}
