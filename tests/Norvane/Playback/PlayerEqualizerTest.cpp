// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The equalizer bound to a player, on real libvlc with a playing generated clip. What libvlc holds is
// read from the native player's own variables, since libvlc offers no call that reads an equalizer
// back from a media player.
#include "Norvane/MediaClips.h"
#include "Norvane/Playback/Player.h"
#include "Norvane/Services/Equalizer.h"
#include "support/TestSupport.h"

#include <QSignalSpy>
#include <QStringList>

#include <gtest/gtest.h>

#include <vlc/vlc.h>

#include <vlc_common.h>
#include <vlc_variables.h>

#include <cstdlib>
#include <memory>

using namespace Norvane;

namespace
{

// The equalizer settings a native player holds: its audio filter chain, preamplification and bands.
struct NativeEqualizer {
    QString filter;
    float preamp = 0;
    QList<float> bands;
};

NativeEqualizer nativeEqualizer(libvlc_media_player_t* player)
{
    auto* object = reinterpret_cast<vlc_object_t*>(player);
    const auto text = [&](const char* name) {
        char* value = var_GetString(object, name);
        QString result = QString::fromUtf8(value ? value : "");
        std::free(value);
        return result;
    };
    NativeEqualizer result;
    result.filter = text("audio-filter");
    result.preamp = var_GetFloat(object, "equalizer-preamp");
    for (const QString& band : text("equalizer-bands").split(u' ', Qt::SkipEmptyParts)) {
        result.bands.append(band.toFloat());
    }
    return result;
}

// The native player holds exactly these values, with the equalizer filter on.
::testing::AssertionResult holds(libvlc_media_player_t* player, const Equalizer& equalizer)
{
    const NativeEqualizer native = nativeEqualizer(player);
    if (native.filter != "equalizer") {
        return ::testing::AssertionFailure() << "audio filter '" << native.filter.toStdString() << "'";
    }
    if (native.preamp != equalizer.preamp()) {
        return ::testing::AssertionFailure()
               << "preamp " << native.preamp << " instead of " << equalizer.preamp();
    }
    const QList<float> bands = equalizer.bands();
    if (native.bands.size() != bands.size()) {
        return ::testing::AssertionFailure() << native.bands.size() << " bands";
    }
    for (qsizetype i = 0; i < bands.size(); ++i) {
        if (std::abs(native.bands[i] - bands[i]) > 1e-4f) {
            return ::testing::AssertionFailure()
                   << "band " << i << " is " << native.bands[i] << " instead of " << bands[i];
        }
    }
    return ::testing::AssertionSuccess();
}

bool playUntilMoving(Player& player, const QString& path)
{
    player.play(MediaClips::mediaAt(path));
    return TestSupport::waitUntil(
        [&] { return player.state() == PlayerState::playing && player.currentTime() > Duration(); }, 15000);
}

} // namespace

TEST(PlayerEqualizer, BoundChangedAndClearedOnAPlayingClip)
{
    Player player(MediaClips::instance());
    ASSERT_TRUE(playUntilMoving(player, MediaClips::wide()));
    QSignalSpy changed(&player, &Player::equalizerChanged);

    auto equalizer = Equalizer::fromPreset(1);
    ASSERT_TRUE(equalizer);
    player.setEqualizer(equalizer);
    EXPECT_EQ(player.equalizer(), equalizer);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(holds(player.nativePlayer(), *equalizer)) << "the preset's values are handed over at once";
    EXPECT_TRUE(equalizer->onChange());

    // Each change reaches the native player: a band, all bands, the preamplification.
    equalizer->setAmplification(-7.5f, 3);
    EXPECT_TRUE(holds(player.nativePlayer(), *equalizer));
    QList<float> bands(Equalizer::bandCount(), 2.0f);
    bands[9] = 12.0f;
    equalizer->setBands(bands);
    EXPECT_TRUE(holds(player.nativePlayer(), *equalizer));
    equalizer->setPreampGain(EqualizerGain(6.0f));
    EXPECT_TRUE(holds(player.nativePlayer(), *equalizer));
    EXPECT_FLOAT_EQ(nativeEqualizer(player.nativePlayer()).bands[9], 12.0f);

    // The same equalizer again: handed over and announced again.
    player.setEqualizer(equalizer);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_TRUE(holds(player.nativePlayer(), *equalizer));

    // Cleared: the filter goes off, the equalizer no longer drives the player.
    player.setEqualizer(nullptr);
    EXPECT_EQ(changed.count(), 3);
    EXPECT_FALSE(player.equalizer());
    EXPECT_FALSE(equalizer->onChange());
    const NativeEqualizer cleared = nativeEqualizer(player.nativePlayer());
    EXPECT_EQ(cleared.filter, "");
    equalizer->setAmplification(9.0f, 0);
    const NativeEqualizer after = nativeEqualizer(player.nativePlayer());
    EXPECT_EQ(after.filter, "");
    EXPECT_EQ(after.bands, cleared.bands) << "a change after clearing sends nothing";
    EXPECT_EQ(player.state(), PlayerState::playing);
}

