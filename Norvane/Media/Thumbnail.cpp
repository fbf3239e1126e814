// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Thumbnails of a Media on libvlc 3.0, which has no thumbnailer of its own.
//
// Each request plays a fresh media of the same MRL in a headless player whose pictures go to
// Norvane's thumbnail output (RV32, scaled from the source's visible area): the input starts at the requested
// time (":start-time", precise unless fast seeking is asked for), libvlc scales the first picture to the
// thumbnail's size, and that picture is encoded as PNG. The request ends with the first of: that picture, the
// end of the item or an error (no picture at that time: past the end, no video), its own deadline, and the
// caller's stop token. The helper player is stopped and released on a worker, never inside a libvlc callback.
#include "Norvane/Media/Media.h"

#include "Norvane/Core/MediaWorkers.h"
#include "Norvane/Core/VLCInstance.h"
#include "vlc/ThumbnailOutput.h"
#include "vlc/VlcHandle.h"

#include <QBuffer>
#include <QImage>
#include <QPromise>

#include <vlc/vlc.h>

#include <algorithm>
#include <chrono>
#include <variant>

namespace Norvane
{

// ThumbnailGate

void ThumbnailGate::wait(std::function<void(bool)> resume)
{
    std::unique_lock lock(m_mutex);
    if (m_status == Status::waiting) {
        m_continuation = std::move(resume);
        return;
    }
    const bool opened = m_status == Status::open;
    lock.unlock();
    resume(opened);
}

bool ThumbnailGate::open()
{
    std::function<void(bool)> continuation;
    {
        std::lock_guard lock(m_mutex);
        if (m_status != Status::waiting) {
            return false;
        }
        m_status = Status::open;
        continuation = std::move(m_continuation);
    }
    if (continuation) {
        continuation(true);
    }
    return true;
}

void ThumbnailGate::cancel()
{
    std::function<void(bool)> continuation;
    {
        std::lock_guard lock(m_mutex);
        if (m_status != Status::waiting) {
            return;
        }
        m_status = Status::cancelled;
        continuation = std::move(m_continuation);
    }
    if (continuation) {
        continuation(false);
    }
}

ThumbnailGate::Status ThumbnailGate::status() const
{
    std::lock_guard lock(m_mutex);
    return m_status;
}

// ThumbnailCoordinator

std::shared_ptr<void> ThumbnailCoordinator::acquire(std::stop_token stop, std::function<void(bool)> granted)
{
    if (stop.stop_requested()) {
        granted(false);
        return {};
    }
    auto gate = std::make_shared<ThumbnailGate>();
    {
        std::lock_guard lock(m_mutex);
        if (!m_busy) {
            m_busy = true;
            gate.reset();
        } else {
            m_waiters.push_back(gate);
        }
    }
    if (!gate) {
        granted(true);
        return {};
    }
    using Hook = std::stop_callback<std::function<void()>>;
    auto hook = std::make_shared<Hook>(stop, std::function<void()>([gate] {
                                           const auto keep = gate;
                                           keep->cancel();
                                       }));
    gate->wait(std::move(granted));
    return hook;
}

void ThumbnailCoordinator::release()
{
    for (;;) {
        std::shared_ptr<ThumbnailGate> gate;
        {
            std::lock_guard lock(m_mutex);
            if (m_waiters.empty()) {
                m_busy = false;
                return;
            }
            gate = std::move(m_waiters.front());
            m_waiters.pop_front();
        }
        // The slot passes straight to a waiting caller; a cancelled one is skipped.
        if (gate->open()) {
            return;
        }
    }
}

bool ThumbnailCoordinator::isBusy() const
{
    std::lock_guard lock(m_mutex);
    return m_busy;
}

std::size_t ThumbnailCoordinator::waiterCount() const
{
    std::lock_guard lock(m_mutex);
    return m_waiters.size();
}

// Sizes

QSize thumbnailScaledSize(QSize display, std::uint32_t width, std::uint32_t height, bool crop)
{
    const std::int64_t dw = std::max(1, display.width());
    const std::int64_t dh = std::max(1, display.height());
    const std::int64_t w = width;
    const std::int64_t h = height;
    const auto side = [](std::int64_t value) { return int(std::clamp<std::int64_t>(value, 1, 1 << 30)); };
    if (w == 0 && h == 0) {
        return QSize(side(dw), side(dh));
    }
    if (h == 0) {
        return QSize(side(w), side(dh * w / dw));
    }
    if (w == 0) {
        return QSize(side(dw * h / dh), side(h));
    }
    // Compare w/dw with h/dh without rounding.
    const bool widthLimits = w * dh <= h * dw;
    if (crop) {
        // Cover both sides (rounding the other side up), then cut to w x h.
        if (widthLimits) {
            return QSize(side(dw * h / dh + ((dw * h) % dh != 0)), side(h));
        }
        return QSize(side(w), side(dh * w / dw + ((dh * w) % dw != 0)));
    }
    if (widthLimits) {
        return QSize(side(w), side(dh * w / dw));
    }
    return QSize(side(dw * h / dh), side(h));
}

namespace
{

// Larger pictures than this are not worth a thumbnail: at most 8192x8192 (256 MiB) is ever
// allocated on libvlc's thread.
constexpr int maximumSide = 8192;

VLCError thumbnailError(const char* what)
{
    return VLCError::operationFailed(QStringLiteral("Generate thumbnail") + QString::fromLatin1(what));
}

using GrabResult = std::variant<QImage, VLCError>;
using ThumbnailResult = std::variant<QByteArray, VLCError>;

struct ThumbnailParameters {
    QString mrl;
    std::int64_t timeMilliseconds = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool crop = false;
    ThumbnailSeekMode seekMode = ThumbnailSeekMode::precise;
    std::int64_t timeoutMilliseconds = 0;
};

class ThumbnailOperation;

// What libvlc's video callbacks and events see; it outlives the helper player.
struct FrameSink {
    std::weak_ptr<ThumbnailOperation> operation;
    libvlc_media_player_t* player = nullptr;
    libvlc_media_t* media = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool crop = false;

