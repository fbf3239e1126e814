// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// What Norvane's "vout display" modules share: the state each one hangs off its display with the
// picture pool libvlc asks it for, the callbacks it hands libvlc, and the end of a shown picture.
#include <vlc_common.h>
#include <vlc_picture_pool.h>
#include <vlc_subpicture.h>
#include <vlc_vout_display.h>

namespace Norvane::DisplayModule
{

// The base of a module's state. The pool is made at libvlc's first request and released with the
// state, after the module's own members.
struct State {
    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State()
    {
        if (pool) {
            picture_pool_Release(pool);
        }
    }

    // The pool, made by `make` at the first request only.
    template <class Make> picture_pool_t* poolOnce(Make&& make)
    {
        if (!pool) {
            pool = make();
        }
        return pool;
    }

    picture_pool_t* pool = nullptr;
};

struct Callbacks {
    picture_pool_t* (*pool)(vout_display_t*, unsigned) = nullptr;
    void (*prepare)(vout_display_t*, picture_t*, subpicture_t*) = nullptr;
    void (*display)(vout_display_t*, picture_t*, subpicture_t*) = nullptr;
    int (*control)(vout_display_t*, int, va_list) = nullptr;
};

// Hands libvlc the module's callbacks: the last step of an Open that takes the display.
inline int start(vout_display_t* vd, const Callbacks& callbacks)
{
    vd->pool = callbacks.pool;
    vd->prepare = callbacks.prepare;
    vd->display = callbacks.display;
    vd->control = callbacks.control;
    return VLC_SUCCESS;
}

// Whether a control request only changes where the picture goes: the display's size, fill and zoom,
// or the source's aspect and crop.
inline bool isPlacementRequest(int query)
{
    switch (query) {
    case VOUT_DISPLAY_CHANGE_SOURCE_ASPECT:
    case VOUT_DISPLAY_CHANGE_SOURCE_CROP:
    case VOUT_DISPLAY_CHANGE_DISPLAY_SIZE:
    case VOUT_DISPLAY_CHANGE_DISPLAY_FILLED:
    case VOUT_DISPLAY_CHANGE_ZOOM:
        return true;
    default:
        return false;
    }
}

// Pictures as 32-bit BGRX in memory, QImage's RGB32, which is what the modules hand on.
inline void useQImageRgb32(video_format_t& format)
{
    format.i_chroma = VLC_CODEC_RGB32;
    format.i_rmask = 0x00ff0000;
    format.i_gmask = 0x0000ff00;
    format.i_bmask = 0x000000ff;
}

// A display callback's end: the picture and its subpictures are the module's to let go of.
inline void releaseShown(picture_t* picture, subpicture_t* subpicture)
{
    picture_Release(picture);
    if (subpicture) {
        subpicture_Delete(subpicture);
    }
}

} // namespace Norvane::DisplayModule
