// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/CNorvane/CNorvane.h"

#include <stddef.h>

// Version 0 means the additions are absent. Both features rest on this one probe, so they are
// reported present or absent together.
static bool norvane_pip_extensions_present(void)
{
    return norvane_libvlc_pip_extensions_version() != 0;
}

bool norvane_video_set_format_callbacks_ex_if_available(libvlc_media_player_t* mp,
                                                        norvane_libvlc_video_format_ex_cb setup,
                                                        libvlc_video_cleanup_cb cleanup)
{
    if (!norvane_pip_extensions_present()) {
        return false;
    }
    /* The setter itself may refuse (a player that is not libvlc's own object): report that too. */
    return norvane_libvlc_video_set_format_callbacks_ex(mp, setup, cleanup);
}

// Needs no player, so true does not promise that setting the callbacks will succeed on a
// particular one.
bool norvane_video_format_callbacks_ex_available(void)
{
    return norvane_pip_extensions_present();
}

bool norvane_media_player_get_media_length_snapshot_if_available(
    libvlc_media_player_t* mp, norvane_libvlc_media_length_snapshot_t* snapshot)
{
    if (snapshot == NULL) {
        return false;
    }
    // Written before the probe, so that when the additions are absent the caller finds no stale
    // media pointer and a length of -1, not leftover memory.
    snapshot->media = NULL;
    snapshot->length_ms = -1;
    if (!norvane_pip_extensions_present()) {
        return false;
    }
    return norvane_libvlc_media_player_get_media_length_snapshot(mp, snapshot);
}

bool norvane_media_length_snapshot_available(void)
{
    return norvane_pip_extensions_present();
}
