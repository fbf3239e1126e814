// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

import "parts"

// The library window with the keys in the search field, as the first Tab gives them: its focus shows.
FocusedLibraryWindow {
    focusName: "searchField"
}
