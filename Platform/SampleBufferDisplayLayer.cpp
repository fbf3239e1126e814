// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Platform/SampleBufferDisplayLayer.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMatrix4x4>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGRendererInterface>
#include <QSGTransformNode>
#include <QtQuick/qsgtexture_platform.h>

#include <atomic>
#include <cmath>
#include <ctime>

namespace Platform
{

// Queues timed video frames from producer threads and draws the one that is due in a Qt Quick
// item. A producer enqueues into SampleBufferRenderer, whose wake handler posts a call to the GUI
// thread; there pollFrames takes the newest due frame by the Timebase and arms a timer for the
// next. updatePaintNode then uploads that frame on the render thread and places it with fit or
// fill, rotation and flips. The renderer's mutex guards the queue, status and counters, while the
// current frame belongs to the item and is not covered by it.
Q_LOGGING_CATEGORY(lcDisplayLayer, "platform.display-layer", QtInfoMsg)

qint64 hostTimeMicroseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// MARK: Timebase

Timebase::Timebase() = default;

qint64 Timebase::time() const
{
    return timeAt(hostTimeMicroseconds());
}

// Media time is the anchor time plus the host time elapsed since the anchor, scaled by the rate.
// With an anchor time of 10,000,000 and a rate of 2, a host time 500,000 µs past the anchor gives
// 11,000,000. A timebase that was never set has both anchors at zero and simply reads as the host
// clock.
qint64 Timebase::timeAt(qint64 hostTime) const
{
    std::lock_guard lock(m_mutex);
    if (m_anchorHost == 0 && m_anchorTime == 0 && m_rate == 1.0) {
        return hostTime;
    }
    return m_anchorTime + qint64(std::llround(double(hostTime - m_anchorHost) * m_rate));
}

double Timebase::rate() const
{
    std::lock_guard lock(m_mutex);
    return m_rate;
}

// Moves the clock to a new time and keeps the rate, so a stopped clock stays stopped at the new
// position.
void Timebase::setTime(qint64 time)
{
    const qint64 host = hostTimeMicroseconds();
    std::lock_guard lock(m_mutex);
    m_anchorTime = time;
    m_anchorHost = host;
}

void Timebase::setRate(double rate)
{
    const qint64 host = hostTimeMicroseconds();
    // Infinity or NaN would spoil every later time computed from the anchor, so such a rate stops
    // the clock instead.
    if (!std::isfinite(rate)) {
        rate = 0;
    }
    std::lock_guard lock(m_mutex);
    // Re-anchor so that the time does not jump when the rate changes.
    const qint64 now = (m_anchorHost == 0 && m_anchorTime == 0 && m_rate == 1.0)
                           ? host
                           : m_anchorTime + qint64(std::llround(double(host - m_anchorHost) * m_rate));
    // Worked out in place because timeAt takes the same mutex. If the clock was anchored at 5 s
    // with rate 1 and the rate becomes 0.5 two seconds later, the new anchor is 7 s, and four
    // seconds after that the clock reads 9 s.
    m_anchorTime = now;
    m_anchorHost = host;
    m_rate = rate;
}

// MARK: SampleBuffer

bool SampleBuffer::isValid() const
{
    return !image.isNull() && image.width() > 0 && image.height() > 0 && pixelAspectHorizontal > 0 &&
           pixelAspectVertical > 0 && rotation >= 0 && rotation <= 3;
}

// Gives the size after pixel aspect and rotation, in square pixels. A stored 1440x1080 picture
// with a 4:3 pixel aspect becomes 1920x1080, and with a rotation of 1 or 3 it becomes 1080x1920.
// An invalid buffer gives an empty size, which the fit and fill functions turn into an empty
// rectangle.
QSizeF SampleBuffer::displaySize() const
{
    if (!isValid()) {
        return {};
    }
    const QSizeF stored(double(image.width()) * pixelAspectHorizontal / pixelAspectVertical,
                        double(image.height()));
    return (rotation % 2 == 1) ? stored.transposed() : stored;
}

// MARK: SampleBufferRenderer

SampleBufferRenderer::SampleBufferRenderer() : m_timebase(std::make_shared<Timebase>()) {}

// Can be called from any thread. A buffer without a usable picture puts the renderer into the
// Failed state, and from then on buffers are refused and counted as dropped until flush. Frames
// queued before the failure stay in the queue and can still come due.
void SampleBufferRenderer::enqueue(SampleBuffer buffer)
{
    std::function<void()> wake;
    {
        std::lock_guard lock(m_mutex);
        if (!buffer.isValid()) {
            m_status = Status::Failed;
            m_error = QStringLiteral("The sample buffer has no picture");
            return;
        }
        if (m_status == Status::Failed) {
            // A failed renderer takes nothing until it is flushed.
            ++m_dropped;
            return;
        }
        m_status = Status::Rendering;
        // A full queue gives up its front frame, the one next in line for the screen, so a
        // producer that ignores isReadyForMoreMediaData is not blocked and memory stays bounded.
        if (int(m_queue.size()) >= kQueueCapacity) {
            m_queue.pop_front();
            ++m_dropped;
        }
        // Keep the queue in presentation order; a late producer cannot reorder the screen.
        auto at = m_queue.end();
        // With frames at 10, 20 and 40 queued, one at 30 goes in before 40. Equal times keep their
        // arrival order because the comparison is strict. A frame marked displayImmediately goes
        // to the end, and later frames do not move ahead of it.
        while (at != m_queue.begin() && !std::prev(at)->displayImmediately && !buffer.displayImmediately &&
               std::prev(at)->presentationTime > buffer.presentationTime) {
            --at;
        }
        m_queue.insert(at, std::move(buffer));
        ++m_enqueued;
        wake = m_wake;
    }
    // Called on a copy after the mutex is released, so the handler may use the renderer itself.
    if (wake) {
        wake();
    }
}

// Empties the queue, counts what was in it as dropped and clears a failure, so that enqueue
// accepts buffers again. A frame already handed out by takeDueFrame is not affected, so the layer
// keeps showing its current picture.
void SampleBufferRenderer::flush()
{
    std::function<void()> wake;
    std::deque<SampleBuffer> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_dropped += m_queue.size();
        dropped.swap(m_queue);
        m_status = Status::Unknown;
        m_error.clear();
        // Lets a reader that kept an earlier value tell that a flush has happened since.
        ++m_flushGeneration;
        wake = m_wake;
    }
    // Frames may hold decoder memory: let go of it outside the lock.
    dropped.clear();
    if (wake) {
        wake();
    }
}

