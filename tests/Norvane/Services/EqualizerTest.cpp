// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/Services/Equalizer.h"
#include "Norvane/Core/VLCError.h"
#include "Norvane/MediaClips.h"
#include "support/TestSupport.h"

#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <vlc/vlc.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

using MediaClips::errorOf;
using Norvane::Equalizer;
using Norvane::EqualizerGain;
using Norvane::VLCError;

namespace
{

// NaN compares unequal to everything, itself included. It therefore never counts as the value
// already held, and a test can't look for it with ==.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Counts the announcements of one equalizer and the runs of its change action.
struct Watch {
    // Create the watch after any preparing writes, since it counts from its construction on. It
    // takes over the equalizer's single change action, so a test that uses it can't install
    // another.
    explicit Watch(Equalizer& equalizer)
        : preamp(&equalizer, &Equalizer::preampChanged), bands(&equalizer, &Equalizer::bandsChanged)
    {
        // The action keeps a pointer to this watch, so no write may reach the equalizer once the
        // watch is gone.
        equalizer.setOnChange([this] { ++changes; });
    }
    QSignalSpy preamp;
    QSignalSpy bands;
    // Preamp and band changes both add to this number, while the spies count them apart. Comparing
    // the three shows which signal came with a change.
    int changes = 0;
};

} // namespace

TEST(Equalizer, OffersLibvlcsPresetsAndBandLayout)
{
    EXPECT_EQ(Equalizer::presetCount(), 18);
    const QList<QString> names = Equalizer::presetNames();
    // An ASSERT is needed here because the next lines take the first and last element and index up
    // to 17.
    ASSERT_EQ(names.size(), 18);
    EXPECT_EQ(names.first(), "Flat");
    EXPECT_EQ(names.last(), "Techno");
    for (int index = 0; index < 18; ++index) {
        EXPECT_EQ(Equalizer::presetName(index), names[index]);
    }
    // The value 2^32 is chosen because its low 32 bits are 0. An index narrowed before the range
    // check would turn into preset 0 and return "Flat" instead of nothing.
    for (std::int64_t index : {std::int64_t(18), std::int64_t(-1), std::int64_t(1) << 32}) {
        EXPECT_EQ(Equalizer::presetName(index), std::nullopt) << index;
        EXPECT_EQ(Equalizer::fromPreset(index), nullptr) << index;
    }

    EXPECT_EQ(Equalizer::bandCount(), 10);
    // Both frequencies have exact float values, so plain equality is enough.
    EXPECT_EQ(Equalizer::bandFrequency(0), 31.25f);
    EXPECT_EQ(Equalizer::bandFrequency(9), 16000.0f);
    // Valid bands are 0 to 9. The first number past either end gives no value instead of an error.
    EXPECT_EQ(Equalizer::bandFrequency(10), std::nullopt);
    EXPECT_EQ(Equalizer::bandFrequency(-1), std::nullopt);
}

TEST(Equalizer, StartsFlatOrWithAPresetsGains)
{
    auto flat = Equalizer::create();
    EXPECT_EQ(flat->preamp(), 0.0f);
    EXPECT_EQ(flat->bands(), QList<float>(10, 0.0f));
    // Reading a band out of range gives nullopt, whereas writing to one raises an error, as
    // RefusedBandWritesChangeNothing shows.
    EXPECT_EQ(flat->amplification(10), std::nullopt);
    EXPECT_EQ(flat->gain(-1), std::nullopt);
    ASSERT_NE(flat->pointer(), nullptr);

    // The last preset, "Techno", read back against libvlc's own preset values.
    auto techno = Equalizer::fromPreset(17);
    ASSERT_TRUE(techno);
    // The test owns this second native equalizer and releases it after the comparison. Reading
    // both sides through libvlc avoids fixed gain numbers here.
    libvlc_equalizer_t* reference = libvlc_audio_equalizer_new_from_preset(17);
    EXPECT_EQ(techno->preamp(), libvlc_audio_equalizer_get_preamp(reference));
    for (unsigned band = 0; band < 10; ++band) {
        EXPECT_EQ(techno->amplification(band), libvlc_audio_equalizer_get_amp_at_index(reference, band));
        EXPECT_EQ(techno->gain(band),
                  EqualizerGain(libvlc_audio_equalizer_get_amp_at_index(reference, band)));
    }
    libvlc_audio_equalizer_release(reference);
    // If the preset were flat as well, the comparisons above would pass without proving that the
    // gains had been loaded.
    EXPECT_NE(techno->bands(), flat->bands());
}

