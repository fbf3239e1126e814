// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Store/Records.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace Lumbrel
{

namespace
{

// Decoding helpers: a required key must hold the right kind; an optional key may be missing or null.
bool readText(const QJsonObject& o, const char* key, QString& out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString()) {
        return false;
    }
    out = v.toString();
    return true;
}

bool readOptionalText(const QJsonObject& o, const char* key, std::optional<QString>& out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) {
        out.reset();
        return true;
    }
    if (!v.isString()) {
        return false;
    }
    out = v.toString();
    return true;
}

bool readDouble(const QJsonObject& o, const char* key, double& out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble()) {
        return false;
    }
    out = v.toDouble();
    return true;
}

bool isWholeNumber(const QJsonValue& v)
{
    if (!v.isDouble()) {
        return false;
    }
    const double d = v.toDouble();
    return std::isfinite(d) && std::floor(d) == d && std::fabs(d) <= 9.2e18;
}

bool readInteger(const QJsonObject& o, const char* key, qint64& out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!isWholeNumber(v)) {
        return false;
    }
    out = v.toInteger(qint64(v.toDouble()));
    return true;
}

void writeOptional(QJsonObject& o, const char* key, const std::optional<QString>& value)
{
    if (value) {
        o.insert(QLatin1String(key), *value);
    }
}

// The compact JSON of one value.
QByteArray compactJson(const QJsonValue& value)
{
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

// The compact JSON of an object with its keys in coding-key order: QJsonObject writes them sorted.
// Keys the object does not hold (absent optional fields) are left out.
QByteArray orderedJson(const QJsonObject& object, std::initializer_list<const char*> keyOrder)
{
    QByteArray out("{");
    for (const char* key : keyOrder) {
        const auto it = object.constFind(QLatin1String(key));
        if (it == object.constEnd()) {
            continue;
        }
        if (out.size() > 1) {
            out += ',';
        }
        out += compactJson(QJsonValue(QLatin1String(key)));
        out += ':';
        out += compactJson(it.value());
    }
    out += '}';
    return out;
}

std::optional<QJsonObject> parseObject(const QByteArray& json)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        return std::nullopt;
    }
    return doc.object();
}

} // namespace

QJsonObject Video::toJson() const
{
    QJsonObject o;
    o.insert("id", id);
    o.insert("title", title);
    o.insert("category", category);
    o.insert("duration", duration);
    o.insert("filepath", filepath);
    o.insert("tags", QJsonArray::fromStringList(tags));
    o.insert("thumbnail_path", thumbnailPath);
    writeOptional(o, "youtube_id", youtubeId);
    writeOptional(o, "channel", channel);
    writeOptional(o, "video_description", videoDescription);
    writeOptional(o, "upload_date", uploadDate);
    o.insert("last_position", lastPosition);
    return o;
}

std::optional<Video> Video::fromJson(const QJsonObject& o)
{
    Video v;
    const QJsonValue tags = o.value("tags");
    if (!readText(o, "id", v.id) || !readText(o, "title", v.title) || !readText(o, "category", v.category) ||
        !readDouble(o, "duration", v.duration) || !readText(o, "filepath", v.filepath) || !tags.isArray() ||
        !readText(o, "thumbnail_path", v.thumbnailPath) || !readOptionalText(o, "youtube_id", v.youtubeId) ||
        !readOptionalText(o, "channel", v.channel) ||
        !readOptionalText(o, "video_description", v.videoDescription) ||
        !readOptionalText(o, "upload_date", v.uploadDate) ||
        !readDouble(o, "last_position", v.lastPosition)) {
        return std::nullopt;
    }
    for (const QJsonValue& tag : tags.toArray()) {
        if (!tag.isString()) {
            return std::nullopt;
        }
        v.tags.append(tag.toString());
    }
    return v;
}

QByteArray Video::encode() const
{
    return orderedJson(toJson(),
                       {"id", "title", "category", "duration", "filepath", "tags", "thumbnail_path",
                        "youtube_id", "channel", "video_description", "upload_date", "last_position"});
}

std::optional<Video> Video::decode(const QByteArray& json)
{
    const auto object = parseObject(json);
    return object ? fromJson(*object) : std::nullopt;
}

QJsonObject Bookmark::toJson() const
{
    QJsonObject o;
    o.insert("id", id);
    o.insert("label", label);
    o.insert("time", time);
    o.insert("video_id", videoId);
    o.insert("created_at", createdAt);
    return o;
}

std::optional<Bookmark> Bookmark::fromJson(const QJsonObject& o)
{
    Bookmark b;
    if (!readText(o, "id", b.id) || !readText(o, "label", b.label) || !readInteger(o, "time", b.time) ||
        !readText(o, "video_id", b.videoId) || !readText(o, "created_at", b.createdAt)) {
        return std::nullopt;
    }
    return b;
}

