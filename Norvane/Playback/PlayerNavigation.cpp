// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Disc menu navigation, titles, chapters and the A-B loop.
#include "Norvane/Playback/Player.h"
#include "vlc/VlcHandle.h"

#include <vlc/vlc.h>

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Norvane
{

namespace
{

// chapters() passes a 64-bit index on to libvlc, which takes an int. Without this test 4294967296
// would narrow to 0 and list the chapters of title 0.
bool fitsInt32(std::int64_t value)
{
    return value >= std::numeric_limits<std::int32_t>::min() &&
           value <= std::numeric_limits<std::int32_t>::max();
}

// libvlc 3.0 hands chapter names over with a leading space (" Intro").
std::optional<QString> nameOf(const char* name)
{
    // A null name stays nullopt, so callers can tell "no name" from an empty one. A name of
    // nothing but spaces is trimmed to an empty string, not to nullopt.
    if (name == nullptr) {
        return std::nullopt;
    }
    return QString::fromUtf8(name).trimmed();
}

} // namespace

void Player::navigate(NavigationAction action)
{
    libvlc_media_player_navigate(m_native.get(), libvlcNavigationMode(action));
}

std::int64_t Player::chapterCount() const
{
    // libvlc answers -1 when it has no count to give. The upper bound in setCurrentChapter() then
    // refuses every index, just as it does for 0.
    return libvlc_media_player_get_chapter_count(m_native.get());
}

std::int64_t Player::currentChapter() const
{
    return libvlc_media_player_get_chapter(m_native.get());
}

void Player::setCurrentChapter(std::int64_t chapter)
{
    // libvlc 3.0 stores an index it then refuses to play, and reads it back as current: only a
    // chapter of the current title is handed over.
    if (!fitsInt32(chapter) || chapter < 0 || chapter >= chapterCount()) {
        return;
    }
    libvlc_media_player_set_chapter(m_native.get(), static_cast<int>(chapter));
    // Sent for each accepted call, even when the chapter is the one already playing. A refused
    // index returns above without a signal.
    emit currentChapterChanged();
}

void Player::nextChapter()
{
    libvlc_media_player_next_chapter(m_native.get());
}

void Player::previousChapter()
{
    libvlc_media_player_previous_chapter(m_native.get());
}

std::int64_t Player::titleCount() const
{
    return libvlc_media_player_get_title_count(m_native.get());
}

std::int64_t Player::currentTitle() const
{
    return libvlc_media_player_get_title(m_native.get());
}

void Player::setCurrentTitle(std::int64_t title)
{
    // With 3 titles the indexes 0 to 2 pass; 3 and -1 are dropped without an error or a signal.
    if (!fitsInt32(title) || title < 0 || title >= titleCount()) {
        return;
    }
    libvlc_media_player_set_title(m_native.get(), static_cast<int>(title));
    emit currentTitleChanged();
}

QList<Title> Player::titles() const
{
    QList<Title> list;
    libvlc_title_description_t** items = nullptr;
    const int count = libvlc_media_player_get_full_title_descriptions(m_native.get(), &items);
    // The caller has to release the array libvlc fills in, so it is wrapped before the early
    // return. A failure count of -1 becomes 0 first, because cast to std::size_t it would be a
    // huge length.
    const VlcArray<libvlc_title_description_t> descriptions(items, count > 0 ? std::size_t(count) : 0);
    if (count <= 0 || items == nullptr) {
        return list;
    }
    for (int i = 0; i < count; ++i) {
        const libvlc_title_description_t* d = descriptions[i];
        // A skipped entry leaves a gap: index stays libvlc's own number, the one setCurrentTitle()
        // expects, and can differ from the place in the returned list.
        if (d == nullptr) {
            continue;
        }
        Title title;
        title.index = i;
        title.duration = Duration::fromMilliseconds(d->i_duration);
        title.name = nameOf(d->psz_name);
        // i_flags is a bit set: 1 marks a menu and 2 an interactive title, so a value of 3 sets
        // both fields.
        title.isMenu = (d->i_flags & 1u) != 0;
        title.isInteractive = (d->i_flags & 2u) != 0;
        list.append(title);
    }
    return list;
}

QList<Chapter> Player::chapters(std::int64_t forTitle) const
{
    QList<Chapter> list;
    // Negative values pass on purpose of the range test alone: libvlc reads -1 as "the current
    // title".
    if (!fitsInt32(forTitle)) {
        return list;
    }
    libvlc_chapter_description_t** items = nullptr;
    const int count =
        libvlc_media_player_get_full_chapter_descriptions(m_native.get(), static_cast<int>(forTitle), &items);
    const VlcArray<libvlc_chapter_description_t> descriptions(items, count > 0 ? std::size_t(count) : 0);
    if (count <= 0 || items == nullptr) {
        return list;
    }
    for (int i = 0; i < count; ++i) {
        const libvlc_chapter_description_t* d = descriptions[i];
        if (d == nullptr) {
            continue;
        }
        Chapter chapter;
        chapter.index = i;
        chapter.timeOffset = Duration::fromMilliseconds(d->i_time_offset);
        chapter.duration = Duration::fromMilliseconds(d->i_duration);
        chapter.name = nameOf(d->psz_name);
        list.append(chapter);
    }
    return list;
}

// -- A-B loop. libvlc 3.0 has none: the player keeps the two points and seeks back to A when the
// playback reaches B. libvlc reports the time only about every 250 ms, so each report arms a timer
// for what is left to B at the current rate; a report at or past B returns at once. The loop ends
// with the input it was set on (a stop, an end, an error, another media).

void Player::setABLoop(Duration a, Duration b)
{
    // Both points are converted and compared before any member changes, so a throw leaves an
    // earlier loop running as it was.
    const std::int64_t aMs = checkedNonNegativeMilliseconds(a, QStringLiteral("a"));
    const std::int64_t bMs = checkedNonNegativeMilliseconds(b, QStringLiteral("b"));
    // The order is judged on the converted milliseconds, since those are stored and sought. Two
    // points that convert to the same millisecond are refused.
    if (aMs >= bMs) {
        throw VLCError::invalidInput(QStringLiteral("A-B loop requires a < b"));
    }
    // As libvlc's own loop: only on a running media, and only where it can seek.
    if (!m_currentMedia || !m_isSeekable || !isLive(nativeState())) {
        throw VLCError::operationFailed(QStringLiteral("Set A-B loop by time"));
    }
    ABLoop loop;
    loop.aMs = aMs;
    loop.bMs = bMs;
    m_abLoop = loop;
    // The media is kept with the points, because abLoopState() counts the loop as active only
    // while this media is still the current one.
    m_abLoopMedia = m_currentMedia;
    // A return begun for an earlier loop must not hold back the first jump of this one.
    m_abLoopReturning = false;
    emit abLoopStateChanged();
    // Checked at once instead of at the next time report: a playback already past B jumps to A
    // now, and one before B gets its timer.
    checkABLoop(m_currentTime);
}

void Player::setABLoop(PlaybackPosition a, PlaybackPosition b)
{
    if (!(a < b)) {
        throw VLCError::invalidInput(QStringLiteral("A-B loop requires aPosition < bPosition"));
    }
    if (!m_currentMedia || !m_isSeekable || !isLive(nativeState())) {
        throw VLCError::operationFailed(QStringLiteral("Set A-B loop by position"));
    }
    ABLoop loop;
    loop.byPosition = true;
    // Positions are stored as fractions and turned into milliseconds at each check, so the loop
    // can be set before the duration is known and follows a later change of it.
    loop.aPosition = a.rawValue();
    loop.bPosition = b.rawValue();
    m_abLoop = loop;
    m_abLoopMedia = m_currentMedia;
    m_abLoopReturning = false;
    emit abLoopStateChanged();
    checkABLoop(m_currentTime);
}

// The caller's way to drop the loop. Unlike endABLoop(), it sends the signal even when no loop was
// set.
void Player::resetABLoop()
{
    m_abLoop.reset();
    m_abLoopMedia.reset();
    m_abLoopReturning = false;
    stopABLoopTimer();
    emit abLoopStateChanged();
}

// Ends the loop along with its input. The flag and the timer are cleared in any case, but without
// a loop there is no state change to announce.
void Player::endABLoop()
{
    m_abLoopReturning = false;
    stopABLoopTimer();
    if (!m_abLoop) {
        return;
    }
    m_abLoop.reset();
    m_abLoopMedia.reset();
    emit abLoopStateChanged();
}

ABLoopState Player::abLoopState() const
{
    // A loop left over from another media reads as none here, although m_abLoop still holds its
    // points.
    const bool current = m_abLoop && isSameNativeMedia(m_currentMedia, m_abLoopMedia);
    return current ? ABLoopState::active : ABLoopState::none;
}

void Player::stopABLoopTimer()
{
    if (m_abLoopTimer) {
        m_abLoopTimer->stop();
    }
}

// Gives A or B in milliseconds and needs m_abLoop to be set, as it is dereferenced unchecked. A
// position is scaled by the duration: 0.25 of 120000 ms gives 30000. Without a known duration a
// position has no time, hence nullopt.
std::optional<std::int64_t> Player::abLoopPointMilliseconds(bool b) const
{
    const ABLoop& loop = *m_abLoop;
    if (!loop.byPosition) {
        return b ? loop.bMs : loop.aMs;
    }
    if (!m_duration || m_duration->milliseconds() <= 0) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(std::llround((b ? loop.bPosition : loop.aPosition) *
                                                  static_cast<double>(m_duration->milliseconds())));
}

void Player::returnToABLoopStart()
{
    // Set before the seek, so that late reports from beyond B do not start a second one.
    // checkABLoop() clears it at the first report before B.
    m_abLoopReturning = true;
    stopABLoopTimer();
    const ABLoop& loop = *m_abLoop;
    if (loop.byPosition) {
        libvlc_media_player_set_position(m_native.get(), static_cast<float>(loop.aPosition));
    } else {
        libvlc_media_player_set_time(m_native.get(), loop.aMs);
    }
}

// Runs for each time report and right after a loop is set. It either returns to A, waits for a
// return to take effect, or arms the timer for the rest of the way to B.
void Player::checkABLoop(Duration time)
{
    if (abLoopState() != ABLoopState::active || !isLive(nativeState())) {
        stopABLoopTimer();
        return;
    }
    const std::optional<std::int64_t> bMs = abLoopPointMilliseconds(true);
    // Without a duration, B by position has no time to compare with, so the last known position is
    // compared instead.
    const bool pastB = bMs ? time.milliseconds() >= *bMs : m_position >= m_abLoop->bPosition;
    if (pastB) {
        if (!m_abLoopReturning) {
            returnToABLoopStart();
        }
        return; // after a return, libvlc may still report times from before it
    }
    // A time before B shows that the return has arrived, so the next pass of B may seek again.
    m_abLoopReturning = false;
    // A paused clock does not move towards B, and without a time for B there is nothing to count
    // down; a later check arms the timer again.
    if (!bMs || nativeState() != PlayerState::playing) {
        stopABLoopTimer();
        return;
    }
    const float rate = libvlc_media_player_get_rate(m_native.get());
    const double speed = rate > 0 ? double(rate) : 1.0;
    // Media time divided by the rate gives real time: with B at 10000, a time of 9800 and rate
    // 1.5, 200 / 1.5 = 133.3 becomes 134 ms. Rounding up keeps the timer from being set short of
    // B.
    const auto remaining = static_cast<int>(std::ceil(double(*bMs - time.milliseconds()) / speed));
    // Made on first use and owned by the player. The connection is made once with it, since
    // connecting at each check would seek several times per timeout.
    if (!m_abLoopTimer) {
        m_abLoopTimer = new QTimer(this);
        m_abLoopTimer->setSingleShot(true);
        m_abLoopTimer->setTimerType(Qt::PreciseTimer);
        connect(m_abLoopTimer, &QTimer::timeout, this, [this] {
            // The state is asked again when the timer fires: since it was armed the media may have
            // changed, a pause begun or a return started.
            if (abLoopState() == ABLoopState::active && !m_abLoopReturning &&
                nativeState() == PlayerState::playing) {
                returnToABLoopStart();
            }
        });
    }
    // Starting a running timer replaces its countdown, so each report corrects the estimate of the
    // one before, also after a change of rate.
    m_abLoopTimer->start(std::max(remaining, 0));
}

} // namespace Norvane
