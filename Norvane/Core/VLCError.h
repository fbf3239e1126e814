// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHashFunctions>
#include <QLoggingCategory>
#include <QString>

#include <chrono>
#include <compare>
#include <concepts>
#include <cstdint>
#include <exception>
#include <optional>
#include <ratio>

namespace Norvane
{

// A signed time span: whole seconds plus attoseconds (10^-18 s). Both parts carry the same sign, so
// truncating either toward zero truncates the whole span toward zero. std::chrono's 64-bit
// nanoseconds cannot hold the range that the conversions below must accept.
struct Duration {
    std::int64_t seconds = 0;
    std::int64_t attoseconds = 0;

    constexpr Duration() = default;
    // Normalises the remainder into (-10^18, 10^18) with the sign of the whole span.
    constexpr Duration(std::int64_t wholeSeconds, std::int64_t atto)
        : seconds(wholeSeconds), attoseconds(atto)
    {
        constexpr std::int64_t perSecond = 1'000'000'000'000'000'000;
        seconds += attoseconds / perSecond;
        attoseconds %= perSecond;
        if (seconds > 0 && attoseconds < 0) {
            --seconds;
            attoseconds += perSecond;
        } else if (seconds < 0 && attoseconds > 0) {
            ++seconds;
            attoseconds -= perSecond;
        }
    }
    // Any std::chrono duration with an integral count and a period of at most one second's multiples
    // converts exactly (seconds, milliseconds, microseconds, nanoseconds, minutes, hours).
    template <class Rep, class Period>
    constexpr Duration(std::chrono::duration<Rep, Period> d) // NOLINT: implicit on purpose
        : Duration(fromChrono(d))
    {
    }

