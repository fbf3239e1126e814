// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Views/PlayerWindowRules.h"
#include "Lumbrel/Store/TimeText.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Lumbrel::PlayerWindow
{

namespace
{

// 2^63 as a double: the first value that no longer fits a signed 64-bit integer.
constexpr double kInt64Limit = 9223372036854775808.0;

// Brings a value that is already whole into the range of qint64 before the cast, because casting a
// NaN or an out-of-range double to an integer is undefined behaviour. Infinities need no test of
// their own: the two range checks catch them.
qint64 saturated(double whole)
{
    if (std::isnan(whole)) {
        return 0;
    }
    if (whole >= kInt64Limit) {
        return std::numeric_limits<qint64>::max();
    }
    // -2^63 itself still fits a qint64, so this comparison is strict, while +2^63 above is already
    // one too many.
    if (whole < -kInt64Limit) {
        return std::numeric_limits<qint64>::min();
    }
    return static_cast<qint64>(whole);
}

} // namespace

// 2.5 gives 3 and -2.5 gives -3, where truncatedSeconds() gives 2 and -2.
qint64 roundedSeconds(double seconds)
{
    return saturated(std::round(seconds));
}

qint64 truncatedSeconds(double seconds)
{
    return saturated(std::trunc(seconds));
}

qint64 startTimeFor(std::optional<qint64> requestedStart, const std::optional<Video>& stored)
{
    if (requestedStart) {
        return *requestedStart;
    }
    // Infinity passes the test against 0, so without the finiteness check it would saturate to the
    // largest qint64. A stored 754.9 resumes at 754, never after the saved moment.
    if (stored && stored->lastPosition > 0 && stored->duration > 0 && std::isfinite(stored->lastPosition)) {
        return truncatedSeconds(stored->lastPosition);
    }
    return 0;
}

std::optional<QString> startTimeOption(qint64 startSeconds)
{
    if (startSeconds <= 0) {
        return std::nullopt;
    }
    return QStringLiteral(":start-time=") + QString::number(startSeconds);
}

double storedWatchPosition(double positionSeconds, double durationSeconds)
{
    if (!std::isfinite(positionSeconds)) {
        return 0;
    }
    // With a duration of 600 the limit is 570: 569 is stored, 570 becomes 0 and the next start is
    // from the beginning. A duration of 0 or NaN fails the first test, so an unknown length never
    // counts as finished.
    if (durationSeconds > 0 && positionSeconds >= kFinishedFraction * durationSeconds) {
        return 0;
    }
    if (positionSeconds < kMinimumStoredPosition) {
        return 0;
    }
    return positionSeconds;
}

QList<double> scrubTileTimes(double durationSeconds)
{
    QList<double> times;
    // Written as a negated comparison so that NaN, which compares false with everything, is turned
    // away too.
    if (!(durationSeconds > 0) || !std::isfinite(durationSeconds)) {
        return times;
    }
    for (int i = 0; i < kScrubTileCount; ++i) {
        // The added half moves each time to the middle of its slice: 600 seconds make slices of
        // 50, with tiles at 25, 75 and so on up to 575.
        times.append(durationSeconds * (i + 0.5) / kScrubTileCount);
    }
    return times;
}

std::optional<int> nearestScrubTile(const QList<double>& tileSeconds, double durationSeconds, double fraction)
{
    if (tileSeconds.isEmpty() || !(durationSeconds > 0)) {
        return std::nullopt;
    }
    const double target = durationSeconds * fraction;
    int best = 0;
    double bestDistance = std::abs(tileSeconds[0] - target);
    for (int i = 1; i < tileSeconds.size(); ++i) {
        const double distance = std::abs(tileSeconds[i] - target);
        // Strictly less, so a tie keeps the earlier tile: at half of 600 seconds the target 300
        // lies 25 from both 275 and 325, and index 5 wins over 6.
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

// The upper bound is applied last, so it wins in a bar narrower than the bubble: width 100 and
// bubble 130 give 35. std::clamp would be undefined there, as its low bound 65 would exceed its
// high bound 35.
double bubbleCentre(double fraction, double width, double bubbleWidth)
{
    const double half = bubbleWidth / 2;
    const double x = std::isfinite(fraction) ? fraction * width : 0;
    return std::min(width - half, std::max(half, x));
}

ControlsRowFit controlsRowFit(double available, double fixedWidth, double timeWidth, double sliderWidth)
{
    ControlsRowFit fit;
    // The slider is measured with the time included, so it gives way first: with 300 fixed, 100
    // for the time and 80 for the slider, a row of 420 keeps the time and drops the slider.
    fit.volumeSlider = fixedWidth + timeWidth + sliderWidth <= available;
    fit.time = fixedWidth + timeWidth <= available;
    return fit;
}

QString rateTitle(double rate)
{
    if (rate == 1.0) {
        return QStringLiteral("Normal");
    }
    // %g drops trailing zeros, so 2.0 reads "2×" and 1.25 stays "1.25×".
    return QString::asprintf("%g", rate) + QChar(0x00D7);
}

// Must stay ascending and non-empty: neighbouringRate() takes the first match of its scan and
// falls back on the first or last entry.
QList<double> playbackRates()
{
    return {0.5, 0.75, 1.0, 1.25, 1.5, 2.0};
}

double neighbouringRate(double current, int direction)
{
    const QList<double> rates = playbackRates();
    if (!std::isfinite(current)) {
        current = 1.0;
    }
    if (direction > 0) {
        for (double rate : rates) {
            // The margin makes a speed a hair off a listed one count as that one: 1.2499 steps up
            // to 1.5, not to 1.25. From 1.1 the step goes to 1.25, or down to 1.0.
            if (rate > current + 0.01) {
                return rate;
            }
        }
        return rates.last();
    }
    if (direction < 0) {
        for (auto rate = rates.crbegin(); rate != rates.crend(); ++rate) {
            if (*rate < current - 0.01) {
                return *rate;
            }
        }
        return rates.first();
    }
    return current;
}

double steppedVolume(double current, int steps)
{
    if (!std::isfinite(current)) {
        current = 1.0;
    }
    // Counting in whole marks puts an uneven volume on the grid and keeps rounding errors from
    // adding up over many steps: 0.52 is mark 10, and one step up gives mark 11, or 0.55.
    const double marks = std::round(current / kVolumeStep);
    // The ceiling is mark 20, or the current mark when that is higher: 1.2 is mark 24, so a step
    // up leaves it there and a step down gives 1.15.
    return std::clamp(marks + steps, 0.0, std::max(marks, 1.0 / kVolumeStep)) * kVolumeStep;
}

QString timeLabelText(double currentSeconds, double durationSeconds)
{
    QString text = formatTime(currentSeconds);
    if (durationSeconds > 0) {
        text += QStringLiteral(" / ") + formatTime(durationSeconds);
    }
    return text;
}

QString timeLabelText(double currentSeconds, double durationSeconds, bool timeKnown)
{
    if (!timeKnown) {
        // The 0 is passed on purpose, as formatTime() turns it into the placeholder for an unknown
        // time.
        return timeLabelText(0, durationSeconds);
    }
    // formatTime() gives "--:--" for 0 and for less than nothing; a known time there is the start.
    QString text = currentSeconds > 0 && std::isfinite(currentSeconds) ? formatTime(currentSeconds)
                                                                       : QStringLiteral("0:00");
    if (durationSeconds > 0) {
        text += QStringLiteral(" / ") + formatTime(durationSeconds);
    }
    return text;
}

QString windowTitleFor(const QUrl& url)
{
    // Only the path is used, so a query or fragment stays out of the title. An address that ends
    // in a slash gives an empty one.
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    return QFileInfo(path).fileName();
}

QString loadFailureText(const QUrl& url)
{
    return QStringLiteral("libVLC could not open ") + windowTitleFor(url) + QStringLiteral(".");
}

QString bookmarkMessage(qint64 seconds)
{
    return QStringLiteral("Bookmark this moment (") + formatTime(double(seconds)) + QStringLiteral(").");
}

QString bookmarkFailureText(int code)
{
    // SQLite's primary result codes.
    constexpr int kBusy = 5, kLocked = 6, kReadOnly = 8, kIoError = 10, kFull = 13, kConstraint = 19;
    const QString prefix = QStringLiteral("The bookmark was not saved: ");
    // An extended code carries its primary code in the low byte: 2067 & 0xff is 19, the constraint
    // case. Negative codes stay unmasked, since the low byte of one could match a real code by
    // chance.
    switch (code < 0 ? code : code & 0xff) {
    case kFull:
        return prefix + QStringLiteral("the disk is full.");
    case kReadOnly:
        return prefix + QStringLiteral("the library cannot be written to.");
    case kBusy:
    case kLocked:
        return prefix + QStringLiteral("the library is busy. Try again.");
    case kIoError:
        return prefix + QStringLiteral("the library's disk could not be written.");
    case kConstraint:
        return prefix + QStringLiteral("the video is no longer in the library.");
    default:
        return prefix + QStringLiteral("the library could not store it.");
    }
}

// QString::trimmed() would remove line breaks as well, hence the own loops. In a label of blanks
// only, begin runs up to end, the second loop does nothing and the result is empty.
QString trimmedBookmarkLabel(const QString& label)
{
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    qsizetype begin = 0;
    qsizetype end = label.size();
    while (begin < end && blank(label[begin])) {
        ++begin;
    }
    while (end > begin && blank(label[end - 1])) {
        --end;
    }
    return label.mid(begin, end - begin);
}

} // namespace Lumbrel::PlayerWindow
