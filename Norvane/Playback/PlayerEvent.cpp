// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/Playback/PlayerEvent.h"

#include <vlc/vlc.h>

#include <array>
#include <charconv>
#include <cmath>
#include <utility>

namespace Norvane
{

// Turns libvlc states, player events and numbers into the program's own values and display text.
// An event's kind is the index of its payload variant, so the compile-time checks, the name table
// and the default payloads all rely on `Kind` and `Payload` keeping one order.
// `PlayerEvent::description` looks up the name by that index, then visits the payload and lets
// overload resolution on its type choose the `payloadText` that formats it. Floating-point
// payloads go through `shortestNumberText`, which sets only the exponent limit for each width and
// leaves the rest to `shortestText`.
PlayerState playerStateFromLibvlc(int libvlcState)
{
    switch (libvlcState) {
    case libvlc_NothingSpecial:
        return PlayerState::idle;
    case libvlc_Opening:
        return PlayerState::opening;
    case libvlc_Buffering:
        return PlayerState::buffering;
    case libvlc_Playing:
        return PlayerState::playing;
    case libvlc_Paused:
        return PlayerState::paused;
    // Both collapse into `stopped`, so the resulting state cannot tell a finished media from one
    // that was stopped.
    case libvlc_Stopped:
    case libvlc_Ended:
        return PlayerState::stopped;
    case libvlc_Error:
        return PlayerState::error;
    // The parameter is a plain int, so a number outside the known states also arrives here and
    // reads as idle.
    default:
        return PlayerState::idle;
    }
}

QString toString(PlayerState state)
{
    switch (state) {
    case PlayerState::idle:
        return QStringLiteral("idle");
    case PlayerState::opening:
        return QStringLiteral("opening");
    case PlayerState::buffering:
        return QStringLiteral("buffering");
    case PlayerState::playing:
        return QStringLiteral("playing");
    case PlayerState::paused:
        return QStringLiteral("paused");
    case PlayerState::stopped:
        return QStringLiteral("stopped");
    case PlayerState::stopping:
        return QStringLiteral("stopping");
    case PlayerState::error:
        return QStringLiteral("error");
    }
    // Reached only by a value that is no enumerator; the result is then a null string.
    return {};
}

namespace
{

template <class T> QString shortestText(T value, T exponentFrom)
{
    // NaN fails both comparisons below, so it would be written in fixed form and end up as
    // "nan.0".
    if (std::isnan(value)) {
        return QStringLiteral("nan");
    }
    if (std::isinf(value)) {
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    }
    char buffer[64];
    const T magnitude = std::fabs(value);
    // Zero is kept out of the small-number test so that it reads "0.0"; 0.00005 becomes "5e-05",
    // while 0.0001 stays fixed.
    const bool scientific = magnitude != 0 && (magnitude >= exponentFrom || magnitude < T(1e-4));
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      scientific ? std::chars_format::scientific : std::chars_format::fixed);
    QString text = QString::fromLatin1(buffer, static_cast<qsizetype>(result.ptr - buffer));
    // Fixed form writes 3.0 as "3", which becomes "3.0" here; an exponent form such as "1e+20"
    // must not get the suffix.
    if (!scientific && !text.contains(u'.')) {
        text += QStringLiteral(".0");
    }
    return text;
}

QString boolText(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

QString shortestNumberText(double value)
{
    return shortestText(value, 1e16);
}
QString shortestNumberText(float value)
{
    // 2^24, beyond which a float no longer holds every whole number. The argument stays a float so
    // that 0.1f gives "0.1" and not the digits of its widened double.
    return shortestText(value, 16777216.0f);
}

namespace
{

using Payload = PlayerEvent::Payload;
constexpr std::size_t kindCount = std::variant_size_v<Payload>;

template <std::size_t... I> constexpr bool alternativesInKindOrder(std::index_sequence<I...>)
{
    return ((std::variant_alternative_t<I, Payload>::kind == static_cast<PlayerEvent::Kind>(I)) && ...);
}
static_assert(alternativesInKindOrder(std::make_index_sequence<kindCount>{}));
// The order check runs over the variant's alternatives only, so a kind appended to the enum
// without a payload is caught here.
static_assert(static_cast<std::size_t>(PlayerEvent::Kind::programUpdated) + 1 == kindCount);

template <std::size_t... I> std::array<Payload, kindCount> defaultPayloads(std::index_sequence<I...>)
{
    return {Payload(std::in_place_index<I>)...};
}

// In the order of Kind.
constexpr std::array<const char*, kindCount> kindNames{
    "stateChanged",
    "timeChanged",
    "positionChanged",
    "lengthChanged",
    "seekableChanged",
    "pausableChanged",
    "tracksChanged",
    "mediaChanged",
    "encounteredError",
    "volumeChanged",
    "muted",
    "unmuted",
    "corked",
    "uncorked",
    "audioDeviceChanged",
    "mediaStopping",
    "endReached",
    "voutChanged",
    "bufferingProgress",
    "chapterChanged",
    "recordingChanged",
    "titleListChanged",
    "titleSelectionChanged",
    "snapshotTaken",
    "programAdded",
    "programDeleted",
    "programSelected",
    "programUpdated",
};

// The overloads must match payload types exactly: a plain int, for example, would be ambiguous
// between the bool, integer and floating-point ones.
QString payloadText(PlayerState state)
{
    return toString(state);
}
QString payloadText(Duration duration)
{
    return duration.formatted();
}
QString payloadText(double value)
{
    return shortestNumberText(value);
}
QString payloadText(float value)
{
    return shortestNumberText(value);
}
QString payloadText(bool value)
{
    return boolText(value);
}
QString payloadText(std::int64_t value)
{
    return QString::number(value);
}
QString payloadText(const QString& text)
{
    return text;
}
QString payloadText(const std::optional<QString>& text)
{
    return text.value_or(QStringLiteral("nil"));
}
QString payloadText(const PlayerEvent::Recording& recording)
{
    return QStringLiteral("isRecording: ") + boolText(recording.isRecording) +
           QStringLiteral(", filePath: ") + payloadText(recording.filePath);
}
QString payloadText(const PlayerEvent::ProgramSelection& selection)
{
    return QStringLiteral("unselectedId: ") + QString::number(selection.unselectedId) +
           QStringLiteral(", selectedId: ") + QString::number(selection.selectedId);
}

} // namespace

PlayerEvent PlayerEvent::simple(Kind kind)
{
    // Built once, on the first call; each event returned holds its own copy of the default
    // payload.
    static const auto defaults = defaultPayloads(std::make_index_sequence<kindCount>{});
    // `at` throws std::out_of_range for a kind outside the enum, whereas `toString` answers with a
    // null string.
    return PlayerEvent(defaults.at(static_cast<std::size_t>(kind)));
}

QString toString(PlayerEvent::Kind kind)
{
    const auto index = static_cast<std::size_t>(kind);
    return index < kindCount ? QString::fromLatin1(kindNames[index]) : QString();
}

QString PlayerEvent::description() const
{
    const QString name = toString(kind());
    return std::visit(
        [&](const auto& held) -> QString {
            // Only cases with a payload have a `value` member, so `muted` prints its bare name and
            // a volume of 0.5 prints "volumeChanged(0.5)".
            if constexpr (requires { held.value; }) {
                return name + u'(' + payloadText(held.value) + u')';
            } else {
                return name;
            }
        },
        m_payload);
}

} // namespace Norvane
