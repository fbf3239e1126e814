// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/Core/LogBroadcaster.h"
#include "Norvane/Core/VLCInstance.h"

#include <gtest/gtest.h>

#include <vlc/vlc.h>

#include <atomic>

using Norvane::LogBroadcaster;
using Norvane::LogEntry;
using Norvane::LogLevel;
using Norvane::VLCInstance;

namespace
{

// Upper bound for waiting on libvlc, and longer than the 5000 ms that the parse request below is
// given.
constexpr std::chrono::milliseconds patience{10000};

// What fake bridges record instead of touching libvlc; the channel they get is the context that
// libvlc would pass back to logCallback.
struct FakeBridges {
    // The counters are atomic because the bridges are called on the reconciliation queue while the
    // test thread reads them.
    std::atomic<int> installs{0};
    std::atomic<int> uninstalls{0};
    std::atomic<void*> channel{nullptr};
    // Only its address is used, as a non-null handle that says the install succeeded.
    int token = 0;
};

constexpr const char* missingPath = "/nonexistent-lumbrel-folder/missing.mp4";

// libvlc's preparser fails on a missing file without opening it.
void parseMissingFile(VLCInstance& instance)
{
    libvlc_media_t* media = libvlc_media_new_path(instance.pointer(), missingPath);
    ASSERT_NE(media, nullptr);
    // 0 means that the request was accepted, not that parsing is done: it goes on in the
    // background.
    ASSERT_EQ(libvlc_media_parse_with_options(media, libvlc_media_parse_local, 5000), 0);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    // The status stays 0 until the parser has come to a result, a failure included, so polling it
    // shows the end.
    while (libvlc_media_get_parsed_status(media) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_NE(libvlc_media_get_parsed_status(media), 0);
    libvlc_media_release(media);
}

// Plays a missing file, which makes the "filesystem" access module complain, and returns the
// first entry from that module.
std::optional<LogEntry> playMissingFile(VLCInstance& instance, Norvane::EventStream<LogEntry>& stream);

// Returns the first entry of the given module, or nothing when the patience runs out or the stream
// ends. Entries of other modules are consumed on the way, and an entry without a module never
// matches.
std::optional<LogEntry> firstFromModule(Norvane::EventStream<LogEntry>& stream, const QString& module)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        auto entry = stream.next(std::chrono::milliseconds(200));
        if (entry && entry->module == module) {
            return entry;
        }
        // A finished stream answers at once, so without this check the loop would spin until the
        // deadline.
        if (stream.isFinished()) {
            break;
        }
    }
    return std::nullopt;
}

// The stream must already be subscribed and libvlc's callback installed, or the entry is logged
// before anyone collects it.
std::optional<LogEntry> playMissingFile(VLCInstance& instance, Norvane::EventStream<LogEntry>& stream)
{
    libvlc_media_t* media = libvlc_media_new_path(instance.pointer(), missingPath);
    libvlc_media_player_t* player = libvlc_media_player_new_from_media(media);
    libvlc_media_release(media);
    libvlc_media_player_play(player);
    // Read while the player is still there; it is stopped and released afterwards whether or not
    // an entry came.
    auto entry = firstFromModule(stream, "filesystem");
    libvlc_media_player_stop(player);
    libvlc_media_player_release(player);
    return entry;
}

} // namespace

TEST(LogLevel, RawValuesDescriptionsAndOrder)
{
    struct Case {
        std::int32_t raw;
        std::optional<LogLevel> level;
    };
    // The gap at 1 is deliberate in the table: libvlc's levels are 0, 2, 3 and 4, and any other
    // number has no level instead of being rounded to a neighbour.
    const Case cases[] = {{-1, std::nullopt},    {0, LogLevel::debug},   {1, std::nullopt},
                          {2, LogLevel::notice}, {3, LogLevel::warning}, {4, LogLevel::error},
                          {5, std::nullopt}};
    for (const Case& c : cases) {
        EXPECT_EQ(Norvane::logLevelFromRawValue(c.raw), c.level) << c.raw;
    }
    // The order matters because subscribing to a level also brings the more severe ones.
    EXPECT_LT(LogLevel::notice, LogLevel::warning);
    EXPECT_EQ(Norvane::description(LogLevel::warning), "warning");
    EXPECT_EQ(Norvane::description(LogLevel::debug), "debug");
    EXPECT_EQ(Norvane::description(LogLevel::notice), "notice");
    EXPECT_EQ(Norvane::description(LogLevel::error), "error");
}