TEST(Equalizer, BandWritesAnnounceOnlyRealChanges)
{
    auto equalizer = Equalizer::create();
    Watch watch(*equalizer);

    // The value already held: nothing at all.
    equalizer->setAmplification(0.0f, 0);
    EXPECT_EQ(watch.bands.count(), 0);
    EXPECT_EQ(watch.changes, 0);

    equalizer->setAmplification(7.5f, 4);
    EXPECT_EQ(equalizer->amplification(4), 7.5f);
    EXPECT_EQ(watch.bands.count(), 1);
    // A single band write gives one signal and one run of the change action.
    EXPECT_EQ(watch.changes, 1);

    // libvlc clamps 25 to 20; the comparison comes first, so 25 over a stored 20 is a change again.
    equalizer->setAmplification(25.0f, 0);
    EXPECT_EQ(equalizer->amplification(0), 20.0f);
    equalizer->setAmplification(25.0f, 0);
    EXPECT_EQ(equalizer->amplification(0), 20.0f);
    // The count runs 1 for the 7.5 write, 2 for the first 25 and 3 for the second. The second is
    // announced although the stored value stays at 20, because 25 is compared with 20 before the
    // clamp.
    EXPECT_EQ(watch.bands.count(), 3);
    EXPECT_EQ(watch.changes, 3);

    // Gains clamp before they reach libvlc: 25 becomes 20, which band 0 holds.
    equalizer->setGain(EqualizerGain(25.0f), 0);
    // The gain arrives as 20 and equals what is stored, so the same 25 that counted as a change
    // through setAmplification is silent here.
    EXPECT_EQ(watch.changes, 3);
    equalizer->setGain(EqualizerGain(-30.0f), 1);
    EXPECT_EQ(equalizer->gain(1), EqualizerGain::min);
    // Band 1 went from 0 to the lowest gain, which is a real change and brings the count from 3 to
    // 4.
    EXPECT_EQ(watch.changes, 4);
    EXPECT_EQ(watch.preamp.count(), 0);
}

TEST(Equalizer, RefusedBandWritesChangeNothing)
{
    auto equalizer = Equalizer::create();
    // This write comes before the watch so that it isn't counted. It also gives band 2 a value
    // other than the default, so a refused write that reset the band would show.
    equalizer->setAmplification(3.0f, 2);
    Watch watch(*equalizer);

    struct Case {
        const char* name;
        float value;
        std::int64_t band;
        VLCError expected;
        const char* description;
    };
    // Two kinds of refusal appear. A band outside 0 to 9 is invalid input, found before anything
    // is written; its 2^32 row would become band 0 if it were narrowed first. NaN names a valid
    // band and differs from the stored 3, so it gets as far as the write and fails there as an
    // operation.
    const Case cases[] = {
        {"band -1", 1.0f, -1, VLCError::invalidInput("band must be in 0..<10"),
         "Invalid input: band must be in 0..<10"},
        {"band 10", 1.0f, 10, VLCError::invalidInput("band must be in 0..<10"),
         "Invalid input: band must be in 0..<10"},
        {"band 2^32", 1.0f, std::int64_t(1) << 32, VLCError::invalidInput("band must be in 0..<10"),
         "Invalid input: band must be in 0..<10"},
        {"NaN", kNaN, 2, VLCError::operationFailed("Set equalizer amplification for band 2"),
         "Set equalizer amplification for band 2 failed"},
    };
    for (const Case& c : cases) {
        auto error = errorOf([&] { equalizer->setAmplification(c.value, c.band); });
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(*error, c.expected) << c.name;
        EXPECT_EQ(error->description(), c.description) << c.name;
    }
    // The old value survives the NaN, and neither the signal nor the action ran for any of the
    // four refusals.
    EXPECT_EQ(equalizer->amplification(2), 3.0f);
    EXPECT_EQ(watch.bands.count(), 0);
    EXPECT_EQ(watch.changes, 0);
}

TEST(Equalizer, SetBandsWritesTheDifferingBandsOnce)
{
    auto equalizer = Equalizer::create();
    Watch watch(*equalizer);
    const QList<float> flat(10, 0.0f);

    // One too few, one too many and none at all are refused alike. Each list is filled with 5, so
    // a partial write before the length check would show up against the flat list below.
    for (int count : {9, 11, 0}) {
        auto error = errorOf([&] { equalizer->setBands(QList<float>(count, 5.0f)); });
        ASSERT_TRUE(error) << count;
        EXPECT_EQ(*error, VLCError::invalidInput("bands.count must equal Equalizer.bandCount (10)"));
    }
    EXPECT_EQ(equalizer->bands(), flat);

    equalizer->setBands(flat);
    // All ten values match what is held, so the whole call stays silent.
    EXPECT_EQ(watch.bands.count(), 0);
    EXPECT_EQ(watch.changes, 0);

    QList<float> one = flat;
    one[3] = -4.0f;
    equalizer->setBands(one);
    EXPECT_EQ(equalizer->bands(), one);
    // The announcement belongs to the call, not to the band: replacing ten values with one
    // difference gives one signal.
    EXPECT_EQ(watch.bands.count(), 1);
    EXPECT_EQ(watch.changes, 1);

    // A NaN band keeps its value; the other changed bands are written; 30 is clamped by libvlc.
    QList<float> mixed = one;
    mixed[3] = kNaN;
    mixed[0] = 30.0f;
    mixed[9] = 1.5f;
    // Three bands differ from the stored ones. Band 0 takes 30 and holds 20, band 9 takes 1.5, and
    // band 3 is asked for NaN and stays at -4. No error is raised for the NaN, unlike in
    // setAmplification.
    equalizer->setBands(mixed);
    QList<float> expected = one;
    expected[0] = 20.0f;
    expected[9] = 1.5f;
    EXPECT_EQ(equalizer->bands(), expected);
    // Two bands were written but the count rises only by one, from 1 to 2.
    EXPECT_EQ(watch.bands.count(), 2);
    EXPECT_EQ(watch.changes, 2);

    // Gains go through the same path.
    equalizer->setBandGains(equalizer->bandGains());
    // Reading the gains and writing them back changes no band, so the round trip through
    // EqualizerGain loses nothing for these values.
    EXPECT_EQ(watch.changes, 2);
    auto error = errorOf([&] { equalizer->setBandGains(QList<EqualizerGain>(3, EqualizerGain::zero)); });
    ASSERT_TRUE(error);
    // This is the bare text of the error; description() would put "Invalid input: " before it.
    EXPECT_EQ(error->invalidInputText(), "bands.count must equal Equalizer.bandCount (10)");
    EXPECT_EQ(watch.preamp.count(), 0);
}

