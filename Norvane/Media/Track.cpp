// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/Media/Track.h"

#include <vlc/vlc.h>

#include <cstring>

namespace Norvane
{

// Converts libvlc's track records and integer constants into Norvane's own types, and slave types
// back again. Track::fromNative maps the record's type first, because that result decides which
// type-specific details are read, then copies the texts into QStrings so that they don't depend on
// the record's memory. A native track type without a counterpart becomes unknown, and such a track
// keeps only the fields common to all types. The codec is kept as a number, and codecString()
// turns it into text on demand.
TrackType trackTypeFromNative(int nativeType)
{
    switch (nativeType) {
    case libvlc_track_audio:
        return TrackType::audio;
    case libvlc_track_video:
        return TrackType::video;
    case libvlc_track_text:
        return TrackType::subtitle;
    default:
        return TrackType::unknown;
    }
}

QString description(TrackType type)
{
    switch (type) {
    case TrackType::audio:
        return QStringLiteral("audio");
    case TrackType::video:
        return QStringLiteral("video");
    case TrackType::subtitle:
        return QStringLiteral("subtitle");
    case TrackType::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

QString description(MediaSlaveType type)
{
    return type == MediaSlaveType::subtitle ? QStringLiteral("subtitle") : QStringLiteral("audio");
}

int nativeSlaveType(MediaSlaveType type)
{
    return type == MediaSlaveType::subtitle ? libvlc_media_slave_type_subtitle
                                            : libvlc_media_slave_type_audio;
}

// Any value other than libvlc's subtitle constant becomes audio, so an unrecognised type is not
// reported.
MediaSlaveType slaveTypeFromNative(int nativeType)
{
    return nativeType == libvlc_media_slave_type_subtitle ? MediaSlaveType::subtitle : MediaSlaveType::audio;
}

namespace
{

// Null gives nothing, while an empty string gives an empty QString, so callers can tell the two
// apart.
std::optional<QString> optionalText(const char* text)
{
    if (!text) {
        return std::nullopt;
    }
    return QString::fromUtf8(text);
}

} // namespace

Track Track::fromNative(const libvlc_media_track_t& record)
{
    Track track;
    track.id = QString::number(record.i_id);
    // Read the type as the int it is: libvlc may report values that its enumeration does not name.
    int nativeType = 0;
    // The copy below moves exactly sizeof(int) bytes, so the build must stop if the enumeration
    // has another size.
    static_assert(sizeof(record.i_type) == sizeof(int));
    std::memcpy(&nativeType, &record.i_type, sizeof(int));
    track.type = trackTypeFromNative(nativeType);
    track.language = optionalText(record.psz_language);
    track.trackDescription = optionalText(record.psz_description);
    // The fallback, such as "Track 3" for id 3, applies only to a null description; an empty one
    // gives an empty name.
    track.name = track.trackDescription.value_or(QStringLiteral("Track ") + QString::number(record.i_id));
    track.codec = std::int64_t(record.i_codec);
    track.bitrate = std::int64_t(record.i_bitrate);
    // The details are a union selected by the type, so only the matching member may be read.
    switch (track.type) {
    case TrackType::audio:
        if (record.audio) {
            track.channels = std::int64_t(record.audio->i_channels);
            track.sampleRate = std::int64_t(record.audio->i_rate);
        }
        break;
    case TrackType::video:
        if (record.video) {
            track.width = std::int64_t(record.video->i_width);
            track.height = std::int64_t(record.video->i_height);
            // A zero denominator leaves frameRate unset here instead of dividing by it; 30000/1001
            // gives about 29.97.
            if (record.video->i_frame_rate_den != 0) {
                track.frameRate =
                    double(record.video->i_frame_rate_num) / double(record.video->i_frame_rate_den);
            }
        }
        break;
    case TrackType::subtitle:
        if (record.subtitle && record.subtitle->psz_encoding) {
            track.encoding = QString::fromUtf8(record.subtitle->psz_encoding);
        }
        break;
    case TrackType::unknown:
        break;
    }
    return track;
}

// Reads the code from its lowest byte up, whatever the machine's byte order: 0x34363268 gives
// "h264".
std::optional<QString> fourCCString(std::uint32_t code)
{
    char bytes[4];
    for (int i = 0; i < 4; ++i) {
        bytes[i] = char((code >> (8 * i)) & 0xff);
    }
    int length = 0;
    while (length < 4 && bytes[length] != 0) {
        ++length;
    }
    // Zero bytes may only pad the end: 'a', 0, 'b', 0 is refused, not cut to "a".
    for (int i = length; i < 4; ++i) {
        if (bytes[i] != 0) {
            return std::nullopt;
        }
    }
    if (length == 0) {
        return std::nullopt;
    }
    // Only printable ASCII passes; a space counts, so "mp3 " keeps its trailing one.
    for (int i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x20 || byte > 0x7e) {
            return std::nullopt;
        }
    }
    return QString::fromLatin1(bytes, length);
}

std::optional<QString> Track::codecString() const
{
    return fourCCString(std::uint32_t(codec));
}

} // namespace Norvane
