// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Platform/SampleBufferDisplayLayer.h"
#include "vlc/DisplayGeometry.h"

#include <QImage>
#include <QList>
#include <QPointer>
#include <QQuickItem>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace Norvane
{

// The item a display output draws into, as the output's threads may hold it: created on the
// GUI thread for one host item and only dereferenced there. Any thread may keep it.
class DisplayTarget : public std::enable_shared_from_this<DisplayTarget>
{
public:
    // The target of `item`, created on first use and kept with the item (GUI thread).
    static std::shared_ptr<DisplayTarget> of(QQuickItem* item);

    explicit DisplayTarget(QQuickItem* host);
    DisplayTarget(const DisplayTarget&) = delete;
    DisplayTarget& operator=(const DisplayTarget&) = delete;

    // GUI thread only: the host item, or null once it is gone.
    QQuickItem* host() const { return m_host.data(); }

private:
    QPointer<QQuickItem> m_host;
};

// One subpicture region in the subpicture's own coordinate space.
struct SubpictureRegion {
    QImage image;
    QRect frame;
    qreal alpha = 1.0;
};

// An immutable copy of a subpicture (subtitles, on-screen text, logos): its regions, the size of
// the space their frames are given in and where the video picture lies in that space.
struct SubpictureSnapshot {
    qint64 order = 0;
    QSize space;
    QRect videoArea;
    QList<SubpictureRegion> regions;
};

// A decoded picture as the output hands it over: the whole buffer (its memory stays owned by the
// decoder until the image is let go of) and its frame geometry.
struct DecodedPicture {
    QImage buffer;
    FrameGeometry geometry;
    qint64 presentationTime = 0; // host microseconds at which it is due
    // libvlc's date of the picture (0 when unknown). While paused libvlc shows the same picture again
    // every few tens of milliseconds, each time with the date it was decoded with.
    qint64 date = 0;
    // libvlc shows this picture now, whatever its date: the first picture after starting or seeking,
    // dated before the clock was set and often far ahead of the pictures that follow it.
    bool forced = false;
};

// The picture a display output hands over, from the first plane of a decoded picture (32-bit BGRX
// pixels, `pitch` bytes a line, `lines` lines): the buffer is the picture's visible area, taken at
// its offsets, and shares the plane's memory. `release(info)` runs once the image is let go of (at
// once when the visible area does not lie inside the plane; the buffer is then null).
DecodedPicture decodedPictureFromPlane(uchar* pixels, qsizetype pitch, qsizetype lines,
                                       const FrameGeometry& geometry, QImageCleanupFunction release,
                                       void* info);

// The display behind Norvane's display output module: it shows a player's pictures in a
// SampleBufferDisplayLayer that it places inside the drawable item, maps the source crop exactly,
// puts the picture upright, keeps the newest frame while the layer does not exist yet and draws
// subpictures over the picture. prepare() and close() run on the video output thread; the
// items are made, placed and removed on the GUI thread, never waited for.
class SampleBufferDisplay
{
public:
    enum class LogLevel { Debug, Warning, Error };
    using Logger = std::function<void(LogLevel, const QString&)>;

    // Null (with "No window found!") when there is no target.
    static std::unique_ptr<SampleBufferDisplay> create(std::shared_ptr<DisplayTarget> target, Logger logger);
    ~SampleBufferDisplay();

    SampleBufferDisplay(const SampleBufferDisplay&) = delete;
    SampleBufferDisplay& operator=(const SampleBufferDisplay&) = delete;

    // Video output thread: one picture, then its subpicture (none clears what is shown).
    void prepare(const SourceGeometry& source, const DecodedPicture& picture,
                 std::optional<SubpictureSnapshot> subpicture);
    // The source aspect, crop or the display's placement changed: lay the picture out again.
    void placeVideo();
    // No more pictures; the items leave the drawable on the GUI thread.
    void close();

    // The layer's renderer once the layer exists (any thread).
    std::shared_ptr<Platform::SampleBufferRenderer> layerRenderer() const;
    bool hasPendingFrame() const;
    uint32_t geometryFailureCount() const { return m_geometryFailures.count(); }

    // The names of the items the display places in the drawable (for lookups).
    static constexpr const char* kLayerObjectName = "norvane-display-layer";
    static constexpr const char* kSubpictureObjectName = "norvane-subpicture-layer";

private:
    struct Shared;

    SampleBufferDisplay(std::shared_ptr<DisplayTarget> target, Logger logger);
    void prepareViews();
    void reportGeometryFailure(const char* reason);
    void flushIfFailed(Platform::SampleBufferRenderer& renderer);
    void updateSubpicture(std::optional<SubpictureSnapshot> subpicture);

    std::shared_ptr<DisplayTarget> m_target;
    Logger m_log;
    std::shared_ptr<Shared> m_shared;
    GeometryFailureCounter m_geometryFailures;
    std::optional<SubpictureSnapshot> m_subpicture; // video output thread only

    // The picture last handed to the layer (video output thread only): showing it again uploads
    // nothing new, so a re-display of it is not handed over again.
    struct HandedOver {
        qint64 date = 0;
        SourceGeometry source;
        FrameGeometry geometry;
        quint64 flushGeneration = 0;
        uint64_t fingerprint = 0;
    };
    std::optional<HandedOver> m_handedOver;
};

} // namespace Norvane
