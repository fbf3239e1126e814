// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Norvane's thumbnail output: a libvlc "vout display" module that asks libvlc for pictures of the
// thumbnail's size, scaled from the source's visible area (never the decoder's padded picture),
// and hands each to the player's ThumbnailOutput. Chosen only by name (see ThumbnailOutput.h).
#define MODULE_NAME norvanethumbnail
#define MODULE_STRING "norvanethumbnail"
#define vlc_module_name norvanethumbnail_module_name

#include "vlc/DisplayModule.h"
#include "vlc/ThumbnailOutput.h"

#include <vlc_common.h>
#include <vlc_picture_pool.h>
#include <vlc_plugin.h>
#include <vlc_vout_display.h>

#include <vlc/vlc.h>

#include <algorithm>
#include <cstring>

const char norvanethumbnail_module_name[] = MODULE_STRING;

namespace
{

constexpr const char* kOutputVariable = "norvane-thumbnail-output";

struct ThumbnailSys : Norvane::DisplayModule::State {
    Norvane::ThumbnailOutput* output = nullptr;
};

ThumbnailSys* sysOf(vout_display_t* vd)
{
    return reinterpret_cast<ThumbnailSys*>(vd->sys);
}

Norvane::ThumbnailOutput* outputOf(vlc_object_t* object)
{
    for (vlc_object_t* o = object; o; o = o->obj.parent) {
        if (var_Type(o, kOutputVariable) != 0) {
            return static_cast<Norvane::ThumbnailOutput*>(var_GetAddress(o, kOutputVariable));
        }
    }
    return nullptr;
}

picture_pool_t* Pool(vout_display_t* vd, unsigned count)
{
    return sysOf(vd)->poolOnce([&] { return picture_pool_NewFromFormat(&vd->fmt, std::max(count, 1u)); });
}

void Display(vout_display_t* vd, picture_t* picture, subpicture_t* subpicture)
{
    ThumbnailSys* sys = sysOf(vd);
    const plane_t& plane = picture->p[0];
    const int width = int(vd->fmt.i_visible_width);
    const int height = int(vd->fmt.i_visible_height);
    if (picture->i_planes >= 1 && plane.p_pixels && plane.i_pixel_pitch == 4 && plane.i_pitch >= width * 4 &&
        plane.i_lines >= height) {
        // QImage reports a failed allocation as a null image; nothing here throws.
        const QImage image =
            QImage(plane.p_pixels, width, height, plane.i_pitch, QImage::Format_RGB32).copy();
        if (!image.isNull()) {
            sys->output->deliver(image);
        } else {
            msg_Err(vd, "No memory for a %dx%d thumbnail", width, height);
        }
    }
    Norvane::DisplayModule::releaseShown(picture, subpicture);
}

int Control(vout_display_t*, int query, va_list)
{
    // The picture size was fixed when the output opened; a new source opens a new output.
    return Norvane::DisplayModule::isPlacementRequest(query) ? VLC_SUCCESS : VLC_EGENERIC;
}

int Open(vlc_object_t* object)
{
    auto* vd = reinterpret_cast<vout_display_t*>(object);
    Norvane::ThumbnailOutput* output = outputOf(object);
    if (!output || !output->pictureSize || !output->deliver) {
        return VLC_EGENERIC;
    }

    // The displayed size: the visible area (the decoder's padding left out), pixel aspect applied,
    // turned upright.
    const video_format_t& source = vd->source;
    std::uint64_t visibleWidth = source.i_visible_width ? source.i_visible_width : source.i_width;
    std::uint64_t visibleHeight = source.i_visible_height ? source.i_visible_height : source.i_height;
    if (ORIENT_IS_SWAP(source.orientation)) {
        std::swap(visibleWidth, visibleHeight);
    }
    const std::uint64_t sarNum = source.i_sar_num > 0 && source.i_sar_den > 0 ? source.i_sar_num : 1;
    const std::uint64_t sarDen = source.i_sar_num > 0 && source.i_sar_den > 0 ? source.i_sar_den : 1;
    std::uint64_t displayWidth = visibleWidth;
    std::uint64_t displayHeight = visibleHeight;
    if (ORIENT_IS_SWAP(source.orientation)) {
        displayHeight = std::max<std::uint64_t>(1, visibleHeight * sarNum / sarDen);
    } else {
        displayWidth = std::max<std::uint64_t>(1, visibleWidth * sarNum / sarDen);
    }
    constexpr std::uint64_t kLargest = 1u << 30;
    const std::optional<QSize> size = output->pictureSize(
        QSize(int(std::min(displayWidth, kLargest)), int(std::min(displayHeight, kLargest))));
    if (!size || size->width() <= 0 || size->height() <= 0) {
        msg_Err(vd, "Refusing a thumbnail of this size");
        return VLC_EGENERIC;
    }

    auto* sys = new (std::nothrow) ThumbnailSys;
    if (!sys) {
        return VLC_ENOMEM;
    }
    sys->output = output;
    vd->sys = reinterpret_cast<vout_display_sys_t*>(sys);

    // libvlc converts, crops, turns and scales the source into exactly this.
    video_format_t fmt;
    video_format_ApplyRotation(&fmt, &vd->fmt);
    Norvane::DisplayModule::useQImageRgb32(fmt);
    fmt.i_width = fmt.i_visible_width = unsigned(size->width());
    fmt.i_height = fmt.i_visible_height = unsigned(size->height());
    fmt.i_x_offset = fmt.i_y_offset = 0;
    fmt.i_sar_num = fmt.i_sar_den = 1;
    vd->fmt = fmt;
    return Norvane::DisplayModule::start(vd, {Pool, nullptr, Display, Control});
}

void Close(vlc_object_t* object)
{
    auto* vd = reinterpret_cast<vout_display_t*>(object);
    delete sysOf(vd);
}

} // namespace

namespace Norvane
{

bool setThumbnailOutput(libvlc_media_player_t* player, ThumbnailOutput* output)
{
    // A libvlc 3.0 media player is a libvlc object; "vmem-lock" proves the layout is the expected one.
    auto* object = reinterpret_cast<vlc_object_t*>(player);
    if (!player || var_Type(object, "vmem-lock") != VLC_VAR_ADDRESS) {
        return false;
    }
    if (var_Type(object, kOutputVariable) == 0 &&
        var_Create(object, kOutputVariable, VLC_VAR_ADDRESS) != VLC_SUCCESS) {
        return false;
    }
    var_SetAddress(object, kOutputVariable, output);
    // Only this output: no window, no fallback to another display.
    var_SetString(object, "vout", kThumbnailOutputModule);
    var_SetString(object, "window", "none");
    return true;
}

} // namespace Norvane

vlc_module_begin() set_shortname("Thumbnail output") set_description("Thumbnail pictures in memory")
    set_category(CAT_VIDEO) set_subcategory(SUBCAT_VIDEO_VOUT) set_capability("vout display", 0)
        set_callbacks(Open, Close) vlc_module_end()
