// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Which registration gets a player's frames, across binds, unbinds, native-player replacements
// and the teardown, on real libvlc.
#include "Norvane/Core/VLCInstance.h"
#include "Norvane/MediaClips.h"
#include "Norvane/PiP/DirectPiPVideoCallbackSlot.h"
#include "Norvane/Playback/Player.h"
#include "support/TestSupport.h"
#include "support/Waiting.h"

#include <QTest>

#include <gtest/gtest.h>

#include <atomic>

using namespace Norvane;

namespace
{

const std::shared_ptr<VLCInstance>& engine()
{
    return MediaClips::instance();
}

QString clip(const QString& name)
{
    const QString path = TestSupport::homeFolder() + "/clips/" + name;
    // A function that returns a value cannot use ASSERT_TRUE, so a failed encode is reported here
    // and the path is returned all the same. The clip has 8 s at 25 frames a second, about 200
    // frames, which leaves time to replace it while it still plays.
    EXPECT_TRUE(
        TestSupport::makeClip(path, {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-t", "8", "-c:v",
                                     "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"}));
    return path;
}

// The callbacks below capture this object's address. The atomic members make the type impossible
// to copy or move, so that address stays the right one for as long as the object lives.
struct Registration {
    // Atomic because libvlc delivers frames on its own threads while the test reads the counters
    // on another.
    std::atomic<int> installs{0};
    std::atomic<int> clears{0};
    std::atomic<int> frames{0};
    std::shared_ptr<DirectPiPVideoCallbackRegistration> registration;

    Registration()
    {
        // Each wrapper counts the call and then forwards it to the live operation, so the
        // callbacks really are set on the native player.
        const DirectPiPVideoCallbackAPI live = DirectPiPVideoCallbackAPI::live();
        registration = std::make_shared<DirectPiPVideoCallbackRegistration>(
            std::make_shared<PixelBufferRenderer>([this](const std::shared_ptr<PixelBuffer>&) { ++frames; }),
            DirectPiPVideoCallbackAPI{[this, live](libvlc_media_player_t* p, void* opaque) {
                                          ++installs;
                                          live.install(p, opaque);
                                      },
                                      [this, live](libvlc_media_player_t* p) {
                                          ++clears;
                                          live.clear(p);
                                      }});
    }
};

bool waitFor(const std::function<bool()>& condition)
{
    return TestSupport::waitFor(condition, 15000);
}

TEST(PlayerPiPVideoCallbacks, BindingTwiceReusesTheSlotAndASecondRegistrationTakesOver)
{
    Player player(engine());
    Registration first, second;
    player.bindDirectPiPVideoCallbacks(first.registration);
    const auto slot = player.directPiPVideoCallbackSlot();
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->lifetime(), player.nativeHandleLifetime());
    player.bindDirectPiPVideoCallbacks(first.registration);
    EXPECT_EQ(player.directPiPVideoCallbackSlot(), slot);
    // Binding the same registration again installs nothing new, yet it still moves the generation
    // on to 2, and the registration's current binding follows.
    EXPECT_EQ(first.installs, 1);
    EXPECT_EQ(player.directPiPVideoCallbackGeneration(), 2u);
    ASSERT_TRUE(first.registration->current);
    EXPECT_EQ(first.registration->current->generation, 2u);

    player.bindDirectPiPVideoCallbacks(second.registration);
    EXPECT_FALSE(first.registration->current);
    // The takeover keeps the slot and only points its context at the other renderer, which is
    // generation 3.
    EXPECT_EQ(slot->context()->state().displayRenderer, second.registration->renderer);

    // The first one is no longer the player's: unbinding it leaves the callbacks on.
    player.unbindDirectPiPVideoCallbacks(first.registration);
    EXPECT_TRUE(slot->callbacksInstalled());
    // An unbind by a registration that is not the current one changes nothing, not even the
    // generation. The matching unbind below takes it to 4.
    EXPECT_EQ(player.directPiPVideoCallbackGeneration(), 3u);

    player.unbindDirectPiPVideoCallbacks(second.registration);
    EXPECT_FALSE(second.registration->current);
    EXPECT_FALSE(slot->callbacksInstalled());
    EXPECT_EQ(player.directPiPVideoCallbackGeneration(), 4u);
}

TEST(PlayerPiPVideoCallbacks, TheCallbacksFollowANativePlayerReplacement)
{
    Player player(engine());
    Registration pip;
    player.bindDirectPiPVideoCallbacks(pip.registration);
    player.play(Media::fromPath(clip("first.mp4"), *engine()));
    // Waiting for real frames makes sure the first native player is showing video before it is
    // replaced.
    ASSERT_TRUE(waitFor([&] { return pip.frames >= 3; }));
    // Kept so that the old slot can still be examined after the player has moved on to a new one.
    const auto oldSlot = player.directPiPVideoCallbackSlot();

    // A new media while playing gets a fresh native player.
    player.play(Media::fromPath(clip("second.mp4"), *engine()));
    const auto newSlot = player.directPiPVideoCallbackSlot();
    ASSERT_TRUE(newSlot);
    EXPECT_NE(newSlot, oldSlot);
    EXPECT_EQ(newSlot->lifetime(), player.nativeHandleLifetime());
    EXPECT_TRUE(oldSlot->isRetired());
    EXPECT_TRUE(newSlot->callbacksInstalled());
    ASSERT_TRUE(pip.registration->current);
    EXPECT_EQ(pip.registration->current->slot, newSlot);
    // One install for each native player: the player put the same registration on the new one
    // without another bind call.
    EXPECT_EQ(pip.installs, 2);
    const int before = pip.frames;
    ASSERT_TRUE(waitFor([&] { return pip.frames >= before + 3; }));

    // The old native player's handle context ends with its release.
    std::weak_ptr<PixelBufferRendererCallbackContext> oldContext = oldSlot->context();
    // The old native player is released in the background, so this has to be waited for. Once its
    // hold on the context is gone, no video output may still be open on it.
    ASSERT_TRUE(waitFor([&] { return oldSlot->context()->state().opaqueRetainReleased; }));
    EXPECT_EQ(oldSlot->context()->state().openVoutCount, 0);

    TestSupport::run(player.shutdown());
    // Shutting down ends the binding from both sides: the player drops its slot and the
    // registration its current binding, while the slot kept here is marked as retired.
    EXPECT_FALSE(player.directPiPVideoCallbackSlot());
    EXPECT_FALSE(pip.registration->current);
    EXPECT_TRUE(newSlot->isRetired());
}

TEST(PlayerPiPVideoCallbacks, AReplacementWithoutARegistrationLeavesNoSlot)
{
    Player player(engine());
    Registration pip;
    player.bindDirectPiPVideoCallbacks(pip.registration);
    player.play(Media::fromPath(clip("first.mp4"), *engine()));
    // The player has to be playing, because it is then that new media brings a fresh native
    // player.
    ASSERT_TRUE(waitFor([&] { return player.state() == PlayerState::playing; }));
    const auto slot = player.directPiPVideoCallbackSlot();
    // This was the test's only strong reference, so at the replacement the player finds nothing
    // left to install on the new native player.
    pip.registration.reset(); // the player holds it weakly

    player.play(Media::fromPath(clip("second.mp4"), *engine()));
    EXPECT_FALSE(player.directPiPVideoCallbackSlot());
    EXPECT_TRUE(slot->isRetired());
    // The old slot is switched off as well as retired, although its registration no longer exists
    // to ask for it.
    EXPECT_FALSE(slot->callbacksInstalled());
}

} // namespace
