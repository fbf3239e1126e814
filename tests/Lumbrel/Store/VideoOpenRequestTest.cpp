// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Store/VideoOpenRequest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaProperty>

#include <gtest/gtest.h>

using namespace Lumbrel;

// The encoded list is compared byte for byte, so the order of keys, the upper-case id without
// braces and the percent-encoding of the URL all count. QJsonObject sorts its keys and would put
// "startTime" before "url"; the text expected here has "url" first.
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
    // Reading back gives equal requests: the upper-case id parses to the same QUuid, and keys left
    // out of the second object become empty optionals again.
    EXPECT_EQ(VideoOpenRequest::fromJson(read[0].toObject()), requests[0]);
    EXPECT_EQ(VideoOpenRequest::fromJson(read[1].toObject()), requests[1]);
    EXPECT_EQ(VideoOpenRequest::encodeList({}), "[]");
}

TEST(VideoOpenRequestCoding, MinimalRequestHasOnlyIdAndUrl)
{
    // Both optional fields are empty, so their keys must be missing rather than null. The path has
    // a space and non-ASCII letters to take through the URL and back.
    const VideoOpenRequest request{QUuid::createUuid(), QUrl::fromLocalFile("/v/a b/ünï.mp4"), {}, {}};
    const QJsonObject json = request.toJson();
    EXPECT_EQ(json.keys(), (QStringList{"id", "url"}));
    EXPECT_EQ(json["id"].toString(), json["id"].toString().toUpper());
    // 32 hex digits and 4 hyphens; braces would make it 38.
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

    // A start time that is no whole number makes the whole request unreadable, instead of being
    // rounded or left out. The other fields are those just read successfully, so nothing else can
    // cause the refusal.
    fullJson["startTime"] = 1.5;
    EXPECT_FALSE(VideoOpenRequest::fromJson(fullJson));
}

// What QML reads of a request (its gadget properties) is what its JSON holds, absent fields undefined.
TEST(VideoOpenRequestCoding, ItsPropertiesAreItsJson)
{
    const VideoOpenRequest minimal{QUuid::createUuid(), QUrl::fromLocalFile("/v/a b/#1.mp4"), {}, {}};
    // A start time of 0 is a value, not an absent one: it must show up in the JSON and as a valid
    // property.
    const VideoOpenRequest full{QUuid::createUuid(), QUrl::fromLocalFile("/v/c.mp4"), 0, "abc"};
    for (const VideoOpenRequest& request : {minimal, full}) {
        const QJsonObject json = request.toJson();
        const QMetaObject& meta = VideoOpenRequest::staticMetaObject;
        QStringList names;
        for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
            const QMetaProperty property = meta.property(i);
            names.append(property.name());
            const QVariant value = property.readOnGadget(&request);
            // The property's name doubles as the JSON key, so renaming one without the other fails
            // here or at the list of names below.
            if (json.contains(property.name())) {
                EXPECT_EQ(QJsonValue::fromVariant(value), json[property.name()]) << property.name();
            } else {
                EXPECT_FALSE(value.isValid()) << property.name();
            }
        }
        // The loop goes through properties and would not notice a JSON key that has none; the
        // fixed list makes sure all four are there, in the order they are declared.
        EXPECT_EQ(names, (QStringList{"id", "url", "startTime", "videoId"}));
    }
}
