// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Media lists and the list player on real libvlc: the list's checks, playing through three clips,
// next and previous, the leases on the player's native handle, rebuilds, and the release on the pool.
#include "Norvane/Playback/MediaListPlayer.h"
#include "Norvane/Core/VLCInstance.h"
#include "Norvane/Media/Media.h"
#include "Norvane/Media/MediaList.h"
#include "Norvane/MediaClips.h"
#include "Norvane/Playback/Player.h"
#include "support/TestSupport.h"

#include <QTest>

#include <gtest/gtest.h>

#include <vlc/vlc.h>

#include <functional>
#include <memory>
#include <thread>

using namespace Norvane;

namespace
{

const std::shared_ptr<VLCInstance>& engine()
{
    return MediaClips::instance();
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs = 15000)
{
    return TestSupport::waitFor(condition, timeoutMs);
}

// Three 1 s clips told apart by their size.
QString clip(int n)
{
    const QString path = TestSupport::homeFolder() + "/list-clips/clip" + QString::number(n) + ".mp4";
    const QString size = QString::number(160 + 16 * n) + "x120";
    TestSupport::makeClip(path, {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25", "-t", "1", "-c:v",
                                 "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    return path;
}

std::shared_ptr<Media> media(int n)
{
    return Media::fromPath(clip(n), *engine());
}

// A 30 s clip.
std::shared_ptr<Media> longMedia()
{
    const QString path = TestSupport::homeFolder() + "/list-clips/long.mp4";
    TestSupport::makeClip(path, {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-t", "30", "-c:v",
                                 "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    return Media::fromPath(path, *engine());
}

// The player goes on playing: its time moves on by half a second, and it never leaves playing
// meanwhile (a stop from what came before would have come first).
bool playsOnWithoutAStop(Player& player)
{
    if (player.state() != PlayerState::playing) {
        return false;
    }
    bool left = false;
    const QMetaObject::Connection watch = QObject::connect(
        &player, &Player::stateChanged, [&] { left = left || player.state() != PlayerState::playing; });
    const std::int64_t from = player.currentTime().milliseconds();
    const bool movedOn = waitFor([&] { return left || player.currentTime().milliseconds() >= from + 500; });
    QObject::disconnect(watch);
    return movedOn && !left;
}

std::shared_ptr<MediaList> listOfThree()
{
    auto list = MediaList::create(*engine());
    for (int n = 0; n < 3; ++n) {
        list->append(*media(n));
    }
    return list;
}

// Which clip the native player has now, by file name.
int playingClip(Player& player)
{
    libvlc_media_t* native = libvlc_media_player_get_media(player.nativePlayer());
    if (!native) {
        return -1;
    }
    char* mrl = libvlc_media_get_mrl(native);
    const QString text = QString::fromUtf8(mrl);
    libvlc_free(mrl);
    libvlc_media_release(native);
    for (int n = 0; n < 3; ++n) {
        if (text.endsWith("clip" + QString::number(n) + ".mp4")) {
            return n;
        }
    }
    return -1;
}

std::int64_t owners(const std::shared_ptr<NativePlayerHandleLifetime>& lifetime)
{
    return lifetime->counters().nativeOwnerCount;
}

std::optional<QString> errorText(const std::function<void()>& call)
{
    try {
        call();
    } catch (const VLCError& error) {
        return error.payload();
    }
    return std::nullopt;
}

} // namespace

TEST(MediaList, ChecksIndicesAndKeepsOrder)
{
    auto list = MediaList::create(*engine());
    EXPECT_TRUE(list->isEmpty());
    EXPECT_FALSE(list->isReadOnly());
    EXPECT_EQ(errorText([&] { list->remove(0); }), QString("index must be in 0..<0"));
    list->append(*media(0));
    list->insert(*media(2), 1); // at the count: appends
    list->insert(*media(1), 1);
    EXPECT_EQ(list->count(), 3);
    EXPECT_EQ(errorText([&] { list->insert(*media(0), 4); }), QString("index must be in 0...3"));
    EXPECT_EQ(errorText([&] { list->insert(*media(0), -1); }), QString("index must be in 0...3"));
    EXPECT_EQ(errorText([&] { list->remove(3); }), QString("index must be in 0..<3"));
    EXPECT_EQ(list->count(), 3) << "unchanged after the errors";
    for (std::int64_t bad : {std::int64_t(-1), std::int64_t(3), std::int64_t(1) << 31}) {
        EXPECT_EQ(list->media(bad), nullptr) << bad;
    }
    const QStringList names = list->withLocked([](const MediaList::LockedView& view) {
        QStringList found;
        for (std::int64_t i = 0; i < view.count(); ++i) {
            found << view[i]->mrl().value_or(QString()).section('/', -1);
        }
        return found;
    });
    EXPECT_EQ(names, (QStringList{"clip0.mp4", "clip1.mp4", "clip2.mp4"}));
    list->remove(0);
    EXPECT_EQ(list->media(0)->mrl().value_or(QString()).section('/', -1), "clip1.mp4");
    // The lock is let go of when the body throws.
    EXPECT_THROW(
        list->withLocked([](const MediaList::LockedView&) -> int { throw VLCError::invalidInput("x"); }),
        VLCError);
    EXPECT_EQ(list->count(), 2);
}

TEST(MediaListPlayer, ErrorTexts)
{
    MediaListPlayer listPlayer(engine());
    EXPECT_EQ(errorText([&] { listPlayer.play(std::int64_t(-1)); }), QString("index must be non-negative"));
    EXPECT_EQ(errorText([&] { listPlayer.play(std::int64_t(1) << 32); }), QString("index must fit in Int32"));
    EXPECT_EQ(errorText([&] { listPlayer.play(std::int64_t(0)); }),
              QString("mediaList must be set before playing by index"));
    EXPECT_EQ(errorText([&] { listPlayer.play(*media(0)); }),
              QString("mediaList must be set before playing an item"));
    listPlayer.setMediaList(listOfThree());
    EXPECT_EQ(errorText([&] { listPlayer.play(std::int64_t(3)); }), QString("index must be in 0..<3"));
    EXPECT_EQ(errorText([&] { listPlayer.play(*media(0)); }), QString("Play media item"))
        << "not an item of the list";
    EXPECT_EQ(MediaListPlayer::toString(MediaListPlayer::PlaybackMode::defaultMode), "default");
    EXPECT_EQ(MediaListPlayer::toString(MediaListPlayer::PlaybackMode::repeat), "repeat");
}

TEST(MediaListPlayer, PlaysThroughThreeClipsWithNextAndPrevious)
{
    Player player(engine());
    MediaListPlayer listPlayer(engine());
    auto list = listOfThree();
    listPlayer.setMediaList(list);
    listPlayer.setMediaPlayer(&player);
    EXPECT_EQ(player.attachedMediaListPlayer(), &listPlayer);
    EXPECT_TRUE(player.endCoordinator()->state().suppressSynthesis);
    EXPECT_EQ(owners(player.nativeHandleLifetime()), 2) << "the list player holds a lease";

    EXPECT_EQ(errorText([&] { listPlayer.play(std::int64_t(0)); }), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return playingClip(player) == 0 && player.state() == PlayerState::playing; }));
    listPlayer.next();
    ASSERT_TRUE(waitFor([&] { return playingClip(player) == 1 && player.state() == PlayerState::playing; }));
    listPlayer.previous();
    ASSERT_TRUE(waitFor([&] { return playingClip(player) == 0 && player.state() == PlayerState::playing; }));
    EXPECT_TRUE(player.isActive());
    // Then on through the list by itself, to the end of the third clip.
    ASSERT_TRUE(waitFor([&] { return playingClip(player) == 2; }, 10000));
    ASSERT_TRUE(waitFor([&] { return !listPlayer.isPlaying(); }, 10000));
}

TEST(MediaListPlayer, PauseResumeAndToggle)
{
    Player player(engine());
    MediaListPlayer listPlayer(engine());
    listPlayer.setMediaList(listOfThree());
    listPlayer.setMediaPlayer(&player);
    listPlayer.setPlaybackMode(MediaListPlayer::PlaybackMode::repeat);
    // libvlc 3.0's repeat mode has no item to repeat before one was played.
    listPlayer.play(std::int64_t(0));
    ASSERT_TRUE(waitFor([&] { return listPlayer.state() == PlayerState::playing; }, 4000))
        << int(listPlayer.state()) << " player " << int(player.state()) << " clip " << playingClip(player);
    listPlayer.togglePlayPause();
    ASSERT_TRUE(waitFor([&] { return listPlayer.state() == PlayerState::paused; }));
    // Repeat keeps the first clip going past its own end: once the clip has ended and playing has
    // begun again, it is the same clip.
    bool leftPlaying = false;
    bool playingAgain = false;
    const QMetaObject::Connection watch = QObject::connect(&player, &Player::stateChanged, [&] {
        if (player.state() != PlayerState::playing) {
            leftPlaying = true;
        } else if (leftPlaying) {
            playingAgain = true;
        }
    });
    listPlayer.togglePlayPause();
    ASSERT_TRUE(waitFor([&] { return listPlayer.state() == PlayerState::playing; }));
    leftPlaying = false;
    playingAgain = false;
    const bool repeated = waitFor([&] { return playingAgain; }, 15000);
    QObject::disconnect(watch);
    ASSERT_TRUE(repeated);
    EXPECT_EQ(playingClip(player), 0);
    listPlayer.stop();
    EXPECT_FALSE(listPlayer.isPlaying());
}

TEST(MediaListPlayer, LeasesMovesAndRebuilds)
{
    Player player(engine());
    auto first = std::make_unique<MediaListPlayer>(engine());
    // A first item long enough to go on playing through the rebinds below.
    auto list = MediaList::create(*engine());
    list->append(*longMedia());
    list->append(*media(1));
    list->append(*media(2));
    first->setMediaList(list);
    first->setPlaybackMode(MediaListPlayer::PlaybackMode::loop);
    first->setMediaPlayer(&player);
    first->play();
    ASSERT_TRUE(waitFor([&] { return player.state() == PlayerState::playing; }));

    // Binding the player elsewhere moves it; the first list player rebuilds without stopping it.
    MediaListPlayer second(engine());
    libvlc_media_list_player_t* firstNative = first->nativeListPlayer();
    second.setMediaPlayer(&player);
    EXPECT_EQ(first->mediaPlayer(), nullptr);
    EXPECT_FALSE(first->hasBindingLease());
    EXPECT_NE(first->nativeListPlayer(), firstNative);
    EXPECT_EQ(libvlc_media_list_player_get_state(first->nativeListPlayer()), libvlc_NothingSpecial);
    EXPECT_EQ(player.attachedMediaListPlayer(), &second);
    EXPECT_EQ(owners(player.nativeHandleLifetime()), 2) << "one lease, the second list player's";
    EXPECT_TRUE(playsOnWithoutAStop(player)) << "the player keeps playing";

    // Clearing the list while bound rebuilds without interrupting the item.
    second.setMediaList(nullptr);
    EXPECT_TRUE(playsOnWithoutAStop(player));
    EXPECT_TRUE(second.hasBindingLease());

    // After the player replaced its native player, the list player follows it.
    const std::shared_ptr<NativePlayerHandleLifetime> oldLifetime = player.nativeHandleLifetime();
    TestSupport::run(player.recast(nullptr)); // a recast always replaces a playing native player
    EXPECT_NE(player.nativeHandleLifetime(), oldLifetime);
    EXPECT_EQ(owners(player.nativeHandleLifetime()), 2);
    ASSERT_TRUE(waitFor([&] { return oldLifetime->counters().isReleased; })) << "the old lease ended";

    // Unbinding while playing marks a library stop, so the stop is not taken for the end.
    second.setMediaPlayer(nullptr);
    EXPECT_EQ(player.attachedMediaListPlayer(), nullptr);
    EXPECT_FALSE(player.endCoordinator()->state().suppressSynthesis);
    EXPECT_EQ(owners(player.nativeHandleLifetime()), 1);
    first.reset();
}

TEST(MediaListPlayer, DestroyingABoundListPlayerReleasesOnThePoolAndEndsTheLease)
{
    Player player(engine());
    auto listPlayer = std::make_unique<MediaListPlayer>(engine());
    listPlayer->setMediaList(listOfThree());
    listPlayer->setMediaPlayer(&player);
    listPlayer->play();
    ASSERT_TRUE(waitFor([&] { return player.state() == PlayerState::playing; }));
    listPlayer.reset();
    EXPECT_EQ(player.attachedMediaListPlayer(), nullptr);
    ASSERT_TRUE(waitFor([&] { return owners(player.nativeHandleLifetime()) == 1; }));
    ASSERT_TRUE(waitFor([&] { return player.state() == PlayerState::stopped; }));
    EXPECT_FALSE(player.didReachEnd()) << "a stop by the library is not an end";
}

TEST(MediaListPlayer, ShuttingThePlayerDownUnbindsIt)
{
    Player player(engine());
    MediaListPlayer listPlayer(engine());
    listPlayer.setMediaPlayer(&player);
    TestSupport::run(player.shutdown());
    EXPECT_EQ(listPlayer.mediaPlayer(), nullptr);
    EXPECT_FALSE(listPlayer.hasBindingLease());
}

TEST(MediaListPlayer, TheLastOwnerMayLetGoOnAnotherThread)
{
    Player player(engine());
    auto listPlayer = MediaListPlayer::create(engine());
    listPlayer->setMediaPlayer(&player);
    std::thread([owned = std::move(listPlayer)]() mutable { owned.reset(); }).join();
    // The teardown ran on the GUI thread: the player is unbound and the lease given back.
    ASSERT_TRUE(waitFor([&] { return player.attachedMediaListPlayer() == nullptr; }));
    ASSERT_TRUE(waitFor([&] { return owners(player.nativeHandleLifetime()) == 1; }));
}