    // The thumbnail output hands its pictures here; it goes before the sink (see destroyPlayer).
    ThumbnailOutput output;

    std::mutex mutex;
    bool delivered = false;

    void report(GrabResult result);
};

class ThumbnailOperation : public std::enable_shared_from_this<ThumbnailOperation>
{
public:
    ThumbnailOperation(ThumbnailParameters parameters, std::function<void(ThumbnailResult)> done)
        : m_parameters(std::move(parameters)), m_done(std::move(done))
    {
    }

    void start(libvlc_instance_t* instance)
    {
        auto sink = std::make_shared<FrameSink>();
        sink->operation = weak_from_this();
        sink->width = m_parameters.width;
        sink->height = m_parameters.height;
        sink->crop = m_parameters.crop;

        // A fresh media, so that the caller's own media collects none of these options.
        VlcHandle<libvlc_media_t> media(
            instance ? libvlc_media_new_location(instance, m_parameters.mrl.toUtf8().constData()) : nullptr);
        if (!media) {
            complete(thumbnailError(""));
            return;
        }
        const std::int64_t ms = m_parameters.timeMilliseconds;
        const QByteArray start = ":start-time=" + QByteArray::number(qint64(ms / 1000)) + '.' +
                                 QByteArray::number(qint64(ms % 1000)).rightJustified(3, '0');
        for (const char* option :
             {start.constData(), ":no-audio", ":no-spu", ":no-sub-autodetect-file", ":avcodec-hw=none"}) {
            libvlc_media_add_option(media.get(), option);
        }
        if (m_parameters.seekMode == ThumbnailSeekMode::fast) {
            libvlc_media_add_option(media.get(), ":input-fast-seek");
            // The keyframe is the picture: one decoder thread. A frame-threaded decoder holds a
            // picture per thread (megabytes each at 1080p) and hands out the first after all of them.
            // (A precise seek keeps libvlc's threads: with one, its preroll let the keyframe through.)
            libvlc_media_add_option(media.get(), ":avcodec-threads=1");
        }
        libvlc_media_player_t* player = libvlc_media_player_new_from_media(media.get());
        if (!player) {
            complete(thumbnailError(""));
            return;
        }
        sink->media = media.release();
        sink->player = player;
        FrameSink* raw = sink.get();
        sink->output.pictureSize = [raw](QSize display) { return pictureSize(*raw, display); };
        sink->output.deliver = [raw](QImage image) { deliverPicture(*raw, std::move(image)); };
        if (!setThumbnailOutput(player, &sink->output)) {
            complete(thumbnailError(": no image produced"));
            destroyPlayer(std::move(sink));
            return;
        }
        libvlc_event_manager_t* events = libvlc_media_player_event_manager(player);
        if (libvlc_event_attach(events, libvlc_MediaPlayerEndReached, &playerEnded, sink.get()) != 0 ||
            libvlc_event_attach(events, libvlc_MediaPlayerEncounteredError, &playerEnded, sink.get()) != 0) {
            complete(thumbnailError(": attach callback"));
            destroyPlayer(std::move(sink));
            return;
        }
        {
            std::unique_lock lock(m_mutex);
            if (m_finished) {
                lock.unlock();
                destroyPlayer(std::move(sink));
                return;
            }
            // While starting, a result only marks the operation; the player is left to this function.
            m_sink = sink;
            m_starting = true;
        }
        if (m_parameters.timeoutMilliseconds > 0) {
            const auto when = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(m_parameters.timeoutMilliseconds);
            const auto id = detail::scheduleDeadline(when, [weak = weak_from_this()] {
                if (const auto self = weak.lock()) {
                    self->complete(thumbnailError(": no image produced"));
                }
            });
            std::lock_guard lock(m_mutex);
            m_deadline = id;
        }
        if (libvlc_media_player_play(player) != 0) {
            complete(thumbnailError(""));
        }
        std::shared_ptr<FrameSink> finishedSink;
        {
            std::lock_guard lock(m_mutex);
            m_starting = false;
            if (m_finished && m_finishTookNothing) {
                finishedSink = std::move(m_sink);
            }
        }
        if (finishedSink) {
            destroyPlayer(std::move(finishedSink));
        }
    }

