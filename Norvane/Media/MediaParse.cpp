// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Asynchronous parsing of a Media over libvlc 3.0's preparser.
//
// Three things can end a parse: libvlc's parsed-changed event, a failure on the calling side, and the
// caller's stop token. A small state machine behind a mutex lets exactly one of them deliver the
// result; libvlc calls, metadata reads and the delivery itself happen outside the lock.
//
// libvlc 3.0 sends no event at all in two cases, which are ended here instead: a stop that arrives
// right after the request (the operation ends as cancelled shortly after the stop), and a request on an
// item whose earlier parse was skipped (answered as skipped at once).
#include "Norvane/Media/Media.h"

#include "Norvane/Core/MediaWorkers.h"
#include "Norvane/Core/VLCInstance.h"
#include "vlc/VlcHandle.h"

#include <QLoggingCategory>
#include <QPromise>

#include <vlc/vlc.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <variant>

namespace Norvane
{

namespace
{

Q_LOGGING_CATEGORY(parseLog, "norvane.media.parse", QtInfoMsg)

// libvlc 4.0's numbers for the statuses that messages carry ("status: N").
int statusNumber(int nativeStatus)
{
    switch (nativeStatus) {
    case libvlc_media_parsed_status_skipped:
        return 2;
    case libvlc_media_parsed_status_failed:
        return 3;
    case libvlc_media_parsed_status_timeout:
        return 4;
    case libvlc_media_parsed_status_done:
        return 6;
    default:
        return nativeStatus;
    }
}

VLCError statusError(int nativeStatus)
{
    return VLCError::parseFailed(QStringLiteral("status: ") + QString::number(statusNumber(nativeStatus)));
}

// How long a stopped parse waits for libvlc's final status before it ends by itself.
constexpr auto stopGrace = std::chrono::milliseconds(500);
// How long past its own time-out libvlc may stay silent before the parse ends as timed out.
constexpr auto timeoutGrace = std::chrono::seconds(2);

using ParseResult = std::variant<Metadata, VLCError>;

class ParseOperation : public std::enable_shared_from_this<ParseOperation>
{
public:
    explicit ParseOperation(libvlc_media_t* media) : m_eventManager(libvlc_media_event_manager(media))
    {
        libvlc_media_retain(media);
        m_media.reset(media);
        m_promise.start();
    }

    QFuture<Metadata> future() { return m_promise.future(); }

    void run(int timeoutMilliseconds, std::stop_token stop)
    {
        // A token that is already stopped runs cancel() right here, before any libvlc call.
        m_stopCallback.emplace(stop, [weak = weak_from_this()] {
            if (const auto self = weak.lock()) {
                self->cancel();
            }
        });
        if (isFinished()) {
            return;
        }

        auto* box = new std::shared_ptr<ParseOperation>(shared_from_this());
        if (libvlc_event_attach(m_eventManager, libvlc_MediaParsedChanged, &ParseOperation::parsedChanged,
                                box) != 0) {
            delete box;
            finish(VLCError::parseFailed(QStringLiteral("attach parsed callback")));
            return;
        }
        {
            std::unique_lock lock(m_mutex);
            if (m_userFinished || m_cleanedUp) {
                lock.unlock();
                libvlc_event_detach(m_eventManager, libvlc_MediaParsedChanged, &ParseOperation::parsedChanged,
                                    box);
                delete box;
                return;
            }
            m_callbackBox = box;
            m_eventAttached = true;
        }
        if (stop.stop_requested()) {
            cancel();
            return;
        }

        // A second request after a skipped parse is taken by libvlc 3.0 and never answered.
        if (libvlc_media_get_parsed_status(m_media.get()) == libvlc_media_parsed_status_skipped) {
            finish(statusError(libvlc_media_parsed_status_skipped));
            return;
        }
        {
            std::lock_guard lock(m_mutex);
            if (m_userFinished || m_cleanedUp) {
                return;
            }
            m_requestStarted = true;
        }
        // libvlc 3.0's network flag parses local and network items; nothing is fetched, nobody is asked.
        if (libvlc_media_parse_with_options(m_media.get(), libvlc_media_parse_network, timeoutMilliseconds) !=
            0) {
            finish(VLCError::parseFailed(QStringLiteral("parse request rejected")));
            return;
        }
        if (timeoutMilliseconds > 0) {
            const auto when = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(timeoutMilliseconds) + timeoutGrace;
            scheduleFallback(when, VLCError::parseTimeout());
        }
        if (stop.stop_requested()) {
            cancel();
        }
    }

private:
    static void parsedChanged(const libvlc_event_t* event, void* userData)
    {
        if (!event || !userData) {
            return;
        }
        const auto& self = *static_cast<std::shared_ptr<ParseOperation>*>(userData);
        self->completeFromLibVLC(event->u.media_parsed_changed.new_status);
    }

