// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Norvane's media-player additions and the C layer's wrappers over them, on real libvlc players.
#include "vlc/MediaPlayerExtensions.h"
#include "Norvane/CNorvane/CNorvane.h"
#include "support/TestSupport.h"

#include <QString>

#include <gtest/gtest.h>
#include <vlc/vlc.h>

#include <vlc_common.h>
#include <vlc_variables.h>

#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace
{

// The tests compare the address of this function, and of the two below it, with what a player's
// variables hold. The one clip that gets played is sound alone, on a player with no callbacks set,
// so the bodies have nothing to do.
unsigned extendedSetup(void**, char*, const norvane_libvlc_video_source_geometry_t*, unsigned*, unsigned*,
                       unsigned*, unsigned*)
{
    return 0;
}
unsigned classicSetup(void**, char*, unsigned*, unsigned*, unsigned*, unsigned*)
{
    return 0;
}
void cleanup(void*) {}

// The (variable, value) writes seen on a player's variables.
struct Writes {
    // Held around each append. The tests read the list without it right after a setter returns,
    // because libvlc runs variable callbacks on the thread that sets the variable, before the set
    // call comes back.
    std::mutex mutex;
    std::vector<std::pair<std::string, void*>> list;

    // The signature is libvlc's for variable callbacks: the unnamed value is the old one, the
    // named one the new. Reading p_address is right because the three watched variables are all of
    // address type. Writing a value the variable already holds is recorded too, which is how a
    // null written to a still empty variable can show up in the list.
    static int callback(vlc_object_t*, const char* name, vlc_value_t, vlc_value_t value, void* data)
    {
        auto* self = static_cast<Writes*>(data);
        std::lock_guard lock(self->mutex);
        self->list.emplace_back(name, value.p_address);
        return VLC_SUCCESS;
    }
};

class MediaPlayerExtensionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The dummy video output keeps windows away, and it is also the instance's choice that the
        // restore test expects to find again in the player's "vout".
        const char* args[] = {"--aout=adummy", "--vout=dummy", "--no-video-title-show"};
        vlc = libvlc_new(3, args);
        ASSERT_NE(vlc, nullptr);
        // Made by Norvane's constructor and not by libvlc's: a player from libvlc_media_player_new
        // lacks the extended setup variable until the extended setter is called.
        player = norvane_libvlc_media_player_new(vlc);
        ASSERT_NE(player, nullptr);
    }
    void TearDown() override
    {
        // Playback ends first, then the player is released, then the instance it was made from.
        libvlc_media_player_stop(player);
        libvlc_media_player_release(player);
        libvlc_release(vlc);
    }

    // A libvlc 3.0 media player is itself a VLC object, so the cast gives the var_ functions
    // direct access to its variables.
    vlc_object_t* object() { return reinterpret_cast<vlc_object_t*>(player); }
    void* address(const char* name) { return var_GetAddress(object(), name); }
    std::string text(const char* name)
    {
        // var_GetString returns an allocated copy that the caller frees, or null. Null and an
        // empty string both come out as "", so a comparison with "" cannot tell them apart.
        char* value = var_GetString(object(), name);
        std::string result = value ? value : "";
        free(value);
        return result;
    }

    void setMedia(const QString& path)
    {
        libvlc_media_t* media = libvlc_media_new_path(vlc, path.toUtf8().constData());
        // The player takes its own reference to the media, so the release below gives up just the
        // one from the creation.
        libvlc_media_player_set_media(player, media);
        libvlc_media_release(media);
    }

    libvlc_instance_t* vlc = nullptr;
    libvlc_media_player_t* player = nullptr;
};

TEST_F(MediaPlayerExtensionsTest, TheAdditionsArePresent)
{
    EXPECT_EQ(norvane_libvlc_pip_extensions_version(), 1);
    EXPECT_TRUE(norvane_video_format_callbacks_ex_available());
    EXPECT_TRUE(norvane_media_length_snapshot_available());
}

TEST_F(MediaPlayerExtensionsTest, ANewPlayerHasAllThreeFormatVariablesEmpty)
{
    // The type is checked as well because var_GetAddress answers null both for an empty variable
    // and for a missing one; var_Type gives 0 for a missing one.
    EXPECT_EQ(var_Type(object(), NORVANE_LIBVLC_VMEM_SETUP_EX), VLC_VAR_ADDRESS);
    EXPECT_EQ(address("vmem-setup"), nullptr);
    EXPECT_EQ(address(NORVANE_LIBVLC_VMEM_SETUP_EX), nullptr);
    EXPECT_EQ(address("vmem-cleanup"), nullptr);
}

