// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "vlc/SampleBufferDisplay.h"

#include "vlc/SubpictureOverlay.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <limits>

namespace Norvane
{

namespace
{

// Keeps the target of an item alive as long as the item.
class DisplayTargetHolder : public QObject
{
public:
    // The item is the QObject parent, so deleting the item deletes this holder and drops its
    // reference. Threads that still keep the target then see a null host().
    DisplayTargetHolder(QQuickItem* item, std::shared_ptr<DisplayTarget> target)
        : QObject(item), m_target(std::move(target))
    {
        // DisplayTarget::of() finds the holder again by this name.
        setObjectName(QStringLiteral("norvane-display-target"));
    }
    const std::shared_ptr<DisplayTarget>& target() const { return m_target; }

private:
    std::shared_ptr<DisplayTarget> m_target;
};

// Queued even when the caller is on the GUI thread, so a job runs after the call has returned, in
// posting order. Jobs must therefore own what they use and not capture the display. Without an
// application object the job is dropped.
template <class F> void onGuiThread(F&& job)
{
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(app, std::forward<F>(job), Qt::QueuedConnection);
    }
}

// A view of `rect` inside `buffer` that shares its memory (and keeps it alive).
QImage subImage(const QImage& buffer, const CropRect& rect)
{
    // Copying a QImage shares its pixels, so the whole buffer needs no wrapper.
    if (rect.coversWholeBuffer) {
        return buffer;
    }
    // This heap copy adds a reference to the pixels and lives until the view's cleanup deletes it.
    // constBits() is used because bits() could detach and copy them. For x 8, y 2, a 7680-byte
    // line and 4 bytes a pixel, the view starts at 2 * 7680 + 8 * 4 = 15392 bytes.
    auto* owner = new QImage(buffer);
    const int bytesPerPixel = buffer.depth() / 8;
    const uchar* origin =
        owner->constBits() + qsizetype(rect.y) * owner->bytesPerLine() + qsizetype(rect.x) * bytesPerPixel;
    // The view keeps the full buffer's line length, so each row step skips the pixels cropped off
    // at the sides.
    QImage view(
        origin, int(rect.width), int(rect.height), owner->bytesPerLine(), owner->format(),
        [](void* info) { delete static_cast<QImage*>(info); }, owner);
    // A QImage that refuses its arguments does not run the cleanup, so the copy is deleted here.
    if (view.isNull()) {
        delete owner;
    }
    return view;
}

} // namespace

// `release` runs once on either path: through the image when QImage takes the memory, or directly
// below when it does not. The geometry is filled in even when the buffer stays null.
DecodedPicture decodedPictureFromPlane(uchar* pixels, qsizetype pitch, qsizetype lines,
                                       const FrameGeometry& geometry, QImageCleanupFunction release,
                                       void* info)
{
    DecodedPicture picture;
    picture.geometry = geometry;
    // The sums are made in 64 bits so that large offsets cannot wrap past the checks. A width of
    // 1920 at x offset 8 needs a pitch of at least (8 + 1920) * 4 = 7712 bytes, and a height of
    // 1080 at y offset 4 needs 1084 lines.
    const bool fits = pixels && pitch > 0 && lines > 0 && geometry.visibleWidth > 0 &&
                      geometry.visibleHeight > 0 &&
                      geometry.visibleWidth <= uint32_t(std::numeric_limits<int>::max()) &&
                      geometry.visibleHeight <= uint32_t(std::numeric_limits<int>::max()) &&
                      (uint64_t(geometry.xOffset) + geometry.visibleWidth) * 4 <= uint64_t(pitch) &&
                      uint64_t(geometry.yOffset) + geometry.visibleHeight <= uint64_t(lines);
    if (fits) {
        uchar* origin = pixels + qsizetype(geometry.yOffset) * pitch + qsizetype(geometry.xOffset) * 4;
        picture.buffer = QImage(origin, int(geometry.visibleWidth), int(geometry.visibleHeight), pitch,
                                QImage::Format_RGB32, release, info);
    }
    // Covers both a visible area outside the plane and a QImage that could not be made.
    if (picture.buffer.isNull() && release) {
        release(info);
    }
    return picture;
}