    template <std::integral T> static constexpr Duration fromSeconds(T s)
    {
        return Duration(static_cast<std::int64_t>(s), 0);
    }
    static constexpr Duration fromMilliseconds(std::int64_t ms)
    {
        return Duration(ms / 1000, (ms % 1000) * 1'000'000'000'000'000);
    }
    static constexpr Duration fromMicroseconds(std::int64_t us)
    {
        return Duration(us / 1'000'000, (us % 1'000'000) * 1'000'000'000'000);
    }
    // Rounded to whole nanoseconds: a double cannot carry more, and 2147483.647 should mean 647 ms.
    static Duration fromSeconds(double s);

    // Whole milliseconds and microseconds, truncated toward zero and saturated at the 64-bit limits.
    std::int64_t milliseconds() const;
    std::int64_t microseconds() const;
    // Clock text: "m:ss" under an hour, "h:mm:ss" from an hour on, "-" in front when negative.
    QString formatted() const;

    friend constexpr bool operator==(const Duration&, const Duration&) = default;
    friend constexpr auto operator<=>(const Duration&, const Duration&) = default;

private:
    template <class Rep, class Period>
    static constexpr Duration fromChrono(std::chrono::duration<Rep, Period> d)
    {
        const auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
        const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(d - whole);
        return Duration(static_cast<std::int64_t>(whole.count()),
                        static_cast<std::int64_t>(rest.count()) * 1'000'000'000);
    }
};

// A count of units (unitsPerSecond: 1000 or 1000000) and whether the conversion overflowed.
struct DurationUnits {
    std::int64_t value = 0;
    bool overflow = false;
};
DurationUnits durationUnits(Duration duration, std::int64_t unitsPerSecond);

// The one error type of Norvane; thrown as an exception.
class VLCError : public std::exception
{
public:
    // In declaration order; the position feeds the hash.
    enum class Kind {
        instanceCreationFailed,
        mediaCreationFailed,
        playbackFailed,
        parseFailed,
        parseTimeout,
        trackNotFound,
        invalidState,
        invalidInput,
        operationFailed,
    };

    VLCError(Kind kind, QString payload = {});

    static VLCError instanceCreationFailed() { return VLCError(Kind::instanceCreationFailed); }
    static VLCError mediaCreationFailed(QString source)
    {
        return {Kind::mediaCreationFailed, std::move(source)};
    }
    static VLCError playbackFailed(QString reason) { return {Kind::playbackFailed, std::move(reason)}; }
    static VLCError parseFailed(QString reason) { return {Kind::parseFailed, std::move(reason)}; }
    static VLCError parseTimeout() { return VLCError(Kind::parseTimeout); }
    static VLCError trackNotFound(QString id) { return {Kind::trackNotFound, std::move(id)}; }
    static VLCError invalidState(QString text) { return {Kind::invalidState, std::move(text)}; }
    static VLCError invalidInput(QString text) { return {Kind::invalidInput, std::move(text)}; }
    // The text names the operation in the imperative: "Save metadata" reads "Save metadata failed".
    static VLCError operationFailed(QString text) { return {Kind::operationFailed, std::move(text)}; }

    Kind kind() const { return m_kind; }
    bool hasPayload() const;
    // Empty for the cases without a payload.
    const QString& payload() const { return m_payload; }

    // Per-case queries: the payload when the error is that case, nothing otherwise.
    bool isInstanceCreationFailed() const { return m_kind == Kind::instanceCreationFailed; }
    bool isParseTimeout() const { return m_kind == Kind::parseTimeout; }
    std::optional<QString> mediaCreationFailedSource() const { return payloadIf(Kind::mediaCreationFailed); }
    std::optional<QString> playbackFailedReason() const { return payloadIf(Kind::playbackFailed); }
    std::optional<QString> parseFailedReason() const { return payloadIf(Kind::parseFailed); }
    std::optional<QString> trackNotFoundId() const { return payloadIf(Kind::trackNotFound); }
    std::optional<QString> invalidStateText() const { return payloadIf(Kind::invalidState); }
    std::optional<QString> invalidInputText() const { return payloadIf(Kind::invalidInput); }
    std::optional<QString> operationFailedText() const { return payloadIf(Kind::operationFailed); }
    std::optional<QString> payloadIf(Kind kind) const;

    QString description() const;
    // What a user sees; the same text as description(), never empty.
    QString errorDescription() const { return description(); }
    const char* what() const noexcept override { return m_what.constData(); }

    friend bool operator==(const VLCError& a, const VLCError& b)
    {
        return a.m_kind == b.m_kind && a.m_payload == b.m_payload;
    }

private:
    Kind m_kind;
    QString m_payload;
    QByteArray m_what;
};

size_t qHash(const VLCError& error, size_t seed = 0) noexcept;

// Checked conversions for libvlc's narrower argument types. Each returns the converted value or throws
// VLCError::invalidInput whose text begins with the argument's name.
std::int64_t checkedMilliseconds(Duration value, const QString& name);
std::int64_t checkedNonNegativeMilliseconds(Duration value, const QString& name);
std::int32_t checkedInt32Milliseconds(Duration value, const QString& name);
std::int64_t checkedMicroseconds(Duration value, const QString& name);
std::uint32_t checkedUInt32(std::int64_t value, const QString& name);
std::int32_t checkedInt32(std::int64_t value, const QString& name);
std::int32_t checkedNonNegativeInt32(std::int64_t value, const QString& name);

// Norvane's performance intervals ("Broadcaster.broadcast", "EventBridge.callback", ...) go to the
// logging category "norvane.signpost" at debug level, so they cost nothing unless switched on
// (QT_LOGGING_RULES="norvane.signpost.debug=true").
const QLoggingCategory& signpostCategory();

class SignpostInterval
{
public:
    explicit SignpostInterval(const char* name);
    ~SignpostInterval();
    SignpostInterval(const SignpostInterval&) = delete;
    SignpostInterval& operator=(const SignpostInterval&) = delete;

    bool enabled() const { return m_name != nullptr; }
    // Ends the interval with a printf-style message; the text is only built when the category is on.
    template <class... Args> void end(const char* format, Args... args)
    {
        if (enabled()) {
            finish(QString::asprintf(format, args...));
        }
    }
    void end() { finish({}); }

private:
    void finish(const QString& message);

    const char* m_name = nullptr;
    QElapsedTimer m_timer;
};

} // namespace Norvane

template <> struct std::hash<Norvane::VLCError> {
    size_t operator()(const Norvane::VLCError& error) const noexcept { return Norvane::qHash(error); }
};