    void completeFromLibVLC(int nativeStatus)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_cleanedUp || m_userFinished) {
                return;
            }
        }
        if (nativeStatus == libvlc_media_parsed_status_timeout) {
            finish(VLCError::parseTimeout());
        } else if (nativeStatus == libvlc_media_parsed_status_done) {
            finish(resultOfDone());
        } else {
            finish(statusError(nativeStatus));
        }
    }

    ParseResult resultOfDone()
    {
        // libvlc 3.0 reports a file it could not make sense of (junk with a video extension) as parsed,
        // with no streams; 4.0 reports it as failed, and so does Norvane.
        libvlc_media_track_t** records = nullptr;
        const unsigned count = libvlc_media_tracks_get(m_media.get(), &records);
        VlcArray<libvlc_media_track_t>(records, count).reset();
        if (count == 0 && libvlc_media_get_type(m_media.get()) == libvlc_media_type_file) {
            const VlcHandle<libvlc_media_list_t> subitems(libvlc_media_subitems(m_media.get()));
            const int subitemCount = subitems ? libvlc_media_list_count(subitems.get()) : 0;
            if (subitemCount == 0) {
                return statusError(libvlc_media_parsed_status_failed);
            }
        }
        return Metadata::fromNative(m_media.get());
    }

    bool isFinished()
    {
        std::lock_guard lock(m_mutex);
        return m_userFinished;
    }

    // The take rule: the first result wins, and a requested cancellation replaces it.
    void finish(ParseResult result)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_userFinished) {
                return;
            }
            m_userFinished = true;
            if (m_cancellationRequested) {
                result = VLCError::parseFailed(QStringLiteral("cancelled"));
            }
        }
        if (const auto* metadata = std::get_if<Metadata>(&result)) {
            m_promise.addResult(*metadata);
        } else {
            m_promise.setException(std::make_exception_ptr(std::get<VLCError>(result)));
        }
        m_promise.finish();
        // Never detach from inside libvlc's event callback: clean up on a worker.
        detail::runOnMediaWorker([self = shared_from_this()] { self->cleanUp(); });
    }

    void cancel()
    {
        bool stopLibVLC = false;
        {
            std::lock_guard lock(m_mutex);
            if (m_userFinished) {
                return;
            }
            m_cancellationRequested = true;
            stopLibVLC = m_requestStarted;
        }
        if (!stopLibVLC) {
            finish(VLCError::parseFailed(QStringLiteral("cancelled")));
            return;
        }
        libvlc_media_parse_stop(m_media.get());
        // A stop that reaches libvlc before its preparser picked the item up is never answered.
        scheduleFallback(std::chrono::steady_clock::now() + stopGrace,
                         VLCError::parseFailed(QStringLiteral("cancelled")));
    }

    void scheduleFallback(std::chrono::steady_clock::time_point when, VLCError error)
    {
        const auto id = detail::scheduleDeadline(when, [weak = weak_from_this(), error] {
            if (const auto self = weak.lock()) {
                qCDebug(parseLog) << "libvlc sent no parse status; ending with" << error.description();
                self->finish(error);
            }
        });
        std::lock_guard lock(m_mutex);
        m_deadlines.push_back(id);
    }

    void cleanUp()
    {
        std::shared_ptr<ParseOperation>* box = nullptr;
        bool attached = false;
        std::vector<detail::DeadlineId> deadlines;
        {
            std::lock_guard lock(m_mutex);
            if (m_cleanedUp) {
                return;
            }
            m_cleanedUp = true;
            box = std::exchange(m_callbackBox, nullptr);
            attached = std::exchange(m_eventAttached, false);
            m_requestStarted = false;
            deadlines.swap(m_deadlines);
        }
        for (const auto id : deadlines) {
            detail::cancelDeadline(id);
        }
        if (box) {
            if (attached) {
                libvlc_event_detach(m_eventManager, libvlc_MediaParsedChanged, &ParseOperation::parsedChanged,
                                    box);
            }
            delete box; // may destroy this operation: nothing may follow
        }
    }

    VlcHandle<libvlc_media_t> m_media;
    libvlc_event_manager_t* const m_eventManager;
    QPromise<Metadata> m_promise;
    // Destroyed with the operation, never from another thread while run() may still be making it.
    std::optional<std::stop_callback<std::function<void()>>> m_stopCallback;

    std::mutex m_mutex;
    std::shared_ptr<ParseOperation>* m_callbackBox = nullptr;
    bool m_eventAttached = false;
    bool m_requestStarted = false;
    bool m_cancellationRequested = false;
    bool m_userFinished = false;
    bool m_cleanedUp = false;
    std::vector<detail::DeadlineId> m_deadlines;
};

} // namespace

QFuture<Metadata> Media::startParse(Duration timeout, const std::shared_ptr<VLCInstance>& /*instance*/,
                                    std::stop_token stop) const
{
    // libvlc 3.0's preparser works on the media's own instance; the argument only names the engine.
    const std::int32_t milliseconds = checkedInt32Milliseconds(timeout, QStringLiteral("timeout"));
    const auto operation = std::make_shared<ParseOperation>(m_pointer.get());
    QFuture<Metadata> future = operation->future();
    operation->run(milliseconds, std::move(stop));
    return future;
}

QCoro::Task<Metadata> Media::parse(Duration timeout, std::shared_ptr<VLCInstance> instance,
                                   std::stop_token stop) const
{
    QFuture<Metadata> future = startParse(timeout, instance, std::move(stop));
    co_return co_await future;
}

Metadata Media::parseAndWait(Duration timeout, const std::shared_ptr<VLCInstance>& instance,
                             std::stop_token stop) const
{
    return startParse(timeout, instance, std::move(stop)).result();
}

} // namespace Norvane
