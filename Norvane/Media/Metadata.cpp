// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/Media/Metadata.h"
#include "vlc/VlcHandle.h"

#include <vlc/vlc.h>

#include <charconv>

namespace Norvane
{

// Reads a media's tags into a table of texts and derives typed fields from it. fromNative() asks
// libvlc for every key from allMetadataKeys(), keeps the texts it gets and passes them with the
// duration to the constructor, which fills the typed fields once. Text that does not parse as a
// number or URL leaves its typed field empty, while the raw text stays reachable through
// operator[]. Raw key numbers are accepted from 0 up to, but not including, metadataKeyCount.
std::optional<MetadataKey> metadataKeyFromRaw(std::int64_t rawValue)
{
    if (rawValue < 0 || rawValue >= metadataKeyCount) {
        return std::nullopt;
    }
    return static_cast<MetadataKey>(rawValue);
}

const std::array<MetadataKey, metadataKeyCount>& allMetadataKeys()
{
    // Built once, on the first call; C++ makes that initialisation thread-safe. The loop relies on
    // the keys being numbered from 0 without gaps.
    static const auto keys = [] {
        std::array<MetadataKey, metadataKeyCount> all{};
        for (int i = 0; i < metadataKeyCount; ++i) {
            all[i] = static_cast<MetadataKey>(i);
        }
        return all;
    }();
    return keys;
}

// Accepts an optional sign followed by ASCII digits only: "+7" gives 7 and "-12" gives -12, while
// "3/12", " 7" and out-of-range numbers give nothing.
std::optional<std::int64_t> parseMetadataInteger(QStringView text)
{
    // std::from_chars takes a leading '-' but not '+', and nothing else may surround the digits.
    const QByteArray bytes = text.toUtf8();
    const char* begin = bytes.constData();
    const char* end = begin + bytes.size();
    bool negative = false;
    if (begin != end && (*begin == '+' || *begin == '-')) {
        negative = *begin == '-';
        ++begin;
    }
    // Reached with empty text and with a sign that stands alone.
    if (begin == end) {
        return std::nullopt;
    }
    // This check also stops a second sign: once the '+' of "+-5" is skipped, std::from_chars would
    // accept the remaining "-5".
    for (const char* p = begin; p != end; ++p) {
        if (*p < '0' || *p > '9') {
            return std::nullopt;
        }
    }
    // Parse the magnitude with the sign in front so that the most negative value still fits.
    std::string digits;
    digits.reserve(size_t(end - begin) + 1);
    // For example, -9223372036854775808 fits in 64 bits, but its magnitude alone would overflow.
    if (negative) {
        digits.push_back('-');
    }
    digits.append(begin, end);
    std::int64_t value = 0;
    const auto [ptr, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // With the digits already checked, this catches overflow, such as 9223372036854775808.
    if (error != std::errc() || ptr != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

namespace
{

// Keeps a missing key apart from a key stored with empty text: the first gives nothing, the second
// an empty string.
std::optional<QString> entry(const QHash<MetadataKey, QString>& values, MetadataKey key)
{
    const auto it = values.constFind(key);
    if (it == values.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

std::optional<std::int64_t> integerEntry(const QHash<MetadataKey, QString>& values, MetadataKey key)
{
    const auto text = entry(values, key);
    return text ? parseMetadataInteger(*text) : std::nullopt;
}

std::optional<QUrl> urlEntry(const QHash<MetadataKey, QString>& values, MetadataKey key)
{
    const auto text = entry(values, key);
    if (!text || text->isEmpty()) {
        return std::nullopt;
    }
    // Strict mode refuses malformed text instead of repairing it. A relative reference such as
    // "cover.jpg" still counts as valid, so the result need not have a scheme.
    QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid()) {
        return std::nullopt;
    }
    return url;
}

} // namespace

Metadata::Metadata(QHash<MetadataKey, QString> values, std::optional<Duration> duration)
    : m_duration(duration), m_values(std::move(values))
{
    using K = MetadataKey;
    // Read from m_values, not from the parameter, whose contents were moved away in the
    // initialiser list.
    m_title = entry(m_values, K::title);
    m_artist = entry(m_values, K::artist);
    m_album = entry(m_values, K::album);
    m_albumArtist = entry(m_values, K::albumArtist);
    m_genre = entry(m_values, K::genre);
    m_artworkURL = urlEntry(m_values, K::artworkURL);
    m_date = entry(m_values, K::date);
    m_trackNumber = integerEntry(m_values, K::trackNumber);
    m_discNumber = integerEntry(m_values, K::discNumber);
    m_description = entry(m_values, K::description);
    m_showName = entry(m_values, K::showName);
    m_season = integerEntry(m_values, K::season);
    m_episode = integerEntry(m_values, K::episode);
    m_copyright = entry(m_values, K::copyright);
    m_publisher = entry(m_values, K::publisher);
    m_language = entry(m_values, K::language);
}

Metadata Metadata::fromNative(libvlc_media_t* media)
{
    QHash<MetadataKey, QString> values;
    for (const MetadataKey key : allMetadataKeys()) {
        // The key is cast straight to libvlc's enum, so MetadataKey's numbers must match
        // libvlc_meta_t's. Keys without text are left out of the table.
        if (std::optional<QString> text =
                takeVlcText(libvlc_media_get_meta(media, static_cast<libvlc_meta_t>(key)))) {
            values.insert(key, *text);
        }
    }
    std::optional<Duration> duration;
    const libvlc_time_t milliseconds = libvlc_media_get_duration(media);
    // libvlc reports an unknown length as -1, which leaves the duration empty; a length of 0 is
    // kept as a real value.
    if (milliseconds >= 0) {
        duration = Duration::fromMilliseconds(milliseconds);
    }
    return Metadata(std::move(values), duration);
}

std::optional<QString> Metadata::operator[](MetadataKey key) const
{
    return entry(m_values, key);
}

namespace
{

// The presence flag is hashed before the value, so a missing track number and track number 0 feed
// different input to the hash.
template <class T> size_t hashOptional(const std::optional<T>& value, size_t seed)
{
    if (!value) {
        return qHashMulti(seed, false);
    }
    return qHashMulti(seed, true, *value);
}

size_t hashOptionalDuration(const std::optional<Duration>& value, size_t seed)
{
    if (!value) {
        return qHashMulti(seed, false);
    }
    return qHashMulti(seed, true, qint64(value->seconds), qint64(value->attoseconds));
}

} // namespace

size_t qHash(const Metadata& m, size_t seed) noexcept
{
    // Each result seeds the next step, so position counts: the same text as title or as artist
    // leads to different input.
    seed = hashOptional(m.title(), seed);
    seed = hashOptional(m.artist(), seed);
    seed = hashOptional(m.album(), seed);
    seed = hashOptional(m.albumArtist(), seed);
    seed = hashOptional(m.genre(), seed);
    seed = hashOptionalDuration(m.duration(), seed);
    seed = hashOptional(m.artworkURL(), seed);
    seed = hashOptional(m.date(), seed);
    seed = hashOptional(m.trackNumber(), seed);
    seed = hashOptional(m.discNumber(), seed);
    seed = hashOptional(m.description(), seed);
    seed = hashOptional(m.showName(), seed);
    seed = hashOptional(m.season(), seed);
    seed = hashOptional(m.episode(), seed);
    seed = hashOptional(m.copyright(), seed);
    seed = hashOptional(m.publisher(), seed);
    seed = hashOptional(m.language(), seed);
    // The table's iteration order is arbitrary: combine its entries commutatively.
    size_t table = 0;
    for (auto it = m.values().constBegin(); it != m.values().constEnd(); ++it) {
        // Each entry starts from the fixed seed 0 and the results are added, so two equal tables
        // give the same sum whatever order they are walked in. Unsigned wrap-around does no harm
        // here.
        table += qHashMulti(0, it.key(), it.value());
    }
    return qHashMulti(seed, table, m.values().size());
}

} // namespace Norvane
