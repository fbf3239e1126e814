#pragma once

#include "Platform/PictureInPictureWindow.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <optional>
#include <type_traits>
#include <utility>

namespace Norvane
{

class PiPController;

namespace detail
{
// Set on threads that belong to the media framework (its video output threads and the renderers'
// enqueue queues): they must never wait on the GUI thread, which may itself wait for them in a
// native stop or release.
bool& isMediaFrameworkThread();
} // namespace detail

// Marks the current thread as a media-framework thread for the scope's lifetime.
class MediaFrameworkThreadScope
{
public:
    MediaFrameworkThreadScope() : m_previous(std::exchange(detail::isMediaFrameworkThread(), true)) {}
    ~MediaFrameworkThreadScope() { detail::isMediaFrameworkThread() = m_previous; }

private:
    bool m_previous;
};

// Runs `body` on the GUI thread and answers its result: inline there, otherwise by waiting for the
// GUI thread, except on a media-framework thread, which never waits: there the body is posted and
// `fallback` answered at once.
template <class F, class R = std::invoke_result_t<F>> R runOnMain(F&& body, R fallback = R())
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        return body();
    }
    if (detail::isMediaFrameworkThread()) {
        QMetaObject::invokeMethod(
            app, [body = std::forward<F>(body)]() mutable { body(); }, Qt::QueuedConnection);
        return fallback;
    }
    std::optional<R> result;
    QMetaObject::invokeMethod(
        app, [&] { result.emplace(body()); }, Qt::BlockingQueuedConnection);
    return result ? std::move(*result) : fallback;
}

template <class F>
requires std::is_void_v<std::invoke_result_t<F>>
void runOnMain(F&& body)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        body();
        return;
    }
    const Qt::ConnectionType type =
        detail::isMediaFrameworkThread() ? Qt::QueuedConnection : Qt::BlockingQueuedConnection;
    QMetaObject::invokeMethod(app, std::forward<F>(body), type);
}

// The window's playback delegate: forwards to its owner on the GUI thread, and answers fixed
// defaults once the owner is gone.
class PiPPlaybackDelegateProxy : public Platform::PictureInPicturePlaybackDelegate
{
public:
    PiPPlaybackDelegateProxy() = default;

    QPointer<PiPController> owner;

    void setPlaying(bool playing) override;
    Platform::PictureInPictureTimeRange timeRangeForPlayback() override;
    bool isPlaybackPaused() override;
    void skipByInterval(double interval, std::function<void()> completion) override;
    void didTransitionToRenderSize(QSize size) override;
};

// The time range the window shows: zero to the length, stretched to contain the clock's time; open
// ended for an unknown length (0 or less). Lengths in milliseconds, times in seconds.
Platform::PictureInPictureTimeRange playbackTimeRange(std::int64_t lengthMs,
                                                      std::optional<double> currentTime);

} // namespace Norvane
