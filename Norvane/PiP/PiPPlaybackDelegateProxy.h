// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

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
// `fallback` answered at once. A posted body runs after the caller has returned, so it must hold
// what it uses by value (never a reference to the caller's arguments); it is dropped when `context`
// (none: the application) is destroyed before the GUI thread gets to it.
template <class F, class R = std::invoke_result_t<F>>
R runOnMain(QObject* context, F&& body, std::type_identity_t<R> fallback = R())
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        return body();
    }
    QObject* target = context ? context : app;
    if (detail::isMediaFrameworkThread()) {
        QMetaObject::invokeMethod(
            target, [posted = std::decay_t<F>(std::forward<F>(body))]() mutable { posted(); },
            Qt::QueuedConnection);
        return fallback;
    }
    std::optional<R> result;
    QMetaObject::invokeMethod(
        target, [&] { result.emplace(body()); }, Qt::BlockingQueuedConnection);
    return result ? std::move(*result) : fallback;
}

template <class F>
requires std::is_void_v<std::invoke_result_t<F>>
void runOnMain(QObject* context, F&& body)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        body();
        return;
    }
    QObject* target = context ? context : app;
    if (detail::isMediaFrameworkThread()) {
        QMetaObject::invokeMethod(
            target, [posted = std::decay_t<F>(std::forward<F>(body))]() mutable { posted(); },
            Qt::QueuedConnection);
        return;
    }
    QMetaObject::invokeMethod(
        target, [&] { body(); }, Qt::BlockingQueuedConnection);
}

// The same with the application as the context.
template <class F, class R = std::invoke_result_t<F>>
requires std::is_invocable_v<F> R runOnMain(F&& body, std::type_identity_t<R> fallback = R())
{
    return runOnMain(static_cast<QObject*>(nullptr), std::forward<F>(body), std::move(fallback));
}

template <class F>
requires std::is_void_v<std::invoke_result_t<F>>
void runOnMain(F&& body)
{
    runOnMain(static_cast<QObject*>(nullptr), std::forward<F>(body));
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
