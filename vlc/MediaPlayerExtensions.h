// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

/* Norvane's additions to libvlc's media-player API for the picture-in-picture video path: a
 * capability probe, an extended memory-video format callback that also receives the exact source
 * geometry, and a snapshot of the current media with its length. Plain C, for the C layer. */
#ifndef NORVANE_VLC_MEDIA_PLAYER_EXTENSIONS_H
#define NORVANE_VLC_MEDIA_PLAYER_EXTENSIONS_H

#include <stdbool.h>
#include <stdint.h>

#include <vlc/vlc.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The decoded picture's geometry with the source orientation applied (axes swapped for the
 * transposing orientations); orientation is the source's before it was applied (0 to 7). */
typedef struct norvane_libvlc_video_source_geometry_t {
    uint32_t coded_width;
    uint32_t coded_height;
    uint32_t visible_width;
    uint32_t visible_height;
    uint32_t x_offset;
    uint32_t y_offset;
    uint32_t sar_num;
    uint32_t sar_den;
    uint32_t orientation;
} norvane_libvlc_video_source_geometry_t;

/* width and height come in as the visible size and go out as the size of the supplied pictures;
 * pitches and lines are zeroed before the call. Returns the picture count, 0 for failure. */
typedef unsigned (*norvane_libvlc_video_format_ex_cb)(void** opaque, char* chroma,
                                                      const norvane_libvlc_video_source_geometry_t* source,
                                                      unsigned* width, unsigned* height, unsigned* pitches,
                                                      unsigned* lines);

/* media holds one reference for the receiver (libvlc_media_release), or is NULL; length_ms is -1
 * without a media. */
typedef struct norvane_libvlc_media_length_snapshot_t {
    libvlc_media_t* media;
    int64_t length_ms;
} norvane_libvlc_media_length_snapshot_t;

/* The media-player variable that holds the extended format callback. */
#define NORVANE_LIBVLC_VMEM_SETUP_EX "vmem-setup-ex"
/* The name of the memory video output that serves the extended callback. */
#define NORVANE_LIBVLC_VMEM_MODULE "norvane_vmem"

/* 1 when the other additions and the extended output are present, else 0. Needs a libvlc
 * instance to exist (the module bank is loaded with the first one). */
int norvane_libvlc_pip_extensions_version(void);

/* Fills the record with the current media (retained) and its length in milliseconds; a current
 * media whose input has not started has length 0. Returns 1 when a media was current. A NULL
 * record returns 0 at once. libvlc 3.0 offers no lock across the two reads: the media is read
 * before and after the length, and the pair is taken only when both reads agree (a few tries). */
bool norvane_libvlc_media_player_get_media_length_snapshot(libvlc_media_player_t* mp,
                                                           norvane_libvlc_media_length_snapshot_t* snapshot);

/* Selects the extended format callback for video outputs opened from now on: "vmem-setup" = NULL,
 * "vmem-setup-ex" = setup, "vmem-cleanup" = cleanup, and the memory video outputs are routed to
 * Norvane's extended output. NULL and NULL clear all three. Returns false, and sets nothing, for a
 * player whose variables cannot be reached or made. */
bool norvane_libvlc_video_set_format_callbacks_ex(libvlc_media_player_t* mp,
                                                  norvane_libvlc_video_format_ex_cb setup,
                                                  libvlc_video_cleanup_cb cleanup);

/* libvlc_video_set_format_callbacks, which also clears "vmem-setup-ex" (between the two writes of
 * libvlc's own setter). */
void norvane_libvlc_video_set_format_callbacks(libvlc_media_player_t* mp, libvlc_video_format_cb setup,
                                               libvlc_video_cleanup_cb cleanup);

/* libvlc_media_player_new, which also creates "vmem-setup-ex" (NULL), sets "window" to "none" and,
 * unless the instance names its video output, limits "vout" to Norvane's display output with the
 * dummy output behind it: libvlc never opens a window or display of its own for the player. */
libvlc_media_player_t* norvane_libvlc_media_player_new(libvlc_instance_t* instance);

/* Gives the media player back the video output selection it was created with (still without a
 * window of libvlc's). libvlc 3.0's
 * libvlc_video_set_callbacks routes every later output to the memory output, also when it clears
 * the callbacks; without this the player's own display never comes back. */
void norvane_libvlc_video_restore_output_selection(libvlc_media_player_t* mp);

#ifdef __cplusplus
}
#endif

#endif
