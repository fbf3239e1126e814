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

TEST(FormatTime, Table)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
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
    const QJsonObject json = QJsonDocument::fromJson(plain.encode()).object();
    for (const char* key : {"youtube_id", "channel", "video_description", "upload_date"}) {
        EXPECT_FALSE(json.contains(key)) << key;
    }
    EXPECT_EQ(json.keys().size(), 8);
    EXPECT_EQ(Video::decode(plain.encode()), plain);
}

// The keys of what the program writes come in coding-key order, not sorted.
TEST(VideoCoding, WritesItsKeysInCodingKeyOrder)
{
    const QByteArray json = sampleVideo().encode();
    qsizetype last = -1;
    for (const char* key : {"id", "title", "category", "duration", "filepath", "tags", "thumbnail_path",
                            "youtube_id", "channel", "video_description", "upload_date", "last_position"}) {
        const qsizetype at = json.indexOf(QByteArray("\"") + key + "\":");
        EXPECT_GT(at, last) << key << " in " << json.toStdString();
        last = at;
    }
    EXPECT_TRUE(json.startsWith("{\"id\":\"0123456789abcdef0123456789abcdef\",\"title\":\"Talk\","))
        << json.toStdString();
    EXPECT_TRUE(json.endsWith("\"upload_date\":\"2020-01-02\",\"last_position\":42}")) << json.toStdString();
}

TEST(VideoOpenRequestCoding, AListIsWrittenWithEachRequestsKeysInOrder)
{
    const QUuid id = QUuid::fromString(QStringLiteral("{6f1c2a3b-0000-4000-8000-00000000000a}"));
    const QList<VideoOpenRequest> requests{
        {id, QUrl::fromLocalFile("/v/a \"b\".mp4"), 125, QString("vid")},
        {id, QUrl::fromLocalFile("/v/c.mp4"), std::nullopt, std::nullopt},
    };
    const QByteArray json = VideoOpenRequest::encodeList(requests);
    EXPECT_EQ(json, "[{\"id\":\"6F1C2A3B-0000-4000-8000-00000000000A\",\"url\":\"file:///v/a%20%22b%22.mp4\","
                    "\"startTime\":125,\"videoId\":\"vid\"},"
                    "{\"id\":\"6F1C2A3B-0000-4000-8000-00000000000A\",\"url\":\"file:///v/c.mp4\"}]");
    const QJsonArray read = QJsonDocument::fromJson(json).array();
    ASSERT_EQ(read.size(), 2);
    EXPECT_EQ(VideoOpenRequest::fromJson(read[0].toObject()), requests[0]);
    EXPECT_EQ(VideoOpenRequest::fromJson(read[1].toObject()), requests[1]);
    EXPECT_EQ(VideoOpenRequest::encodeList({}), "[]");
}

TEST(VideoCoding, RequiredKeysMustBePresentWithTheRightKind)
{
    const QJsonObject full = sampleVideo().toJson();
    for (const char* key : {"last_position", "tags", "id", "duration"}) {
        QJsonObject o = full;
        o.remove(key);
        EXPECT_FALSE(Video::fromJson(o)) << key;
    }
    QJsonObject wrongKind = full;
    wrongKind["duration"] = "12";
    EXPECT_FALSE(Video::fromJson(wrongKind));

    QJsonObject noChannel = full;
    noChannel.remove("channel");
    const auto decoded = Video::fromJson(noChannel);
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->channel);
    QJsonObject nullChannel = full;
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
    a.duration = 0;
    b.duration = -0.0;
    a.lastPosition = 0;
    b.lastPosition = -0.0;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b)) << "equal values hash alike";
    a.duration = std::nan("");
    EXPECT_NE(a, a);
}

TEST(VideoHashing, EveryFieldCounts)
{
    const Video base = sampleVideo();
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
    empty.channel = QString();
    EXPECT_NE(qHash(absent), qHash(empty));
}

TEST(VideoOpenRequestCoding, MinimalRequestHasOnlyIdAndUrl)
{
    const VideoOpenRequest request{QUuid::createUuid(), QUrl::fromLocalFile("/v/a b/ünï.mp4"), {}, {}};
    const QJsonObject json = request.toJson();
    EXPECT_EQ(json.keys(), (QStringList{"id", "url"}));
    EXPECT_EQ(json["id"].toString(), json["id"].toString().toUpper());
    EXPECT_EQ(json["id"].toString().size(), 36);
    EXPECT_TRUE(json["url"].toString().startsWith("file:///v/a%20b/"));
    EXPECT_EQ(VideoOpenRequest::fromJson(json), request);

    VideoOpenRequest full = request;
    full.startTime = 125;
    full.videoId = "abc";
    QJsonObject fullJson = full.toJson();
    EXPECT_EQ(fullJson["startTime"].toInteger(), 125);
    fullJson["id"] = fullJson["id"].toString().toLower(); // either case reads
    EXPECT_EQ(VideoOpenRequest::fromJson(fullJson), full);

    fullJson["startTime"] = 1.5;
    EXPECT_FALSE(VideoOpenRequest::fromJson(fullJson));
}

// What QML reads of a request (its gadget properties) is what its JSON holds, absent fields undefined.
TEST(VideoOpenRequestCoding, ItsPropertiesAreItsJson)
{
    const VideoOpenRequest minimal{QUuid::createUuid(), QUrl::fromLocalFile("/v/a b/#1.mp4"), {}, {}};
    const VideoOpenRequest full{QUuid::createUuid(), QUrl::fromLocalFile("/v/c.mp4"), 0, "abc"};
    for (const VideoOpenRequest& request : {minimal, full}) {
        const QJsonObject json = request.toJson();
        const QMetaObject& meta = VideoOpenRequest::staticMetaObject;
        QStringList names;
        for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
            const QMetaProperty property = meta.property(i);
            names.append(property.name());
            const QVariant value = property.readOnGadget(&request);
            if (json.contains(property.name())) {
                EXPECT_EQ(QJsonValue::fromVariant(value), json[property.name()]) << property.name();
            } else {
                EXPECT_FALSE(value.isValid()) << property.name();
            }
        }
        EXPECT_EQ(names, (QStringList{"id", "url", "startTime", "videoId"}));
    }
}

TEST(SearchResultRecord, SameVideoSharesIdentityButNotEquality)
{
    const SearchResult a{"v1", "T", "/f", "", {{"hello", 3}}, 1.5};
    SearchResult b = a;
    b.passages.append({"again", 9});
    EXPECT_NE(a, b);
    EXPECT_EQ(a.identity(), b.identity());
    EXPECT_EQ(SearchResult::fromJson(b.toJson()), b);
    EXPECT_EQ(Bookmark::fromJson(Bookmark{"b", "v", "L", 12, "2024-01-01T00:00:00Z"}.toJson()),
              (Bookmark{"b", "v", "L", 12, "2024-01-01T00:00:00Z"}));
}

TEST(BookmarkEventsNotifier, TellsOnlyOfRealChanges)
{
    BookmarkEvents& events = BookmarkEvents::shared();
    QSignalSpy spy(&events, &BookmarkEvents::lastChangeChanged);
    const BookmarkEvents::Change change{QUuid::createUuid(), "v1"};
    events.setLastChange(change);
    events.setLastChange(change);
    EXPECT_EQ(spy.count(), 1);
    events.announce("v1");
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(events.lastChange()->videoId, "v1");
    EXPECT_NE(events.lastChange()->id, change.id);
}
