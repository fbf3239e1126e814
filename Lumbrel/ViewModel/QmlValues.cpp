// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/ViewModel/QmlValues.h"
#include "Lumbrel/Store/TimeText.h"

#include <QFileInfo>
#include <QUrl>
#include <QVariantList>

#include <algorithm>
#include <cmath>

namespace Lumbrel
{

namespace
{

QVariant optionalValue(const std::optional<QString>& text)
{
    return text ? QVariant(*text) : QVariant::fromValue(nullptr);
}

// A map key as views and JSON write it: lowerCamel first, the column name second.
QVariant field(const QVariantMap& map, const char* camel, const char* column = nullptr)
{
    const auto it = map.constFind(QLatin1String(camel));
    if (it != map.constEnd()) {
        return *it;
    }
    return column ? map.value(QLatin1String(column)) : QVariant();
}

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
    if (isAbsent(value) || value.metaType().id() != QMetaType::QString) {
        return std::nullopt;
    }
    return value.toString();
}

QString thumbnailSource(const QString& thumbnailPath)
{
    const QString name = QFileInfo(thumbnailPath).fileName();
    if (name.isEmpty()) {
        return QString();
    }
    return QStringLiteral("image://thumbnail/") + QString::fromLatin1(QUrl::toPercentEncoding(name));
}

const QList<QString>& videoFieldNames()
{
    static const QList<QString> names{QStringLiteral("id"),
                                      QStringLiteral("title"),
                                      QStringLiteral("category"),
                                      QStringLiteral("duration"),
                                      QStringLiteral("durationText"),
                                      QStringLiteral("thumbnailPath"),
                                      QStringLiteral("thumbnailSource"),
                                      QStringLiteral("filepath"),
                                      QStringLiteral("fileUrl"),
                                      QStringLiteral("fileName"),
                                      QStringLiteral("tags"),
                                      QStringLiteral("youtubeId"),
                                      QStringLiteral("channel"),
                                      QStringLiteral("videoDescription"),
                                      QStringLiteral("uploadDate"),
                                      QStringLiteral("lastPosition"),
                                      QStringLiteral("progress")};
    return names;
}

QVariant videoField(const Video& video, int field)
{
    switch (field) {
    case 0:
        return video.id;
    case 1:
        return video.title;
    case 2:
        return video.category;
    case 3:
        return video.duration;
    case 4:
        return formatTime(video.duration);
    case 5:
        return video.thumbnailPath;
    case 6:
        return thumbnailSource(video.thumbnailPath);
    case 7:
        return video.filepath;
    case 8:
        return QUrl::fromLocalFile(video.filepath);
    case 9:
        return QFileInfo(video.filepath).fileName();
    case 10:
        return video.tags;
    case 11:
        return optionalValue(video.youtubeId);
    case 12:
        return optionalValue(video.channel);
    case 13:
        return optionalValue(video.videoDescription);
    case 14:
        return optionalValue(video.uploadDate);
    case 15:
        return video.lastPosition;
    case 16: {
        const bool known = video.duration > 0 && video.lastPosition > 0 && std::isfinite(video.duration) &&
                           std::isfinite(video.lastPosition);
        return known ? std::min(1.0, video.lastPosition / video.duration) : 0.0;
    }
    default:
        return {};
    }
}

QVariantMap videoToVariant(const Video& video)
{
    QVariantMap map;
    const QList<QString>& names = videoFieldNames();
    for (int i = 0; i < names.size(); ++i) {
        map.insert(names.at(i), videoField(video, i));
    }
    return map;
}

std::optional<Video> videoFromVariant(const QVariant& value)
{
    if (isAbsent(value)) {
        return std::nullopt;
    }
    const QVariantMap map = value.toMap();
    Video video;
    video.id = field(map, "id").toString();
    if (video.id.isEmpty()) {
        return std::nullopt;
    }
    video.title = field(map, "title").toString();
    video.category = field(map, "category").toString();
    video.duration = field(map, "duration").toDouble();
    video.thumbnailPath = field(map, "thumbnailPath", "thumbnail_path").toString();
    video.filepath = field(map, "filepath").toString();
    video.tags = field(map, "tags").toStringList();
    video.youtubeId = optionalTextFrom(field(map, "youtubeId", "youtube_id"));
    video.channel = optionalTextFrom(field(map, "channel"));
    video.videoDescription = optionalTextFrom(field(map, "videoDescription", "video_description"));
    video.uploadDate = optionalTextFrom(field(map, "uploadDate", "upload_date"));
    video.lastPosition = field(map, "lastPosition", "last_position").toDouble();
    return video;
}

QVariantMap bookmarkToVariant(const Bookmark& bookmark)
{
    QVariantMap map;
    map.insert("id", bookmark.id);
    map.insert("videoId", bookmark.videoId);
    map.insert("label", bookmark.label);
    map.insert("time", bookmark.time);
    map.insert("timeText", secondText(bookmark.time));
    map.insert("createdAt", bookmark.createdAt);
    return map;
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
    map.insert("errorCount", qint64(result.errors.size()));
    map.insert("notices", notices);
    return map;
}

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
    if (passage.time < 0) {
        return passage.text;
    }
    return secondText(passage.time) + QStringLiteral("  ") + passage.text;
}

std::optional<qint64> resultStartTime(const SearchResult& result)
{
    // A hit in the description (time -1) or without a passage names no second: the player then
    // chooses, from the stored position. A passage at 0:00 starts at 0:00.
    if (result.passages.isEmpty() || result.passages.first().time < 0) {
        return std::nullopt;
    }
    return result.passages.first().time;
}

} // namespace Lumbrel