bool SampleBufferRenderer::isReadyForMoreMediaData() const
{
    std::lock_guard lock(m_mutex);
    return m_status != Status::Failed && int(m_queue.size()) < kQueueCapacity;
}

SampleBufferRenderer::Status SampleBufferRenderer::status() const
{
    return locked(m_status);
}

QString SampleBufferRenderer::error() const
{
    return locked(m_error);
}

bool SampleBufferRenderer::requiresFlushToResumeDecoding() const
{
    return locked(m_status) == Status::Failed;
}

std::shared_ptr<Timebase> SampleBufferRenderer::timebase() const
{
    return locked(m_timebase);
}

void SampleBufferRenderer::setTimebase(std::shared_ptr<Timebase> timebase)
{
    std::lock_guard lock(m_mutex);
    // Null is replaced by a fresh timebase, so m_timebase can be dereferenced without a check
    // elsewhere.
    m_timebase = timebase ? std::move(timebase) : std::make_shared<Timebase>();
}

// Removes every due frame from the front and returns only the last of them, so a late screen
// catches up instead of playing old frames. At time 100 with frames at 60, 80, 90 and 120, it
// returns 90, counts two as dropped and reports 120 as the next due time. Frames still waiting are
// by then later than the time read here.
std::optional<SampleBuffer> SampleBufferRenderer::takeDueFrame(std::optional<qint64>* nextDue)
{
    std::optional<SampleBuffer> due;
    // Declared outside the locked block so that the skipped pictures are freed after the mutex is
    // released.
    std::deque<SampleBuffer> superseded;
    {
        std::lock_guard lock(m_mutex);
        // Takes the timebase's mutex while the renderer's is held. Timebase does not call back
        // into the renderer, so this order cannot deadlock. Reading the time once also judges all
        // frames against the same moment.
        const qint64 now = m_timebase->time();
        while (!m_queue.empty() &&
               (m_queue.front().displayImmediately || m_queue.front().presentationTime <= now)) {
            if (due) {
                superseded.push_back(std::move(*due));
                ++m_dropped;
            }
            due = std::move(m_queue.front());
            m_queue.pop_front();
        }
        if (nextDue) {
            *nextDue =
                m_queue.empty() ? std::nullopt : std::optional<qint64>(m_queue.front().presentationTime);
        }
    }
    return due;
}

