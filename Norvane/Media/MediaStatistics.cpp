// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/Media/MediaStatistics.h"

#include <vlc/vlc.h>

namespace Norvane
{

namespace
{
// Copies libvlc's counters for one media into a MediaStatistics value and hashes such values.
// Integer counters pass through a 32-bit unsigned type before widening, which prevents sign
// extension: a native -1 becomes 4294967295, and -2147483648 becomes 2147483648. The two bitrates
// are floats and are copied as they are.
std::uint64_t counter(int value)
{
    return std::uint64_t(std::uint32_t(value));
}
} // namespace

std::optional<MediaStatistics> MediaStatistics::fromNative(libvlc_media_t* media)
{
    libvlc_media_stats_t stats{};
    // Zero means that libvlc has no statistics, which callers can thus tell apart from counters
    // that are all 0.
    if (!libvlc_media_get_stats(media, &stats)) {
        return std::nullopt;
    }
    MediaStatistics s;
    s.readBytes = counter(stats.i_read_bytes);
    s.inputBitrate = stats.f_input_bitrate;
    s.demuxReadBytes = counter(stats.i_demux_read_bytes);
    s.demuxBitrate = stats.f_demux_bitrate;
    s.demuxCorrupted = counter(stats.i_demux_corrupted);
    s.demuxDiscontinuity = counter(stats.i_demux_discontinuity);
    s.decodedVideo = counter(stats.i_decoded_video);
    s.decodedAudio = counter(stats.i_decoded_audio);
    s.displayedPictures = counter(stats.i_displayed_pictures);
    s.latePictures = 0;
    s.lostPictures = counter(stats.i_lost_pictures);
    s.playedAudioBuffers = counter(stats.i_played_abuffers);
    s.lostAudioBuffers = counter(stats.i_lost_abuffers);
    return s;
}

size_t qHash(const MediaStatistics& s, size_t seed) noexcept
{
    // Covers the same fields as the defaulted operator==, so equal snapshots hash alike; a field
    // added to the struct belongs here too.
    return qHashMulti(seed, quint64(s.readBytes), s.inputBitrate, quint64(s.demuxReadBytes), s.demuxBitrate,
                      quint64(s.demuxCorrupted), quint64(s.demuxDiscontinuity), quint64(s.decodedVideo),
                      quint64(s.decodedAudio), quint64(s.displayedPictures), quint64(s.latePictures),
                      quint64(s.lostPictures), quint64(s.playedAudioBuffers), quint64(s.lostAudioBuffers));
}

} // namespace Norvane
