// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/Media/Metadata.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;
using Norvane::Duration;
using Norvane::Metadata;
using Norvane::MetadataKey;

// Checks how metadata texts turn into typed values, from the strict integer parser and the
// raw-number-to-key lookup up to the Metadata object built from them. A Metadata takes a hash of
// key to text plus an optional duration; the tests read it through typed accessors, which give
// nullopt when a text does not convert, and through operator[], which still returns the text
// itself. The last test covers equality and hashing over entries and duration together. The tests
// share no state, so their order does not matter.
TEST(Metadata, IntegerTexts)
{
    // The whole text has to be an integer: "3/12" gives nothing rather than 3, and surrounding
    // spaces are not trimmed. The two 19-digit values are the exact limits of a signed 64-bit
    // integer, and one above the maximum gives nullopt instead of wrapping or clamping.
    const std::pair<QString, std::optional<std::int64_t>> cases[] = {
        {"7", 7},
        {"+7", 7},
        {"-1", -1},
        {"007", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"3/12", std::nullopt},
        {" 3", std::nullopt},
        {"3 ", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-3", std::nullopt},
        {"1.5", std::nullopt},
        {"٣", std::nullopt}, // not an ASCII digit
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(Norvane::parseMetadataInteger(text), expected) << text.toStdString();
    }
}

TEST(Metadata, KeysFromRawValues)
{
    EXPECT_EQ(Norvane::metadataKeyFromRaw(0), MetadataKey::title);
    EXPECT_EQ(Norvane::metadataKeyFromRaw(15), MetadataKey::artworkURL);
    EXPECT_EQ(Norvane::metadataKeyFromRaw(25), MetadataKey::discTotal);
    // 25 is the last raw value with a key, so 26 and -1 probe just outside both ends.
    EXPECT_EQ(Norvane::metadataKeyFromRaw(26), std::nullopt);
    EXPECT_EQ(Norvane::metadataKeyFromRaw(-1), std::nullopt);
    const auto& all = Norvane::allMetadataKeys();
    for (int i = 0; i < Norvane::metadataKeyCount; ++i) {
        // The key list has to be in raw-value order, so that index i holds the key whose raw value
        // is i.
        EXPECT_EQ(int(all[i]), i);
    }
}

TEST(Metadata, TypedFieldsFollowTheTexts)
{
    const Metadata metadata({{MetadataKey::title, ""},
                             {MetadataKey::trackNumber, "3/12"},
                             {MetadataKey::discNumber, "+2"},
                             {MetadataKey::season, "-1"},
                             {MetadataKey::episode, " 4"},
                             {MetadataKey::artworkURL, "file:///covers/a%20b.jpg"},
                             {MetadataKey::date, "2021-03-04"},
                             {MetadataKey::director, "Someone"}},
                            Duration(0s));
    EXPECT_EQ(metadata.title(), "") << "an empty text is kept";
    EXPECT_EQ(metadata.trackNumber(), std::nullopt);
    EXPECT_EQ(metadata[MetadataKey::trackNumber], "3/12") << "the text stays as libvlc gave it";
    EXPECT_EQ(metadata.discNumber(), 2);
    // A leading minus is accepted here, so callers can receive a negative season.
    EXPECT_EQ(metadata.season(), -1);
    EXPECT_EQ(metadata.episode(), std::nullopt);
    EXPECT_EQ(metadata.artworkURL(), QUrl("file:///covers/a%20b.jpg"));
    EXPECT_EQ(metadata.date(), "2021-03-04");
    EXPECT_EQ(metadata.duration(), Duration(0s)) << "zero is a duration, not an absent one";
    EXPECT_EQ(metadata.artist(), std::nullopt);
    EXPECT_EQ(metadata[MetadataKey::actors], std::nullopt);

    // Each text fails as a URL for a different reason: empty, a space in the host, an unclosed
    // IPv6 bracket. Unlike the title, an empty artwork text therefore reads as absent.
    for (const QString bad : {"", "http://exa mple.com/x", "http://[::1"}) {
        EXPECT_EQ(Metadata({{MetadataKey::artworkURL, bad}}).artworkURL(), std::nullopt) << bad.toStdString();
    }

    const Metadata empty;
    EXPECT_TRUE(empty.values().isEmpty());
    EXPECT_EQ(empty.duration(), std::nullopt);
}

TEST(Metadata, EqualityCoversEveryEntry)
{
    const QHash<MetadataKey, QString> base{{MetadataKey::title, "A"}, {MetadataKey::director, "X"}};
    QHash<MetadataKey, QString> otherDirector = base;
    otherDirector[MetadataKey::director] = "Y";

    EXPECT_EQ(Metadata(base, Duration(1s)), Metadata(base, Duration(1s)));
    // Equal objects must hash equally, or lookups in a hash keyed by Metadata would miss.
    EXPECT_EQ(qHash(Metadata(base, Duration(1s))), qHash(Metadata(base, Duration(1s))));
    EXPECT_NE(Metadata(base), Metadata(otherDirector)) << "an entry without a typed field still counts";
    EXPECT_NE(Metadata(base, Duration(1s)), Metadata(base, Duration(2s)));
    // An absent duration and a zero one are different values, so comparing must not fall back to
    // zero.
    EXPECT_NE(Metadata(base), Metadata(base, Duration(0s)));
}
