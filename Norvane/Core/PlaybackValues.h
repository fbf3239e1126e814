// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Small values passed through the player's surface. The scalar wrappers clamp whatever they are given
// into their range instead of rejecting it, so a value of one of them is always valid on its own.

#include "Norvane/Core/VLCError.h"

#include <QHashFunctions>
#include <QString>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>

namespace Norvane
{

namespace Detail
{

// NaN first (std::clamp has no answer for it), then the upper bound, then the lower bound; infinities
// land on the bounds, and a negative zero stays as it is where the lower bound is zero.
template <class T> constexpr T clampPlaybackValue(T value, T lower, T upper, T nanReplacement)
{
    if (value != value) {
        return nanReplacement;
    }
    const T bounded = value < upper ? value : upper;
    if (!(bounded >= lower)) {
        return lower;
    }
    return bounded;
}

// Zero and negative zero hash alike.
inline size_t hashFloatingValue(double value, size_t seed)
{
    return ::qHash(value == 0.0 ? 0.0 : value, seed);
}
inline size_t hashFloatingValue(float value, size_t seed)
{
    return ::qHash(value == 0.0f ? 0.0f : value, seed);
}

} // namespace Detail

// A fraction of the media's length, 0...1; NaN becomes 0.
class PlaybackPosition
{
public:
    constexpr explicit PlaybackPosition(double value = 0.0)
        : m_rawValue(Detail::clampPlaybackValue(value, 0.0, 1.0, 0.0))
    {
    }
    constexpr double rawValue() const { return m_rawValue; }

    static const PlaybackPosition zero;
    static const PlaybackPosition end;

    friend constexpr bool operator==(PlaybackPosition a, PlaybackPosition b)
    {
        return a.m_rawValue == b.m_rawValue;
    }
    friend constexpr std::partial_ordering operator<=>(PlaybackPosition a, PlaybackPosition b)
    {
        return a.m_rawValue <=> b.m_rawValue;
    }

private:
    double m_rawValue;
};
inline constexpr PlaybackPosition PlaybackPosition::zero{0.0};
inline constexpr PlaybackPosition PlaybackPosition::end{1.0};

// The 32-bit wrappers share one shape; a 64-bit argument (a literal) is first rounded to the nearest
// 32-bit float and then clamped, so the literal 0.1 lands exactly on SubtitleScale's lower bound.
#define NORVANE_FLOAT_PLAYBACK_VALUE(Type, lower, upper, nanValue)                                           \
public:                                                                                                      \
    constexpr explicit Type(float value)                                                                     \
        : m_rawValue(Detail::clampPlaybackValue(value, lower, upper, nanValue))                              \
    {                                                                                                        \
    }                                                                                                        \
    constexpr explicit Type(double value) : Type(static_cast<float>(value)) {}                               \
    constexpr float rawValue() const                                                                         \
    {                                                                                                        \
        return m_rawValue;                                                                                   \
    }                                                                                                        \
    static constexpr float lowerBound = lower;                                                               \
    static constexpr float upperBound = upper;                                                               \
    friend constexpr bool operator==(Type a, Type b)                                                         \
    {                                                                                                        \
        return a.m_rawValue == b.m_rawValue;                                                                 \
    }                                                                                                        \
    friend constexpr std::partial_ordering operator<=>(Type a, Type b)                                       \
    {                                                                                                        \
        return a.m_rawValue <=> b.m_rawValue;                                                                \
    }                                                                                                        \
                                                                                                             \
private:                                                                                                     \
    float m_rawValue;

// A gain factor, 0...2; 1.0 is the unchanged level (libvlc's volume 100). NaN becomes 1.0.
class Volume
{
    NORVANE_FLOAT_PLAYBACK_VALUE(Volume, 0.0f, 2.0f, 1.0f)
public:
    static const Volume muted;
    static const Volume unity;
    static const Volume max;
};
inline constexpr Volume Volume::muted{0.0f};
inline constexpr Volume Volume::unity{1.0f};
inline constexpr Volume Volume::max{2.0f};

// A speed factor, 0.25...4; NaN becomes 1.0.
class PlaybackRate
{
    NORVANE_FLOAT_PLAYBACK_VALUE(PlaybackRate, 0.25f, 4.0f, 1.0f)
public:
    static const PlaybackRate normal;
    static const PlaybackRate half;
    static const PlaybackRate twice;
    static const PlaybackRate min;
    static const PlaybackRate max;
};
inline constexpr PlaybackRate PlaybackRate::normal{1.0f};
inline constexpr PlaybackRate PlaybackRate::half{0.5f};
inline constexpr PlaybackRate PlaybackRate::twice{2.0f};
inline constexpr PlaybackRate PlaybackRate::min{0.25f};
inline constexpr PlaybackRate PlaybackRate::max{4.0f};

// A subtitle text scale factor, from the 32-bit float nearest 0.1 up to 5; NaN becomes 1.0.
class SubtitleScale
{
    NORVANE_FLOAT_PLAYBACK_VALUE(SubtitleScale, 0.1f, 5.0f, 1.0f)
public:
    // A size measured against a reference size; a reference that is not positive gives 1.0.
    static constexpr SubtitleScale relative(double size, double reference)
    {
        if (!(reference > 0.0)) {
            return SubtitleScale(1.0f);
        }
        const float quotient = static_cast<float>(size / reference);
        if (quotient != quotient) {
            return SubtitleScale(1.0f);
        }
        return SubtitleScale(quotient);
    }
    constexpr SubtitleScale(double size, double reference) : SubtitleScale(relative(size, reference)) {}

