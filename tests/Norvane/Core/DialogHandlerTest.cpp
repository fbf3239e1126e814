// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/Core/DialogHandler.h"
#include "Norvane/Core/VLCInstance.h"

#include <gtest/gtest.h>

#include <vlc/vlc.h>

#include <atomic>
#include <thread>

using Norvane::DialogEvent;
using Norvane::DialogHandler;
using Norvane::DialogID;
using Norvane::VLCInstance;

namespace
{

constexpr std::chrono::milliseconds patience{15000};

// Dummy audio and video outputs, so playback needs neither a sound device nor a window.
std::shared_ptr<VLCInstance> headlessInstance()
{
    return VLCInstance::create({"--aout=adummy", "--vout=dummy", "--no-video-title-show"});
}

// Plays an MRL until the test is done with it; stopping happens on the test thread, never in a
// libvlc callback.
class Playback
{
public:
    Playback(VLCInstance& instance, const char* mrl)
    {
        libvlc_media_t* media = libvlc_media_new_location(instance.pointer(), mrl);
        m_player = libvlc_media_player_new_from_media(media);
        // The player holds its own reference to the media, so ours can go at once.
        libvlc_media_release(media);
        libvlc_media_player_play(m_player);
    }
    ~Playback()
    {
        libvlc_media_player_stop(m_player);
        libvlc_media_player_release(m_player);
    }

private:
    libvlc_media_player_t* m_player = nullptr;
};

// Reads until pick returns something or the patience runs out, then gives an empty result. Events
// that pick turns down are consumed and lost to later reads. The result type of pick must be an
// optional, as it is both tested and built from nullopt.
template <class Pick>
auto nextMatching(Norvane::EventStream<DialogEvent>& events, Pick pick)
    -> decltype(pick(std::declval<DialogEvent>()))
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto event = events.next(std::chrono::milliseconds(200))) {
            if (auto picked = pick(*event)) {
                return picked;
            }
        }
    }
    return std::nullopt;
}

} // namespace

TEST(DialogID, OneHandlePerPendingDialogConsumedOnce)
{
    int nativeA = 0;
    int nativeB = 0;

    // Only the address matters: a plain int stands for libvlc's dialog, and nothing reads through
    // the pointer.
    DialogID first = DialogID::resolve(&nativeA);
    DialogID again = DialogID::resolve(&nativeA);
    EXPECT_EQ(first, again);
    EXPECT_FALSE(first == DialogID::resolve(&nativeB));

    // Answering through one copy consumes every copy.
    EXPECT_EQ(again.take(), &nativeA);
    EXPECT_EQ(first.take(), nullptr);
    EXPECT_FALSE(first.isPending());
    EXPECT_FALSE(first.dismiss());

    // The address reused for a new dialog gets a fresh handle.
    DialogID reused = DialogID::resolve(&nativeA);
    EXPECT_FALSE(reused == first);
    EXPECT_TRUE(reused.isPending());
    EXPECT_EQ(reused.take(), &nativeA);

    // With no copy left, a later callback for the still-pending dialog makes a fresh handle too.
    {
        // The only copy goes at the end of this block without having been answered.
        DialogID dropped = DialogID::resolve(&nativeB);
    }
    DialogID fresh = DialogID::resolve(&nativeB);
    EXPECT_TRUE(fresh.isPending());
    EXPECT_EQ(fresh.take(), &nativeB);
}

TEST(DialogID, RacingAnswersConsumeOnce)
{
    for (int round = 0; round < 20; ++round) {
        int native = 0;
        const DialogID id = DialogID::resolve(&native);
        std::atomic<int> taken{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t) {
            // Each thread holds its own copy of the handle, so the copies must share one state for
            // just one take() to get the pointer. The other five get null and do not count.
            threads.emplace_back([copy = id, &taken] {
                if (copy.take()) {
                    taken++;
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(taken, 1);
    }
}

TEST(QuestionRequest, ActionOutsideInt32AnswersNothing)
{
    int native = 0;
    Norvane::QuestionRequest question{DialogID::resolve(&native),
                                      "t",
                                      "x",
                                      Norvane::QuestionType::normal,
                                      "Cancel",
                                      std::nullopt,
                                      std::nullopt};
    // 4294967296 is 2 to the power of 32: cut to 32 bits it would become action 0. One below the
    // smallest int32 would likewise turn into 2147483647. Both must be refused, not cut.
    EXPECT_FALSE(question.post(4294967296LL));
    EXPECT_FALSE(question.post(-2147483649LL));
    // The range is checked before the handle is consumed, so the dialog can still be answered.
    EXPECT_TRUE(question.dialogId.isPending());
    EXPECT_EQ(question.dialogId.take(), &native);
}

TEST(DialogHandler, OneRegistrationPerInstance)
{
    auto instance = headlessInstance();
    auto first = std::make_unique<DialogHandler>(instance);
    DialogHandler second(instance);
    EXPECT_TRUE(first->isRegistered());
    EXPECT_FALSE(second.isRegistered());
    // A handler that lost the registration gives streams that are finished from the start, so a
    // reader does not wait for events that cannot come.
    auto secondEvents = second.events();
    EXPECT_TRUE(secondEvents.isFinished());
    EXPECT_FALSE(first->events().isFinished());

    // Destroying the registered handler frees the instance for the next one created. The second
    // handler is not promoted: it stays unregistered for good.
    first.reset();
    DialogHandler third(instance);
    EXPECT_TRUE(third.isRegistered());
    EXPECT_TRUE(second.events().isFinished());
}

TEST(DialogHandler, MissingFileRaisesLibvlcErrorDialog)
{
    auto instance = headlessInstance();
    DialogHandler handler(instance);
    // Subscribed before playback starts, or the error could be raised with nobody listening.
    auto events = handler.events();
    // Declared last and so destroyed first: the player is stopped while the handler and the
    // instance still exist.
    Playback playback(*instance, "file:///nonexistent-lumbrel-folder/missing.mp4");
    // error() is empty for the other kinds of dialog event, which are skipped this way.
    const auto error = nextMatching(events, [](const DialogEvent& e) { return e.error(); });
    ASSERT_TRUE(error) << "no error dialog";
    EXPECT_EQ(error->title, "Your input can't be opened");
    EXPECT_EQ(error->message,
              "VLC is unable to open the MRL 'file:///nonexistent-lumbrel-folder/missing.mp4'. "
              "Check the log for details.");
}
