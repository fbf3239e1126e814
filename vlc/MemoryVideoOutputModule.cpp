// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Norvane's memory video output: hands every decoded picture to the application's lock, unlock
// and display callbacks. Besides libvlc's classic format callback it serves the extended one
// ("vmem-setup-ex"), which gets the exact source geometry and must keep the source's exact display
// aspect with square pixels. Chosen only by name ("vout"), never by score; registered statically
// (see StaticModules.cpp).
#define MODULE_NAME norvane_vmem
#define MODULE_STRING "norvane_vmem"
// Log lines name their module through this symbol; a statically linked module brings its own.
#define vlc_module_name norvane_vmem_module_name

#include "vlc/DisplayGeometry.h"
#include "vlc/DisplayModule.h"
#include "vlc/MediaPlayerExtensions.h"
#include "vlc/MemoryVideoOutput.h"

#include <vlc_common.h>
#include <vlc_filter.h>
#include <vlc_picture_pool.h>
#include <vlc_plugin.h>
#include <vlc_subpicture.h>
#include <vlc_vout_display.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

const char norvane_vmem_module_name[] = MODULE_STRING;

namespace
{

using LockCallback = void* (*)(void* opaque, void** planes);
using UnlockCallback = void (*)(void* opaque, void* picture, void* const* planes);
using DisplayCallback = void (*)(void* opaque, void* picture);
using CleanupCallback = void (*)(void* opaque);
using ClassicSetupCallback = unsigned (*)(void** opaque, char* chroma, unsigned* width, unsigned* height,
                                          unsigned* pitches, unsigned* lines);

struct DisplaySys : Norvane::DisplayModule::State {
    void* opaque = nullptr;
    void* pictureId = nullptr;
    LockCallback lock = nullptr;
    UnlockCallback unlock = nullptr;
    DisplayCallback display = nullptr;
    CleanupCallback cleanup = nullptr;
    bool picturePending = false;
    // The date and the fingerprint of the last picture handed over: libvlc shows the same picture
    // again every 80 ms or so while paused, which must cost nothing more here (no copy, no callback,
    // nothing drawn). The first picture after a seek while paused has the same date, not the same look.
    mtime_t lastDate = VLC_TS_INVALID;
    uint64_t lastFingerprint = 0;
    bool extendedMode = false;
    unsigned pitches[PICTURE_PLANE_MAX] = {};
    unsigned lines[PICTURE_PLANE_MAX] = {};
    // When set, libvlc hands over the decoded pictures as they are and this converts (and scales) them
    // to the agreed format itself, only for a picture that differs from the last one handed over:
    // libvlc would convert the repeated picture again every time it shows it while paused.
    filter_chain_t* converter = nullptr;
    video_format_t agreedFormat = {};
    // The application's buffer the converter's last step writes to, while it runs.
    picture_t* conversionTarget = nullptr;

