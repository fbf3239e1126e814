// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Store/Records.h"
#include "Lumbrel/Store/BookmarkEvents.h"
#include "Lumbrel/Store/TimeText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaProperty>
#include <QSignalSpy>

#include <QSet>

#include <gtest/gtest.h>

#include <functional>

#include <cmath>
#include <limits>

using namespace Lumbrel;

namespace
{

// Every optional field is set, so a test can clear one and see the difference, and the tags are
// out of alphabetical order, so sorting them would show. The initializers go by position: two
// neighbouring strings swapped would still compile. Tests below spell out several of these values
// as JSON text.
Video sampleVideo()
{
    return Video{"0123456789abcdef0123456789abcdef",
                 "Talk",
                 "Lectures",
                 754.5,
                 "/t/x.png",
                 "/v/Lectures/Talk.mp4",
                 {"b", "a"},
                 QString("dQw4w9WgXcQ"),
                 QString("Chan"),
                 QString("Desc"),
                 QString("2020-01-02"),
                 42};
}

} // namespace

// A length that is zero, negative or not finite gives the placeholder. Any other is rounded to a
// whole second before it is split, so the carry reaches every unit: 59.5 becomes 60 and reads
// 1:00, and 3599.5 becomes 3600 and reads 1:00:00. 0.4 rounds to zero yet reads 0:00, since the
// placeholder is chosen on the unrounded value.
TEST(FormatTime, Table)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The last three rows pin a ceiling: 2,500,000,000,000,000 hours are 9e18 seconds, which still
    // fits a signed 64-bit integer, while 1e19 does not.
    const struct {
        double seconds;
        const char* text;
    } cases[] = {{0, "--:--"},
                 {-3, "--:--"},
                 {nan, "--:--"},
                 {inf, "--:--"},
                 {0.4, "0:00"},
                 {5, "0:05"},
                 {59.5, "1:00"},
                 {65.4, "1:05"},
                 {754, "12:34"},
                 {3599.4, "59:59"},
                 {3599.5, "1:00:00"},
                 {3725, "1:02:05"},
                 {36000, "10:00:00"},
                 {1e19, "2500000000000000:00:00"},
                 {1e300, "2500000000000000:00:00"},
                 {std::numeric_limits<double>::max(), "2500000000000000:00:00"}};
    for (const auto& c : cases) {
        EXPECT_EQ(formatTime(c.seconds), QString(c.text)) << c.seconds;
    }
}

TEST(VideoCoding, RoundTripsAndLeavesOutAbsentOptionals)
{
    const Video video = sampleVideo();
    EXPECT_EQ(Video::decode(video.encode()), video);

    Video plain = video;
    plain.youtubeId.reset();
    plain.channel.reset();
    plain.videoDescription.reset();
    plain.uploadDate.reset();
    // Parsed by Qt and not by Video::decode, which could hide a key written as null.
    const QJsonObject json = QJsonDocument::fromJson(plain.encode()).object();
    for (const char* key : {"youtube_id", "channel", "video_description", "upload_date"}) {
        EXPECT_FALSE(json.contains(key)) << key;
    }
    // Twelve keys less the four absent ones: nothing else is dropped or added.
    EXPECT_EQ(json.keys().size(), 8);
    EXPECT_EQ(Video::decode(plain.encode()), plain);
}

// The keys of what the program writes come in coding-key order, not sorted.
TEST(VideoCoding, WritesItsKeysInCodingKeyOrder)
{
    // Looked up in the raw bytes, because a QJsonObject sorts its keys and would lose the order
    // written.
    const QByteArray json = sampleVideo().encode();
    qsizetype last = -1;
    for (const char* key : {"id", "title", "category", "duration", "filepath", "tags", "thumbnail_path",
                            "youtube_id", "channel", "video_description", "upload_date", "last_position"}) {
        // The quotes and the colon keep a value or part of a longer key from matching. A missing
        // key gives -1, which is never greater than `last`, so it fails too.
        const qsizetype at = json.indexOf(QByteArray("\"") + key + "\":");
        EXPECT_GT(at, last) << key << " in " << json.toStdString();
        last = at;
    }
    EXPECT_TRUE(json.startsWith("{\"id\":\"0123456789abcdef0123456789abcdef\",\"title\":\"Talk\","))
        << json.toStdString();
    EXPECT_TRUE(json.endsWith("\"upload_date\":\"2020-01-02\",\"last_position\":42}")) << json.toStdString();
}