// An enqueue or flush that has already copied the old handler may still call it after this
// returns, so a handler has to tolerate a late call.
void SampleBufferRenderer::setWakeHandler(std::function<void()> wake)
{
    std::lock_guard lock(m_mutex);
    m_wake = std::move(wake);
}

quint64 SampleBufferRenderer::enqueuedCount() const
{
    return locked(m_enqueued);
}

quint64 SampleBufferRenderer::shownCount() const
{
    return locked(m_shown);
}

quint64 SampleBufferRenderer::droppedCount() const
{
    return locked(m_dropped);
}

void SampleBufferRenderer::noteShown()
{
    std::lock_guard lock(m_mutex);
    ++m_shown;
}

void SampleBufferRenderer::noteDropped(quint64 count)
{
    std::lock_guard lock(m_mutex);
    m_dropped += count;
}

quint64 SampleBufferRenderer::flushGeneration() const
{
    return locked(m_flushGeneration);
}

// MARK: SampleBufferDisplayLayer

QRectF aspectFitRect(const QSizeF& size, const QRectF& bounds)
{
    if (size.width() <= 0 || size.height() <= 0 || bounds.width() <= 0 || bounds.height() <= 0) {
        return {};
    }
    // A 1920x1080 picture in 800x600 bounds becomes 800x450, placed 75 below the top edge.
    const QSizeF fitted = size.scaled(bounds.size(), Qt::KeepAspectRatio);
    return QRectF(bounds.x() + (bounds.width() - fitted.width()) / 2,
                  bounds.y() + (bounds.height() - fitted.height()) / 2, fitted.width(), fitted.height());
}

QRectF aspectFillRect(const QSizeF& size, const QRectF& bounds)
{
    if (size.width() <= 0 || size.height() <= 0 || bounds.width() <= 0 || bounds.height() <= 0) {
        return {};
    }
    // A 200x100 picture in 100x100 bounds stays 200x100 and starts at x = -50, so 50 is cut off on
    // either side.
    const QSizeF covering = size.scaled(bounds.size(), Qt::KeepAspectRatioByExpanding);
    return QRectF(bounds.x() + (bounds.width() - covering.width()) / 2,
                  bounds.y() + (bounds.height() - covering.height()) / 2, covering.width(),
                  covering.height());
}

namespace
{

// Shared by the wake handler and the calls it has posted, so the flag outlives the layer for as
// long as one of them exists.
struct WakeState {
    std::atomic<bool> pending{false};
};

#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif
#ifndef GL_RGBA8
#define GL_RGBA8 0x8058
#endif
#ifndef GL_UNPACK_ROW_LENGTH
#define GL_UNPACK_ROW_LENGTH 0x0CF2
#endif

// The layer's nodes: the transform that turns the picture and the image node under it. On OpenGL
// the node owns one texture that every frame of its size is written into: a texture made per frame
// costs its size in memory again (a software renderer keeps textures in the process) until the
// scene graph lets go of the old one. Made, used and deleted on the render thread, where the scene
// graph's context is current.
class FrameNode : public QSGTransformNode
{
public:
    explicit FrameNode(QSGImageNode* image) : image(image) { appendChildNode(image); }
    // Runs before the base class deletes the child image node, so the GL texture goes first and
    // the wrapper around it afterwards. The wrapper does not own the texture, so it is not deleted
    // twice.
    ~FrameNode() override { releaseTexture(); }

