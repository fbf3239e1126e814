// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Store/Records.h"
#include "Lumbrel/Store/JsonFields.h"

#include <QJsonArray>

namespace Lumbrel
{

using namespace JsonFields;

// Turns the library's records into JSON and back, and hashes a video for use as a key. Writing
// cannot fail, while reading is strict: each `fromJson` fills a local record and hands it out only
// when its fields all read, so callers get a whole record or nothing. `encode` and `decode` wrap
// the same pair to carry a video as bytes, and a search result passes its nested passages through
// their own pair. A renamed key has to change on the writing and reading sides together.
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
    // These four can be absent, which is a different state from an empty text, so they go through
    // the optional helper.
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
    // A missing key gives an undefined value here, which the `isArray` test below rejects just
    // like a value of the wrong type.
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
    // An empty array is fine, but one bad tag rejects the whole video: `["a", 3]` gives nothing,
    // where `toString` alone would have turned the 3 into an empty tag.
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
    // QJsonObject sorts its keys and forgets the order of insertion, so the order wanted is listed
    // here, with the same keys that `toJson` inserts.
    return orderedJson(toJson(),
                       {"id", "title", "category", "duration", "filepath", "tags", "thumbnail_path",
                        "youtube_id", "channel", "video_description", "upload_date", "last_position"});
}

std::optional<Video> Video::decode(const QByteArray& json)
{
    const auto object = parseObject(json);
    // Bytes that do not parse and an object with a bad field give the same empty answer.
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
    // No range is checked here, because -1 is a valid time.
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
    // Written even when there are no passages, since `fromJson` refuses a result without the
    // array.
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
        // One item that is no object, or no valid passage, rejects the whole result instead of
        // shortening its list.
        auto p = item.isObject() ? Passage::fromJson(item.toObject()) : std::nullopt;
        if (!p) {
            return std::nullopt;
        }
        r.passages.append(*p);
    }
    return r;
}

size_t qHash(const Video& v, size_t seed)
{
    // Every field, as equality compares them: 0 and -0 are equal, so they hash alike.
    const auto number = [](double d) { return d == 0 ? 0.0 : d; };
    // The flag keeps absent (false, "") apart from empty (true, ""), which equality also tells
    // apart.
    const auto optional = [](const std::optional<QString>& text) {
        return std::pair<bool, QString>(text.has_value(), text.value_or(QString()));
    };
    seed =
        qHashMulti(seed, v.id, v.title, v.category, number(v.duration), v.thumbnailPath, v.filepath, v.tags);
    // The first hash is the seed of this one, so the result depends on both groups of fields.
    return qHashMulti(seed, optional(v.youtubeId), optional(v.channel), optional(v.videoDescription),
                      optional(v.uploadDate), number(v.lastPosition));
}

} // namespace Lumbrel