    // Ends the request at once; the helper player is stopped on a worker.
    void cancel() { complete(thumbnailError(": cancelled")); }

    // The first result wins; later ones are dropped.
    void complete(GrabResult result)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_finished) {
                return;
            }
            m_finished = true;
        }
        // Called from libvlc's threads too: encode and stop elsewhere.
        detail::runOnMediaWorker([self = shared_from_this(), result = std::move(result)]() mutable {
            self->finish(std::move(result));
        });
    }

private:
    void finish(GrabResult result)
    {
        std::shared_ptr<FrameSink> sink;
        std::optional<detail::DeadlineId> deadline;
        {
            std::lock_guard lock(m_mutex);
            if (m_starting) {
                m_finishTookNothing = true;
            } else {
                sink = std::move(m_sink);
            }
            deadline = std::exchange(m_deadline, std::nullopt);
        }
        if (deadline) {
            detail::cancelDeadline(*deadline);
        }
        if (sink) {
            // Stopping takes tens of milliseconds: let it run beside the encoding.
            detail::runOnMediaWorker([sink = std::move(sink)]() mutable { destroyPlayer(std::move(sink)); });
        }
        ThumbnailResult outcome = std::visit(
            [this](auto&& value) -> ThumbnailResult {
                if constexpr (std::is_same_v<std::decay_t<decltype(value)>, QImage>) {
                    return encode(std::move(value));
                } else {
                    return value;
                }
            },
            std::move(result));
        auto done = std::exchange(m_done, nullptr);
        done(std::move(outcome));
    }

    ThumbnailResult encode(QImage image) const
    {
        if (m_parameters.crop && m_parameters.width > 0 && m_parameters.height > 0) {
            const int w = int(std::min<std::uint32_t>(m_parameters.width, std::uint32_t(image.width())));
            const int h = int(std::min<std::uint32_t>(m_parameters.height, std::uint32_t(image.height())));
            image = image.copy((image.width() - w) / 2, (image.height() - h) / 2, w, h);
        }
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (image.isNull() || !image.save(&buffer, "PNG") || bytes.isEmpty()) {
            return thumbnailError(": empty buffer");
        }
        return bytes;
    }

    static void destroyPlayer(std::shared_ptr<FrameSink> sink)
    {
        VlcHandle<libvlc_media_player_t> player(sink->player);
        const VlcHandle<libvlc_media_t> media(sink->media);
        libvlc_media_player_stop(player.get());
        player.reset();
    }

    static FrameSink& sinkOf(void* opaque) { return *static_cast<FrameSink*>(opaque); }

    // libvlc's video output thread: the size of the pictures, from the source's displayed size.
    static std::optional<QSize> pictureSize(FrameSink& sink, QSize display)
    {
        const QSize size = thumbnailScaledSize(display, sink.width, sink.height, sink.crop);
        if (size.width() > maximumSide || size.height() > maximumSide) {
            // Refused before libvlc allocates pictures of it.
            sink.report(thumbnailError(": no image produced"));
            return std::nullopt;
        }
        return size;
    }

    static void deliverPicture(FrameSink& sink, QImage image)
    {
        {
            std::lock_guard lock(sink.mutex);
            if (sink.delivered) {
                return;
            }
            sink.delivered = true;
        }
        sink.report(std::move(image));
    }

    static void playerEnded(const libvlc_event_t*, void* opaque)
    {
        sinkOf(opaque).report(thumbnailError(": no image produced"));
    }

    const ThumbnailParameters m_parameters;
    std::function<void(ThumbnailResult)> m_done;

    std::mutex m_mutex;
    bool m_finished = false;
    bool m_starting = false;
    bool m_finishTookNothing = false;
    std::shared_ptr<FrameSink> m_sink;
    std::optional<detail::DeadlineId> m_deadline;
};

void FrameSink::report(GrabResult result)
{
    if (const auto op = operation.lock()) {
        op->complete(std::move(result));
    }
}

