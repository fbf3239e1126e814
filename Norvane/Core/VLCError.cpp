// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/Core/VLCError.h"

#include <cmath>
#include <limits>

namespace Norvane
{

namespace
{

// Implements the conversions of time spans, the texts and hash of the error type, the range checks
// for libvlc's narrower arguments, and the timing of logged intervals. Conversions to milliseconds
// or microseconds go through durationUnits(), which saturates and reports overflow. Duration's own
// getters drop that report and keep the saturated value, while the checked functions turn it into
// a thrown VLCError.
constexpr std::int64_t attoPerSecond = 1'000'000'000'000'000'000;
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();

} // namespace

Duration Duration::fromSeconds(double s)
{
    // NaN and both infinities become a zero span.
    if (!std::isfinite(s)) {
        return {};
    }
    const double whole = std::trunc(s);
    // The limit lies just under the 64-bit maximum of about 9.223e18, so the casts below stay in
    // range; anything beyond it saturates.
    if (whole >= 9.2e18 || whole <= -9.2e18) {
        return Duration(whole > 0 ? int64Max : int64Min, 0);
    }
    // Rounding repairs the error of the binary fraction: 2147483.647 gives 647000000 ns. It can
    // also reach a full second, as 0.9999999999 gives 10^9 ns, which the constructor carries into
    // the seconds.
    const auto nanos = static_cast<std::int64_t>(std::llround((s - whole) * 1e9));
    return Duration(static_cast<std::int64_t>(whole), nanos * 1'000'000'000);
}

// Converts the two parts separately and adds them: 1.5 s at 1000 units is 1000 from the seconds
// plus 5*10^17 / 10^15 = 500 from the attoseconds, so 1500. unitsPerSecond must not be zero and
// should divide 10^18 evenly.
DurationUnits durationUnits(Duration duration, std::int64_t unitsPerSecond)
{
    const std::int64_t attoPerUnit = attoPerSecond / unitsPerSecond;
    std::int64_t whole = 0;
    if (__builtin_mul_overflow(duration.seconds, unitsPerSecond, &whole)) {
        return {duration.seconds >= 0 ? int64Max : int64Min, true};
    }
    const std::int64_t part = duration.attoseconds / attoPerUnit;
    std::int64_t sum = 0;
    // In a normalised span both parts share a sign, so the sign of the smaller part tells at which
    // limit the sum overflowed.
    if (__builtin_add_overflow(whole, part, &sum)) {
        return {part >= 0 ? int64Max : int64Min, true};
    }
    return {sum, false};
}

std::int64_t Duration::milliseconds() const
{
    return durationUnits(*this, 1000).value;
}
std::int64_t Duration::microseconds() const
{
    return durationUnits(*this, 1'000'000).value;
}

// Splits the magnitude into hours, minutes and seconds and drops the milliseconds: 3725900 ms is t
// = 3725, so "1:02:05". The sign comes from the milliseconds, so -500 ms reads "-0:00".
QString Duration::formatted() const
{
    const std::int64_t ms = milliseconds();
    const QString sign = ms < 0 ? QStringLiteral("-") : QString();
    // The magnitude of the smallest value does not fit a signed count.
    const std::uint64_t magnitude =
        ms < 0 ? 0 - static_cast<std::uint64_t>(ms) : static_cast<std::uint64_t>(ms);
    const std::uint64_t t = magnitude / 1000;
    const auto h = static_cast<unsigned long long>(t / 3600);
    const auto n = static_cast<unsigned long long>((t - 3600 * (t / 3600)) / 60);
    const auto c = static_cast<unsigned long long>(t % 60);
    if (t < 3600) {
        return sign + QString::asprintf("%llu:%02llu", n, c);
    }
    return sign + QString::asprintf("%llu:%02llu:%02llu", h, n, c);
}

VLCError::VLCError(Kind kind, QString payload) : m_kind(kind), m_payload(std::move(payload))
{
    // Dropping a payload the kind does not use keeps equal errors equal, since operator== compares
    // the payload as well.
    if (!hasPayload()) {
        m_payload.clear();
    }
    // Built last, because description() reads the two other members. Storing the bytes lets what()
    // hand out a pointer that lives as long as the error.
    m_what = description().toUtf8();
}

bool VLCError::hasPayload() const
{
    return m_kind != Kind::instanceCreationFailed && m_kind != Kind::parseTimeout;
}

std::optional<QString> VLCError::payloadIf(Kind kind) const
{
    if (m_kind != kind) {
        return std::nullopt;
    }
    // An empty payload still gives an engaged optional, so a matching kind can be told from
    // another kind.
    return m_payload;
}

QString VLCError::description() const
{
    switch (m_kind) {
    case Kind::instanceCreationFailed:
        return QStringLiteral("Failed to create libVLC instance");
    case Kind::mediaCreationFailed:
        return QStringLiteral("Failed to create media from: ") + m_payload;
    case Kind::playbackFailed:
        return QStringLiteral("Playback failed: ") + m_payload;
    case Kind::parseFailed:
        return QStringLiteral("Media parsing failed: ") + m_payload;
    case Kind::parseTimeout:
        return QStringLiteral("Media parsing timed out");
    case Kind::trackNotFound:
        return QStringLiteral("Track not found: ") + m_payload;
    case Kind::invalidState:
        return QStringLiteral("Invalid state: ") + m_payload;
    case Kind::invalidInput:
        return QStringLiteral("Invalid input: ") + m_payload;
    case Kind::operationFailed:
        return m_payload + QStringLiteral(" failed");
    }
    // Reached only if m_kind holds a value outside the enumerators.
    return QStringLiteral("Unknown error");
}

size_t qHash(const VLCError& error, size_t seed) noexcept
{
    const int position = static_cast<int>(error.kind());
    // Agrees with operator==, because the constructor has emptied the payload of these kinds.
    if (!error.hasPayload()) {
        return ::qHash(position, seed);
    }
    return ::qHashMulti(seed, position, error.payload());
}

namespace
{

// The rule starts with a space, so the text reads "<name> must be non-negative".
[[noreturn]] void reject(const QString& name, const QString& rule)
{
    throw VLCError::invalidInput(name + rule);
}

std::int64_t convertOrReject(Duration value, std::int64_t unitsPerSecond, const QString& name,
                             const char* unit)
{
    const DurationUnits units = durationUnits(value, unitsPerSecond);
    if (units.overflow) {
        reject(name, QStringLiteral(" is outside the supported %1 range").arg(QLatin1String(unit)));
    }
    return units.value;
}

} // namespace

std::int64_t checkedMilliseconds(Duration value, const QString& name)
{
    return convertOrReject(value, 1000, name, "millisecond");
}

std::int64_t checkedNonNegativeMilliseconds(Duration value, const QString& name)
{
    const std::int64_t ms = convertOrReject(value, 1000, name, "millisecond");
    // The sign is tested after truncation toward zero, so a span of -0.4 ms becomes 0 and is
    // accepted.
    if (ms < 0) {
        reject(name, QStringLiteral(" must be non-negative"));
    }
    return ms;
}

std::int32_t checkedInt32Milliseconds(Duration value, const QString& name)
{
    // The lower bound is already checked here, so only the upper one is left; the limit is about
    // 24.8 days.
    const std::int64_t ms = checkedNonNegativeMilliseconds(value, name);
    if (ms > std::numeric_limits<std::int32_t>::max()) {
        reject(name, QStringLiteral(" must fit in 2147483647 milliseconds"));
    }
    return static_cast<std::int32_t>(ms);
}

std::int64_t checkedMicroseconds(Duration value, const QString& name)
{
    return convertOrReject(value, 1'000'000, name, "microsecond");
}

std::uint32_t checkedUInt32(std::int64_t value, const QString& name)
{
    // Both bounds are compared as signed 64-bit values before the cast, which would otherwise wrap
    // -1 to 4294967295.
    if (value < 0 || value > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
        reject(name, QStringLiteral(" must be in 0...4294967295"));
    }
    return static_cast<std::uint32_t>(value);
}

std::int32_t checkedInt32(std::int64_t value, const QString& name)
{
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        reject(name, QStringLiteral(" must fit in Int32"));
    }
    return static_cast<std::int32_t>(value);
}

std::int32_t checkedNonNegativeInt32(std::int64_t value, const QString& name)
{
    // The range check comes first, so a value below the Int32 minimum is reported as not fitting,
    // and -1 as negative.
    const std::int32_t converted = checkedInt32(value, name);
    if (converted < 0) {
        reject(name, QStringLiteral(" must be non-negative"));
    }
    return converted;
}

const QLoggingCategory& signpostCategory()
{
    static const QLoggingCategory category("norvane.signpost", QtWarningMsg);
    return category;
}

SignpostInterval::SignpostInterval(const char* name)
{
    // The category is consulted once, here: an interval created while it is off stays inactive.
    // The name is kept as a pointer, so its text must outlive the interval.
    if (signpostCategory().isDebugEnabled()) {
        m_name = name;
        m_timer.start();
    }
}

SignpostInterval::~SignpostInterval()
{
    // Logs an interval that was not ended explicitly; after end() the name is null and nothing
    // more is written.
    if (m_name) {
        finish({});
    }
}

void SignpostInterval::finish(const QString& message)
{
    if (!m_name) {
        return;
    }
    qCDebug(signpostCategory).noquote() << m_name << m_timer.nsecsElapsed() << "ns" << message;
    // Clearing the name marks the interval as finished, so a second end() or the destructor does
    // not log it again.
    m_name = nullptr;
}

} // namespace Norvane
