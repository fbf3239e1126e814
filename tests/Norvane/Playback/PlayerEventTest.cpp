// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/Playback/PlayerEvent.h"
#include "Norvane/Playback/EventBridge.h"

#include <gtest/gtest.h>

#include <vlc/vlc.h>

#include <map>
#include <set>
#include <vector>

using namespace Norvane;
using K = PlayerEvent::Kind;

TEST(PlayerState, ComesFromLibvlcStatesByName)
{
    // The native side is a plain int so that numbers outside libvlc's enum fit in the table. Its
    // last state, libvlc_Error, is 7; 8, 9, 255 and -1 lie beyond either end and fall back to
    // idle.
    const std::vector<std::pair<int, PlayerState>> cases{
        {libvlc_NothingSpecial, PlayerState::idle},
        {libvlc_Opening, PlayerState::opening},
        {libvlc_Buffering, PlayerState::buffering},
        {libvlc_Playing, PlayerState::playing},
        {libvlc_Paused, PlayerState::paused},
        {libvlc_Stopped, PlayerState::stopped},
        // libvlc 3.0's end of media is at rest and can be played again.
        {libvlc_Ended, PlayerState::stopped},
        {libvlc_Error, PlayerState::error},
        {8, PlayerState::idle},
        {9, PlayerState::idle},
        {255, PlayerState::idle},
        {-1, PlayerState::idle},
    };
    for (const auto& [native, state] : cases) {
        EXPECT_EQ(playerStateFromLibvlc(native), state) << native;
    }
    // No native state in the table gives stopping, so it is checked here by itself. The groups
    // overlap: error counts as at rest, busy and finished at once, and paused is live without
    // being running. A new state has to be placed in each group separately.
    EXPECT_EQ(toString(PlayerState::stopping), "stopping");
    EXPECT_TRUE(isAtRest(PlayerState::error));
    EXPECT_FALSE(isAtRest(PlayerState::stopping));
    EXPECT_TRUE(isEnding(PlayerState::stopping));
    EXPECT_TRUE(isBusy(PlayerState::error));
    EXPECT_FALSE(isBusy(PlayerState::stopped));
    EXPECT_TRUE(isLive(PlayerState::paused));
    EXPECT_FALSE(isRunning(PlayerState::paused));
    EXPECT_TRUE(isFinished(PlayerState::error));
}

