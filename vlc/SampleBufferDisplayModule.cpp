// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Norvane's display output: a libvlc "vout display" module that hands decoded pictures to the
// SampleBufferDisplay of the player's drawable item. Registered statically (see StaticModules.cpp).
#define MODULE_NAME samplebufferdisplay
#define MODULE_STRING "samplebufferdisplay"
// Log lines name their module through this symbol; a statically linked module brings its own.
#define vlc_module_name samplebufferdisplay_module_name

#include "vlc/DisplayDrawable.h"
#include "vlc/DisplayModule.h"
#include "vlc/SampleBufferDisplay.h"

#include <QCoreApplication>

#include <vlc_common.h>
#include <vlc_picture_pool.h>
#include <vlc_plugin.h>
#include <vlc_subpicture.h>
#include <vlc_vout_display.h>

#include <memory>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

const char samplebufferdisplay_module_name[] = MODULE_STRING;

namespace
{

// Pictures the layer may hold at once beyond what the core asks for: the pending frame, the
// renderer's queue, the frame on screen and the one being uploaded.
constexpr unsigned kPicturesHeldByLayer = Platform::SampleBufferRenderer::kQueueCapacity + 3;

const vlc_fourcc_t kSubpictureChromas[] = {VLC_CODEC_RGBA, 0};

struct DisplaySys : Norvane::DisplayModule::State {
    std::unique_ptr<Norvane::SampleBufferDisplay> display;
};

DisplaySys* sysOf(vout_display_t* vd)
{
    return reinterpret_cast<DisplaySys*>(vd->sys);
}

Norvane::FrameGeometry frameOf(const video_format_t& format)
{
    return Norvane::FrameGeometry{format.i_width,          format.i_height,   format.i_visible_width,
                                  format.i_visible_height, format.i_x_offset, format.i_y_offset};
}

void releasePicture(void* info)
{
    picture_Release(static_cast<picture_t*>(info));
}

// The space libvlc renders subpictures in for this display (the source, or the picture's place
// on the display when that is larger) and where the video lies in it.
void subpictureSpace(vout_display_t* vd, QSize* space, QRect* videoArea)
{
    vout_display_place_t place;
    vout_display_PlacePicture(&place, &vd->source, vd->cfg, false);
    const video_format_t& source = vd->source;
    if (uint64_t(source.i_width) * source.i_height < uint64_t(place.width) * place.height) {
        *space = QSize(int(place.width), int(place.height));
        *videoArea = QRect(0, 0, int(place.width), int(place.height));
    } else {
        *space = QSize(int(source.i_width), int(source.i_height));
        *videoArea = QRect(int(source.i_x_offset), int(source.i_y_offset), int(source.i_visible_width),
                           int(source.i_visible_height));
    }
}

std::optional<Norvane::SubpictureSnapshot> snapshotOf(vout_display_t* vd, subpicture_t* subpicture,
                                                      bool* failed)
{
    *failed = false;
    if (!subpicture) {
        return std::nullopt;
    }
    Norvane::SubpictureSnapshot snapshot;
    snapshot.order = subpicture->i_order;
    subpictureSpace(vd, &snapshot.space, &snapshot.videoArea);
    for (subpicture_region_t* region = subpicture->p_region; region; region = region->p_next) {
        picture_t* pic = region->p_picture;
        if (!pic || pic->i_planes < 1 || !pic->p[0].p_pixels || pic->p[0].i_pitch <= 0 ||
            pic->p[0].i_pixel_pitch <= 0) {
            continue;
        }
        const video_format_t& fmt = region->fmt;
        const plane_t& plane = pic->p[0];
        if (fmt.i_chroma != VLC_CODEC_RGBA || fmt.i_visible_width == 0 || fmt.i_visible_height == 0 ||
            uint64_t(fmt.i_y_offset + fmt.i_visible_height) > uint64_t(plane.i_lines) ||
            uint64_t(fmt.i_x_offset + fmt.i_visible_width) * plane.i_pixel_pitch > uint64_t(plane.i_pitch)) {
            *failed = true;
            return std::nullopt;
        }
        const uint8_t* origin = plane.p_pixels + qsizetype(plane.i_pitch) * fmt.i_y_offset +
                                qsizetype(plane.i_pixel_pitch) * fmt.i_x_offset;
        // The region's memory goes back to libvlc after display: copy it.
        QImage image = QImage(origin, int(fmt.i_visible_width), int(fmt.i_visible_height), plane.i_pitch,
                              QImage::Format_RGBA8888)
                           .copy();
        if (image.isNull()) {
            *failed = true;
            return std::nullopt;
        }
        snapshot.regions.push_back(Norvane::SubpictureRegion{
            std::move(image),
            QRect(region->i_x, region->i_y, int(fmt.i_visible_width), int(fmt.i_visible_height)),
            qBound(0, region->i_alpha, 255) / 255.0});
    }
    return snapshot;
}

// The drawable handed to the media player, looked up the object chain; `bound` tells whether any
// object of the chain carries the variable at all (a player that never got a drawable does not).
void* drawableAddress(vlc_object_t* object, bool* bound)
{
    for (vlc_object_t* o = object; o; o = o->obj.parent) {
        if (var_Type(o, Norvane::kDisplayDrawableVariable) != 0) {
            *bound = true;
            return var_GetAddress(o, Norvane::kDisplayDrawableVariable);
        }
    }
    *bound = false;
    return nullptr;
}

// The layer holds the picture on screen and the next one while the one after it is converted;
// the pool's further pictures are only taken while the layer holds more than that (the window
// busy, the burst after a seek), and the pool hands out its first free picture. Their memory goes
// back to the system each time they are free again, so that a short burst does not keep 8 MB of a
// 1080p picture each for the rest of the playback.
constexpr unsigned kPicturesKeptResident = 3;

// The mark of a picture whose memory goes back when it is free (the pictures' display data).
char returnsMemoryMark;

void returnMemoryWhenFree(picture_t* picture)
{
    if (picture->p_sys != reinterpret_cast<picture_sys_t*>(&returnsMemoryMark)) {
        return;
    }
    const auto page = uintptr_t(sysconf(_SC_PAGESIZE));
    for (int i = 0; i < picture->i_planes; ++i) {
        const plane_t& plane = picture->p[i];
        // Whole pages inside the plane only: the allocator's own records lie outside it.
        const auto start = uintptr_t(plane.p_pixels);
        const uintptr_t begin = (start + page - 1) & ~(page - 1);
        const uintptr_t end = (start + uintptr_t(plane.i_pitch) * uintptr_t(plane.i_lines)) & ~(page - 1);
        if (end > begin) {
            madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
        }
    }
}

picture_pool_t* newPool(const video_format_t& format, unsigned count)
{
    std::vector<picture_t*> pictures;
    for (unsigned i = 0; i < count; ++i) {
        picture_t* picture = picture_NewFromFormat(&format);
        if (!picture) {
            break;
        }
        if (i >= kPicturesKeptResident) {
            picture->p_sys = reinterpret_cast<picture_sys_t*>(&returnsMemoryMark);
        }
        pictures.push_back(picture);
    }
    picture_pool_t* pool = nullptr;
    if (pictures.size() == count) {
        picture_pool_configuration_t configuration{};
        configuration.picture_count = count;
        configuration.picture = pictures.data();
        configuration.unlock = returnMemoryWhenFree;
        pool = picture_pool_NewExtended(&configuration);
    }
    if (!pool) {
        for (picture_t* picture : pictures) {
            picture_Release(picture);
        }
    }
    return pool;
}

picture_pool_t* Pool(vout_display_t* vd, unsigned count)
{
    return sysOf(vd)->poolOnce([&] { return newPool(vd->fmt, count + kPicturesHeldByLayer); });
}

void Prepare(vout_display_t* vd, picture_t* picture, subpicture_t* subpicture)
{
    DisplaySys* sys = sysOf(vd);

    Norvane::SourceGeometry source;
    source.frame = frameOf(vd->source);
    source.sarNumerator = vd->source.i_sar_num;
    source.sarDenominator = vd->source.i_sar_den;
    source.orientation = uint32_t(vd->fmt.orientation);

    Norvane::DecodedPicture decoded;
    decoded.geometry = frameOf(picture->format);
    const plane_t& plane = picture->p[0];
    if (picture->i_planes >= 1 && plane.p_pixels && plane.i_pixel_pitch == 4 && plane.i_pitch > 0) {
        // The image is the visible area at its offsets; it shares the picture's memory and holds
        // the picture until it is let go of.
        picture_Hold(picture);
        decoded = Norvane::decodedPictureFromPlane(plane.p_pixels, plane.i_pitch, plane.i_lines,
                                                   frameOf(picture->format), releasePicture, picture);
    }
    // Pictures are dated on libvlc's clock; the layer's timebase runs on host time.
    decoded.presentationTime = Platform::hostTimeMicroseconds() + (picture->date - mdate());
    decoded.date = picture->date;
    decoded.forced = picture->b_force;

    bool snapshotFailed = false;
    std::optional<Norvane::SubpictureSnapshot> snapshot = snapshotOf(vd, subpicture, &snapshotFailed);
    if (snapshotFailed) {
        msg_Err(vd, "Failed to create immutable subpicture snapshot");
    }
    sys->display->prepare(source, decoded, std::move(snapshot));
}

void Display(vout_display_t*, picture_t* picture, subpicture_t* subpicture)
{
    // Frames were handed over while preparing.
    Norvane::DisplayModule::releaseShown(picture, subpicture);
}

int Control(vout_display_t* vd, int query, va_list)
{
    if (Norvane::DisplayModule::isPlacementRequest(query)) {
        sysOf(vd)->display->placeVideo();
        return VLC_SUCCESS;
    }
    msg_Err(vd, "Unhandled request %d", query);
    return VLC_EGENERIC;
}

int Open(vlc_object_t* object)
{
    auto* vd = reinterpret_cast<vout_display_t*>(object);
    if (var_InheritBool(vd, "force-darwin-legacy-display")) {
        return VLC_EGENERIC;
    }
    if (!vd->obj.force && vd->source.projection_mode != PROJECTION_MODE_RECTANGULAR) {
        return VLC_EGENERIC;
    }
    // Only players that were given a drawable through Norvane use this output.
    bool bound = false;
    void* address = drawableAddress(VLC_OBJECT(vd), &bound);
    if (!bound) {
        return VLC_EGENERIC;
    }
    if (!QCoreApplication::instance()) {
        return VLC_EGENERIC;
    }

    auto logger = [vd](Norvane::SampleBufferDisplay::LogLevel level, const QString& text) {
        const QByteArray utf8 = text.toUtf8();
        switch (level) {
        case Norvane::SampleBufferDisplay::LogLevel::Error:
            msg_Err(vd, "%s", utf8.constData());
            break;
        case Norvane::SampleBufferDisplay::LogLevel::Warning:
            msg_Warn(vd, "%s", utf8.constData());
            break;
        case Norvane::SampleBufferDisplay::LogLevel::Debug:
            msg_Dbg(vd, "%s", utf8.constData());
            break;
        }
    };
    std::shared_ptr<Norvane::DisplayTarget> target = Norvane::displayTargetFromAddress(address);
    std::unique_ptr<Norvane::SampleBufferDisplay> display =
        Norvane::SampleBufferDisplay::create(std::move(target), logger);
    if (!display) {
        return VLC_EGENERIC;
    }

    auto* sys = new (std::nothrow) DisplaySys;
    if (!sys) {
        return VLC_ENOMEM;
    }
    sys->display = std::move(display);
    vd->sys = reinterpret_cast<vout_display_sys_t*>(sys);

    // Pictures arrive as 32-bit BGRX (QImage's RGB32); libvlc converts the decoder's chroma.
    // The size, crop and orientation stay the source's: this output maps them itself.
    Norvane::DisplayModule::useQImageRgb32(vd->fmt);
    vd->info.subpicture_chromas = kSubpictureChromas;
    vd->info.has_pictures_invalid = false;
    return Norvane::DisplayModule::start(vd, {Pool, Prepare, Display, Control});
}

void Close(vlc_object_t* object)
{
    auto* vd = reinterpret_cast<vout_display_t*>(object);
    DisplaySys* sys = sysOf(vd);
    sys->display->close();
    // The display goes before the pool its pictures come from.
    delete sys;
}

} // namespace

vlc_module_begin() set_shortname("Sample buffer display")
    set_description("Qt Quick sample buffers based video output display")
        set_help("This display shows decoded frames in a Qt Quick display layer inside the item that the "
                 "player library gives the media player as its drawable, with subtitles drawn over them. "
                 "--force-darwin-legacy-display option can be used to abort the display's initialization "
                 "and allows fallback to other video outputs.") set_category(CAT_VIDEO)
            set_subcategory(SUBCAT_VIDEO_VOUT) set_capability("vout display", 600)
                add_bool("force-darwin-legacy-display", false, "Force fallback to legacy display",
                         "Triggers an initialization failure to allow fallback to any other legacy display.",
                         true) set_callbacks(Open, Close) vlc_module_end()
