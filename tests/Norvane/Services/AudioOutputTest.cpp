// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/Services/AudioOutput.h"
#include "Norvane/Core/VLCError.h"
#include "Norvane/Core/VLCInstance.h"
#include "Norvane/MediaClips.h"
#include "support/TestSupport.h"

#include <QSet>

#include <gtest/gtest.h>

#include <vlc/vlc.h>

#include <limits>
#include <memory>

using MediaClips::errorOf;
using namespace Norvane;

namespace
{

// Deleter for a player that a test owns. It stops playback before giving up the reference, and as
// a unique_ptr deleter it also runs when an ASSERT leaves the test early. unique_ptr skips it for
// a null player, so neither call sees null.
struct NativePlayerRelease {
    void operator()(libvlc_media_player_t* player) const
    {
        libvlc_media_player_stop(player);
        libvlc_media_player_release(player);
    }
};
using NativePlayer = std::unique_ptr<libvlc_media_player_t, NativePlayerRelease>;

} // namespace

TEST(AudioModes, StereoModesMapBothWaysWithTheirTexts)
{
    struct Case {
        StereoMode mode;
        int value;
        const char* text;
    };
    // The values follow the enum order up to 5 and then jump to 7 for mono, so a conversion by
    // position would get the last row wrong.
    const Case cases[] = {
        {StereoMode::unset, 0, "unset"},
        {StereoMode::stereo, 1, "stereo"},
        {StereoMode::reverseStereo, 2, "reverse stereo"},
        {StereoMode::left, 3, "left"},
        {StereoMode::right, 4, "right"},
        {StereoMode::dolbySurround, 5, "Dolby Surround"},
        {StereoMode::mono, 7, "mono"},
    };
    // Each row is checked in both directions. A mistake in one conversion can't be hidden by the
    // matching mistake in the other, because both are held against the literal number.
    for (const Case& c : cases) {
        EXPECT_EQ(libVLCValue(c.mode), c.value) << c.text;
        EXPECT_EQ(stereoMode(c.value), c.mode) << c.text;
        EXPECT_EQ(description(c.mode), c.text);
    }
    // libvlc has no stereo mode 6.
    for (int unknown : {6, 8, 100, -1, std::numeric_limits<std::int32_t>::min()}) {
        // Unknown numbers don't raise an error: the gap at 6, values past the end and negatives
        // down to the 32-bit minimum all fall back to unset.
        EXPECT_EQ(stereoMode(unknown), StereoMode::unset) << unknown;
    }
}