    void releaseTexture()
    {
        // A texture id has meaning only in the context that made it, so the delete is issued only
        // when that context is current. The fields are reset either way, which makes the next
        // upload start afresh.
        if (textureId != 0 && QOpenGLContext::currentContext() == context) {
            context->functions()->glDeleteTextures(1, &textureId);
        }
        textureId = 0;
        textureSize = QSize();
        context = nullptr;
    }

    // Writes a 32-bit BGRX picture into the node's texture, made anew only for a new size. False
    // where this cannot be done (no desktop OpenGL, another pixel format, too large).
    bool uploadInPlace(QQuickWindow* window, const QImage& picture)
    {
        QOpenGLContext* current = QOpenGLContext::currentContext();
        // GL_UNPACK_ROW_LENGTH counts pixels, so the stride must be a whole number of 4-byte
        // pixels. On false the caller falls back to a texture made by the scene graph.
        if (!current || current->isOpenGLES() ||
            window->rendererInterface()->graphicsApi() != QSGRendererInterface::OpenGL ||
            picture.format() != QImage::Format_RGB32 || picture.bytesPerLine() % 4 != 0) {
            return false;
        }
        QOpenGLFunctions* gl = current->functions();
        const bool fresh = textureId == 0 || textureSize != picture.size() || context != current;
        if (fresh) {
            GLint largest = 0;
            // Checked before any GL state or the existing texture is touched, so returning false
            // leaves both as they were.
            gl->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
            if (picture.width() > largest || picture.height() > largest) {
                return false;
            }
        }
        // The scene graph's own uploads set what they need; what is changed here is put back.
        GLint bound = 0;
        GLint rowLength = 0;
        GLint alignment = 4;
        gl->glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        gl->glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
        gl->glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        if (fresh) {
            releaseTexture();
            gl->glGenTextures(1, &textureId);
            gl->glBindTexture(GL_TEXTURE_2D, textureId);
            gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            // Only reserves storage; the pixels follow in glTexSubImage2D, the same path a reused
            // texture takes.
            gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, picture.width(), picture.height(), 0, GL_BGRA,
                             GL_UNSIGNED_BYTE, nullptr);
            textureSize = picture.size();
            context = current;
        } else {
            gl->glBindTexture(GL_TEXTURE_2D, textureId);
        }
        // Skips the padding at the end of each row. A picture 1918 pixels wide with a stride of
        // 7680 bytes gets a row length of 1920; without this, each row would start two pixels off
        // from the one before.
        gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, picture.bytesPerLine() / 4);
        gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, picture.width(), picture.height(), GL_BGRA,
                            GL_UNSIGNED_BYTE, picture.constBits());
        gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
        gl->glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
        gl->glBindTexture(GL_TEXTURE_2D, GLuint(bound));
        if (fresh) {
            // The wrapper never owns the texture; the image node owns the wrapper.
            image->setTexture(QNativeInterface::QSGOpenGLTexture::fromNative(textureId, window, textureSize));
        }
        // The wrapper and the texture id stay the same between frames, so the scene graph cannot
        // see that the pixels changed and has to be told.
        image->markDirty(QSGNode::DirtyMaterial);
        return true;
    }

    QSGImageNode* image;
    GLuint textureId = 0;
    QSize textureSize;
    QOpenGLContext* context = nullptr;
};

} // namespace