    static const SubtitleScale normal;
    static const SubtitleScale half;
    static const SubtitleScale twice;
};
inline constexpr SubtitleScale SubtitleScale::normal{1.0f};
inline constexpr SubtitleScale SubtitleScale::half{0.5f};
inline constexpr SubtitleScale SubtitleScale::twice{2.0f};

// A gain in decibels, -20...20; NaN becomes 0.
class EqualizerGain
{
    NORVANE_FLOAT_PLAYBACK_VALUE(EqualizerGain, -20.0f, 20.0f, 0.0f)
public:
    static const EqualizerGain zero;
    static const EqualizerGain min;
    static const EqualizerGain max;
};
inline constexpr EqualizerGain EqualizerGain::zero{0.0f};
inline constexpr EqualizerGain EqualizerGain::min{-20.0f};
inline constexpr EqualizerGain EqualizerGain::max{20.0f};

#undef NORVANE_FLOAT_PLAYBACK_VALUE

inline size_t qHash(PlaybackPosition v, size_t seed = 0)
{
    return Detail::hashFloatingValue(v.rawValue(), seed);
}
inline size_t qHash(Volume v, size_t seed = 0)
{
    return Detail::hashFloatingValue(v.rawValue(), seed);
}
inline size_t qHash(PlaybackRate v, size_t seed = 0)
{
    return Detail::hashFloatingValue(v.rawValue(), seed);
}
inline size_t qHash(SubtitleScale v, size_t seed = 0)
{
    return Detail::hashFloatingValue(v.rawValue(), seed);
}
inline size_t qHash(EqualizerGain v, size_t seed = 0)
{
    return Detail::hashFloatingValue(v.rawValue(), seed);
}

// The state of the A-B loop.
enum class ABLoopState { none, pointASet, active };

inline QString toString(ABLoopState state)
{
    switch (state) {
    case ABLoopState::none:
        return QStringLiteral("none");
    case ABLoopState::pointASet:
        return QStringLiteral("point A set");
    case ABLoopState::active:
        return QStringLiteral("active");
    }
    return {};
}

// Disc menu navigation; the position of a case is libvlc's navigation mode.
enum class NavigationAction { activate, up, down, left, right, popup };

inline QString toString(NavigationAction action)
{
    switch (action) {
    case NavigationAction::activate:
        return QStringLiteral("activate");
    case NavigationAction::up:
        return QStringLiteral("up");
    case NavigationAction::down:
        return QStringLiteral("down");
    case NavigationAction::left:
        return QStringLiteral("left");
    case NavigationAction::right:
        return QStringLiteral("right");
    case NavigationAction::popup:
        return QStringLiteral("popup");
    }
    return {};
}

inline constexpr unsigned libvlcNavigationMode(NavigationAction action)
{
    return static_cast<unsigned>(action);
}

// One title of the current media; identified by its position in libvlc's title list.
struct Title {
    std::int64_t index = 0;
    Duration duration;
    std::optional<QString> name;
    bool isMenu = false;
    bool isInteractive = false;

    std::int64_t id() const { return index; }
    friend bool operator==(const Title&, const Title&) = default;
};

inline size_t qHash(const Title& t, size_t seed = 0)
{
    return qHashMulti(seed, t.index, t.duration.seconds, t.duration.attoseconds, t.name.has_value(),
                      t.name.value_or(QString()), t.isMenu, t.isInteractive);
}

// One chapter of a title; identified by its position in the title's chapter list.
struct Chapter {
    std::int64_t index = 0;
    Duration timeOffset;
    Duration duration;
    std::optional<QString> name;

    std::int64_t id() const { return index; }
    friend bool operator==(const Chapter&, const Chapter&) = default;
};

inline size_t qHash(const Chapter& c, size_t seed = 0)
{
    return qHashMulti(seed, c.index, c.timeOffset.seconds, c.timeOffset.attoseconds, c.duration.seconds,
                      c.duration.attoseconds, c.name.has_value(), c.name.value_or(QString()));
}

// One program (service) of a multi-program stream.
struct Program {
    std::int64_t id = 0;
    QString name;
    bool isSelected = false;
    bool isScrambled = false;

