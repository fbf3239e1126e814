// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/Media/Track.h"

#include <gtest/gtest.h>

#include <vlc/vlc.h>

#include <cstring>

using Norvane::Track;
using Norvane::TrackType;

namespace
{

std::uint32_t fourCC(const char (&text)[5])
{
    std::uint32_t code = 0;
    std::memcpy(&code, text, 4);
    return code;
}

} // namespace

TEST(Track, FromNativeRecords)
{
    libvlc_audio_track_t audio{2, 48000};
    libvlc_video_track_t video{};
    video.i_width = 1920;
    video.i_height = 1080;
    video.i_frame_rate_num = 30000;
    video.i_frame_rate_den = 1001;
    libvlc_video_track_t stillVideo = video;
    stillVideo.i_frame_rate_den = 0;
    char utf8[] = "UTF-8";
    libvlc_subtitle_track_t subtitle{utf8};
    char english[] = "eng";
    char commentary[] = "Commentary";

    libvlc_media_track_t record{};
    record.i_codec = fourCC("mp4a");
    record.i_id = 3;
    record.i_type = libvlc_track_audio;
    record.audio = &audio;
    record.i_bitrate = 0xFFFFFFFFu;
    record.psz_language = english;

    const Track plain = Track::fromNative(record);
    EXPECT_EQ(plain.id, "3");
    EXPECT_EQ(plain.name, "Track 3");
    EXPECT_EQ(plain.type, TrackType::audio);
    EXPECT_EQ(plain.codecString(), "mp4a");
    EXPECT_EQ(plain.bitrate, 4294967295LL) << "zero-extended, not negative";
    EXPECT_EQ(plain.language, "eng");
    EXPECT_EQ(plain.trackDescription, std::nullopt);
    EXPECT_EQ(plain.channels, 2);
    EXPECT_EQ(plain.sampleRate, 48000);
    EXPECT_FALSE(plain.width);
    EXPECT_FALSE(plain.isSelected);

    record.psz_description = commentary;
    const Track described = Track::fromNative(record);
    EXPECT_EQ(described.name, "Commentary");
    EXPECT_EQ(described.trackDescription, "Commentary");

    libvlc_media_track_t videoRecord{};
    videoRecord.i_type = libvlc_track_video;
    videoRecord.video = &video;
    const Track moving = Track::fromNative(videoRecord);
    EXPECT_EQ(moving.width, 1920);
    EXPECT_EQ(moving.height, 1080);
    ASSERT_TRUE(moving.frameRate);
    EXPECT_DOUBLE_EQ(*moving.frameRate, 30000.0 / 1001.0);
    EXPECT_FALSE(moving.channels);
    videoRecord.video = &stillVideo;
    const Track still = Track::fromNative(videoRecord);
    EXPECT_EQ(still.width, 1920);
    EXPECT_EQ(still.frameRate, std::nullopt) << "no frame rate over a zero denominator";

    libvlc_media_track_t textRecord{};
    textRecord.i_type = libvlc_track_text;
    textRecord.subtitle = &subtitle;
    EXPECT_EQ(Track::fromNative(textRecord).encoding, "UTF-8");
    textRecord.subtitle = nullptr;
    EXPECT_EQ(Track::fromNative(textRecord).encoding, std::nullopt);

    libvlc_media_track_t odd{};
    const int seven = 7; // a type libvlc's enumeration does not name
    std::memcpy(&odd.i_type, &seven, sizeof seven);
    odd.audio = &audio; // must not be read as audio details
    const Track unknown = Track::fromNative(odd);
    EXPECT_EQ(unknown.type, TrackType::unknown);
    EXPECT_FALSE(unknown.channels || unknown.width || unknown.frameRate || unknown.encoding);
}

TEST(Track, CodecStrings)
{
    const std::pair<std::uint32_t, std::optional<QString>> cases[] = {
        {fourCC("h264"), "h264"},    {fourCC("mp4v"), "mp4v"}, {0x00333231u, "123"}, // last byte zero
        {0x20203261u, "a2  "},                                                       // spaces stay
        {0x00000000u, std::nullopt},                                                 // empty
        {0x63620061u, std::nullopt},                                                 // a, 0, b, c
        {0x64636200u, std::nullopt},                                                 // lowest byte zero
        {0x6463621Fu, std::nullopt},                                                 // a control byte
        {0x646362FFu, std::nullopt},                                                 // beyond ASCII
        {0x7E636220u, " bc~"},
    };
    for (const auto& [code, expected] : cases) {
        EXPECT_EQ(Norvane::fourCCString(code), expected) << std::hex << code;
    }
}

TEST(Track, IdentityIsTheId)
{
    Track a;
    a.id = "1";
    a.isSelected = true;
    a.name = "A";
    Track b;
    b.id = "1";
    b.name = "B";
    Track c;
    c.id = "2";
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_NE(a, c);
}

TEST(Track, TypeAndSlaveTexts)
{
    using Norvane::MediaSlaveType;
    const std::pair<int, QString> types[] = {
        {0, "audio"}, {1, "video"}, {2, "subtitle"}, {-1, "unknown"}, {3, "unknown"}};
    for (const auto& [native, text] : types) {
        EXPECT_EQ(Norvane::description(Norvane::trackTypeFromNative(native)), text) << native;
    }
    EXPECT_EQ(Norvane::description(MediaSlaveType::subtitle), "subtitle");
    EXPECT_EQ(Norvane::description(MediaSlaveType::audio), "audio");
    EXPECT_EQ(Norvane::nativeSlaveType(MediaSlaveType::subtitle), 0);
    EXPECT_EQ(Norvane::nativeSlaveType(MediaSlaveType::audio), 1);
    for (const int native : {1, 2, -1}) {
        EXPECT_EQ(Norvane::slaveTypeFromNative(native), MediaSlaveType::audio) << native;
    }
    EXPECT_EQ(Norvane::slaveTypeFromNative(0), MediaSlaveType::subtitle);
}