TEST(PlayerEvent, DescribesItself)
{
    // Times drop the part below a second instead of rounding: 3'723'900 ms is 1 h 2 min 3.9 s and
    // reads 1:02:03. Hours appear only when there are some, as 65'000 ms reads 1:05. Numbers take
    // the shortest text for their own type: 0.1f reads 0.1, where the same value widened to double
    // would show the float's error digits. An absent value reads nil.
    const std::vector<std::pair<PlayerEvent, QString>> cases{
        {PlayerEvent::stateChanged(PlayerState::stopping), "stateChanged(stopping)"},
        {PlayerEvent::timeChanged(Duration::fromMilliseconds(65'000)), "timeChanged(1:05)"},
        {PlayerEvent::lengthChanged(Duration::fromMilliseconds(3'723'900)), "lengthChanged(1:02:03)"},
        {PlayerEvent::positionChanged(0.25), "positionChanged(0.25)"},
        {PlayerEvent::positionChanged(1.0), "positionChanged(1.0)"},
        {PlayerEvent::volumeChanged(0.1f), "volumeChanged(0.1)"},
        {PlayerEvent::bufferingProgress(0.5f), "bufferingProgress(0.5)"},
        {PlayerEvent::seekableChanged(true), "seekableChanged(true)"},
        {PlayerEvent::pausableChanged(false), "pausableChanged(false)"},
        {PlayerEvent::audioDeviceChanged(std::nullopt), "audioDeviceChanged(nil)"},
        {PlayerEvent::audioDeviceChanged(QString("hw:0")), "audioDeviceChanged(hw:0)"},
        {PlayerEvent::voutChanged(2), "voutChanged(2)"},
        {PlayerEvent::chapterChanged(-1), "chapterChanged(-1)"},
        {PlayerEvent::snapshotTaken("/tmp/a.png"), "snapshotTaken(/tmp/a.png)"},
        {PlayerEvent::recordingChanged(false, std::nullopt),
         "recordingChanged(isRecording: false, filePath: nil)"},
        {PlayerEvent::recordingChanged(true, QString("/r.ts")),
         "recordingChanged(isRecording: true, filePath: /r.ts)"},
        {PlayerEvent::programSelected(-1, 4), "programSelected(unselectedId: -1, selectedId: 4)"},
        {PlayerEvent::simple(K::endReached), "endReached"},
        {PlayerEvent::simple(K::titleListChanged), "titleListChanged"},
    };
    for (const auto& [event, text] : cases) {
        EXPECT_EQ(event.description(), text);
    }
    // A whole number keeps a ".0", but one written with an exponent gets none.
    EXPECT_EQ(shortestNumberText(8.0f), "8.0");
    EXPECT_EQ(shortestNumberText(1e20), "1e+20");

    // A value accessor answers for its own kind of event and is empty for another, so callers can
    // test the kind and fetch the value in one step.
    const PlayerEvent selection = PlayerEvent::programSelected(-1, 4);
    ASSERT_TRUE(selection.programSelectedValue());
    EXPECT_EQ(selection.programSelectedValue()->selectedId, 4);
    EXPECT_FALSE(selection.stateChangedValue());
    EXPECT_FALSE(PlayerEvent::simple(K::muted).programSelectedValue());
}

namespace
{

// libvlc's attach and detach, recorded instead of done; a few types can be made to fail.
struct FakeManager {
    // Event types whose attach is refused. It has to be filled before a bridge is made, because
    // the bridge attaches in its constructor.
    std::set<int> failing;
    // Just the types that were accepted, in the order of the calls, so the list can be compared
    // directly with what the bridge says it attached.
    std::vector<int> attached;
    std::vector<int> detached;
    // The pointer most recently handed to attach; raise() gives it back to the callback, as libvlc
    // would.
    void* opaque = nullptr;
};
// The attach and detach functions are plain function pointers whose signatures leave no room for
// the fake, so they find it here. The fixture sets it for the length of one test.
FakeManager* currentFake = nullptr;

int fakeAttach(libvlc_event_manager_t*, int type, void (*)(const libvlc_event_t*, void*), void* opaque)
{
    // Stored before the refusal, so a refused type leaves the pointer in place as well.
    currentFake->opaque = opaque;
    if (currentFake->failing.count(type) != 0) {
        return -1;
    }
    currentFake->attached.push_back(type);
    return 0;
}

void fakeDetach(libvlc_event_manager_t*, int type, void (*)(const libvlc_event_t*, void*), void*)
{
    currentFake->detached.push_back(type);
}

// Made-up addresses, 0x1000 for 1 and 0x2000 for 2: not null and different from each other, so a
// test can tell which manager the bridge is on. The fakes do not look behind them.
libvlc_event_manager_t* fakeManagerHandle(int n)
{
    return reinterpret_cast<libvlc_event_manager_t*>(0x1000 * n);
}

class EventBridgeTest : public ::testing::Test
{
protected:
    EventBridgeTest() { currentFake = &fake; }
    // A test's bridges are locals of its body and are gone by now, so their last detach calls
    // still found the fake.
    ~EventBridgeTest() override { currentFake = nullptr; }

    std::unique_ptr<EventBridge> makeBridge()
    {
        // All bridges of a test share the fixture's coordinator, which lets the test set and read
        // the end flags from outside. Making a second bridge also replaces the pointer in the
        // fake, so raise() then reaches the newer one.
        return std::make_unique<EventBridge>(fakeManagerHandle(1), coordinator,
                                             EventBridge::NativeCalls{&fakeAttach, &fakeDetach});
    }

    void raise(int type, void* source = reinterpret_cast<void*>(0xABC))
    {
        libvlc_event_t e{};
        e.type = type;
        e.p_obj = source;
        // The callback runs on the test's own thread, and what it broadcasts is in the
        // subscribers' buffers when raise() returns. That is why the tests can read with tryNext()
        // and need no waiting.
        EventBridge::callback(&e, fake.opaque);
    }

    static std::vector<QString> drain(EventStream<PlayerEvent>& stream)
    {
        // Takes what is buffered now without waiting and leaves the stream empty, so each check
        // sees just the events since the one before.
        std::vector<QString> seen;
        while (auto e = stream.tryNext()) {
            seen.push_back(e->description());
        }
        return seen;
    }

    FakeManager fake;
    std::shared_ptr<PlaybackEndCoordinator> coordinator = std::make_shared<PlaybackEndCoordinator>();
};

} // namespace

TEST(EventBridgeMapping, TurnsLibvlcRecordsIntoEvents)
{
    libvlc_event_t e{};
    e.type = libvlc_MediaPlayerBuffering;
    e.u.media_player_buffering.new_cache = 50;
    // libvlc reports buffering in percent, the event carries a fraction: 50 becomes 0.5.
    EXPECT_EQ(EventBridge::mapLibvlcEvent(e)->bufferingProgressValue(), 0.5f);

    e = {};
    e.type = libvlc_MediaPlayerTimeChanged;
    e.u.media_player_time_changed.new_time = 1500;
    EXPECT_EQ(EventBridge::mapLibvlcEvent(e)->timeChangedValue(), Duration::fromMilliseconds(1500));
    // A negative time goes through as it is and is not raised to zero.
    e.u.media_player_time_changed.new_time = -20;
    EXPECT_EQ(EventBridge::mapLibvlcEvent(e)->timeChangedValue(), Duration::fromMilliseconds(-20));

    e = {};
    e.type = libvlc_MediaPlayerSeekableChanged;
    // Any number other than zero counts as true.
    e.u.media_player_seekable_changed.new_seekable = 7;
    EXPECT_EQ(EventBridge::mapLibvlcEvent(e)->seekableChangedValue(), true);

    e = {};
    e.type = libvlc_MediaPlayerAudioDevice;
    e.u.media_player_audio_device.device = nullptr;
    EXPECT_EQ(EventBridge::mapLibvlcEvent(e)->description(), "audioDeviceChanged(nil)");

    e = {};
    e.type = libvlc_MediaPlayerTitleChanged;
    e.u.media_player_title_changed.new_title = 3;
    EXPECT_EQ(EventBridge::mapLibvlcEvent(e)->titleSelectionChangedValue(), 3);

    // The mapping by itself turns EndReached into a state change and nothing more. The separate
    // endReached event is added by the callback, which also consults the coordinator's flags.
    const std::map<int, QString> simple{
        {libvlc_MediaPlayerOpening, "stateChanged(opening)"},
        {libvlc_MediaPlayerEndReached, "stateChanged(stopped)"},
        {libvlc_MediaPlayerStopped, "stateChanged(stopped)"},
        {libvlc_MediaPlayerESAdded, "tracksChanged"},
        {libvlc_MediaPlayerESSelected, "tracksChanged"},
        {libvlc_MediaPlayerEncounteredError, "encounteredError"},
        {libvlc_MediaPlayerMediaChanged, "mediaChanged"},
    };
    for (const auto& [type, text] : simple) {
        libvlc_event_t r{};
        r.type = type;
        EXPECT_EQ(EventBridge::mapLibvlcEvent(r)->description(), text) << type;
    }
    // Types without a matching event, and a number that is no event type at all, give an empty
    // result instead of a default event.
    for (int type : {int(libvlc_MediaPlayerForward), int(libvlc_MediaPlayerBackward),
                     int(libvlc_MediaPlayerScrambledChanged), 9999}) {
        libvlc_event_t r{};
        r.type = type;
        EXPECT_FALSE(EventBridge::mapLibvlcEvent(r).has_value()) << type;
    }
}

TEST_F(EventBridgeTest, ReportsOneEndForANaturalEndAndNoneForStopsOrErrors)
{
    auto bridge = makeBridge();
    // Both subscriptions come before the first raise and are unbounded, so the lists below are
    // complete. The two streams carry the same events; the sourced one adds the source and a
    // sequence number.
    auto events = bridge->events().subscribe(EventBufferingPolicy::unbounded());
    auto sourced = bridge->sourcedEvents().subscribe(EventBufferingPolicy::unbounded());

    // libvlc 3.0's natural end: EndReached, then Stopped.
    raise(libvlc_MediaPlayerEndReached);
    raise(libvlc_MediaPlayerStopped);
    EXPECT_EQ(drain(events),
              (std::vector<QString>{"stateChanged(stopped)", "endReached", "stateChanged(stopped)"}));
    // The added endReached takes a number like the others: the three events above get 0, 1 and 2,
    // and 3 is the next to be given out.
    std::vector<std::uint64_t> sequences;
    while (auto e = sourced.tryNext()) {
        EXPECT_EQ(e->source, bridge->source());
        sequences.push_back(e->sequence);
    }
    EXPECT_EQ(sequences, (std::vector<std::uint64_t>{0, 1, 2}));
    EXPECT_EQ(bridge->nextSequence(), 3u);

    // A stop on a player that never played, or a second Stopped, is not an end.
    raise(libvlc_MediaPlayerStopped);
    EXPECT_EQ(drain(events), (std::vector<QString>{"stateChanged(stopped)"}));

    struct Case {
        const char* name;
        PlaybackEndCoordinator::EndState before;
        bool ends;
    };
    // Each of the first three cases sets a single flag, which shows that any one of them is enough
    // to hold back the end.
    const Case cases[] = {
        {"stopped by the library", {true, false, false}, false},
        {"after an error", {false, true, false}, false},
        {"under a list player", {false, false, true}, false},
        {"unexplained", {false, false, false}, true},
    };
    for (const Case& c : cases) {
        // The whole state is replaced, so the flag that survives the list player's case does not
        // leak into the last one.
        coordinator->withState([&](PlaybackEndCoordinator::EndState& s) { s = c.before; });
        raise(libvlc_MediaPlayerEndReached);
        raise(libvlc_MediaPlayerStopped);
        const auto seen = drain(events);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), QString("endReached")), c.ends ? 1 : 0) << c.name;
        // Every Stopped clears the stop and error flags; the list player's flag stays.
        EXPECT_EQ(coordinator->state(),
                  (PlaybackEndCoordinator::EndState{false, false, c.before.suppressSynthesis}))
            << c.name;
    }
}