TEST_F(MediaPlayerExtensionsTest, EachSetterWritesInItsOrderAndTheLastOneDecides)
{
    Writes writes;
    for (const char* name : {"vmem-setup", NORVANE_LIBVLC_VMEM_SETUP_EX, "vmem-cleanup"}) {
        // One record listens on all three variables, so the list also shows the order of writes
        // across them.
        var_AddCallback(object(), name, &Writes::callback, &writes);
    }
    void* const ex = reinterpret_cast<void*>(&extendedSetup);
    void* const classic = reinterpret_cast<void*>(&classicSetup);
    void* const clean = reinterpret_cast<void*>(&cleanup);

    norvane_libvlc_video_set_format_callbacks_ex(player, &extendedSetup, &cleanup);
    // Both setters go through the variables in the same order and differ in the values: the setup
    // that was not chosen gets null, so one setup is left at the end. Here the null for
    // "vmem-setup" is recorded although that variable was still empty.
    const std::vector<std::pair<std::string, void*>> extendedOrder{
        {"vmem-setup", nullptr}, {NORVANE_LIBVLC_VMEM_SETUP_EX, ex}, {"vmem-cleanup", clean}};
    EXPECT_EQ(writes.list, extendedOrder);
    EXPECT_EQ(text("vout"), NORVANE_LIBVLC_VMEM_MODULE);

    // The list keeps growing, so without this the three writes of the first setter would still
    // stand at its front.
    writes.list.clear();
    norvane_libvlc_video_set_format_callbacks(player, &classicSetup, &cleanup);
    const std::vector<std::pair<std::string, void*>> classicOrder{
        {"vmem-setup", classic}, {NORVANE_LIBVLC_VMEM_SETUP_EX, nullptr}, {"vmem-cleanup", clean}};
    EXPECT_EQ(writes.list, classicOrder);

    // And back: the extended setter clears the classic callback.
    EXPECT_TRUE(norvane_video_set_format_callbacks_ex_if_available(player, &extendedSetup, &cleanup));
    EXPECT_EQ(address("vmem-setup"), nullptr);
    EXPECT_EQ(address(NORVANE_LIBVLC_VMEM_SETUP_EX), ex);

    // Null for both callbacks brings the three variables back to what a new player has.
    norvane_libvlc_video_set_format_callbacks_ex(player, nullptr, nullptr);
    EXPECT_EQ(address("vmem-setup"), nullptr);
    EXPECT_EQ(address(NORVANE_LIBVLC_VMEM_SETUP_EX), nullptr);
    EXPECT_EQ(address("vmem-cleanup"), nullptr);

    // The player outlives this body, as TearDown still stops and releases it, while the record is
    // a local. Removal needs the same name, function and data pointer as the registration.
    for (const char* name : {"vmem-setup", NORVANE_LIBVLC_VMEM_SETUP_EX, "vmem-cleanup"}) {
        var_DelCallback(object(), name, &Writes::callback, &writes);
    }
}

TEST_F(MediaPlayerExtensionsTest, APlayerMadeByLibvlcGetsTheVariableFromTheExtendedSetter)
{
    libvlc_media_player_t* plain = libvlc_media_player_new(vlc);
    auto* plainObject = reinterpret_cast<vlc_object_t*>(plain);
    // Type 0 means that the variable does not exist yet; the setter below has to create it before
    // it can write.
    EXPECT_EQ(var_Type(plainObject, NORVANE_LIBVLC_VMEM_SETUP_EX), 0);
    norvane_libvlc_video_set_format_callbacks_ex(plain, &extendedSetup, &cleanup);
    EXPECT_EQ(var_GetAddress(plainObject, NORVANE_LIBVLC_VMEM_SETUP_EX),
              reinterpret_cast<void*>(&extendedSetup));
    libvlc_media_player_release(plain);
}

TEST_F(MediaPlayerExtensionsTest, TheWrapperAnswersFalseWhenTheSetterCannotSetAnything)
{
    // A player whose extended variable is of another type: the setter bails out, and the wrapper
    // must not answer that it set the callback (its caller would then install no format callback).
    libvlc_media_player_t* plain = libvlc_media_player_new(vlc);
    auto* plainObject = reinterpret_cast<vlc_object_t*>(plain);
    ASSERT_EQ(var_Create(plainObject, NORVANE_LIBVLC_VMEM_SETUP_EX, VLC_VAR_STRING), VLC_SUCCESS);
    // The extended setter's first write would be a null into "vmem-setup". A classic callback that
    // is still there afterwards proves that the type is checked before anything is written.
    var_SetAddress(plainObject, "vmem-setup", reinterpret_cast<void*>(&classicSetup));
    EXPECT_FALSE(norvane_video_set_format_callbacks_ex_if_available(plain, &extendedSetup, &cleanup));
    EXPECT_FALSE(norvane_libvlc_video_set_format_callbacks_ex(plain, &extendedSetup, &cleanup));
    EXPECT_EQ(var_GetAddress(plainObject, "vmem-setup"), reinterpret_cast<void*>(&classicSetup))
        << "untouched";
    libvlc_media_player_release(plain);

    EXPECT_FALSE(norvane_video_set_format_callbacks_ex_if_available(nullptr, &extendedSetup, &cleanup));
    EXPECT_TRUE(norvane_video_set_format_callbacks_ex_if_available(player, &extendedSetup, &cleanup));
}

