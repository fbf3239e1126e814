// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QHashFunctions>
#include <QString>

#include <cstdint>
#include <optional>

struct libvlc_media_track_t;

namespace Norvane
{

enum class TrackType { audio, video, subtitle, unknown };

// libvlc's track type 0/1/2; any other value is unknown.
TrackType trackTypeFromNative(int nativeType);
// "audio", "video", "subtitle", "unknown".
QString description(TrackType type);

// The two kinds of external input (slave) that a media or a player can attach.
enum class MediaSlaveType { subtitle, audio };

// "subtitle", "audio".
QString description(MediaSlaveType type);
// libvlc's slave type: subtitle 0, audio 1.
int nativeSlaveType(MediaSlaveType type);
// 0 is a subtitle; every other value is audio.
MediaSlaveType slaveTypeFromNative(int nativeType);

// One elementary stream of an item, copied from libvlc's track record. Identified, compared and hashed
// by id alone.
//
// libvlc 3.0's records carry no string identifier, no name and no selection flag: the id is the
// decimal numeric identifier, the name is the description or "Track N", and isSelected is false (the
// player knows the selection).
struct Track {
    QString id;
    TrackType type = TrackType::unknown;
    QString name;
    std::int64_t codec = 0;
    std::optional<QString> language;
    std::optional<QString> trackDescription;
    bool isSelected = false;
    std::int64_t bitrate = 0;
    std::optional<std::int64_t> channels;
    std::optional<std::int64_t> sampleRate;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
    std::optional<double> frameRate;
    std::optional<QString> encoding;

    // Copies the record (borrowed for the call).
    static Track fromNative(const libvlc_media_track_t& record);

    // The FourCC as text: the bytes before the first zero byte, in character order; nothing when the
    // code is empty, unprintable, or has non-zero bytes after a zero byte.
    std::optional<QString> codecString() const;

    friend bool operator==(const Track& a, const Track& b) { return a.id == b.id; }
};

inline size_t qHash(const Track& track, size_t seed = 0) noexcept
{
    return ::qHash(track.id, seed);
}

// codecString's rules on a bare FourCC.
std::optional<QString> fourCCString(std::uint32_t code);

} // namespace Norvane

template <> struct std::hash<Norvane::Track> {
    size_t operator()(const Norvane::Track& track) const noexcept { return Norvane::qHash(track); }
};
