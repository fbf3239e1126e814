// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Norvane/Core/VLCError.h"

#include <QHash>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <array>
#include <cstdint>
#include <optional>

struct libvlc_media_t;

namespace Norvane
{

// libvlc's metadata kinds; the value is libvlc's own meta index, passed to it unchanged.
enum class MetadataKey : int {
    title = 0,
    artist = 1,
    genre = 2,
    copyright = 3,
    album = 4,
    trackNumber = 5,
    description = 6,
    rating = 7,
    date = 8,
    setting = 9,
    url = 10,
    language = 11,
    nowPlaying = 12,
    publisher = 13,
    encodedBy = 14,
    artworkURL = 15,
    trackID = 16,
    trackTotal = 17,
    director = 18,
    season = 19,
    episode = 20,
    showName = 21,
    actors = 22,
    albumArtist = 23,
    discNumber = 24,
    discTotal = 25,
};

inline constexpr int metadataKeyCount = 26;

// The key of a raw value 0...25; nothing for any other value.
std::optional<MetadataKey> metadataKeyFromRaw(std::int64_t rawValue);
// All 26 keys in raw-value order.
const std::array<MetadataKey, metadataKeyCount>& allMetadataKeys();

inline size_t qHash(MetadataKey key, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(key), seed);
}

// Base-10 integer of a metadata text: an optional single sign and one or more ASCII digits, nothing
// else, fitting 64 bits. Fractions such as "3/12", spaces and overflows give nothing.
std::optional<std::int64_t> parseMetadataInteger(QStringView text);

// What libvlc reports about an item after a successful parse: every reported text in values(), plus
// typed fields for the kinds clients use most. An immutable value.
class Metadata
{
public:
    Metadata() = default;
    // Derives the typed fields from the texts; unparsable numbers and URLs stay only in values().
    explicit Metadata(QHash<MetadataKey, QString> values, std::optional<Duration> duration = {});
    // Reads every kind and the duration of a native media (borrowed, not retained).
    static Metadata fromNative(libvlc_media_t* media);

    const std::optional<QString>& title() const { return m_title; }
    const std::optional<QString>& artist() const { return m_artist; }
    const std::optional<QString>& album() const { return m_album; }
    const std::optional<QString>& albumArtist() const { return m_albumArtist; }
    const std::optional<QString>& genre() const { return m_genre; }
    // The media's own length, not a metadata entry: nothing when libvlc does not know it.
    const std::optional<Duration>& duration() const { return m_duration; }
    const std::optional<QUrl>& artworkURL() const { return m_artworkURL; }
    // Kept as text, not parsed as a date.
    const std::optional<QString>& date() const { return m_date; }
    const std::optional<std::int64_t>& trackNumber() const { return m_trackNumber; }
    const std::optional<std::int64_t>& discNumber() const { return m_discNumber; }
    const std::optional<QString>& description() const { return m_description; }
    const std::optional<QString>& showName() const { return m_showName; }
    const std::optional<std::int64_t>& season() const { return m_season; }
    const std::optional<std::int64_t>& episode() const { return m_episode; }
    const std::optional<QString>& copyright() const { return m_copyright; }
    const std::optional<QString>& publisher() const { return m_publisher; }
    const std::optional<QString>& language() const { return m_language; }
    const QHash<MetadataKey, QString>& values() const { return m_values; }

    std::optional<QString> operator[](MetadataKey key) const;

    friend bool operator==(const Metadata&, const Metadata&) = default;

private:
    std::optional<QString> m_title;
    std::optional<QString> m_artist;
    std::optional<QString> m_album;
    std::optional<QString> m_albumArtist;
    std::optional<QString> m_genre;
    std::optional<Duration> m_duration;
    std::optional<QUrl> m_artworkURL;
    std::optional<QString> m_date;
    std::optional<std::int64_t> m_trackNumber;
    std::optional<std::int64_t> m_discNumber;
    std::optional<QString> m_description;
    std::optional<QString> m_showName;
    std::optional<std::int64_t> m_season;
    std::optional<std::int64_t> m_episode;
    std::optional<QString> m_copyright;
    std::optional<QString> m_publisher;
    std::optional<QString> m_language;
    QHash<MetadataKey, QString> m_values;
};

size_t qHash(const Metadata& metadata, size_t seed = 0) noexcept;

} // namespace Norvane

template <> struct std::hash<Norvane::Metadata> {
    size_t operator()(const Norvane::Metadata& metadata) const noexcept { return Norvane::qHash(metadata); }
};
