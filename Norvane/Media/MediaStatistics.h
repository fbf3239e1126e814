// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QHashFunctions>

#include <cstdint>
#include <optional>

struct libvlc_media_t;

namespace Norvane
{

// A snapshot of libvlc's input, demuxer, decoder and output counters for one item.
//
// libvlc 3.0 keeps the counters as 32-bit ints and has no late-picture counter: the counters are read
// as unsigned 32-bit values (they wrap above 2 GiB rather than turning negative) and latePictures is 0.
struct MediaStatistics {
    std::uint64_t readBytes = 0;
    float inputBitrate = 0;
    std::uint64_t demuxReadBytes = 0;
    float demuxBitrate = 0;
    std::uint64_t demuxCorrupted = 0;
    std::uint64_t demuxDiscontinuity = 0;
    std::uint64_t decodedVideo = 0;
    std::uint64_t decodedAudio = 0;
    std::uint64_t displayedPictures = 0;
    std::uint64_t latePictures = 0;
    std::uint64_t lostPictures = 0;
    std::uint64_t playedAudioBuffers = 0;
    std::uint64_t lostAudioBuffers = 0;

    // Nothing when the media has no input statistics (it was never opened for playback).
    static std::optional<MediaStatistics> fromNative(libvlc_media_t* media);

    friend bool operator==(const MediaStatistics&, const MediaStatistics&) = default;
};

size_t qHash(const MediaStatistics& statistics, size_t seed = 0) noexcept;

} // namespace Norvane

template <> struct std::hash<Norvane::MediaStatistics> {
    size_t operator()(const Norvane::MediaStatistics& s) const noexcept { return Norvane::qHash(s); }
};