std::shared_ptr<DisplayTarget> DisplayTarget::of(QQuickItem* item)
{
    if (!item) {
        return nullptr;
    }
    // Direct children only, so that the holder of an item nested inside this one is not taken for
    // its own.
    const auto holders =
        item->findChildren<QObject*>(QStringLiteral("norvane-display-target"), Qt::FindDirectChildrenOnly);
    for (QObject* object : holders) {
        // The name alone does not prove the type. The holder has no Q_OBJECT macro, so the check
        // is a dynamic_cast and not a qobject_cast.
        if (auto* holder = dynamic_cast<DisplayTargetHolder*>(object)) {
            return holder->target();
        }
    }
    auto target = std::make_shared<DisplayTarget>(item);
    // Not leaked: the item owns the holder as its parent.
    new DisplayTargetHolder(item, target);
    return target;
}

DisplayTarget::DisplayTarget(QQuickItem* host) : m_host(host) {}

// State shared between the video output thread and the GUI thread. The mutex guards the
// renderer, the flags and the pending frame; `layer` and `overlay` are GUI-thread only.
struct SampleBufferDisplay::Shared {
    std::mutex mutex;
    std::shared_ptr<Platform::SampleBufferRenderer> renderer;
    std::optional<Platform::SampleBuffer> pendingFrame;
    // Set once by close() and not cleared again. A layer job still queued at that moment reads it
    // and removes what it built.
    bool closed = false;
    // True from posting the layer job until that job ends, so pictures arriving meanwhile do not
    // queue more of them.
    bool preparationScheduled = false;

    // The layer is a child of the drawable and can be destroyed with it, which turns this pointer
    // and `overlay` null.
    QPointer<Platform::SampleBufferDisplayLayer> layer;
    QPointer<SubpictureOverlay> overlay;
    // Read and written only in GUI-thread jobs, so it needs no lock.
    std::optional<SubpictureSnapshot> pendingSubpicture;
};

std::unique_ptr<SampleBufferDisplay> SampleBufferDisplay::create(std::shared_ptr<DisplayTarget> target,
                                                                 Logger logger)
{
    if (!target) {
        if (logger) {
            logger(LogLevel::Error, QStringLiteral("No window found!"));
        }
        return nullptr;
    }
    // The constructor is private, which std::make_unique could not reach.
    return std::unique_ptr<SampleBufferDisplay>(
        new SampleBufferDisplay(std::move(target), std::move(logger)));
}

SampleBufferDisplay::SampleBufferDisplay(std::shared_ptr<DisplayTarget> target, Logger logger)
    : m_target(std::move(target)), m_log(std::move(logger)), m_shared(std::make_shared<Shared>())
{
}

SampleBufferDisplay::~SampleBufferDisplay()
{
    // Does nothing when the owner has already called close().
    close();
}

std::shared_ptr<Platform::SampleBufferRenderer> SampleBufferDisplay::layerRenderer() const
{
    // The returned copy keeps the renderer alive for the caller even if close() drops the shared
    // one right after.
    std::lock_guard lock(m_shared->mutex);
    return m_shared->renderer;
}

bool SampleBufferDisplay::hasPendingFrame() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->pendingFrame.has_value();
}

// Callers hold the shared mutex, so the logger runs under it and must not call layerRenderer() or
// hasPendingFrame(), which would lock it again.
void SampleBufferDisplay::flushIfFailed(Platform::SampleBufferRenderer& renderer)
{
    if (renderer.requiresFlushToResumeDecoding() ||
        renderer.status() == Platform::SampleBufferRenderer::Status::Failed) {
        const QString error = renderer.error();
        if (m_log) {
            m_log(LogLevel::Warning,
                  error.isEmpty() ? QStringLiteral("Flushing failed sample-buffer renderer")
                                  : QStringLiteral("Flushing failed sample-buffer renderer: ") + error);
        }
        renderer.flush();
    }
}