    ~DisplaySys()
    {
        if (converter) {
            filter_chain_Delete(converter);
        }
        video_format_Clean(&agreedFormat);
    }
};

DisplaySys* sysOf(vout_display_t* vd)
{
    return reinterpret_cast<DisplaySys*>(vd->sys);
}

template <class F> F addressAs(vout_display_t* vd, const char* name)
{
    return reinterpret_cast<F>(var_InheritAddress(vd, name));
}

bool geometryIsValid(const norvane_libvlc_video_source_geometry_t& g)
{
    return g.coded_width != 0 && g.coded_height != 0 && g.visible_width != 0 && g.visible_height != 0 &&
           g.x_offset <= g.coded_width && g.visible_width <= g.coded_width - g.x_offset &&
           g.y_offset <= g.coded_height && g.visible_height <= g.coded_height - g.y_offset &&
           g.sar_num != 0 && g.sar_den != 0;
}

// num:den in lowest terms, only when they fit in 32 bits exactly.
bool reduceExactly(uint64_t num, uint64_t den, unsigned* outNum, unsigned* outDen)
{
    return vlc_ureduce(outNum, outDen, num, den, 0) && uint64_t(*outNum) * den == uint64_t(*outDen) * num;
}

bool preservesExactAspect(const norvane_libvlc_video_source_geometry_t& g, unsigned width, unsigned height)
{
    if (width == 0 || height == 0) {
        return false;
    }
    unsigned sourceNum = 0, sourceDen = 0, outputNum = 0, outputDen = 0;
    if (!reduceExactly(uint64_t(g.visible_width) * g.sar_num, uint64_t(g.visible_height) * g.sar_den,
                       &sourceNum, &sourceDen) ||
        !reduceExactly(width, height, &outputNum, &outputDen)) {
        return false;
    }
    return sourceNum == outputNum && sourceDen == outputDen;
}

// The object whose "vmem-setup-ex" the output reads (the media player), if any.
vlc_object_t* setupOwner(vout_display_t* vd)
{
    for (vlc_object_t* o = VLC_OBJECT(vd); o; o = o->obj.parent) {
        if (var_Type(o, NORVANE_LIBVLC_VMEM_SETUP_EX) == VLC_VAR_ADDRESS) {
            return o;
        }
    }
    return nullptr;
}

void refusalKey(char* key, size_t size, const void* setup, const void* opaque,
                const norvane_libvlc_video_source_geometry_t& g, vlc_fourcc_t chroma)
{
    std::snprintf(key, size,
                  "%p/%p/%4.4s/%" PRIu32 "x%" PRIu32 "/%" PRIu32 "x%" PRIu32 "+%" PRIu32 "+%" PRIu32
                  "/%" PRIu32 ":%" PRIu32 "/%" PRIu32,
                  setup, opaque, reinterpret_cast<const char*>(&chroma), g.coded_width, g.coded_height,
                  g.visible_width, g.visible_height, g.x_offset, g.y_offset, g.sar_num, g.sar_den,
                  g.orientation);
}

bool wasRefused(vlc_object_t* owner, const char* key)
{
    if (!owner || var_Type(owner, Norvane::kMemoryVideoOutputRefusedVariable) != VLC_VAR_STRING) {
        return false;
    }
    char* refused = var_GetString(owner, Norvane::kMemoryVideoOutputRefusedVariable);
    const bool same = refused && std::strcmp(refused, key) == 0;
    free(refused);
    return same;
}

void rememberRefusal(vlc_object_t* owner, const char* key)
{
    if (!owner) {
        return;
    }
    if (var_Type(owner, Norvane::kMemoryVideoOutputRefusedVariable) == 0) {
        var_Create(owner, Norvane::kMemoryVideoOutputRefusedVariable, VLC_VAR_STRING);
    }
    var_SetString(owner, Norvane::kMemoryVideoOutputRefusedVariable, key);
}

picture_pool_t* Pool(vout_display_t* vd, unsigned count)
{
    return sysOf(vd)->poolOnce([&] { return picture_pool_NewFromFormat(&vd->fmt, count); });
}

// A fingerprint of every plane's visible bytes, read 32 bits at a time as the sampling reads pixels;
// none when a plane holds no pixels in memory.
bool pictureFingerprint(const picture_t* picture, uint64_t* fingerprint)
{
    uint64_t hash = 0;
    for (int i = 0; i < picture->i_planes; ++i) {
        const plane_t& plane = picture->p[i];
        if (!plane.p_pixels) {
            return false;
        }
        hash = (hash * 1099511628211ull) ^
               Norvane::sampledPictureFingerprint(plane.p_pixels, plane.i_pitch,
                                                  uint32_t(plane.i_visible_pitch / 4),
                                                  uint32_t(plane.i_visible_lines));
    }
    *fingerprint = hash;
    return picture->i_planes >= 1;
}

picture_t* conversionBuffer(filter_t* filter)
{
    auto* sys = static_cast<DisplaySys*>(filter->owner.sys);
    if (sys && sys->conversionTarget) {
        return picture_Hold(sys->conversionTarget);
    }
    return picture_NewFromFormat(&filter->fmt_out.video);
}

// A converter from the source's format to the agreed one, when libvlc has one and the source needs no
// turning (libvlc's own display chain turns it).
filter_chain_t* makeConverter(vout_display_t* vd, DisplaySys* sys, const video_format_t& agreed)
{
    if (vd->source.orientation != ORIENT_NORMAL || !vlc_fourcc_GetChromaDescription(vd->source.i_chroma) ||
        vlc_fourcc_GetChromaDescription(vd->source.i_chroma)->plane_count == 0) {
        return nullptr;
    }
    filter_owner_t owner = {};
    owner.sys = sys;
    owner.video.buffer_new = conversionBuffer;
    filter_chain_t* chain = filter_chain_NewVideo(vd, false, &owner);
    if (!chain) {
        return nullptr;
    }
    es_format_t in, out;
    es_format_InitFromVideo(&in, &vd->source);
    es_format_InitFromVideo(&out, &agreed);
    // As libvlc's display chain does: the pixels' shape is the agreed size's business.
    in.video.i_sar_num = in.video.i_sar_den = 0;
    out.video.i_sar_num = out.video.i_sar_den = 0;
    filter_chain_Reset(chain, &in, &out);
    const bool made = filter_chain_AppendConverter(chain, &in, &out) == 0;
    es_format_Clean(&in);
    es_format_Clean(&out);
    if (!made) {
        filter_chain_Delete(chain);
        return nullptr;
    }
    return chain;
}

void Prepare(vout_display_t* vd, picture_t* picture, subpicture_t*)
{
    DisplaySys* sys = sysOf(vd);
    sys->picturePending = false;
    uint64_t fingerprint = 0;
    const bool fingerprinted =
        (sys->converter || picture->p[0].i_pixel_pitch == 4) && pictureFingerprint(picture, &fingerprint);
    if (fingerprinted && picture->date > VLC_TS_INVALID && picture->date == sys->lastDate &&
        fingerprint == sys->lastFingerprint) {
        return;
    }

    void* planes[PICTURE_PLANE_MAX] = {};
    sys->pictureId = sys->lock(sys->opaque, planes);

    picture_resource_t resource = {};
    for (unsigned i = 0; i < PICTURE_PLANE_MAX; ++i) {
        resource.p[i].p_pixels = static_cast<uint8_t*>(planes[i]);
        resource.p[i].i_lines = int(sys->lines[i]);
        resource.p[i].i_pitch = int(sys->pitches[i]);
    }
    if (picture_t* target =
            picture_NewFromResource(sys->converter ? &sys->agreedFormat : &vd->fmt, &resource)) {
        bool complete = true;
        for (int i = 0; i < target->i_planes; ++i) {
            complete = complete && target->p[i].p_pixels != nullptr;
        }
        if (complete && sys->converter) {
            sys->conversionTarget = target;
            picture_t* converted = filter_chain_VideoFilter(sys->converter, picture_Hold(picture));
            sys->conversionTarget = nullptr;
            if (converted && converted != target) {
                picture_CopyPixels(target, converted);
            }
            if (converted) {
                picture_Release(converted);
            }
            complete = converted != nullptr;
        } else if (complete) {
            picture_CopyPixels(target, picture);
        }
        // A lock callback that leaves a plane empty declines the frame.
        if (complete) {
            sys->picturePending = true;
            sys->lastDate = picture->date;
            sys->lastFingerprint = fingerprint;
        }
        picture_Release(target);
    }
    if (sys->unlock) {
        sys->unlock(sys->opaque, sys->pictureId, planes);
    }
}

void Display(vout_display_t* vd, picture_t* picture, subpicture_t* subpicture)
{
    DisplaySys* sys = sysOf(vd);
    if (sys->picturePending && sys->display) {
        sys->display(sys->opaque, sys->pictureId);
    }
    sys->picturePending = false;
    Norvane::DisplayModule::releaseShown(picture, subpicture);
}

int Control(vout_display_t* vd, int query, va_list)
{
    if (query == VOUT_DISPLAY_CHANGE_SOURCE_ASPECT || query == VOUT_DISPLAY_CHANGE_SOURCE_CROP) {
        // The extended output's size was agreed for the source's exact aspect and crop.
        return sysOf(vd)->extendedMode ? VLC_EGENERIC : VLC_SUCCESS;
    }
    // Placement: pictures are handed over whole, wherever the application shows them.
    return Norvane::DisplayModule::isPlacementRequest(query) ? VLC_SUCCESS : VLC_EGENERIC;
}

// Frees the state after a refused opening; `cleanUp` when a format callback had succeeded.
int refuse(vout_display_t* vd, DisplaySys* sys, bool cleanUp)
{
    if (cleanUp && sys->cleanup) {
        sys->cleanup(sys->opaque);
    }
    delete sys;
    vd->sys = nullptr;
    return VLC_EGENERIC;
}

// How a format negotiation ended: agreed; refused before any format callback succeeded; refused
// after one did (the application made an output context that must be given back).
enum class Negotiation { agreed, refused, refusedAfterSetup };

// The chroma as the four characters the format callbacks read and write.
void chromaText(vlc_fourcc_t chroma, char (&text)[5])
{
    std::memcpy(text, &chroma, 4);
    text[4] = '\0';
}

// The extended format callback: the source's whole geometry, exact aspect kept.
Negotiation negotiateExtended(vout_display_t* vd, DisplaySys* sys, norvane_libvlc_video_format_ex_cb setup,
                              video_format_t& fmt)
{
    char chroma[5];
    chromaText(fmt.i_chroma, chroma);

    norvane_libvlc_video_source_geometry_t geometry;
    geometry.coded_width = fmt.i_width;
    geometry.coded_height = fmt.i_height;
    geometry.visible_width = fmt.i_visible_width;
    geometry.visible_height = fmt.i_visible_height;
    geometry.x_offset = fmt.i_x_offset;
    geometry.y_offset = fmt.i_y_offset;
    geometry.sar_num = fmt.i_sar_num;
    geometry.sar_den = fmt.i_sar_den;
    geometry.orientation = uint32_t(vd->source.orientation);

    vlc_object_t* owner = setupOwner(vd);
    char key[192];
    refusalKey(key, sizeof key, reinterpret_cast<const void*>(setup), sys->opaque, geometry,
               vd->source.i_chroma);
    if (wasRefused(owner, key)) {
        msg_Dbg(vd, "extended vmem output refused this source before");
        return Negotiation::refused;
    }
    if (!geometryIsValid(geometry)) {
        msg_Err(vd, "invalid extended vmem source geometry");
        rememberRefusal(owner, key);
        return Negotiation::refused;
    }
    unsigned width = geometry.visible_width;
    unsigned height = geometry.visible_height;
    if (setup(&sys->opaque, chroma, &geometry, &width, &height, sys->pitches, sys->lines) == 0) {
        msg_Err(vd, "extended video format setup failure");
        rememberRefusal(owner, key);
        return Negotiation::refused;
    }
    if (!preservesExactAspect(geometry, width, height)) {
        msg_Err(vd, "extended vmem output does not preserve exact aspect");
        rememberRefusal(owner, key);
        return Negotiation::refusedAfterSetup;
    }
    fmt.i_chroma = vlc_fourcc_GetCodecFromString(VIDEO_ES, chroma);
    fmt.i_width = width;
    fmt.i_height = height;
    fmt.i_sar_num = 1;
    fmt.i_sar_den = 1;
    return Negotiation::agreed;
}

// libvlc's own format callback: coded and visible sizes only.
Negotiation negotiateClassic(vout_display_t* vd, DisplaySys* sys, ClassicSetupCallback setup,
                             video_format_t& fmt)
{
    char chroma[5];
    chromaText(fmt.i_chroma, chroma);
    unsigned widths[2] = {fmt.i_width, fmt.i_visible_width};
    unsigned heights[2] = {fmt.i_height, fmt.i_visible_height};
    if (setup(&sys->opaque, chroma, widths, heights, sys->pitches, sys->lines) == 0) {
        msg_Err(vd, "video format setup failure (no pictures)");
        return Negotiation::refused;
    }
    fmt.i_chroma = vlc_fourcc_GetCodecFromString(VIDEO_ES, chroma);
    fmt.i_width = widths[0];
    fmt.i_height = heights[0];
    return Negotiation::agreed;
}

// Without a format callback: the format the vmem options name.
void formatFromOptions(vout_display_t* vd, DisplaySys* sys, video_format_t& fmt)
{
    char* chroma = var_InheritString(vd, "vmem-chroma");
    fmt.i_chroma = chroma && *chroma ? vlc_fourcc_GetCodecFromString(VIDEO_ES, chroma) : 0;
    free(chroma);
    fmt.i_width = unsigned(var_InheritInteger(vd, "vmem-width"));
    fmt.i_height = unsigned(var_InheritInteger(vd, "vmem-height"));
    const unsigned pitch = unsigned(var_InheritInteger(vd, "vmem-pitch"));
    for (unsigned i = 0; i < PICTURE_PLANE_MAX; ++i) {
        sys->pitches[i] = pitch;
        sys->lines[i] = fmt.i_height;
    }
    sys->cleanup = nullptr;
}

int Open(vlc_object_t* object)
{
    auto* vd = reinterpret_cast<vout_display_t*>(object);
    auto* sys = new (std::nothrow) DisplaySys;
    if (!sys) {
        return VLC_ENOMEM;
    }
    vd->sys = reinterpret_cast<vout_display_sys_t*>(sys);

    auto classicSetup = addressAs<ClassicSetupCallback>(vd, "vmem-setup");
    auto extendedSetup = addressAs<norvane_libvlc_video_format_ex_cb>(vd, NORVANE_LIBVLC_VMEM_SETUP_EX);
    sys->lock = addressAs<LockCallback>(vd, "vmem-lock");
    sys->unlock = addressAs<UnlockCallback>(vd, "vmem-unlock");
    sys->display = addressAs<DisplayCallback>(vd, "vmem-display");
    sys->cleanup = addressAs<CleanupCallback>(vd, "vmem-cleanup");
    sys->opaque = var_InheritAddress(vd, "vmem-data");
    if (!sys->lock) {
        msg_Err(vd, "missing lock callback");
        return refuse(vd, sys, false);
    }
    sys->picturePending = false;
    sys->extendedMode = extendedSetup != nullptr;

    video_format_t fmt;
    video_format_ApplyRotation(&fmt, &vd->source);
    Negotiation negotiation = Negotiation::agreed;
    if (sys->extendedMode) {
        negotiation = negotiateExtended(vd, sys, extendedSetup, fmt);
    } else if (classicSetup) {
        negotiation = negotiateClassic(vd, sys, classicSetup, fmt);
    } else {
        formatFromOptions(vd, sys, fmt);
    }
    if (negotiation != Negotiation::agreed) {
        return refuse(vd, sys, negotiation == Negotiation::refusedAfterSetup);
    }
    const bool formatCallbackSucceeded = sys->extendedMode || classicSetup;
    fmt.i_x_offset = 0;
    fmt.i_y_offset = 0;
    fmt.i_visible_width = fmt.i_width;
    fmt.i_visible_height = fmt.i_height;

    if (fmt.i_chroma == 0) {
        msg_Err(vd, "vmem-chroma should be 4 characters long");
        // The application made an output context for the successful setup: give it back.
        return refuse(vd, sys, formatCallbackSucceeded);
    }
    // The masks of the RGB chromas are taken from the codec's defaults.
    video_format_FixRgb(&fmt);

    if (sys->extendedMode && (sys->converter = makeConverter(vd, sys, fmt))) {
        // libvlc sees a display of the source's own format and converts nothing.
        video_format_Copy(&sys->agreedFormat, &fmt);
        video_format_Copy(&vd->fmt, &vd->source);
    } else {
        vd->fmt = fmt;
    }
    vd->info.has_pictures_invalid = false;
    return Norvane::DisplayModule::start(vd, {Pool, Prepare, Display, Control});
}

void Close(vlc_object_t* object)
{
    auto* vd = reinterpret_cast<vout_display_t*>(object);
    DisplaySys* sys = sysOf(vd);
    if (sys->cleanup) {
        sys->cleanup(sys->opaque);
    }
    delete sys;
}

} // namespace

vlc_module_begin() set_shortname("Video memory") set_description("Video memory output")
    set_category(CAT_VIDEO) set_subcategory(SUBCAT_VIDEO_VOUT) set_capability("vout display", 0)
        add_integer("vmem-width", 320, "Width", "Video memory buffer width.", false) change_private()
            add_integer("vmem-height", 200, "Height", "Video memory buffer height.", false) change_private()
                add_integer("vmem-pitch", 640, "Pitch", "Video memory buffer pitch in bytes.", false)
                    change_private() add_string("vmem-chroma", "RV16", "Chroma",
                                                "Output chroma for the memory image as a 4-character string, "
                                                "eg. \"RV32\".",
                                                true) change_private() set_callbacks(Open, Close)
                        vlc_module_end()
