// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The media-player additions of vlc/MediaPlayerExtensions.h on libvlc 3.0: a 3.0 media player is
// a libvlc object (its struct begins with the common members), so its variables are reachable
// through libvlccore; the stock "vmem-lock" variable proves the layout before any of them is used.
#include "vlc/MediaPlayerExtensions.h"

#include "vlc/MemoryVideoOutput.h"
#include "vlc/VlcHandle.h"

#include <vlc_common.h>
#include <vlc_modules.h>
#include <vlc_variables.h>

namespace
{

vlc_object_t* playerObject(libvlc_media_player_t* mp)
{
    auto* object = reinterpret_cast<vlc_object_t*>(mp);
    if (!mp || var_Type(object, "vmem-lock") != VLC_VAR_ADDRESS) {
        return nullptr;
    }
    return object;
}

// A player made by libvlc_media_player_new lacks the variable: create it on first use.
bool ensureSetupExVariable(vlc_object_t* object)
{
    const int type = var_Type(object, NORVANE_LIBVLC_VMEM_SETUP_EX);
    if (type == VLC_VAR_ADDRESS) {
        return true;
    }
    if (type != 0) {
        return false;
    }
    return var_Create(object, NORVANE_LIBVLC_VMEM_SETUP_EX, VLC_VAR_ADDRESS) == VLC_SUCCESS;
}

// libvlc 3.0 gives every video output a window of its own ("any" picks an X11 window, mapped at
// 0,0 over the desktop) even when the display draws elsewhere. Our outputs draw into the player's
// Qt Quick item or into memory and need none, so a player never lets libvlc choose one.
void keepWithoutWindow(vlc_object_t* object)
{
    if (var_Type(object, "window") == VLC_VAR_STRING) {
        var_SetString(object, "window", "none");
    }
}

// libvlc 3.0 gives each player an "avcodec-hw" of its own, empty (any decoder), whatever the instance
// was given: the player takes the instance's, which leaves out the decoders this machine cannot run.
void selectInstanceHardwareDecoding(vlc_object_t* object)
{
    if (var_Type(object, "avcodec-hw") != VLC_VAR_STRING) {
        return;
    }
    char* inherited = object->obj.parent ? var_InheritString(object->obj.parent, "avcodec-hw") : nullptr;
    const bool instanceChooses = inherited && *inherited && strcmp(inherited, "any") != 0;
    var_SetString(object, "avcodec-hw", instanceChooses ? inherited : "");
    free(inherited);
}

// The outputs a player may open unless the instance names its own: Norvane's display output, and
// otherwise the dummy output, which shows nothing. Never "any": an output opened before the player
// has its drawable (or when the display output refuses) would fall back to one of libvlc's own
// displays, which draw in windows, terminals or framebuffers of their own.
constexpr char kOwnVideoOutputs[] = "samplebufferdisplay,dummy";

void selectOwnVideoOutputs(vlc_object_t* object)
{
    if (var_Type(object, "vout") != VLC_VAR_STRING) {
        return;
    }
    char* inherited = object->obj.parent ? var_InheritString(object->obj.parent, "vout") : nullptr;
    const bool instanceChooses = inherited && *inherited && strcmp(inherited, "any") != 0;
    var_SetString(object, "vout", instanceChooses ? inherited : kOwnVideoOutputs);
    free(inherited);
}

// A new selection of callbacks gets a fresh chance with every source.
void resetRefusalLatch(vlc_object_t* object)
{
    if (var_Type(object, Norvane::kMemoryVideoOutputRefusedVariable) == VLC_VAR_STRING) {
        var_SetString(object, Norvane::kMemoryVideoOutputRefusedVariable, "");
    }
}

} // namespace

