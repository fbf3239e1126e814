// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/PiP/MacNativePiPMediaController.h"

#include "Norvane/Playback/Player.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <vlc/vlc.h>

#include <limits>

namespace Norvane
{

namespace
{

// Without an application object there is no other thread to post to, so the caller counts as the
// GUI thread and query runs in place.
bool onGuiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

} // namespace

template <class T>
T MacNativePiPMediaController::query(T fallback, const std::function<T(Player&)>& body) const
{
    // The caller holds the controller for the whole (synchronous) query.
    auto run = [&]() -> T {
        // QPointer turns null when the player is destroyed. Reading it and using the player in one
        // run on the GUI thread keeps the player from going away in between.
        Player* player = m_player.data();
        return player ? body(*player) : fallback;
    };
    // A blocking queued call to one's own thread would deadlock, so the GUI thread runs the query
    // directly.
    if (onGuiThread()) {
        return run();
    }
    // The lambda may write to this local by reference because the blocking call returns only after
    // it has run. If the call cannot be made, the fallback stays.
    T answer = fallback;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { answer = run(); }, Qt::BlockingQueuedConnection);
    return answer;
}

void MacNativePiPMediaController::command(std::function<void(Player&)> body, std::function<void()> whenGone)
{
    // A queued command does not keep the controller alive; when it is gone by the time the command
    // runs, whenGone is called instead of the body.
    std::weak_ptr<MacNativePiPMediaController> weak = weak_from_this();
    auto run = [weak, body = std::move(body), whenGone = std::move(whenGone)] {
        std::shared_ptr<MacNativePiPMediaController> self = weak.lock();
        if (Player* player = self ? self->m_player.data() : nullptr) {
            body(*player);
        } else if (whenGone) {
            whenGone();
        }
    };
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // Queued even when called on the GUI thread, so that the body never runs inside the caller
        // and commands keep their order.
        QMetaObject::invokeMethod(app, std::move(run), Qt::QueuedConnection);
    }
}

void MacNativePiPMediaController::play()
{
    command([](Player& player) {
        const PlayerState state = player.state();
        if (state == PlayerState::idle || state == PlayerState::stopped) {
            try {
                player.play();
            } catch (const VLCError&) {
                // Nobody to tell: the player reports its own state.
            }
        } else {
            player.resume();
        }
    });
}

void MacNativePiPMediaController::pause()
{
    command([](Player& player) { player.pause(); });
}

void MacNativePiPMediaController::seekBy(std::int64_t deltaMs, std::function<void()> completion)
{
    // Both lambdas below hold a copy of finish. They share one function object, so clearing it
    // after the first call holds for both and the completion runs at most once.
    auto shared = std::make_shared<std::function<void()>>(std::move(completion));
    auto finish = [shared] {
        if (*shared) {
            (*shared)();
        }
        *shared = nullptr;
    };
    command(
        [deltaMs, finish](Player& player) {
            std::optional<std::int64_t> upper;
            if (player.duration()) {
                upper = player.duration()->milliseconds();
            }
            const std::int64_t target = seekTarget(player.currentTime().milliseconds(), upper, deltaMs);
            try {
                player.seek(Duration::fromMilliseconds(target), false);
            } catch (const VLCError&) {
                // A media that cannot seek stays where it is.
            }
            finish();
        },
        finish);
}

// For example, at 95000 of 100000 ms a delta of 10000 gives 105000, which is cut to 100000; a
// delta of -100000 gives -5000, which becomes 0.
std::int64_t MacNativePiPMediaController::seekTarget(std::int64_t currentMs,
                                                     std::optional<std::int64_t> durationMs,
                                                     std::int64_t deltaMs)
{
    std::optional<std::int64_t> upper;
    if (durationMs) {
        // A negative duration counts as 0, which pins every target to 0.
        upper = *durationMs > 0 ? *durationMs : 0;
    }
    auto clamp = [&](std::int64_t value) {
        if (value < 0) {
            value = 0;
        }
        if (upper && value > *upper) {
            value = *upper;
        }
        return value;
    };
    const std::int64_t base = clamp(currentMs);
    std::int64_t target = 0;
    // The base is never negative here, so only a positive delta can overflow; the sum then becomes
    // the largest value, and the last clamp cuts it to the duration if one is known.
    if (__builtin_add_overflow(base, deltaMs, &target)) {
        target =
            deltaMs > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return clamp(target);
}

std::int64_t MacNativePiPMediaController::mediaLength() const
{
    return query<std::int64_t>(-1, [](Player& player) -> std::int64_t {
        const libvlc_time_t length = libvlc_media_player_get_length(player.nativePlayer());
        return length > 0 ? std::int64_t(length) : -1;
    });
}

std::int64_t MacNativePiPMediaController::mediaTime() const
{
    return query<std::int64_t>(0, [](Player& player) -> std::int64_t {
        // libvlc answers -1 when there is no media; that is reported as 0.
        const libvlc_time_t time = libvlc_media_player_get_time(player.nativePlayer());
        return time < 0 ? 0 : std::int64_t(time);
    });
}

bool MacNativePiPMediaController::isMediaSeekable() const
{
    return query<bool>(
        false, [](Player& player) { return libvlc_media_player_is_seekable(player.nativePlayer()) != 0; });
}

bool MacNativePiPMediaController::isMediaPlaying() const
{
    return query<bool>(false, [](Player& player) { return player.isPlaybackRequestedActive(); });
}

} // namespace Norvane
