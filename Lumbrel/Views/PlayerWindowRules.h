// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The player window's decisions as plain functions: where playback starts, which watch position is
// stored, when the next save is due, where the scrub tiles sit and which one the bubble shows.
#include "Lumbrel/Store/Records.h"

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QUrl>

#include <cmath>
#include <functional>
#include <optional>

namespace Lumbrel::PlayerWindow
{

inline constexpr double kSaveIntervalSeconds = 5.0;
inline constexpr double kMinimumStoredPosition = 20.0;
inline constexpr double kFinishedFraction = 0.95;
inline constexpr int kScrubTileCount = 12;
inline constexpr int kScrubTileWidth = 200;
inline constexpr int kScrubTileTimeoutSeconds = 15;
inline constexpr double kSkipSeconds = 10.0;
inline constexpr int kControlsHideDelayMs = 2500;
inline constexpr double kBubbleWidth = 130.0;

// Whole seconds, halves away from zero; NaN gives 0 and values beyond the 64-bit range saturate.
qint64 roundedSeconds(double seconds);
// Whole seconds, truncated toward zero, with the same care.
qint64 truncatedSeconds(double seconds);

// Where playback starts: the request's start time, when it has one, as it is (0 starts at the
// beginning; a negative one adds no start option); else the stored position truncated, when the stored
// position and the library's duration are both above 0; else 0. `stored` is the library's video, none when
// the lookup failed.
qint64 startTimeFor(std::optional<qint64> requestedStart, const std::optional<Video>& stored);
// ":start-time=N" for N above 0, none otherwise.
std::optional<QString> startTimeOption(qint64 startSeconds);

// The position written to the library: 0 in the last 5 % of a known duration and under 20 s, the
// position otherwise. A position that is not finite stores 0.
double storedWatchPosition(double positionSeconds, double durationSeconds);

// At most one save per 5 s, on a monotonic clock (milliseconds; tests give their own): the first one
// is due at once.
class SaveThrottle
{
public:
    using Clock = std::function<qint64()>;
    explicit SaveThrottle(Clock clock = steadyMilliseconds) : m_clock(std::move(clock)) {}

    bool isDue() const
    {
        return !m_lastSave || m_clock() - *m_lastSave >= qint64(kSaveIntervalSeconds * 1000);
    }
    void markSaved() { m_lastSave = m_clock(); }

    static qint64 steadyMilliseconds()
    {
        static QElapsedTimer started = [] {
            QElapsedTimer timer;
            timer.start();
            return timer;
        }();
        return started.elapsed();
    }

private:
    Clock m_clock;
    std::optional<qint64> m_lastSave;
};

// The 12 tile times: the middles of twelve equal slices of the duration. Empty for a duration that is
// not a positive finite number.
QList<double> scrubTileTimes(double durationSeconds);
// The index (in `tileSeconds`, sorted ascending) of the tile closest to duration × fraction; on a tie
// the earlier one. None without tiles or without a positive duration.
std::optional<int> nearestScrubTile(const QList<double>& tileSeconds, double durationSeconds,
                                    double fraction);
// The x of the bubble's centre in a seek bar `width` wide: fraction × width kept within
// [bubbleWidth / 2, width − bubbleWidth / 2].
double bubbleCentre(double fraction, double width, double bubbleWidth = kBubbleWidth);

// Which parts of the controls row that can give way still fit in `available`: the volume slider
// goes first, then the time. `fixedWidth` is what the buttons and their spacing take; `timeWidth` and
// `sliderWidth` what each part adds, its spacing included.
struct ControlsRowFit {
    bool volumeSlider = true;
    bool time = true;
    bool operator==(const ControlsRowFit&) const = default;
};
ControlsRowFit controlsRowFit(double available, double fixedWidth, double timeWidth, double sliderWidth);

// "Normal" for 1, else "%g×".
QString rateTitle(double rate);
inline bool isCurrentRate(double rate, double current)
{
    return std::abs(rate - current) < 0.01;
}
QList<double> playbackRates();
// The speed a step of `direction` (+1 faster, -1 slower) from `current` goes to: the next of
// playbackRates() that way, the last one at either end. A speed between two goes to the nearer side's.
double neighbouringRate(double current, int direction);

inline constexpr double kVolumeStep = 0.05;
// The volume `steps` steps of 5 % from `current`, on the 5 % marks and within the slider's 0...1; a
// volume above 1 (set elsewhere) is not raised further.
double steppedVolume(double current, int steps);

// "1:05" or "1:05 / 10:00" (the second part only with a known duration).
QString timeLabelText(double currentSeconds, double durationSeconds);
// The same for a playback whose time is known or not: a known time reads as a clock, also at 0
// ("0:00"); "--:--" is only for a time not known yet.
QString timeLabelText(double currentSeconds, double durationSeconds, bool timeKnown);
// The window's title: the last part of the address.
QString windowTitleFor(const QUrl& url);
QString loadFailureText(const QUrl& url);
// "Bookmark this moment (1:05)."
QString bookmarkMessage(qint64 seconds);
// Spaces and tabs taken off both ends; line breaks stay.
QString trimmedBookmarkLabel(const QString& label);
// What the bookmark alert says when the insert failed with the database's result `code` (SQLite's,
// primary or extended; -1 for none): what happened in the user's words, never the database's text.
QString bookmarkFailureText(int code);

} // namespace Lumbrel::PlayerWindow