TEST_F(MediaPlayerExtensionsTest, RestoringTheOutputSelectionUndoesWhatTheCallbacksChose)
{
    // Even with null functions this call switches the player's video output to "vmem", which is
    // the choice to be undone.
    libvlc_video_set_callbacks(player, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(text("vout"), "vmem");
    norvane_libvlc_video_restore_output_selection(player);
    EXPECT_EQ(text("vout"), "dummy");  // the instance's
    EXPECT_EQ(text("window"), "none"); // never a window of libvlc's
    EXPECT_EQ(text("avcodec-hw"), "");
}

TEST_F(MediaPlayerExtensionsTest, WithoutAnOutputOfTheInstancesAPlayerOpensOnlyNorvanesOwn)
{
    // A second instance without a "--vout" argument, so the player's own default shows; the
    // fixture's instance would answer "dummy".
    const char* args[] = {"--aout=adummy", "--no-video-title-show"};
    libvlc_instance_t* plain = libvlc_new(2, args);
    ASSERT_NE(plain, nullptr);
    libvlc_media_player_t* mp = norvane_libvlc_media_player_new(plain);
    ASSERT_NE(mp, nullptr);
    auto* o = reinterpret_cast<vlc_object_t*>(mp);
    const auto read = [o](const char* name) {
        char* value = var_GetString(o, name);
        std::string result = value ? value : "";
        free(value);
        return result;
    };
    // libvlc tries a list of modules from left to right, so "dummy" is the fallback when the first
    // one does not open.
    EXPECT_EQ(read("vout"), "samplebufferdisplay,dummy") << "never \"any\": no display of libvlc's";
    EXPECT_EQ(read("window"), "none");
    libvlc_video_set_callbacks(mp, nullptr, nullptr, nullptr, nullptr);
    norvane_libvlc_video_restore_output_selection(mp);
    EXPECT_EQ(read("vout"), "samplebufferdisplay,dummy");
    EXPECT_EQ(read("window"), "none");
    libvlc_media_player_release(mp);
    libvlc_release(plain);
}

TEST_F(MediaPlayerExtensionsTest, TheLengthSnapshotCoversNoRecordNoMediaAndNoInput)
{
    EXPECT_FALSE(norvane_libvlc_media_player_get_media_length_snapshot(player, nullptr));
    EXPECT_FALSE(norvane_media_player_get_media_length_snapshot_if_available(player, nullptr));

    // Both fields start with values that a refusal must overwrite. The record's own address serves
    // merely as a pointer that is not null; it is no media and must not be released.
    norvane_libvlc_media_length_snapshot_t snapshot{reinterpret_cast<libvlc_media_t*>(&snapshot), 42};
    EXPECT_FALSE(norvane_libvlc_media_player_get_media_length_snapshot(player, &snapshot));
    EXPECT_EQ(snapshot.media, nullptr);
    EXPECT_EQ(snapshot.length_ms, -1);

    const QString path = TestSupport::homeFolder() + "/clips/two-seconds.wav";
    ASSERT_TRUE(TestSupport::makeClip(path, {"-f", "lavfi", "-i", "sine=f=440:sample_rate=48000", "-af",
                                             "atrim=end_sample=96000", "-c:a", "pcm_s16le"}));
    setMedia(path);
    // This call returns a reference of the caller's own, as the snapshot does, hence the two
    // releases at the end for what is the same media.
    libvlc_media_t* current = libvlc_media_player_get_media(player);
    // A current media without input: libvlc 3.0 says -1, the snapshot says 0.
    snapshot = {nullptr, 42};
    EXPECT_TRUE(norvane_media_player_get_media_length_snapshot_if_available(player, &snapshot));
    EXPECT_EQ(snapshot.media, current);
    EXPECT_EQ(snapshot.length_ms, 0);
    libvlc_media_release(snapshot.media);
    libvlc_media_release(current);
}

TEST_F(MediaPlayerExtensionsTest, APlayingMediasSnapshotCarriesThatMediaAndItsLength)
{
    // 144000 samples at 48000 per second make 3 seconds, the 3000 ms expected below.
    const QString path = TestSupport::homeFolder() + "/clips/three-seconds.wav";
    ASSERT_TRUE(TestSupport::makeClip(path, {"-f", "lavfi", "-i", "sine=f=440:sample_rate=48000", "-af",
                                             "atrim=end_sample=144000", "-c:a", "pcm_s16le"}));
    setMedia(path);
    libvlc_media_t* current = libvlc_media_player_get_media(player);
    libvlc_media_player_play(player);
    norvane_libvlc_media_length_snapshot_t snapshot{nullptr, -1};
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        // Each successful round hands over a new reference, and the length can still be 0 while
        // the input opens. The reference of the round before is therefore released first; the last
        // one stays for the checks after the loop.
        if (snapshot.media) {
            libvlc_media_release(snapshot.media);
        }
        snapshot = {nullptr, -1};
        return norvane_media_player_get_media_length_snapshot_if_available(player, &snapshot) &&
               snapshot.length_ms > 0;
    }));
    // The media the length belongs to comes with it (a reference of the caller's own).
    EXPECT_EQ(snapshot.media, current);
    EXPECT_NEAR(double(snapshot.length_ms), 3000.0, 1.0);
    libvlc_media_release(snapshot.media);
    libvlc_media_release(current);
    libvlc_media_player_stop(player);
}

} // namespace