// One caller's request: waits for the Media's slot, runs the operation, gives the slot back.
class ThumbnailRequest : public std::enable_shared_from_this<ThumbnailRequest>
{
public:
    ThumbnailRequest(ThumbnailParameters parameters, std::shared_ptr<VLCInstance> instance,
                     std::shared_ptr<ThumbnailCoordinator> coordinator, std::stop_token stop)
        : m_parameters(std::move(parameters)), m_instance(std::move(instance)),
          m_coordinator(std::move(coordinator)), m_stop(std::move(stop))
    {
        m_promise.start();
    }

    QFuture<QByteArray> future() { return m_promise.future(); }

    void begin()
    {
        auto hook = m_coordinator->acquire(
            m_stop, [self = shared_from_this()](bool granted) { self->slotGranted(granted); });
        std::lock_guard lock(m_mutex);
        m_gateHook = std::move(hook);
    }

private:
    void slotGranted(bool granted)
    {
        if (!granted) {
            deliver(thumbnailError(": cancelled"));
            return;
        }
        if (m_stop.stop_requested()) {
            m_coordinator->release();
            deliver(thumbnailError(": cancelled"));
            return;
        }
        // Making a player and opening the input takes a few milliseconds: not on the caller's thread.
        detail::runOnMediaWorker([self = shared_from_this()] { self->startOperation(); });
    }

    void startOperation()
    {
        auto operation = std::make_shared<ThumbnailOperation>(
            m_parameters, [self = shared_from_this()](ThumbnailResult result) {
                self->m_coordinator->release();
                self->deliver(std::move(result));
            });
        {
            std::lock_guard lock(m_mutex);
            m_operation = operation;
        }
        // A token that is already stopped cancels right here.
        auto hook = std::make_unique<std::stop_callback<std::function<void()>>>(
            m_stop, std::function<void()>([weak = std::weak_ptr(operation)] {
                if (const auto op = weak.lock()) {
                    op->cancel();
                }
            }));
        {
            std::lock_guard lock(m_mutex);
            m_operationHook = std::move(hook);
        }
        // The helper engine: making the player opens no audio output.
        operation->start(m_instance ? m_instance->helperPointer() : nullptr);
    }

    void deliver(ThumbnailResult result)
    {
        if (auto* bytes = std::get_if<QByteArray>(&result)) {
            m_promise.addResult(std::move(*bytes));
        } else {
            m_promise.setException(std::make_exception_ptr(std::get<VLCError>(result)));
        }
        m_promise.finish();
    }

    const ThumbnailParameters m_parameters;
    const std::shared_ptr<VLCInstance> m_instance;
    const std::shared_ptr<ThumbnailCoordinator> m_coordinator;
    const std::stop_token m_stop;
    QPromise<QByteArray> m_promise;

    std::mutex m_mutex;
    std::shared_ptr<void> m_gateHook;
    std::shared_ptr<ThumbnailOperation> m_operation;
    std::unique_ptr<std::stop_callback<std::function<void()>>> m_operationHook;
};

} // namespace

QFuture<QByteArray> Media::startThumbnail(Duration at, std::int64_t width, std::int64_t height, bool crop,
                                          ThumbnailSeekMode seekMode, Duration timeout,
                                          const std::shared_ptr<VLCInstance>& instance,
                                          std::stop_token stop) const
{
    ThumbnailParameters parameters;
    parameters.timeMilliseconds = checkedNonNegativeMilliseconds(at, QStringLiteral("time"));
    parameters.timeoutMilliseconds = checkedNonNegativeMilliseconds(timeout, QStringLiteral("timeout"));
    parameters.width = checkedUInt32(width, QStringLiteral("width"));
    parameters.height = checkedUInt32(height, QStringLiteral("height"));
    parameters.crop = crop;
    parameters.seekMode = seekMode;
    parameters.mrl = mrl().value_or(QString());

    auto request = std::make_shared<ThumbnailRequest>(std::move(parameters), instance, m_thumbnailCoordinator,
                                                      std::move(stop));
    QFuture<QByteArray> future = request->future();
    request->begin();
    return future;
}

QCoro::Task<QByteArray> Media::thumbnail(Duration at, std::int64_t width, std::int64_t height, bool crop,
                                         ThumbnailSeekMode seekMode, Duration timeout,
                                         std::shared_ptr<VLCInstance> instance, std::stop_token stop) const
{
    QFuture<QByteArray> future =
        startThumbnail(at, width, height, crop, seekMode, timeout, instance, std::move(stop));
    co_return co_await future;
}

QByteArray Media::thumbnailAndWait(Duration at, std::int64_t width, std::int64_t height, bool crop,
                                   ThumbnailSeekMode seekMode, Duration timeout,
                                   const std::shared_ptr<VLCInstance>& instance, std::stop_token stop) const
{
    return startThumbnail(at, width, height, crop, seekMode, timeout, instance, std::move(stop)).result();
}

} // namespace Norvane