TEST(VideoCoding, RequiredKeysMustBePresentWithTheRightKind)
{
    const QJsonObject full = sampleVideo().toJson();
    for (const char* key : {"last_position", "tags", "id", "duration"}) {
        // A fresh copy each time, so exactly one key is missing.
        QJsonObject o = full;
        o.remove(key);
        EXPECT_FALSE(Video::fromJson(o)) << key;
    }
    QJsonObject wrongKind = full;
    // A number in a string is refused, not converted.
    wrongKind["duration"] = "12";
    EXPECT_FALSE(Video::fromJson(wrongKind));

    QJsonObject noChannel = full;
    noChannel.remove("channel");
    const auto decoded = Video::fromJson(noChannel);
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->channel);
    QJsonObject nullChannel = full;
    // An explicit null is accepted for an optional key, as its absence is.
    nullChannel["channel"] = QJsonValue::Null;
    EXPECT_TRUE(Video::fromJson(nullChannel));
}

TEST(VideoEquality, TagOrderAndNegativeZero)
{
    Video a = sampleVideo();
    Video b = a;
    b.tags = {"a", "b"};
    EXPECT_NE(a, b);
    b = a;
    // 0 and -0.0 compare equal but differ in their sign bit, so a hash over the raw bytes would
    // break the rule that QSet and QHash rest on.
    a.duration = 0;
    b.duration = -0.0;
    a.lastPosition = 0;
    b.lastPosition = -0.0;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b)) << "equal values hash alike";
    // NaN differs from itself, so a video with such a duration doesn't even equal itself.
    a.duration = std::nan("");
    EXPECT_NE(a, a);
}

TEST(VideoHashing, EveryFieldCounts)
{
    const Video base = sampleVideo();
    // One change for each field; a field added to Video needs its own entry here, or nothing
    // checks that it is hashed.
    const std::function<void(Video&)> changes[] = {
        [](Video& v) { v.id += "x"; },
        [](Video& v) { v.title += "x"; },
        [](Video& v) { v.category += "x"; },
        [](Video& v) { v.duration += 1; },
        [](Video& v) { v.thumbnailPath += "x"; },
        [](Video& v) { v.filepath += "x"; },
        [](Video& v) { v.tags.append("x"); },
        [](Video& v) { v.youtubeId = v.youtubeId ? std::nullopt : std::optional<QString>("x"); },
        [](Video& v) { v.channel = v.channel ? std::nullopt : std::optional<QString>("x"); },
        [](Video& v) {
            v.videoDescription = v.videoDescription ? std::nullopt : std::optional<QString>("x");
        },
        [](Video& v) { v.uploadDate = v.uploadDate ? std::nullopt : std::optional<QString>("x"); },
        [](Video& v) { v.lastPosition += 1; },
    };
    // Starts with the unchanged video's hash, so after change `i` the set holds i + 2 hashes, 2
    // after the first. A field left out of the hash repeats the base's and leaves the set one
    // short.
    QSet<size_t> hashes{qHash(base)};
    for (size_t i = 0; i < std::size(changes); ++i) {
        Video changed = base;
        changes[i](changed);
        ASSERT_NE(changed, base) << i;
        hashes.insert(qHash(changed));
        EXPECT_EQ(hashes.size(), qsizetype(i + 2)) << "field " << i << " is not hashed";
    }
    // An empty optional text and an absent one are different values.
    Video absent = base;
    absent.channel = std::nullopt;
    Video empty = base;
    // The optional holds a value here, an empty string, so the hash has to take in whether there
    // is a value as well as the text.
    empty.channel = QString();
    EXPECT_NE(qHash(absent), qHash(empty));
}

TEST(SearchResultRecord, SameVideoSharesIdentityButNotEquality)
{
    const SearchResult a{"v1", "T", "/f", "", {{"hello", 3}}, 1.5};
    SearchResult b = a;
    // Only the passages differ now: equality sees them, identity doesn't.
    b.passages.append({"again", 9});
    EXPECT_NE(a, b);
    EXPECT_EQ(a.identity(), b.identity());
    EXPECT_EQ(SearchResult::fromJson(b.toJson()), b);
    // The extra parentheses keep the macro from splitting the braced value at its commas.
    EXPECT_EQ(Bookmark::fromJson(Bookmark{"b", "v", "L", 12, "2024-01-01T00:00:00Z"}.toJson()),
              (Bookmark{"b", "v", "L", 12, "2024-01-01T00:00:00Z"}));
}

TEST(BookmarkEventsNotifier, TellsOnlyOfRealChanges)
{
    BookmarkEvents& events = BookmarkEvents::shared();
    QSignalSpy spy(&events, &BookmarkEvents::lastChangeChanged);
    // The notifier is shared by the whole process and may hold an earlier change; a new UUID makes
    // this one differ from it.
    const BookmarkEvents::Change change{QUuid::createUuid(), "v1"};
    events.setLastChange(change);
    events.setLastChange(change);
    EXPECT_EQ(spy.count(), 1);
    // The same video again, yet it signals: each announcement gets an id of its own, so it never
    // equals the last change.
    events.announce("v1");
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(events.lastChange()->videoId, "v1");
    EXPECT_NE(events.lastChange()->id, change.id);
}
