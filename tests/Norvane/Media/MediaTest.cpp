// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/MediaClips.h"

#include "Norvane/Core/VLCError.h"
#include "Norvane/Core/VLCInstance.h"
#include "Norvane/Media/Media.h"
#include "Platform/Background.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <vlc/vlc.h>

#include <chrono>
#include <fcntl.h>
#include <optional>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using Norvane::Duration;
using Norvane::Media;
using Norvane::Metadata;
using Norvane::MetadataKey;
using Norvane::TrackType;
using Norvane::VLCError;

namespace
{

using MediaClips::errorOf;
using MediaClips::mediaAt;

// Exercises media items against real libvlc: creating them from paths, URLs and descriptors,
// adding options and slaves, saving tags, parsing, cancelling and playing. The parse helper blocks
// until metadata arrives or an error is thrown, with a limit of 15 seconds unless a test passes
// its own, and errorOf turns a thrown error into an optional that can be compared. An item accepts
// one parse request, so tests build a fresh Media for each new parse, except where they prove that
// an earlier attempt never reached libvlc.
Metadata parse(const std::shared_ptr<Media>& media, Duration timeout = 15s)
{
    return media->parseAndWait(timeout, MediaClips::instance());
}

} // namespace

TEST(Media, CreationFromPathsUrlsAndDescriptors)
{
    const QString clip = MediaClips::wide();
    const auto& engine = *MediaClips::instance();

    const auto byPath = Media::fromPath(clip, engine);
    // The MRL is the percent-encoded file URL, so the expected text is built with the same
    // encoding.
    EXPECT_EQ(byPath->mrl(), QUrl::fromLocalFile(clip).toString(QUrl::FullyEncoded));
    EXPECT_EQ(byPath->mediaType(), Norvane::MediaType::file);
    EXPECT_EQ(byPath->duration(), std::nullopt) << "libvlc knows no length before parsing";
    EXPECT_EQ(byPath->statistics(), std::nullopt) << "never played";

    // An address that is already encoded must pass through unchanged: "%20" is neither decoded nor
    // encoded again, and the query stays.
    const auto byStream = Media::fromUrl(QUrl("http://example.invalid/a%20b.mp4?x=1"), engine);
    EXPECT_EQ(byStream->mrl(), "http://example.invalid/a%20b.mp4?x=1");

    // Two wrappers of the same file are independent items.
    const auto again = Media::fromPath(clip, engine);
    // Separate libvlc items and separate thumbnail coordinators mean that work on one wrapper
    // cannot disturb the other.
    EXPECT_NE(again->pointer(), byPath->pointer());
    EXPECT_NE(&again->thumbnailCoordinator(), &byPath->thumbnailCoordinator());

    // One past the largest 32-bit int. The range is checked before narrowing, which could
    // otherwise turn the number into a different, negative descriptor.
    auto tooLarge = errorOf([&] { Media::fromFileDescriptor(2147483648LL, engine); });
    ASSERT_TRUE(tooLarge);
    EXPECT_EQ(tooLarge->invalidInputText(), "fileDescriptor must fit in Int32");

    const int fd = ::open(QFile::encodeName(clip).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const auto byDescriptor = Media::fromFileDescriptor(fd, engine);
    // A regular file is addressed through its entry under /proc/self/fd. Opening that path gives
    // libvlc a file position of its own, but the path resolves only while the descriptor is open.
    EXPECT_EQ(byDescriptor->mrl(), "file:///proc/self/fd/" + QString::number(fd));
    ::close(fd);

    // Not a regular file: handed to libvlc as it is.
    const auto closed = Media::fromFileDescriptor(-1, engine);
    EXPECT_EQ(closed->mrl(), "fd://-1");
}

TEST(Media, TypeTexts)
{
    using Norvane::MediaType;
    // Numbers outside 0 to 5 fall back to "unknown" on both sides of the range.
    const std::pair<int, QString> cases[] = {{0, "unknown"}, {1, "file"},    {2, "directory"},
                                             {3, "disc"},    {4, "stream"},  {5, "playlist"},
                                             {6, "unknown"}, {-1, "unknown"}};
    for (const auto& [native, text] : cases) {
        EXPECT_EQ(Norvane::description(Norvane::mediaTypeFromNative(native)), text) << native;
    }
}

// An option needs its leading colon, a name from the accepted set and, for the time options, a
// numeric value.
TEST(Media, OptionsTakeOnlyPlaybackPositions)
{
    const auto media = mediaAt(MediaClips::wide());
    for (const QString option :
         {":start-time=12", ":stop-time=3.5", ":run-time=2", ":no-audio", ":input-fast-seek"}) {
        EXPECT_EQ(errorOf([&] { media->addOption(option); }), std::nullopt) << option.toStdString();
    }
    // The whole text must be a single accepted option: a second one after a space or a line break
    // makes it invalid even though the beginning would pass. The other rows have a name that is
    // not accepted, a value that is not a number, no colon, or no text.
    for (const QString option : {":sout=#file{dst=/tmp/x}", ":start-time=1 :sout=#std", ":start-time=abc",
                                 "start-time=1", ":input-slave=/etc/passwd", ":start-time=1\n:sout=x", ""}) {
        const auto error = errorOf([&] { media->addOption(option); });
        ASSERT_TRUE(error) << option.toStdString();
        // The text is present only for an invalidInput error, so this also checks the kind.
        EXPECT_TRUE(error->invalidInputText()) << option.toStdString();
    }
    EXPECT_NO_THROW(media->addStartTime(7));
    const auto negative = errorOf([&] { media->addStartTime(-1); });
    ASSERT_TRUE(negative);
    EXPECT_EQ(negative->invalidInputText(), "startTime must be non-negative");
}

TEST(Media, Slaves)
{
    const auto media = mediaAt(MediaClips::wide());
    EXPECT_TRUE(media->slaves().isEmpty());

    // The space in the name is deliberate: the slave must come back with its address
    // percent-encoded.
    const QUrl subtitle = QUrl::fromLocalFile(MediaClips::folder() + "/side car.srt");
    const QUrl audio = QUrl::fromLocalFile(MediaClips::folder() + "/dub.m4a");
    // One below and one above the unsigned 32-bit range. Narrowed without a check, they would wrap
    // to 4294967295 and 0, both valid priorities.
    for (const std::int64_t priority : {-1LL, 4294967296LL}) {
        const auto error =
            errorOf([&] { media->addSlave(subtitle, Norvane::MediaSlaveType::subtitle, priority); });
        ASSERT_TRUE(error) << priority;
        EXPECT_EQ(error->invalidInputText(), "priority must be in 0...4294967295");
    }
    EXPECT_TRUE(media->slaves().isEmpty()) << "a rejected priority never reaches libvlc";

    media->addSlave(subtitle, Norvane::MediaSlaveType::subtitle, 0);
    media->addSlave(audio, Norvane::MediaSlaveType::audio, 4294967295LL);
    // libvlc 3.0 keeps priorities in 0...4 (4 = chosen by the user) and reads a larger one back as 4.
    const QList<Norvane::MediaSlave> expected{
        {subtitle.toString(QUrl::FullyEncoded), Norvane::MediaSlaveType::subtitle, 0},
        {audio.toString(QUrl::FullyEncoded), Norvane::MediaSlaveType::audio, 4}};
    // List equality includes order, so slaves must be read back in the order they were added.
    EXPECT_EQ(media->slaves(), expected);
    media->clearSlaves();
    EXPECT_TRUE(media->slaves().isEmpty());
}

// Works on a copy, because saving rewrites the file and other tests read the tagged clip.
TEST(Media, SavedMetadataReachesTheFile)
{
    const QString copy = MediaClips::folder() + "/retitled.mp4";
    // QFile::copy does not overwrite, so a copy left from an earlier run has to go first.
    QFile::remove(copy);
    ASSERT_TRUE(QFile::copy(MediaClips::tagged(), copy));
    const auto media = mediaAt(copy);
    parse(media);
    media->setMetadata(MetadataKey::title, "Neuer Titel");
    EXPECT_NO_THROW(media->saveMetadata(*MediaClips::instance()));
    // Reads through a new item. The edited one holds the new title in memory and would show it
    // even if nothing had been written.
    EXPECT_EQ(parse(mediaAt(copy)).title(), "Neuer Titel");
    EXPECT_EQ(VLCError::operationFailed("Save metadata").description(), "Save metadata failed");
}

// The same clip through a plain path, a file URL whose path has spaces and non-ASCII letters, and an
// open file descriptor.
TEST(MediaParse, ReadsDurationAndTracksThroughEveryWayIn)
{
    const QString plain = MediaClips::multiTrack();
    const QString odd = MediaClips::multiTrack("Ünïcode folder/my clip é.mkv");
    const auto& engine = *MediaClips::instance();

    // The descriptor stays open until the loop has finished, because its item reaches the file
    // through it.
    const int fd = ::open(QFile::encodeName(plain).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    struct Way {
        const char* name;
        std::shared_ptr<Media> media;
    };
    const Way ways[] = {{"path", Media::fromPath(plain, engine)},
                        {"url", Media::fromUrl(QUrl::fromLocalFile(odd), engine)},
                        {"descriptor", Media::fromFileDescriptor(fd, engine)}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        const Metadata metadata = parse(way.media);
        ASSERT_TRUE(metadata.duration());
        EXPECT_NEAR(double(metadata.duration()->milliseconds()), 3000.0, 100.0);
        // After parsing, the item itself knows the length, and it must agree with the metadata.
        EXPECT_EQ(way.media->duration(), metadata.duration());

        const auto tracks = way.media->tracks();
        // Stops the test here if the count is wrong, since the checks below index into the list.
        ASSERT_EQ(tracks.size(), 4);
        EXPECT_EQ(tracks[0].type, TrackType::audio);
        EXPECT_EQ(tracks[0].language, "eng");
        EXPECT_EQ(tracks[1].type, TrackType::audio);
        EXPECT_EQ(tracks[1].language, "fra");
        EXPECT_EQ(tracks[2].type, TrackType::video);
        EXPECT_EQ(tracks[3].type, TrackType::subtitle);
        EXPECT_EQ(tracks[3].language, "ger");

        EXPECT_EQ(tracks[0].codecString(), "vorb");
        EXPECT_EQ(tracks[0].channels, 1);
        EXPECT_EQ(tracks[0].sampleRate, 44100);
        EXPECT_EQ(tracks[2].codecString(), "h264");
        EXPECT_EQ(tracks[2].width, 320);
        EXPECT_EQ(tracks[2].height, 180);
        // The frame rate is optional, so its presence is asserted before it is dereferenced.
        ASSERT_TRUE(tracks[2].frameRate);
        EXPECT_NEAR(*tracks[2].frameRate, 25.0, 0.01);
        EXPECT_EQ(tracks[3].codecString(), "subt");
        // Details that belong to another track type stay empty: a subtitle track has no channel
        // count.
        EXPECT_FALSE(tracks[3].channels);
        for (const auto& track : tracks) {
            // A track without a description is named after its id, as "Track " followed by the id.
            EXPECT_EQ(track.name, track.trackDescription.value_or("Track " + track.id));
        }
    }
    ::close(fd);
}

TEST(MediaParse, ReadsTags)
{
    const Metadata metadata = parse(mediaAt(MediaClips::tagged()));
    // The umlaut shows that tags are decoded as UTF-8.
    EXPECT_EQ(metadata.title(), "Über Title");
    EXPECT_EQ(metadata.artist(), "Some Artist");
    EXPECT_EQ(metadata.album(), "An Album");
    EXPECT_EQ(metadata.albumArtist(), "The Band");
    EXPECT_EQ(metadata.genre(), "Documentary");
    EXPECT_EQ(metadata.date(), "2021");
    EXPECT_EQ(metadata.description(), "A description");
    // libvlc splits mp4's "3/12" into the number and the total.
    EXPECT_EQ(metadata.trackNumber(), 3);
    EXPECT_EQ(metadata[MetadataKey::trackTotal], "12");
    // A tag the file does not have is an empty optional, not an empty string.
    EXPECT_EQ(metadata[MetadataKey::director], std::nullopt);
    ASSERT_TRUE(metadata.duration());
    EXPECT_NEAR(double(metadata.duration()->milliseconds()), 2000.0, 100.0);
}

TEST(MediaParse, FailuresCarryTheStatus)
{
    // Declared before the table because the table takes its path, and it has to last until the
    // stalled row has been parsed.
    const MediaClips::StalledSource stalled("stalled-parse");
    struct Case {
        const char* name;
        QString path;
        Duration timeout;
        VLCError expected;
    };
    const Case cases[] = {
        {"missing file", MediaClips::missing(), 15s, VLCError::parseFailed("status: 3")},
        {"junk file", MediaClips::junk(), 15s, VLCError::parseFailed("status: 3")},
        {"stalled source", stalled.path, 200ms, VLCError::parseTimeout()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto media = mediaAt(c.path);
        const auto error = errorOf([&] { parse(media, c.timeout); });
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, c.expected) << error->description().toStdString();
    }
    EXPECT_EQ(VLCError::parseFailed("status: 3").description(), "Media parsing failed: status: 3");
}

// libvlc skips items it does not parse (a pipe's descriptor); after that, libvlc 3.0 would take a new
// request and never answer it. With no time-out, a hang would show here.
TEST(MediaParse, SkippedItemsAnswerSkippedEveryTime)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const auto media = Media::fromFileDescriptor(fds[0], *MediaClips::instance());
    // Both rounds use the same item: the second is the one that could hang, and it must give the
    // same answer as the first.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto error = errorOf([&] { parse(media, 0s); });
        ASSERT_TRUE(error) << attempt;
        EXPECT_EQ(*error, VLCError::parseFailed("status: 2")) << attempt;
    }
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(MediaParse, BadTimeOutFailsBeforeLibVLCIsAsked)
{
    const auto media = mediaAt(MediaClips::wide());
    // 2147483 s plus 0.648 s is 2147483648 ms, one more than a 32-bit int can hold.
    const std::pair<Duration, QString> cases[] = {
        {Duration::fromMilliseconds(-1), "timeout must be non-negative"},
        {Duration(2147483, 648'000'000'000'000'000), "timeout must fit in 2147483647 milliseconds"},
    };
    for (const auto& [timeout, text] : cases) {
        // The error comes from startParse itself, before there is a future to ask for a result.
        const auto error = errorOf([&] { media->startParse(timeout, MediaClips::instance()); });
        ASSERT_TRUE(error) << text.toStdString();
        EXPECT_EQ(error->invalidInputText(), text);
    }
    // libvlc's parse statuses begin at 1, so 0 means that no parse of this item has ended.
    EXPECT_EQ(libvlc_media_get_parsed_status(media->pointer()), 0);
    // No request reached libvlc, so this one is the first.
    EXPECT_TRUE(parse(media).duration());
}

// The second request is refused both while the first may still be running and after its result has
// been delivered, with the same error each time.
TEST(MediaParse, ASecondParseIsRejected)
{
    const auto media = mediaAt(MediaClips::wide());
    auto first = media->startParse(15s, MediaClips::instance());
    const auto whileRunning = errorOf([&] { parse(media); });
    EXPECT_TRUE(first.result().duration()) << "the running parse is unaffected";
    const auto afterDone = errorOf([&] { parse(media); });
    for (const auto& error : {whileRunning, afterDone}) {
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, VLCError::parseFailed("parse request rejected"));
    }
}

TEST(MediaParse, CancellationEndsTheParse)
{
    // Stopped before the call: nothing reaches libvlc, and the media can still be parsed.
    const auto media = mediaAt(MediaClips::wide());
    std::stop_source before;
    before.request_stop();
    // With no time-out and a readable clip, a missed stop would let this parse succeed, and the
    // missing error would fail the assertion below.
    auto error = errorOf([&] { media->parseAndWait(0s, MediaClips::instance(), before.get_token()); });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, VLCError::parseFailed("cancelled"));
    EXPECT_TRUE(parse(media).duration());

    // Stopped right after the request and while libvlc reads a source that never delivers a byte:
    // with no time-out, only the cancellation can end these, and it must.
    for (const auto delay : {0ms, 200ms}) {
        MediaClips::StalledSource stalled("parse-stalled.mp4");
        const auto fresh = mediaAt(stalled.path);
        std::stop_source source;
        auto future = fresh->startParse(0s, MediaClips::instance(), source.get_token());
        std::this_thread::sleep_for(delay);
        // Proves that the parse is still pending, so the error that follows can only come from the
        // stop.
        EXPECT_FALSE(future.isFinished()) << delay.count();
        source.request_stop();
        // result() waits for the parse to end and rethrows its error, so a stop that went
        // unnoticed would block here.
        error = errorOf([&] { future.result(); });
        ASSERT_TRUE(error) << delay.count();
        EXPECT_EQ(*error, VLCError::parseFailed("cancelled")) << delay.count();
    }

    // A parse that libvlc finished before the stop keeps its result.
    const auto done = mediaAt(MediaClips::multiTrack());
    std::stop_source late;
    auto finished = done->startParse(0s, MediaClips::instance(), late.get_token());
    // Waiting first fixes the order: the parse is complete before the stop is requested.
    finished.waitForFinished();
    late.request_stop();
    EXPECT_FALSE(errorOf([&] { finished.result(); }).has_value());
}

TEST(MediaParse, FromAGuiTaskAndFromABackgroundThread)
{
    const auto onGui = mediaAt(MediaClips::wide());
    // A coroutine lambda's captures live in the lambda object, not in the coroutine's frame, so it
    // is stored in a variable that outlasts the run instead of being called as a temporary.
    const auto task = [&]() -> QCoro::Task<std::pair<Metadata, QThread*>> {
        Metadata metadata = co_await onGui->parse(15s, MediaClips::instance());
        // The thread is read after co_await, so it is the one the coroutine resumed on.
        co_return std::pair{metadata, QThread::currentThread()};
    };
    const auto [metadata, thread] = TestSupport::run(task());
    EXPECT_TRUE(metadata.duration());
    EXPECT_EQ(thread, QCoreApplication::instance()->thread()) << "resumes on the calling thread";

    const auto inBackground = mediaAt(MediaClips::wide());
    // The blocking form is used off the GUI thread here. The lambda refers to a local variable,
    // and result() below waits for it before that variable goes out of scope.
    auto future = Platform::runInBackground([&] { return parse(inBackground).duration(); });
    EXPECT_NEAR(double(future.result()->milliseconds()), 4000.0, 100.0);
}

TEST(Media, StatisticsAfterPlaybackStarts)
{
    const auto media = mediaAt(MediaClips::wide());
    libvlc_media_player_t* player = libvlc_media_player_new_from_media(media->pointer());
    ASSERT_NE(player, nullptr);
    libvlc_media_player_play(player);
    std::optional<Norvane::MediaStatistics> statistics;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Statistics stay empty until playback has begun and may then start at zero, so the loop polls
    // for bytes actually read, for at most 30 seconds.
    while (!(statistics && statistics->readBytes > 0) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(25ms);
        statistics = media->statistics();
    }
    // Stopped and released before the assertions, because a failing ASSERT returns at once and
    // would leave the player running.
    libvlc_media_player_stop(player);
    libvlc_media_player_release(player);
    ASSERT_TRUE(statistics);
    EXPECT_GT(statistics->readBytes, 0u);
    EXPECT_EQ(statistics->latePictures, 0u);
}