extern "C" {

int norvane_libvlc_pip_extensions_version(void)
{
    return module_exists(NORVANE_LIBVLC_VMEM_MODULE) ? 1 : 0;
}

bool norvane_libvlc_media_player_get_media_length_snapshot(libvlc_media_player_t* mp,
                                                           norvane_libvlc_media_length_snapshot_t* snapshot)
{
    if (!snapshot) {
        return false;
    }
    snapshot->media = nullptr;
    snapshot->length_ms = -1;
    if (!mp) {
        return false;
    }
    // Without a public lock, a length is taken only when the same media was current before and
    // after it was read; a media that keeps changing gives the last pair read.
    constexpr int kAttempts = 3;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        Norvane::VlcHandle<libvlc_media_t> before(libvlc_media_player_get_media(mp));
        const libvlc_time_t length = libvlc_media_player_get_length(mp);
        const bool stable =
            before.get() == Norvane::VlcHandle<libvlc_media_t>(libvlc_media_player_get_media(mp)).get();
        if (stable || attempt == kAttempts - 1) {
            // libvlc 3.0 reports -1 while no input runs, where a current media has length 0.
            snapshot->length_ms = before ? (length < 0 ? 0 : int64_t(length)) : -1;
            snapshot->media = before.release();
            return snapshot->media != nullptr;
        }
    }
    return false;
}

bool norvane_libvlc_video_set_format_callbacks_ex(libvlc_media_player_t* mp,
                                                  norvane_libvlc_video_format_ex_cb setup,
                                                  libvlc_video_cleanup_cb cleanup)
{
    vlc_object_t* object = playerObject(mp);
    if (!object || !ensureSetupExVariable(object)) {
        return false;
    }
    resetRefusalLatch(object);
    var_SetAddress(object, "vmem-setup", nullptr);
    var_SetAddress(object, NORVANE_LIBVLC_VMEM_SETUP_EX, reinterpret_cast<void*>(setup));
    var_SetAddress(object, "vmem-cleanup", reinterpret_cast<void*>(cleanup));
    // libvlc_video_set_callbacks chose the stock memory output; only ours knows the extended
    // callback. A clear leaves the selection to whoever clears the other callbacks.
    if (setup && var_Type(object, "vout") == VLC_VAR_STRING) {
        var_SetString(object, "vout", NORVANE_LIBVLC_VMEM_MODULE);
    }
    return true;
}

void norvane_libvlc_video_set_format_callbacks(libvlc_media_player_t* mp, libvlc_video_format_cb setup,
                                               libvlc_video_cleanup_cb cleanup)
{
    vlc_object_t* object = playerObject(mp);
    if (!object) {
        libvlc_video_set_format_callbacks(mp, setup, cleanup);
        return;
    }
    resetRefusalLatch(object);
    var_SetAddress(object, "vmem-setup", reinterpret_cast<void*>(setup));
    if (var_Type(object, NORVANE_LIBVLC_VMEM_SETUP_EX) == VLC_VAR_ADDRESS) {
        var_SetAddress(object, NORVANE_LIBVLC_VMEM_SETUP_EX, nullptr);
    }
    var_SetAddress(object, "vmem-cleanup", reinterpret_cast<void*>(cleanup));
}

libvlc_media_player_t* norvane_libvlc_media_player_new(libvlc_instance_t* instance)
{
    Norvane::VlcHandle<libvlc_media_player_t> owned(libvlc_media_player_new(instance));
    libvlc_media_player_t* mp = owned.get();
    vlc_object_t* object = playerObject(mp);
    if (object && !ensureSetupExVariable(object)) {
        return nullptr;
    }
    if (object) {
        selectOwnVideoOutputs(object);
        keepWithoutWindow(object);
        selectInstanceHardwareDecoding(object);
    }
    return owned.release();
}

void norvane_libvlc_video_restore_output_selection(libvlc_media_player_t* mp)
{
    vlc_object_t* object = playerObject(mp);
    if (!object) {
        return;
    }
    // A new player has the instance's "vout" (or Norvane's own outputs), the instance's hardware
    // decoding and no window.
    selectOwnVideoOutputs(object);
    keepWithoutWindow(object);
    selectInstanceHardwareDecoding(object);
}

} // extern "C"