// Called for every picture, and returns early once a renderer exists, a job is on its way or the
// display is closed.
void SampleBufferDisplay::prepareViews()
{
    std::shared_ptr<Shared> shared = m_shared;
    {
        std::lock_guard lock(shared->mutex);
        if (shared->closed || shared->renderer || shared->preparationScheduled) {
            return;
        }
        shared->preparationScheduled = true;
    }
    // The job gets its own copies because the display may be destroyed before it runs.
    std::shared_ptr<DisplayTarget> target = m_target;
    Logger log = m_log;
    onGuiThread([shared, target, log] {
        QQuickItem* host = target->host();
        if (host && !shared->layer) {
            // Owned by the drawable too, so that it goes when the drawable goes.
            auto* layer = new Platform::SampleBufferDisplayLayer(host);
            layer->setObjectName(QString::fromLatin1(kLayerObjectName));
            auto* overlay = new SubpictureOverlay(layer);
            // Taken only after the items are built, so the video output thread does not wait for
            // their construction.
            std::unique_lock lock(shared->mutex);
            // close() may have run since the job was posted. Its own job deletes only a layer
            // recorded in `shared`, so this one has to be deleted here, along with the overlay
            // that is its child.
            if (shared->closed) {
                lock.unlock();
                delete layer;
            } else {
                shared->layer = layer;
                shared->overlay = overlay;
                std::shared_ptr<Platform::SampleBufferRenderer> renderer = layer->renderer();
                // Published under the same lock that takes the pending frame: from here on
                // prepare() hands frames to the renderer and leaves none behind in `pendingFrame`.
                shared->renderer = renderer;
                std::optional<Platform::SampleBuffer> pending = std::move(shared->pendingFrame);
                // A moved-from optional still has a value, so without the reset hasPendingFrame()
                // would stay true.
                shared->pendingFrame.reset();
                lock.unlock();
                // Fill the drawable and follow its size, whoever hosts us.
                auto fill = [layer, host] { layer->setSize(host->size()); };
                fill();
                // With the layer as context object, the connections end with it and `fill` is not
                // called on a deleted layer.
                QObject::connect(host, &QQuickItem::widthChanged, layer, fill);
                QObject::connect(host, &QQuickItem::heightChanged, layer, fill);
                if (pending) {
                    // The check of flushIfFailed() without its log line, repeated because that is
                    // a member of a display that may be gone.
                    if (renderer->requiresFlushToResumeDecoding() ||
                        renderer->status() == Platform::SampleBufferRenderer::Status::Failed) {
                        renderer->flush();
                    }
                    renderer->enqueue(std::move(*pending));
                }
                // Left by a subpicture job that ran while there was no overlay.
                if (shared->pendingSubpicture) {
                    overlay->setSnapshot(std::move(shared->pendingSubpicture));
                    shared->pendingSubpicture.reset();
                }
            }
        }
        // Reached without a host too, so that the next picture can post a new attempt.
        std::lock_guard lock(shared->mutex);
        shared->preparationScheduled = false;
    });
}

void SampleBufferDisplay::reportGeometryFailure(const char* reason)
{
    // Every failure is counted, but only the occurrences picked by shouldReport() are logged,
    // since a bad geometry tends to repeat with each picture.
    const uint32_t occurrence = m_geometryFailures.record();
    if (GeometryFailureCounter::shouldReport(occurrence) && m_log) {
        m_log(LogLevel::Warning, QStringLiteral("Dropping sample-buffer frame: %1 (occurrence %2)")
                                     .arg(QString::fromLatin1(reason))
                                     .arg(occurrence));
    }
}