    friend bool operator==(const Program&, const Program&) = default;
};

inline size_t qHash(const Program& p, size_t seed = 0)
{
    return qHashMulti(seed, p.id, p.name, p.isSelected, p.isScrambled);
}

// The 360-degree viewpoint. Equality is float equality (so 0 equals -0); the hash goes over the bit
// patterns, with both zeros hashed as 0 to stay consistent with that equality.
struct Viewpoint {
    float yaw = 0;
    float pitch = 0;
    float roll = 0;
    float fieldOfView = 0;

    friend bool operator==(const Viewpoint&, const Viewpoint&) = default;
};

inline size_t qHash(const Viewpoint& v, size_t seed = 0)
{
    const auto bits = [](float f) {
        std::uint32_t b = 0;
        if (f != 0.0f) {
            std::memcpy(&b, &f, sizeof b);
        }
        return b;
    };
    return qHashMulti(seed, bits(v.yaw), bits(v.pitch), bits(v.roll), bits(v.fieldOfView));
}

// The aspect ratio a player is asked to show: the source's own, a fixed width:height, or filling the view.
class AspectRatio
{
public:
    enum class Kind { Default, Ratio, Fill };

    constexpr AspectRatio() = default;
    static constexpr AspectRatio defaultRatio() { return AspectRatio(); }
    static constexpr AspectRatio ratio(std::int64_t width, std::int64_t height)
    {
        return AspectRatio(Kind::Ratio, width, height);
    }
    static constexpr AspectRatio fill() { return AspectRatio(Kind::Fill, 0, 0); }

    constexpr Kind kind() const { return m_kind; }
    constexpr bool isDefault() const { return m_kind == Kind::Default; }
    constexpr bool isFill() const { return m_kind == Kind::Fill; }
    // Width and height of a `ratio`; nothing for the other cases.
    constexpr std::optional<std::int64_t> width() const
    {
        return m_kind == Kind::Ratio ? std::optional<std::int64_t>(m_width) : std::nullopt;
    }
    constexpr std::optional<std::int64_t> height() const
    {
        return m_kind == Kind::Ratio ? std::optional<std::int64_t>(m_height) : std::nullopt;
    }

    // "default", "fill" or "16:9".
    QString description() const
    {
        switch (m_kind) {
        case Kind::Default:
            return QStringLiteral("default");
        case Kind::Fill:
            return QStringLiteral("fill");
        case Kind::Ratio:
            break;
        }
        return QString::number(m_width) + u':' + QString::number(m_height);
    }
    // The text libvlc takes; only a fixed ratio has one.
    std::optional<QString> libvlcValue() const
    {
        if (m_kind != Kind::Ratio) {
            return std::nullopt;
        }
        return description();
    }

    friend constexpr bool operator==(const AspectRatio&, const AspectRatio&) = default;

private:
    constexpr AspectRatio(Kind kind, std::int64_t width, std::int64_t height)
        : m_kind(kind), m_width(width), m_height(height)
    {
    }

    Kind m_kind = Kind::Default;
    std::int64_t m_width = 0;
    std::int64_t m_height = 0;
};

inline size_t qHash(const AspectRatio& a, size_t seed = 0)
{
    if (a.kind() == AspectRatio::Kind::Ratio) {
        return qHashMulti(seed, static_cast<int>(a.kind()), *a.width(), *a.height());
    }
    return qHashMulti(seed, static_cast<int>(a.kind()));
}

} // namespace Norvane

#define NORVANE_STD_HASH_VIA_QHASH(Type)                                                                     \
    template <> struct std::hash<Norvane::Type> {                                                            \
        size_t operator()(const Norvane::Type& v) const noexcept { return Norvane::qHash(v); }               \
    };
NORVANE_STD_HASH_VIA_QHASH(PlaybackPosition)
NORVANE_STD_HASH_VIA_QHASH(Volume)
NORVANE_STD_HASH_VIA_QHASH(PlaybackRate)
NORVANE_STD_HASH_VIA_QHASH(SubtitleScale)
NORVANE_STD_HASH_VIA_QHASH(EqualizerGain)
NORVANE_STD_HASH_VIA_QHASH(Title)
NORVANE_STD_HASH_VIA_QHASH(Chapter)
NORVANE_STD_HASH_VIA_QHASH(Program)
NORVANE_STD_HASH_VIA_QHASH(Viewpoint)
NORVANE_STD_HASH_VIA_QHASH(AspectRatio)
#undef NORVANE_STD_HASH_VIA_QHASH