TEST(AudioModes, MixModesMapByPositionWithTheirTexts)
{
    struct Case {
        MixMode mode;
        int value;
        const char* text;
    };
    // Unlike the stereo modes these run from 0 to 5 without a gap, so 6 is the first number past
    // the end.
    const Case cases[] = {
        {MixMode::unset, 0, "unset"},       {MixMode::stereo, 1, "stereo"},
        {MixMode::binaural, 2, "binaural"}, {MixMode::fourPointZero, 3, "4.0"},
        {MixMode::fivePointOne, 4, "5.1"},  {MixMode::sevenPointOne, 5, "7.1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(libVLCValue(c.mode), c.value) << c.text;
        EXPECT_EQ(mixMode(c.value), c.mode) << c.text;
        EXPECT_EQ(description(c.mode), c.text);
    }
    for (int unknown : {6, 7, -1, std::numeric_limits<std::int32_t>::max()}) {
        EXPECT_EQ(mixMode(unknown), MixMode::unset) << unknown;
    }
}

TEST(AudioModes, OutputsAndDevicesCompareOverBothTextsButIdentifyByTheFirst)
{
    const AudioOutput pulse{"pulse", "Pulseaudio audio output"};
    const AudioOutput renamed{"pulse", "Another description"};
    EXPECT_NE(pulse, renamed);
    // Code that selects an output by id treats these two as the same output, although == tells
    // them apart.
    EXPECT_EQ(pulse.id(), renamed.id());
    EXPECT_EQ(pulse, (AudioOutput{"pulse", "Pulseaudio audio output"}));
    EXPECT_EQ(qHash(pulse), qHash(AudioOutput{"pulse", "Pulseaudio audio output"}));
    // Field order matters to the hash: swapped texts are another value.
    EXPECT_EQ(QSet<AudioOutput>({pulse, renamed, AudioOutput{"Pulseaudio audio output", "pulse"}}).size(), 3);

    // Devices follow the same rule as outputs: equality takes both texts, the id only the first.
    const AudioDevice device{"default", "Default"};
    const AudioDevice other{"default", "Playback"};
    EXPECT_NE(device, other);
    EXPECT_EQ(device.id(), other.id());
    // The third entry equals the first in both texts and collapses into it, which leaves 2 of 3.
    EXPECT_EQ(QSet<AudioDevice>({device, other, AudioDevice{"default", "Default"}}).size(), 2);
}

TEST(AudioOutputs, ListsThisMachinesOutputModulesAndDevices)
{
    const QList<AudioOutput> outputs = audioOutputs(*MediaClips::instance());
    // The names are gathered in a set because the checks below ask only whether a module is
    // present, not where it stands in the list.
    QSet<QString> names;
    for (const AudioOutput& output : outputs) {
        EXPECT_FALSE(output.outputDescription.isEmpty()) << output.name.toStdString();
        names.insert(output.name);
    }
    EXPECT_TRUE(names.contains("adummy"));
    EXPECT_TRUE(names.contains("afile"));
    for (const AudioOutput& output : outputs) {
        if (output.name == "adummy") {
            EXPECT_EQ(output.outputDescription, "Dummy audio output");
        }
    }
    // Without an instance the answer is an empty list, not an error.
    EXPECT_TRUE(audioOutputs(nullptr).isEmpty());

    // ALSA lists its configured devices without any hardware; the dummy output lists none.
    if (names.contains("alsa")) {
        QSet<QString> devices;
        // This form asks for the devices of a named output and needs no player.
        for (const AudioDevice& device : audioDevices(MediaClips::instance()->pointer(), "alsa")) {
            devices.insert(device.deviceId);
        }
        EXPECT_TRUE(devices.contains("null"));
        EXPECT_TRUE(devices.contains("default"));
    }
    EXPECT_TRUE(audioDevices(MediaClips::instance()->pointer(), "adummy").isEmpty());
    // An unknown output name gives the same empty list as a known output without devices, so
    // callers can't tell the two apart.
    EXPECT_TRUE(audioDevices(MediaClips::instance()->pointer(), "no-such-output").isEmpty());
    EXPECT_TRUE(audioDevices(nullptr).isEmpty());
}

TEST(AudioOutputs, StereoModeRoundTripsOnAPlayingPlayer)
{
    NativePlayer player(libvlc_media_player_new(MediaClips::instance()->pointer()));
    // Nothing to read or select before an audio output exists.
    EXPECT_TRUE(audioDevices(player.get()).isEmpty());
    EXPECT_EQ(nativeStereoMode(player.get()), StereoMode::unset);

    auto media = MediaClips::mediaAt(MediaClips::wide());
    libvlc_media_player_set_media(player.get(), media->pointer());
    ASSERT_EQ(libvlc_media_player_play(player.get()), 0);
    // The audio output comes up some time after play returns, and until then the mode reads as
    // unset. Setting a mode earlier would have no output to act on.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return nativeStereoMode(player.get()) != StereoMode::unset; }));
    EXPECT_EQ(nativeStereoMode(player.get()), StereoMode::stereo);

    // Stereo is current at the start and comes last here, so each step moves to a different mode.
    // A setter that did nothing would fail at the first step.
    for (StereoMode mode : {StereoMode::mono, StereoMode::reverseStereo, StereoMode::left, StereoMode::right,
                            StereoMode::dolbySurround, StereoMode::stereo}) {
        setNativeStereoMode(player.get(), mode);
        EXPECT_EQ(nativeStereoMode(player.get()), mode) << description(mode).toStdString();
    }
    // Writing 7 straight through libvlc bypasses setNativeStereoMode. It shows that the getter
    // reads libvlc's own state and maps 7 to mono.
    EXPECT_EQ(libvlc_audio_set_channel(player.get(), 7), 0);
    EXPECT_EQ(nativeStereoMode(player.get()), StereoMode::mono);
    // A mode number that libvlc stores but that has no case reads as unset.
    libvlc_audio_set_channel(player.get(), 6);
    EXPECT_EQ(nativeStereoMode(player.get()), StereoMode::unset);
}

TEST(AudioOutputs, MixModeCannotBeSetOnThisEngine)
{
    NativePlayer player(libvlc_media_player_new(MediaClips::instance()->pointer()));
    // A new player without media already reads as unset, which is the state that the refusals
    // below must preserve.
    EXPECT_EQ(nativeMixMode(player.get()), MixMode::unset);
    // Already so: nothing to refuse.
    setNativeMixMode(player.get(), MixMode::unset);

    for (MixMode mode : {MixMode::stereo, MixMode::binaural, MixMode::fourPointZero, MixMode::fivePointOne,
                         MixMode::sevenPointOne}) {
        // errorOf hands back the error that the call raised. A mode that was silently accepted
        // would give no error and stop the test at the next line.
        auto error = errorOf([&] { setNativeMixMode(player.get(), mode); });
        ASSERT_TRUE(error) << description(mode).toStdString();
        EXPECT_EQ(*error, VLCError::operationFailed("Set mix mode '" + description(mode) + "'"));
        // The refusal leaves the mode at unset, so the next round again asks for a real change.
        EXPECT_EQ(nativeMixMode(player.get()), MixMode::unset);
    }
    EXPECT_EQ(errorOf([&] { setNativeMixMode(player.get(), MixMode::fivePointOne); })->description(),
              "Set mix mode '5.1' failed");
}