TEST(PlayerEqualizer, OnlyThePlayerBoundLastFollowsChanges)
{
    Player first(MediaClips::instance());
    Player second(MediaClips::instance());
    auto equalizer = Equalizer::create();
    equalizer->setAmplification(4.0f, 1);

    first.setEqualizer(equalizer);
    second.setEqualizer(equalizer);
    equalizer->setAmplification(-3.0f, 1);
    EXPECT_TRUE(holds(second.nativePlayer(), *equalizer));
    const NativeEqualizer kept = nativeEqualizer(first.nativePlayer());
    ASSERT_EQ(kept.bands.size(), Equalizer::bandCount());
    EXPECT_FLOAT_EQ(kept.bands[1], 4.0f) << "the first keeps what it last received";
    EXPECT_EQ(kept.filter, "equalizer");
    // Still bound to the first, whose binding no longer drives anything.
    EXPECT_EQ(first.equalizer(), equalizer);
}

TEST(PlayerEqualizer, SurvivesAReplacementOfTheNativePlayer)
{
    Player player(MediaClips::instance());
    auto equalizer = Equalizer::fromPreset(2);
    ASSERT_TRUE(equalizer);
    player.setEqualizer(equalizer);
    ASSERT_TRUE(playUntilMoving(player, MediaClips::wide()));

    // A new media while one plays goes to a new native player.
    libvlc_media_player_t* before = player.nativePlayer();
    ASSERT_TRUE(playUntilMoving(player, MediaClips::wide()));
    ASSERT_NE(player.nativePlayer(), before);
    EXPECT_EQ(player.equalizer(), equalizer);
    EXPECT_TRUE(holds(player.nativePlayer(), *equalizer)) << "carried into the replacement";

    // The change action follows the player onto its new native player.
    equalizer->setAmplification(11.0f, 5);
    EXPECT_TRUE(holds(player.nativePlayer(), *equalizer));
    player.setEqualizer(nullptr);
    EXPECT_EQ(nativeEqualizer(player.nativePlayer()).filter, "");
}

TEST(PlayerEqualizer, LifetimesOfTheBoundEqualizerAndOfThePlayer)
{
    // The caller lets go while bound: the player's own reference keeps the equalizer working.
    auto player = std::make_unique<Player>(MediaClips::instance());
    auto equalizer = Equalizer::create();
    std::weak_ptr<Equalizer> watched = equalizer;
    bool destroyed = false;
    QObject::connect(equalizer.get(), &QObject::destroyed, [&] { destroyed = true; });
    player->setEqualizer(std::move(equalizer));
    ASSERT_FALSE(watched.expired());
    player->equalizer()->setAmplification(8.0f, 2);
    EXPECT_TRUE(holds(player->nativePlayer(), *player->equalizer()));

    // Unbinding drops the last reference: the equalizer goes, on this (the GUI) thread.
    player->setEqualizer(nullptr);
    EXPECT_TRUE(watched.expired());
    EXPECT_TRUE(destroyed);

    // The player goes while an equalizer still holds its action: the action finds no player and
    // does nothing, until another binding replaces it.
    auto kept = Equalizer::create();
    player->setEqualizer(kept);
    player.reset();
    ASSERT_TRUE(kept->onChange());
    kept->setAmplification(-5.0f, 0);
    EXPECT_EQ(kept->amplification(0), -5.0f);

    Player next(MediaClips::instance());
    next.setEqualizer(kept);
    kept->setAmplification(5.0f, 0);
    EXPECT_TRUE(holds(next.nativePlayer(), *kept));
}