TEST(Equalizer, PreampTakesClampedGains)
{
    auto equalizer = Equalizer::create();
    Watch watch(*equalizer);

    equalizer->setPreampGain(EqualizerGain(35.0f));
    // The gain of 35 was clamped to 20 before it arrived, so libvlc never gets a value above its
    // limit.
    EXPECT_EQ(equalizer->preamp(), 20.0f);
    EXPECT_EQ(equalizer->preampGain(), EqualizerGain::max);
    EXPECT_EQ(watch.preamp.count(), 1);
    EXPECT_EQ(watch.changes, 1);

    equalizer->setPreampGain(EqualizerGain(35.0f));
    // The second 35 is again 20 by the time it is compared, which equals the stored preamp and is
    // not announced.
    EXPECT_EQ(watch.preamp.count(), 1);
    EXPECT_EQ(watch.changes, 1);

    // NaN makes a gain of 0.
    equalizer->setPreampGain(EqualizerGain(kNaN));
    EXPECT_EQ(equalizer->preamp(), 0.0f);
    // Going from 20 to 0 is a real change. NaN is therefore no refusal on this path, in contrast
    // to a raw NaN for a band.
    EXPECT_EQ(watch.preamp.count(), 2);
    EXPECT_EQ(watch.bands.count(), 0);
}

TEST(Equalizer, ChangeActionMayReplaceItself)
{
    auto equalizer = Equalizer::create();
    int first = 0;
    int second = 0;
    // The replacement is made while the first action is still running, so the equalizer must not
    // rely on the stored action staying the same during the call.
    equalizer->setOnChange([&] {
        ++first;
        equalizer->setOnChange([&] { ++second; });
    });
    equalizer->setAmplification(1.0f, 0);
    equalizer->setAmplification(2.0f, 0);
    // The first write runs only the first action, and the second write runs only its replacement.
    // A new action doesn't also run for the change that installed it.
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    // An empty action switches the notification off; the following write must not try to call it.
    equalizer->setOnChange({});
    equalizer->setAmplification(3.0f, 0);
    EXPECT_EQ(second, 1);
}

TEST(Equalizer, LastOwnerOnAnotherThreadDestroysItOnTheGuiThread)
{
    auto equalizer = Equalizer::create();
    auto sentinel = std::make_shared<int>(0);
    std::weak_ptr<int> action = sentinel;
    equalizer->setOnChange([sentinel] {});
    // With the local pointer gone, the copy inside the change action is the only owner. The weak
    // pointer then expires exactly when that action is destroyed.
    sentinel.reset();

    std::atomic<QThread*> destroyedOn{nullptr};
    // The connection names no receiver object, so the lambda runs directly in whichever thread
    // destroys the equalizer, and that is the thread it records.
    QObject::connect(equalizer.get(), &QObject::destroyed, [&] { destroyedOn = QThread::currentThread(); });

    // The pointer is moved into the worker, which makes the worker the last owner. The lambda must
    // be mutable because reset changes its captured pointer.
    std::thread worker([held = std::move(equalizer)]() mutable { held.reset(); });
    worker.join();
    // After the join the worker has dropped its reference, yet nothing is destroyed. The object
    // still waits for the GUI thread, and its action is alive with it.
    EXPECT_EQ(destroyedOn.load(), nullptr);
    EXPECT_FALSE(action.expired());

    // This test runs on the GUI thread, so the pending destruction can only happen while it waits
    // here.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return destroyedOn.load() != nullptr; }));
    EXPECT_EQ(destroyedOn.load(), QThread::currentThread());
    // The change action went with it.
    EXPECT_TRUE(action.expired());
}