SampleBufferDisplayLayer::SampleBufferDisplayLayer(QQuickItem* parent)
    : QQuickItem(parent), m_renderer(std::make_shared<SampleBufferRenderer>()),
      m_alive(std::make_shared<bool>(true))
{
    setFlag(ItemHasContents, true);
    // A picture cropped to fill reaches past the bounds: what lies outside is cut off.
    setClip(true);
    m_dueTimer.setSingleShot(true);
    m_dueTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_dueTimer, &QTimer::timeout, this, &SampleBufferDisplayLayer::pollFrames);

    // Producers run on libvlc's threads: they must never touch this item, only post to the GUI
    // thread, where the weak token tells whether the item still exists. Wakes are coalesced.
    std::weak_ptr<bool> alive = m_alive;
    auto wakeState = std::make_shared<WakeState>();
    SampleBufferDisplayLayer* self = this;
    // Captures no strong reference to the layer, because the renderer is shared and may outlive
    // it. The raw pointer is used only after the token has been checked.
    m_renderer->setWakeHandler([alive, wakeState, self] {
        if (wakeState->pending.exchange(true)) {
            return;
        }
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) {
            return;
        }
        // Posted to the application object rather than to this item, since the item might be going
        // away while a producer thread is calling.
        QMetaObject::invokeMethod(
            app,
            [alive, wakeState, self] {
                // Cleared before polling, so a frame that arrives during the poll posts another
                // call. Clearing it afterwards could lose that wake and leave the frame waiting.
                wakeState->pending.store(false);
                if (alive.lock()) {
                    self->pollFrames();
                }
            },
            Qt::QueuedConnection);
    });
}

// Detaches the handler first, then drops the token, which turns calls already posted into no-ops.
// The current frame is counted as dropped if it never reached the screen, so the renderer's totals
// still account for it.
SampleBufferDisplayLayer::~SampleBufferDisplayLayer()
{
    m_renderer->setWakeHandler(nullptr);
    m_alive.reset();
    if (m_current && !m_currentCounted) {
        m_renderer->noteDropped();
    }
}

void SampleBufferDisplayLayer::setControlTimebase(std::shared_ptr<Timebase> timebase)
{
    m_renderer->setTimebase(std::move(timebase));
    // Queued frames may already be due by the new clock, and the timer was set by the old one.
    pollFrames();
}

// Runs on the GUI thread, on a wake, on the timer or after a change of timebase. It replaces the
// current frame when a newer one is due and otherwise just re-arms the timer.
void SampleBufferDisplayLayer::pollFrames()
{
    std::optional<qint64> nextDue;
    std::optional<SampleBuffer> due = m_renderer->takeDueFrame(&nextDue);
    if (due) {
        if (m_current && !m_currentCounted) {
            // Replaced before the scene graph drew it.
            m_renderer->noteDropped();
        }
        const bool hadFrame = m_current.has_value();
        m_current = std::move(due);
        ++m_currentSerial;
        // False until the frame has been uploaded once. It decides whether the frame is later
        // reported as shown or as dropped, so that it is not counted as both.
        m_currentCounted = false;
        updateVideoRect();
        update();
        if (!hadFrame) {
            emit hasFrameChanged();
        }
        emit frameChanged();
    }
    if (nextDue) {
        const qint64 wait = *nextDue - m_renderer->timebase()->time();
        // Microseconds are rounded up to milliseconds so the timer does not fire just short of the
        // due time: 1500 µs waits 2 ms. A time already past gives 0. The upper bound makes a
        // waiting queue be looked at again within a second, even if the timebase was changed
        // meanwhile without a wake.
        m_dueTimer.start(int(std::clamp<qint64>((wait + 999) / 1000, 0, 1000)));
    } else {
        m_dueTimer.stop();
    }
}

void SampleBufferDisplayLayer::setCropsToFill(bool crops)
{
    if (m_cropsToFill == crops) {
        return;
    }
    m_cropsToFill = crops;
    emit cropsToFillChanged();
    reshape();
}

void SampleBufferDisplayLayer::reshape()
{
    updateVideoRect();
    update();
}

void SampleBufferDisplayLayer::updateVideoRect()
{
    const QRectF bounds(0, 0, width(), height());
    QRectF rect;
    if (m_current) {
        rect = m_cropsToFill ? aspectFillRect(m_current->displaySize(), bounds)
                             : aspectFitRect(m_current->displaySize(), bounds);
    }
    if (rect != m_videoRect) {
        m_videoRect = rect;
        emit videoRectChanged();
    }
}

