// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef NORVANE_CNORVANE_H
#define NORVANE_CNORVANE_H

#include "vlc/MediaPlayerExtensions.h"

#include <stdbool.h>

#include <vlc/vlc.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Receives one formatted libvlc log line on the libvlc thread that logs it. module is NULL when
 * libvlc names none; message is at most 1023 bytes of text, NUL-terminated. */
typedef void (*norvane_log_fn)(void* context, int level, const char* module, const char* message);

/* Installs a log callback on the instance that formats each line and hands it to fn with context.
 * Returns the record to pass to norvane_log_unset, or NULL (and installs nothing) when out of memory. */
void* norvane_log_set(libvlc_instance_t* instance, norvane_log_fn fn, void* context);

/* Removes the instance's log callback, waiting for callbacks in progress, then frees the record
 * (which may be NULL). */
void norvane_log_unset(libvlc_instance_t* instance, void* record);
/* Frees a record whose callback libvlc no longer calls (another norvane_log_set replaced it). */
void norvane_log_release(void* record);

/* The picture-in-picture additions, each behind the capability probe: nothing is called that the
 * linked libvlc lacks. */

/* Sets the extended format callback and answers true when available and set; else false (no
 * additions, or a player the setter cannot reach) and nothing is set. */
bool norvane_video_set_format_callbacks_ex_if_available(libvlc_media_player_t* mp,
                                                        norvane_libvlc_video_format_ex_cb setup,
                                                        libvlc_video_cleanup_cb cleanup);
bool norvane_video_format_callbacks_ex_available(void);

/* False for a NULL record (without probing). Otherwise the record starts as {NULL, -1} and the
 * result is the snapshot's when available, else false. On true the caller owns one media
 * reference. */
bool norvane_media_player_get_media_length_snapshot_if_available(
    libvlc_media_player_t* mp, norvane_libvlc_media_length_snapshot_t* snapshot);
bool norvane_media_length_snapshot_available(void);

#ifdef __cplusplus
}
#endif

#endif
