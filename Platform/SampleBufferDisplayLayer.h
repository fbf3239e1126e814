// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace Platform
{

// Host time in microseconds on the monotonic clock (the clock libvlc dates its pictures with).
qint64 hostTimeMicroseconds();

// A control timebase: media time that follows host time at a rate, from an anchor.
// By default it is the host clock itself (time = host time, rate 1). Thread-safe.
class Timebase
{
public:
    Timebase();

    // The timebase's time now, in microseconds.
    qint64 time() const;
    qint64 timeAt(qint64 hostTime) const;
    double rate() const;

    void setTime(qint64 time);
    void setRate(double rate);

private:
    mutable std::mutex m_mutex;
    qint64 m_anchorTime = 0;
    qint64 m_anchorHost = 0;
    double m_rate = 1.0;
};

// One timed frame for a display layer. The image is shown as stored, stretched by the pixel
// aspect, then turned by `rotation` quarter turns clockwise and finally mirrored by `flip`.
struct SampleBuffer {
    enum Flip : int { NoFlip = 0, FlipHorizontal = 1, FlipVertical = 2 };

    QImage image;
    qint64 presentationTime = 0; // microseconds on the layer's timebase
    bool displayImmediately = false;
    quint32 pixelAspectHorizontal = 1; // horizontal spacing : vertical spacing of one pixel
    quint32 pixelAspectVertical = 1;
    int rotation = 0; // 0 none, 1 = 90 degrees clockwise, 2 = 180 degrees, 3 = 90 degrees counter-clockwise
    int flip = NoFlip;

    bool isValid() const;
    // The size the picture covers on screen before fitting: aspect applied, then rotated.
    QSizeF displaySize() const;
};

// The thread-safe frame queue behind a display layer: producers on any thread enqueue timed
// frames, the layer picks the newest frame that is due. Mirrors the sample-buffer renderer of
// a platform display layer: readiness, a failed status with an error, flush.
class SampleBufferRenderer
{
public:
    enum class Status { Unknown, Rendering, Failed };

    // Frames queued beyond this are refused by readiness: a producer drops instead of piling up.
    static constexpr int kQueueCapacity = 4;

    SampleBufferRenderer();

    // Any thread. An invalid frame (no image, no size) puts the renderer into the failed status
    // until it is flushed; it is not queued.
    void enqueue(SampleBuffer buffer);
    // Any thread: drops every queued frame and clears a failure.
    void flush();

    bool isReadyForMoreMediaData() const;
    Status status() const;
    QString error() const;
    bool requiresFlushToResumeDecoding() const;

    std::shared_ptr<Timebase> timebase() const;
    void setTimebase(std::shared_ptr<Timebase> timebase);

    // Consumer side: takes the newest frame due at `now` on the timebase; older due frames are
    // counted as dropped. `nextDue` receives the presentation time of the next queued frame.
    std::optional<SampleBuffer> takeDueFrame(std::optional<qint64>* nextDue = nullptr);
    // Called (on the producer's thread, outside the lock) after each enqueue and flush.
    void setWakeHandler(std::function<void()> wake);

    // Counters: frames accepted, frames that reached the screen, frames superseded or flushed
    // before they were shown.
    quint64 enqueuedCount() const;
    quint64 shownCount() const;
    quint64 droppedCount() const;
    void noteShown();
    void noteDropped(quint64 count = 1);
    quint64 flushGeneration() const;

private:
    // A copy of one member, taken under the lock.
    template <class T> T locked(const T& member) const
    {
        std::lock_guard lock(m_mutex);
        return member;
    }

    mutable std::mutex m_mutex;
    std::deque<SampleBuffer> m_queue;
    Status m_status = Status::Unknown;
    QString m_error;
    std::shared_ptr<Timebase> m_timebase;
    std::function<void()> m_wake;
    quint64 m_enqueued = 0;
    quint64 m_shown = 0;
    quint64 m_dropped = 0;
    quint64 m_flushGeneration = 0;
};

// A Qt Quick item that shows timed frames: it draws the newest due frame with the video's aspect,
// fitted into its bounds (letterboxed) or, when it crops to fill, covering them with the overflow
// cut off. Enqueue from any thread through renderer().
class SampleBufferDisplayLayer : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(QRectF videoRect READ videoRect NOTIFY videoRectChanged)
    Q_PROPERTY(bool cropsToFill READ cropsToFill WRITE setCropsToFill NOTIFY cropsToFillChanged)
    Q_PROPERTY(bool hasFrame READ hasFrame NOTIFY hasFrameChanged)

public:
    explicit SampleBufferDisplayLayer(QQuickItem* parent = nullptr);
    ~SampleBufferDisplayLayer() override;

    const std::shared_ptr<SampleBufferRenderer>& renderer() const { return m_renderer; }

    void enqueue(SampleBuffer buffer) { m_renderer->enqueue(std::move(buffer)); }
    void flush() { m_renderer->flush(); }
    bool isReadyForMoreMediaData() const { return m_renderer->isReadyForMoreMediaData(); }
    SampleBufferRenderer::Status status() const { return m_renderer->status(); }

    std::shared_ptr<Timebase> controlTimebase() const { return m_renderer->timebase(); }
    void setControlTimebase(std::shared_ptr<Timebase> timebase);

    // Where the current frame is drawn, in item coordinates; empty without a frame.
    QRectF videoRect() const { return m_videoRect; }
    bool hasFrame() const { return m_current.has_value(); }
    // The frame on screen (GUI thread).
    const std::optional<SampleBuffer>& currentFrame() const { return m_current; }

    bool cropsToFill() const { return m_cropsToFill; }
    void setCropsToFill(bool crops);

    // Lays the picture out again for the current bounds.
    Q_INVOKABLE void reshape();

signals:
    void videoRectChanged();
    void cropsToFillChanged();
    void hasFrameChanged();
    // A new frame became the current one (GUI thread).
    void frameChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void releaseResources() override;

private:
    void pollFrames();
    void updateVideoRect();

    std::shared_ptr<SampleBufferRenderer> m_renderer;
    std::optional<SampleBuffer> m_current;
    quint64 m_currentSerial = 0;
    quint64 m_renderedSerial = 0;
    bool m_currentCounted = true;
    QRectF m_videoRect;
    bool m_cropsToFill = false;
    QTimer m_dueTimer;
    std::shared_ptr<bool> m_alive;
};

// The rectangle that a picture of `size` covers when fitted into `bounds` keeping its aspect.
QRectF aspectFitRect(const QSizeF& size, const QRectF& bounds);
// The rectangle, centred on `bounds`, that a picture of `size` covers when it keeps its aspect and
// covers all of `bounds`.
QRectF aspectFillRect(const QSizeF& size, const QRectF& bounds);

} // namespace Platform
