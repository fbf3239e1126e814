#include "Platform/SampleBufferDisplayLayer.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMatrix4x4>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTransformNode>

#include <atomic>
#include <cmath>
#include <ctime>

namespace Platform {

Q_LOGGING_CATEGORY(lcDisplayLayer, "platform.display-layer", QtInfoMsg)

qint64 hostTimeMicroseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// MARK: Timebase

Timebase::Timebase() = default;

qint64 Timebase::time() const { return timeAt(hostTimeMicroseconds()); }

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
    if (!std::isfinite(rate)) {
        rate = 0;
    }
    std::lock_guard lock(m_mutex);
    // Re-anchor so that the time does not jump when the rate changes.
    const qint64 now = (m_anchorHost == 0 && m_anchorTime == 0 && m_rate == 1.0)
                           ? host
                           : m_anchorTime + qint64(std::llround(double(host - m_anchorHost) * m_rate));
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
        if (int(m_queue.size()) >= kQueueCapacity) {
            m_queue.pop_front();
            ++m_dropped;
        }
        // Keep the queue in presentation order; a late producer cannot reorder the screen.
        auto at = m_queue.end();
        while (at != m_queue.begin() && !std::prev(at)->displayImmediately && !buffer.displayImmediately &&
               std::prev(at)->presentationTime > buffer.presentationTime) {
            --at;
        }
        m_queue.insert(at, std::move(buffer));
        ++m_enqueued;
        wake = m_wake;
    }
    if (wake) {
        wake();
    }
}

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
    std::lock_guard lock(m_mutex);
    return m_status;
}

QString SampleBufferRenderer::error() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

bool SampleBufferRenderer::requiresFlushToResumeDecoding() const
{
    std::lock_guard lock(m_mutex);
    return m_status == Status::Failed;
}

std::shared_ptr<Timebase> SampleBufferRenderer::timebase() const
{
    std::lock_guard lock(m_mutex);
    return m_timebase;
}

void SampleBufferRenderer::setTimebase(std::shared_ptr<Timebase> timebase)
{
    std::lock_guard lock(m_mutex);
    m_timebase = timebase ? std::move(timebase) : std::make_shared<Timebase>();
}

std::optional<SampleBuffer> SampleBufferRenderer::takeDueFrame(std::optional<qint64>* nextDue)
{
    std::optional<SampleBuffer> due;
    std::deque<SampleBuffer> superseded;
    {
        std::lock_guard lock(m_mutex);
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
            *nextDue = m_queue.empty() ? std::nullopt : std::optional<qint64>(m_queue.front().presentationTime);
        }
    }
    return due;
}

void SampleBufferRenderer::setWakeHandler(std::function<void()> wake)
{
    std::lock_guard lock(m_mutex);
    m_wake = std::move(wake);
}

quint64 SampleBufferRenderer::enqueuedCount() const
{
    std::lock_guard lock(m_mutex);
    return m_enqueued;
}

quint64 SampleBufferRenderer::shownCount() const
{
    std::lock_guard lock(m_mutex);
    return m_shown;
}

quint64 SampleBufferRenderer::droppedCount() const
{
    std::lock_guard lock(m_mutex);
    return m_dropped;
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
    std::lock_guard lock(m_mutex);
    return m_flushGeneration;
}

// MARK: SampleBufferDisplayLayer

QRectF aspectFitRect(const QSizeF& size, const QRectF& bounds)
{
    if (size.width() <= 0 || size.height() <= 0 || bounds.width() <= 0 || bounds.height() <= 0) {
        return {};
    }
    const QSizeF fitted = size.scaled(bounds.size(), Qt::KeepAspectRatio);
    return QRectF(bounds.x() + (bounds.width() - fitted.width()) / 2,
                  bounds.y() + (bounds.height() - fitted.height()) / 2, fitted.width(), fitted.height());
}

QRectF aspectFillRect(const QSizeF& size, const QRectF& bounds)
{
    if (size.width() <= 0 || size.height() <= 0 || bounds.width() <= 0 || bounds.height() <= 0) {
        return {};
    }
    const QSizeF covering = size.scaled(bounds.size(), Qt::KeepAspectRatioByExpanding);
    return QRectF(bounds.x() + (bounds.width() - covering.width()) / 2,
                  bounds.y() + (bounds.height() - covering.height()) / 2, covering.width(), covering.height());
}

namespace {

struct WakeState {
    std::atomic<bool> pending{false};
};

} // namespace

SampleBufferDisplayLayer::SampleBufferDisplayLayer(QQuickItem* parent)
    : QQuickItem(parent), m_renderer(std::make_shared<SampleBufferRenderer>()), m_alive(std::make_shared<bool>(true))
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
    m_renderer->setWakeHandler([alive, wakeState, self] {
        if (wakeState->pending.exchange(true)) {
            return;
        }
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) {
            return;
        }
        QMetaObject::invokeMethod(
            app,
            [alive, wakeState, self] {
                wakeState->pending.store(false);
                if (alive.lock()) {
                    self->pollFrames();
                }
            },
            Qt::QueuedConnection);
    });
}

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
    pollFrames();
}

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

QSGNode* SampleBufferDisplayLayer::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*)
{
    auto* root = static_cast<QSGTransformNode*>(oldNode);
    if (!m_current || m_videoRect.isEmpty() || !window()) {
        delete root;
        m_renderedSerial = 0;
        return nullptr;
    }
    QSGImageNode* image = nullptr;
    if (!root) {
        root = new QSGTransformNode;
        image = window()->createImageNode();
        image->setOwnsTexture(true);
        image->setFiltering(QSGTexture::Linear);
        root->appendChildNode(image);
        m_renderedSerial = 0;
    } else {
        image = static_cast<QSGImageNode*>(root->firstChild());
    }

    const SampleBuffer& frame = *m_current;
    if (m_renderedSerial != m_currentSerial) {
        const bool opaque = !frame.image.hasAlphaChannel();
        QSGTexture* texture = window()->createTextureFromImage(
            frame.image, opaque ? QQuickWindow::TextureIsOpaque : QQuickWindow::CreateTextureOptions());
        if (!texture) {
            qCWarning(lcDisplayLayer) << "Could not create a texture for a frame of" << frame.image.size();
            return root;
        }
        image->setTexture(texture);
        image->setSourceRect(QRectF(QPointF(0, 0), frame.image.size()));
        m_renderedSerial = m_currentSerial;
        if (!m_currentCounted) {
            m_currentCounted = true;
            m_renderer->noteShown();
        }
    }

    // The image node holds the stored (unturned) picture centred on the video rectangle; the
    // transform turns and mirrors it into place.
    const QPointF centre = m_videoRect.center();
    const QSizeF stored = (frame.rotation % 2 == 1) ? m_videoRect.size().transposed() : m_videoRect.size();
    image->setRect(QRectF(centre.x() - stored.width() / 2, centre.y() - stored.height() / 2, stored.width(),
                          stored.height()));
    QMatrix4x4 matrix;
    matrix.translate(float(centre.x()), float(centre.y()));
    matrix.scale((frame.flip & SampleBuffer::FlipHorizontal) ? -1.f : 1.f,
                 (frame.flip & SampleBuffer::FlipVertical) ? -1.f : 1.f);
    matrix.rotate(90.f * float(frame.rotation), 0, 0, 1);
    matrix.translate(float(-centre.x()), float(-centre.y()));
    root->setMatrix(matrix);
    return root;
}

} // namespace Platform