void SampleBufferDisplay::prepare(const SourceGeometry& source, const DecodedPicture& picture,
                                  std::optional<SubpictureSnapshot> subpicture)
{
    prepareViews();
    // The first picture after each seek while paused carries the date of the one before it: only
    // what it shows tells it from the same picture shown again.
    const uint64_t fingerprint =
        picture.buffer.isNull()
            ? 0
            : sampledPictureFingerprint(picture.buffer.constBits(), picture.buffer.bytesPerLine(),
                                        uint32_t(picture.buffer.width()), uint32_t(picture.buffer.height()));
    // A lambda, so that each early return gives up only the picture and still reaches the
    // subpicture update below.
    [&] {
        bool layerExisted = false;
        {
            std::lock_guard lock(m_shared->mutex);
            if (m_shared->closed) {
                return;
            }
            // A date of 0 means unknown and does not count as a repeat. Source and frame geometry
            // are compared as well, so a new crop or aspect on a paused picture is handed over. So
            // is the same picture when the renderer's flush generation has changed. Without a
            // renderer the generation counts as 0, the value stored with a pending frame.
            if (picture.date > 0 && m_handedOver && m_handedOver->date == picture.date &&
                m_handedOver->source == source && m_handedOver->geometry == picture.geometry &&
                m_handedOver->fingerprint == fingerprint &&
                m_handedOver->flushGeneration ==
                    (m_shared->renderer ? m_shared->renderer->flushGeneration() : 0)) {
                // The same picture shown again (paused): the layer already has it.
                return;
            }
            // Cleared before the attempt, so that a picture dropped further down is tried again
            // when it is next shown.
            m_handedOver.reset();
            if (m_shared->renderer) {
                layerExisted = true;
                flushIfFailed(*m_shared->renderer);
                // Checked before the crop is mapped, to spare that work for a frame that would be
                // dropped anyway.
                if (!m_shared->renderer->isReadyForMoreMediaData()) {
                    m_shared->renderer->noteDropped();
                    return;
                }
            }
        }

        const std::optional<OrientationTransform> turn = orientationTransform(source.orientation);
        if (picture.buffer.isNull()) {
            if (m_log) {
                m_log(LogLevel::Error, QStringLiteral("No pixelBuffer ref attached to pic!"));
            }
            return;
        }
        const std::optional<CropRect> crop =
            mapSourceCrop(source.frame, picture.geometry, uint32_t(picture.buffer.width()),
                          uint32_t(picture.buffer.height()));
        if (!crop) {
            reportGeometryFailure("source crop cannot be mapped exactly");
            return;
        }
        if (!turn) {
            reportGeometryFailure("pixel rotation failed");
            return;
        }
        if (source.sarNumerator == 0 || source.sarDenominator == 0) {
            reportGeometryFailure("pixel aspect ratio is invalid");
            return;
        }

        Platform::SampleBuffer frame;
        // The frame shares the decoder's memory, so the decoded picture stays held until the frame
        // is let go of.
        frame.image = subImage(picture.buffer, *crop);
        if (frame.image.isNull()) {
            if (m_log) {
                m_log(LogLevel::Error, QStringLiteral("Image buffer creation failed!"));
            }
            return;
        }
        frame.presentationTime = picture.presentationTime;
        // Queued by its date, a forced picture would come on screen after the pictures that follow it.
        frame.displayImmediately = picture.forced;
        // Passed on as a ratio and not applied to the pixels: a 16:11 source gives 16 horizontal
        // and 11 vertical.
        frame.pixelAspectHorizontal = source.sarNumerator;
        frame.pixelAspectVertical = source.sarDenominator;
        frame.rotation = turn->rotation;
        frame.flip = turn->flip;

        // The mapping above ran unlocked, so the renderer may have appeared or the display closed
        // in between, and both are looked at again.
        std::unique_lock lock(m_shared->mutex);
        if (m_shared->renderer) {
            std::shared_ptr<Platform::SampleBufferRenderer> renderer = m_shared->renderer;
            flushIfFailed(*renderer);
            // A renderer that appeared since the first check gets the frame whether or not it
            // reports ready. One that was there before must have room.
            if (renderer->isReadyForMoreMediaData() || !layerExisted) {
                renderer->enqueue(std::move(frame));
                // After a failed enqueue nothing is recorded, so showing the same picture again
                // sends it again.
                if (renderer->status() != Platform::SampleBufferRenderer::Status::Failed) {
                    m_handedOver = HandedOver{picture.date, source, picture.geometry,
                                              renderer->flushGeneration(), fingerprint};
                }
            } else {
                renderer->noteDropped();
            }
        } else if (!m_shared->closed) {
            // Until the layer exists only the newest frame is kept.
            m_shared->pendingFrame = std::move(frame);
            m_handedOver = HandedOver{picture.date, source, picture.geometry, 0, fingerprint};
        }
    }();
    // Runs for repeated and dropped pictures too, because subtitles can change while the picture
    // stands still.
    updateSubpicture(std::move(subpicture));
}

