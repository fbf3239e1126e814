// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/ViewModel/QmlValues.h"
#include "Lumbrel/Store/TimeText.h"

#include <QVariantList>

namespace Lumbrel
{

namespace
{

// An absent text becomes a variant holding nullptr, which QML reads as null; a default-built
// QVariant would reach it as undefined instead.
QVariant optionalValue(const std::optional<QString>& text)
{
    return text ? QVariant(*text) : QVariant::fromValue(nullptr);
}

// Covers both forms a missing value takes on its way from QML: undefined arrives as an invalid
// variant, null as one holding nullptr.
bool isAbsent(const QVariant& value)
{
    return !value.isValid() || value.isNull() || value.metaType().id() == QMetaType::Nullptr;
}

} // namespace

QVariant optionalText(const std::optional<QString>& text)
{
    return optionalValue(text);
}

std::optional<QString> optionalTextFrom(const QVariant& value)
{
    // The type must be QString itself, because toString would also convert other types: the number
    // 5 gives none here, not "5". An empty string still counts as a text.
    if (isAbsent(value) || value.metaType().id() != QMetaType::QString) {
        return std::nullopt;
    }
    return value.toString();
}

QVariant optionalVideo(const std::optional<Video>& video)
{
    return video ? QVariant::fromValue(*video) : QVariant::fromValue(nullptr);
}

std::optional<Video> optionalVideoFrom(const QVariant& value)
{
    // The exact type match is what makes the cast below valid; it also turns away null and
    // undefined, whose types differ.
    if (value.metaType() != QMetaType::fromType<Video>()) {
        return std::nullopt;
    }
    const Video& video = *static_cast<const Video*>(value.constData());
    return video.id.isEmpty() ? std::nullopt : std::optional<Video>(video);
}

QVariantMap importResultToVariant(const ImportResult& result)
{
    QVariantMap errors;
    for (auto it = result.errors.constBegin(); it != result.errors.constEnd(); ++it) {
        errors.insert(it.key(), it.value());
    }
    QVariantMap notices;
    for (auto it = result.notices.constBegin(); it != result.notices.constEnd(); ++it) {
        notices.insert(it.key(), it.value());
    }
    QVariantMap map;
    map.insert("indexed", result.indexed);
    map.insert("errors", errors);
    // Derived from the errors for the views' convenience; importResultFromVariant doesn't read it
    // back.
    map.insert("errorCount", qint64(result.errors.size()));
    map.insert("notices", notices);
    return map;
}

// Only an absent value gives none. A missing key, or a value that is no map, reads as 0 or an
// empty map, so the caller still gets a result.
std::optional<ImportResult> importResultFromVariant(const QVariant& value)
{
    if (isAbsent(value)) {
        return std::nullopt;
    }
    const QVariantMap map = value.toMap();
    ImportResult result;
    result.indexed = map.value("indexed").toLongLong();
    const QVariantMap errors = map.value("errors").toMap();
    for (auto it = errors.constBegin(); it != errors.constEnd(); ++it) {
        result.errors.insert(it.key(), it.value().toString());
    }
    const QVariantMap notices = map.value("notices").toMap();
    for (auto it = notices.constBegin(); it != notices.constEnd(); ++it) {
        result.notices.insert(it.key(), it.value().toString());
    }
    return result;
}

QString secondText(qint64 seconds)
{
    // A bookmark's or a passage's time is a real second, 0 included: the duration rule's "--:--" (zero
    // is unknown) does not apply to it.
    return seconds == 0 ? QStringLiteral("0:00") : formatTime(double(seconds));
}

QString passageLine(const Passage& passage)
{
    // Has to come before secondText, which singles out only 0 and would hand a negative time to
    // formatTime. With time 0 and text "Intro" the line is "0:00  Intro".
    if (passage.time < 0) {
        return passage.text;
    }
    return secondText(passage.time) + QStringLiteral("  ") + passage.text;
}

// Only the first passage decides: times of -1 and then 42 give none, not 42. The empty check must
// stay in front, since first() needs an element.
std::optional<qint64> resultStartTime(const SearchResult& result)
{
    // A hit in the description (time -1) or without a passage names no second: the player then
    // chooses, from the stored position. A passage at 0:00 starts at 0:00.
    if (result.passages.isEmpty() || result.passages.first().time < 0) {
        return std::nullopt;
    }
    return result.passages.first().time;
}

// Fills just the four fields a search result carries; the others keep their defaults, so this is
// no substitute for the stored record.
Video videoOfResult(const SearchResult& result)
{
    Video video;
    video.id = result.videoId;
    video.title = result.title;
    video.filepath = result.filepath;
    video.thumbnailPath = result.thumbnailPath;
    return video;
}

} // namespace Lumbrel