TEST_F(EventBridgeTest, TagsEventsByTheNativePlayerNeverByItsAddress)
{
    auto bridge = makeBridge();
    auto sourced = bridge->sourcedEvents().subscribe(EventBufferingPolicy::unbounded());
    void* const address = reinterpret_cast<void*>(0xABC);
    raise(libvlc_MediaPlayerPlaying, address);
    // Read before the rebind, which gives the bridge a new source; the events already buffered
    // keep the old one.
    const std::uintptr_t first = bridge->source();
    // The next native player is at the address of the first one, freed meanwhile.
    bridge->rebind(fakeManagerHandle(2));
    raise(libvlc_MediaPlayerPlaying, address);
    const std::uintptr_t second = bridge->source();
    // Made after the last raise, because from here on raise() would reach this bridge and not the
    // first.
    auto other = makeBridge();

    std::vector<std::uintptr_t> sources;
    while (auto e = sourced.tryNext()) {
        sources.push_back(e->source);
    }
    EXPECT_EQ(sources, (std::vector<std::uintptr_t>{first, second}));
    EXPECT_NE(first, second);
    EXPECT_NE(first, 0u);
    EXPECT_NE(second, 0u);
    // No other bridge hands out either.
    EXPECT_NE(other->source(), first);
    EXPECT_NE(other->source(), second);
    // A rebind after the invalidation does nothing, the source included.
    bridge->invalidate();
    bridge->rebind(fakeManagerHandle(3));
    EXPECT_EQ(bridge->source(), second);
}