QJsonObject Passage::toJson() const
{
    QJsonObject o;
    o.insert("text", text);
    o.insert("time", time);
    return o;
}

std::optional<Passage> Passage::fromJson(const QJsonObject& o)
{
    Passage p;
    if (!readText(o, "text", p.text) || !readInteger(o, "time", p.time)) {
        return std::nullopt;
    }
    return p;
}

QJsonObject SearchResult::toJson() const
{
    QJsonObject o;
    o.insert("video_id", videoId);
    o.insert("title", title);
    o.insert("filepath", filepath);
    o.insert("thumbnail_path", thumbnailPath);
    QJsonArray list;
    for (const Passage& p : passages) {
        list.append(p.toJson());
    }
    o.insert("passages", list);
    o.insert("score", score);
    return o;
}

std::optional<SearchResult> SearchResult::fromJson(const QJsonObject& o)
{
    SearchResult r;
    const QJsonValue list = o.value("passages");
    if (!readText(o, "video_id", r.videoId) || !readText(o, "title", r.title) ||
        !readText(o, "filepath", r.filepath) || !readText(o, "thumbnail_path", r.thumbnailPath) ||
        !list.isArray() || !readDouble(o, "score", r.score)) {
        return std::nullopt;
    }
    for (const QJsonValue& item : list.toArray()) {
        auto p = item.isObject() ? Passage::fromJson(item.toObject()) : std::nullopt;
        if (!p) {
            return std::nullopt;
        }
        r.passages.append(*p);
    }
    return r;
}

QString VideoOpenRequest::idText() const
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QString VideoOpenRequest::urlText() const
{
    return QString::fromUtf8(url.toEncoded());
}

QVariant VideoOpenRequest::startTimeValue() const
{
    return startTime ? QVariant(*startTime) : QVariant();
}

QVariant VideoOpenRequest::videoIdValue() const
{
    return videoId ? QVariant(*videoId) : QVariant();
}

QJsonObject VideoOpenRequest::toJson() const
{
    QJsonObject o;
    o.insert("id", idText());
    o.insert("url", urlText());
    if (startTime) {
        o.insert("startTime", *startTime);
    }
    writeOptional(o, "videoId", videoId);
    return o;
}

QByteArray VideoOpenRequest::encodeList(const QList<VideoOpenRequest>& requests)
{
    QByteArray out("[");
    for (const VideoOpenRequest& request : requests) {
        if (out.size() > 1) {
            out += ',';
        }
        out += orderedJson(request.toJson(), {"id", "url", "startTime", "videoId"});
    }
    out += ']';
    return out;
}

std::optional<VideoOpenRequest> VideoOpenRequest::fromJson(const QJsonObject& o)
{
    VideoOpenRequest r;
    QString idText;
    QString urlText;
    if (!readText(o, "id", idText) || !readText(o, "url", urlText) ||
        !readOptionalText(o, "videoId", r.videoId)) {
        return std::nullopt;
    }
    if (idText.size() != 36) {
        return std::nullopt;
    }
    r.id = QUuid::fromString(idText);
    if (r.id.isNull() && idText != QStringLiteral("00000000-0000-0000-0000-000000000000")) {
        return std::nullopt;
    }
    r.url = QUrl::fromEncoded(urlText.toUtf8(), QUrl::StrictMode);
    if (!r.url.isValid() || r.url.isRelative()) {
        return std::nullopt;
    }
    const QJsonValue start = o.value("startTime");
    if (!start.isUndefined() && !start.isNull()) {
        if (!isWholeNumber(start)) {
            return std::nullopt;
        }
        r.startTime = start.toInteger(qint64(start.toDouble()));
    }
    return r;
}

size_t qHash(const Video& v, size_t seed)
{
    // Every field, as equality compares them: 0 and -0 are equal, so they hash alike.
    const auto number = [](double d) { return d == 0 ? 0.0 : d; };
    const auto optional = [](const std::optional<QString>& text) {
        return std::pair<bool, QString>(text.has_value(), text.value_or(QString()));
    };
    seed =
        qHashMulti(seed, v.id, v.title, v.category, number(v.duration), v.thumbnailPath, v.filepath, v.tags);
    return qHashMulti(seed, optional(v.youtubeId), optional(v.channel), optional(v.videoDescription),
                      optional(v.uploadDate), number(v.lastPosition));
}

size_t qHash(const VideoOpenRequest& r, size_t seed)
{
    return qHashMulti(seed, r.id, r.url, r.startTime.value_or(-1), r.startTime.has_value(),
                      r.videoId.value_or(QString()), r.videoId.has_value());
}

} // namespace Lumbrel