TEST(LogBroadcaster, DemotesKnownHarmlessErrors)
{
    struct Case {
        LogLevel level;
        const char* message;
        LogLevel expected;
    };
    // Only errors are lowered, and only to warning: the notice with a listed text stays a notice.
    // The texts are matched strictly, so a trailing space or a capital B keeps "buffer deadlock
    // prevented" an error, and "is not supported" needs the quoted name before it.
    const Case cases[] = {
        {LogLevel::error, "'foo' is not supported", LogLevel::warning},
        {LogLevel::error, "foo is not supported", LogLevel::error},
        {LogLevel::warning, "buffer deadlock prevented", LogLevel::warning},
        {LogLevel::error, "buffer deadlock prevented", LogLevel::warning},
        {LogLevel::error, "buffer deadlock prevented ", LogLevel::error},
        {LogLevel::error, "Buffer deadlock prevented", LogLevel::error},
        {LogLevel::error, "Failed to create video converter", LogLevel::warning},
        {LogLevel::error, "provided view container is nil", LogLevel::warning},
        {LogLevel::error, "Creating UIView window provider failed", LogLevel::warning},
        {LogLevel::error, "Initialization failed: UPNP_E_INVALID_INTERFACE", LogLevel::warning},
        {LogLevel::error, "no suitable renderer discovery module for 'upnp_renderer'", LogLevel::warning},
        {LogLevel::notice, "'foo' is not supported", LogLevel::notice},
        {LogLevel::error, "cannot open file", LogLevel::error},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LogBroadcaster::demotedLogLevel(c.level, c.message), c.expected) << c.message;
    }
}

TEST(LogBroadcaster, InstallsOnlyWhileSubscribedAndFiltersByLoweredLevel)
{
    FakeBridges bridges;
    // The instance may be null here, because the fake bridges take the place of every libvlc call
    // that would use it.
    LogBroadcaster bridge(
        nullptr,
        [&](libvlc_instance_t*, void* c) -> void* {
            bridges.installs++;
            bridges.channel = c;
            return &bridges.token;
        },
        [&](libvlc_instance_t*, void*) {
            bridges.uninstalls++;
            bridges.channel = nullptr;
        });
    // Waiting first makes the zero meaningful: an install queued by the constructor would have run
    // by now.
    bridge.broadcaster().waitForReconciliation();
    EXPECT_EQ(bridges.installs, 0);
    EXPECT_FALSE(bridge.isInstalled());

    auto errors = bridge.subscribe(LogLevel::error);
    auto warnings = bridge.subscribe(LogLevel::warning);
    bridge.broadcaster().waitForReconciliation();
    EXPECT_EQ(bridges.installs, 1);
    EXPECT_TRUE(bridge.isInstalled());
    // Copied while installed, since the uninstall bridge clears the field.
    void* channel = bridges.channel;
    ASSERT_NE(channel, nullptr);

    // Lowered to warning before the filters see it, so it reaches the warnings stream and not the
    // errors stream.
    LogBroadcaster::logCallback(channel, 4, "vout", "Failed to create video converter");
    // A null module is allowed and becomes an entry without a module.
    LogBroadcaster::logCallback(channel, 4, nullptr, "real trouble");
    LogBroadcaster::logCallback(channel, 1, "main", "level one reaches nobody");
    // Without a text there is no entry, and without a context, as in the next call, there is no
    // broadcaster to send it to. Both must be dropped quietly.
    LogBroadcaster::logCallback(channel, 3, "main", nullptr);
    LogBroadcaster::logCallback(nullptr, 3, "main", "no context");

    // Of the five calls only this one is still an error after lowering.
    const auto fromErrors = errors.tryNext();
    ASSERT_TRUE(fromErrors);
    EXPECT_EQ(*fromErrors, (LogEntry{LogLevel::error, "real trouble", std::nullopt}));
    EXPECT_EQ(errors.tryNext(), std::nullopt);

    // Both entries arrive in the order of the calls, with the level already lowered and the module
    // kept.
    EXPECT_EQ(warnings.tryNext(), (LogEntry{LogLevel::warning, "Failed to create video converter", "vout"}));
    EXPECT_EQ(warnings.tryNext(), (LogEntry{LogLevel::error, "real trouble", std::nullopt}));
    EXPECT_EQ(warnings.tryNext(), std::nullopt);

    errors.cancel();
    bridge.broadcaster().waitForReconciliation();
    // The warnings stream is still subscribed, so the callback has to stay.
    EXPECT_EQ(bridges.uninstalls, 0);
    warnings.cancel();
    bridge.broadcaster().waitForReconciliation();
    EXPECT_EQ(bridges.installs, 1);
    EXPECT_EQ(bridges.uninstalls, 1);
    EXPECT_FALSE(bridge.isInstalled());
}