// Compares with the last snapshot sent and posts a GUI job only on a change, so an unchanged
// subtitle costs nothing per picture.
void SampleBufferDisplay::updateSubpicture(std::optional<SubpictureSnapshot> subpicture)
{
    if (!subpicture) {
        if (!m_subpicture) {
            return;
        }
        m_subpicture.reset();
    } else {
        // The images and alpha values are not compared: new content is recognised by its `order`,
        // region count, space, video area or region frames.
        if (m_subpicture && m_subpicture->order == subpicture->order &&
            m_subpicture->regions.size() == subpicture->regions.size() &&
            m_subpicture->space == subpicture->space && m_subpicture->videoArea == subpicture->videoArea) {
            bool same = true;
            for (qsizetype i = 0; i < subpicture->regions.size() && same; ++i) {
                same = m_subpicture->regions[i].frame == subpicture->regions[i].frame;
            }
            if (same) {
                return;
            }
        }
        m_subpicture = std::move(subpicture);
    }
    std::shared_ptr<Shared> shared = m_shared;
    // A copy goes to the GUI thread while the member stays here for the next comparison. The
    // images are shared, so no pixels are copied.
    std::optional<SubpictureSnapshot> snapshot = m_subpicture;
    // Mutable, because a captured value is otherwise const and could not be moved on.
    onGuiThread([shared, snapshot = std::move(snapshot)]() mutable {
        if (shared->overlay) {
            shared->overlay->setSnapshot(std::move(snapshot));
        } else {
            // Replaces an older waiting snapshot. An empty one also cancels it, so a cleared
            // subtitle does not come up later.
            shared->pendingSubpicture = std::move(snapshot);
        }
    });
}

void SampleBufferDisplay::placeVideo()
{
    std::shared_ptr<Shared> shared = m_shared;
    onGuiThread([shared] {
        // Null before the layer is made and after it has gone, when there is nothing to lay out.
        if (shared->layer) {
            shared->layer->reshape();
        }
    });
}

void SampleBufferDisplay::close()
{
    // Takes the frame out of the shared state so that its release callback runs after the mutex is
    // unlocked.
    std::optional<Platform::SampleBuffer> pending;
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->closed) {
            return;
        }
        m_shared->closed = true;
        m_shared->renderer.reset();
        pending = std::move(m_shared->pendingFrame);
        m_shared->pendingFrame.reset();
    }
    // Let go of here and not in the GUI job, so a waiting picture is back with its owner before
    // close() returns.
    pending.reset();
    std::shared_ptr<Shared> shared = m_shared;
    onGuiThread([shared] {
        // Deleting null does nothing, which covers a layer that was not made or went with the
        // drawable. The overlay goes as the layer's child.
        delete shared->layer.data();
        shared->pendingSubpicture.reset();
    });
}

} // namespace Norvane