TEST_F(EventBridgeTest, KeepsTheFlagsWithoutSubscribersAndAnErrorSuppressesTheNextEnd)
{
    auto bridge = makeBridge();
    // Nobody is subscribed yet, but the flag is set all the same. The later subscriber does not
    // get the error event itself, just its effect on the end.
    raise(libvlc_MediaPlayerEncounteredError);
    EXPECT_TRUE(coordinator->state().sawErrorSinceLastPlay);
    auto events = bridge->events().subscribe(EventBufferingPolicy::unbounded());
    raise(libvlc_MediaPlayerEndReached);
    EXPECT_EQ(drain(events), (std::vector<QString>{"stateChanged(stopped)"}));
    // EndReached leaves the error flag standing and Stopped clears it, so the next EndReached
    // counts as an end again.
    raise(libvlc_MediaPlayerStopped);
    EXPECT_FALSE(coordinator->state().sawErrorSinceLastPlay);
    drain(events);
    raise(libvlc_MediaPlayerEndReached);
    EXPECT_EQ(drain(events), (std::vector<QString>{"stateChanged(stopped)", "endReached"}));
}

TEST_F(EventBridgeTest, AttachesWhatItCanAndDetachesOnlyThatOnce)
{
    fake.failing = {libvlc_MediaPlayerVout, libvlc_MediaPlayerMuted};
    auto bridge = makeBridge();
    const std::vector<int> attached = bridge->attachedEventTypes();
    EXPECT_EQ(attached.size(), EventBridge::bridgedEventTypes().size() - 2);
    EXPECT_EQ(std::count(attached.begin(), attached.end(), int(libvlc_MediaPlayerVout)), 0);

    // Emptied so that it holds what the rebind attaches, without the types from the constructor.
    fake.attached.clear();
    bridge->rebind(fakeManagerHandle(2));
    // The two refused types are not detached, as they were not attached; the rest go in the order
    // in which they came.
    EXPECT_EQ(fake.detached, attached);
    EXPECT_EQ(bridge->eventManager(), fakeManagerHandle(2));
    EXPECT_EQ(fake.attached, attached);

    auto events = bridge->events().subscribe();
    fake.detached.clear();
    bridge->invalidate();
    // Had the second call detached again, the list below would hold each type twice.
    bridge->invalidate();
    EXPECT_EQ(fake.detached, attached);
    EXPECT_TRUE(bridge->attachedEventTypes().empty());
    EXPECT_FALSE(events.next().has_value()); // the stream ended
    // Nothing is broadcast after this: later subscriptions end at once instead of waiting forever.
    EXPECT_FALSE(bridge->events().subscribe().next(std::chrono::seconds(30)).has_value());
    EXPECT_FALSE(bridge->stateEvents().subscribe().next(std::chrono::seconds(30)).has_value());
    EXPECT_FALSE(bridge->sourcedEvents().subscribe().next(std::chrono::seconds(30)).has_value());

    fake.attached.clear();
    bridge->rebind(fakeManagerHandle(3));
    EXPECT_TRUE(fake.attached.empty());
    bridge.reset();
    // The destructor of an invalidated bridge has nothing left to detach: the list is still the
    // single round from the first invalidation.
    EXPECT_EQ(fake.detached, attached);
}

TEST_F(EventBridgeTest, StateSubscribersGetEveryStateAndNothingElse)
{
    auto bridge = makeBridge();
    auto states = bridge->stateEvents().subscribe(EventBufferingPolicy::unbounded());
    // This buffer keeps one event. Of the 103 broadcast here, it is left with the last, while the
    // state stream holds its three undisturbed by the 100 track changes between them.
    auto newest = bridge->events().subscribe(EventBufferingPolicy::newest(1));
    raise(libvlc_MediaPlayerOpening);
    for (int i = 0; i < 100; ++i) {
        raise(libvlc_MediaPlayerESAdded);
    }
    raise(libvlc_MediaPlayerPlaying);
    raise(libvlc_MediaPlayerPaused);
    std::vector<PlayerState> seen;
    while (auto s = states.tryNext()) {
        seen.push_back(*s);
    }
    EXPECT_EQ(seen,
              (std::vector<PlayerState>{PlayerState::opening, PlayerState::playing, PlayerState::paused}));
    EXPECT_EQ(drain(newest), (std::vector<QString>{"stateChanged(paused)"}));
}