TEST(LogBroadcaster, FailedInstallIsNotRetriedUntilSubscribersReturn)
{
    std::atomic<int> installs{0};
    std::atomic<int> uninstalls{0};
    LogBroadcaster bridge(
        nullptr,
        [&](libvlc_instance_t*, void*) -> void* {
            installs++;
            // Null is how the install bridge reports a failure.
            return nullptr;
        },
        [&](libvlc_instance_t*, void*) { uninstalls++; });
    auto first = bridge.subscribe(LogLevel::debug);
    bridge.broadcaster().waitForReconciliation();
    // Joins while the first stream is still there. The install belongs to the step from no
    // subscriber to one, so this does not try again.
    auto second = bridge.subscribe(LogLevel::debug);
    bridge.broadcaster().waitForReconciliation();
    EXPECT_EQ(installs, 1);
    EXPECT_FALSE(bridge.isInstalled());
    // A failed install leaves the streams open; they are just silent.
    EXPECT_FALSE(first.isFinished());
    first.cancel();
    second.cancel();
    bridge.broadcaster().waitForReconciliation();
    // The count went down to none and now rises again, which allows a second attempt.
    auto third = bridge.subscribe(LogLevel::debug);
    bridge.broadcaster().waitForReconciliation();
    EXPECT_EQ(installs, 2);
    // Nothing was installed, so there was nothing to remove.
    EXPECT_EQ(uninstalls, 0);
}

TEST(LogBroadcaster, MissingFileLogsFromFilesystemAndDestroyingTheInstanceEndsTheStream)
{
    auto instance = VLCInstance::create({"--aout=adummy", "--vout=dummy"});
    EXPECT_FALSE(instance->logBroadcaster().isInstalled());
    auto stream = instance->subscribe(LogLevel::error); // debug volume could push the entry out of the buffer
    // The callback is installed on the queue, so playback must wait for it or the entry could be
    // missed.
    instance->logBroadcaster().broadcaster().waitForReconciliation();
    EXPECT_TRUE(instance->logBroadcaster().isInstalled());

    const auto entry = playMissingFile(*instance, stream);
    ASSERT_TRUE(entry) << "no log entry from the filesystem module";
    EXPECT_EQ(entry->level, LogLevel::error);
    EXPECT_TRUE(entry->message.contains(missingPath)) << entry->message.toStdString();

    // This is the last owner, and playMissingFile has already released its player, so the instance
    // is destroyed here while the stream lives on.
    instance.reset();
    // Entries logged before the teardown are still buffered, and the stream counts as finished
    // only once they are taken.
    while (stream.tryNext()) {
    }
    EXPECT_TRUE(stream.isFinished());
    // Has no time limit, so it also shows that a read after the end does not block.
    EXPECT_EQ(stream.next(), std::nullopt);
}

// Run this one under AddressSanitizer too (LUMBREL_SANITIZE): the teardown order must leave no log
// callback running into a released engine.
TEST(LogBroadcaster, RepeatedInstanceLifecyclesEndEveryStream)
{
    for (int round = 0; round < 20; ++round) {
        auto instance = VLCInstance::create({"--aout=adummy", "--vout=dummy"});
        // Both streams share one installed callback, and each keeps its own buffer.
        auto stream = instance->subscribe(LogLevel::debug);
        auto errorsOnly = instance->subscribe(LogLevel::error);
        // The first subscriber installs libvlc's callback on the reconciliation queue, not in
        // subscribe(): a line logged before that goes to the fallback and never reaches the streams.
        instance->logBroadcaster().broadcaster().waitForReconciliation();
        ASSERT_TRUE(instance->logBroadcaster().isInstalled()) << "round " << round;
        parseMissingFile(*instance);
        // The error stream: under load, the debug stream's newest 128 entries can move past the error
        // before this thread reads it.
        EXPECT_TRUE(playMissingFile(*instance, errorsOnly)) << "round " << round;
        // Destroyed with both streams still subscribed and possibly holding entries: the teardown
        // itself has to end them.
        instance.reset();
        for (auto* s : {&stream, &errorsOnly}) {
            // Discards what is left. Each read is bounded, so a stream that was never ended fails
            // the check below instead of blocking for good.
            while (s->next(patience)) {
            }
            EXPECT_TRUE(s->isFinished()) << "round " << round;
        }
    }
}