void SampleBufferDisplayLayer::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // The video rectangle is in the item's own coordinates, so a mere move leaves it unchanged.
    if (newGeometry.size() != oldGeometry.size()) {
        updateVideoRect();
        update();
    }
}

void SampleBufferDisplayLayer::releaseResources()
{
    // The scene graph of the old window drops our nodes (and the texture they own); the next
    // window uploads the current frame again.
    m_renderedSerial = 0;
}

// Called by the scene graph on the render thread while the GUI thread is blocked, which is why the
// item's fields are read here without a lock. The picture is uploaded only when its serial differs
// from the rendered one; the geometry is set on each call, so a resize costs no upload.
QSGNode* SampleBufferDisplayLayer::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*)
{
    auto* root = static_cast<FrameNode*>(oldNode);
    if (!m_current || m_videoRect.isEmpty() || !window()) {
        // Deleting the node also frees its texture. Zero marks that nothing is uploaded, so the
        // frame is sent again once there is something to draw.
        delete root;
        m_renderedSerial = 0;
        return nullptr;
    }
    if (!root) {
        QSGImageNode* node = window()->createImageNode();
        // The image node deletes the texture object it holds when it gets another one or is itself
        // destroyed.
        node->setOwnsTexture(true);
        node->setFiltering(QSGTexture::Linear);
        root = new FrameNode(node);
        m_renderedSerial = 0;
    }
    QSGImageNode* image = root->image;

    const SampleBuffer& frame = *m_current;
    if (m_renderedSerial != m_currentSerial) {
        if (!root->uploadInPlace(window(), frame.image)) {
            const bool opaque = !frame.image.hasAlphaChannel();
            QSGTexture* texture = window()->createTextureFromImage(
                frame.image, opaque ? QQuickWindow::TextureIsOpaque : QQuickWindow::CreateTextureOptions());
            if (!texture) {
                qCWarning(lcDisplayLayer)
                    << "Could not create a texture for a frame of" << frame.image.size();
                // The rendered serial is left alone, so the next paint tries this frame again.
                return root;
            }
            image->setTexture(texture);
            // Done after the image node has its new texture, so the node does not refer to the
            // deleted one.
            root->releaseTexture();
        }
        image->setSourceRect(QRectF(QPointF(0, 0), frame.image.size()));
        m_renderedSerial = m_currentSerial;
        // The same frame can be uploaded again, for example after a change of window, but counts
        // as shown only once.
        if (!m_currentCounted) {
            m_currentCounted = true;
            m_renderer->noteShown();
        }
    }

    // The image node holds the stored (unturned) picture centred on the video rectangle; the
    // transform turns and mirrors it into place.
    const QPointF centre = m_videoRect.center();
    // The video rectangle has the turned shape, so a quarter turn swaps the sides back. For a
    // 270x480 rectangle and rotation 1 the image is laid out as 480x270, and the turn about the
    // shared centre makes it fill 270x480.
    const QSizeF stored = (frame.rotation % 2 == 1) ? m_videoRect.size().transposed() : m_videoRect.size();
    image->setRect(QRectF(centre.x() - stored.width() / 2, centre.y() - stored.height() / 2, stored.width(),
                          stored.height()));
    QMatrix4x4 matrix;
    // The calls apply to a point in reverse: move the centre to the origin, rotate, mirror, move
    // back. The flips therefore act along the screen's axes on the already turned picture;
    // swapping rotate and scale would exchange horizontal and vertical for quarter turns.
    matrix.translate(float(centre.x()), float(centre.y()));
    matrix.scale((frame.flip & SampleBuffer::FlipHorizontal) ? -1.f : 1.f,
                 (frame.flip & SampleBuffer::FlipVertical) ? -1.f : 1.f);
    matrix.rotate(90.f * float(frame.rotation), 0, 0, 1);
    matrix.translate(float(-centre.x()), float(-centre.y()));
    root->setMatrix(matrix);
    return root;
}

} // namespace Platform
