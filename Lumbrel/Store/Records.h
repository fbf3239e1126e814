// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <QVariant>

#include <optional>

namespace Lumbrel
{

// A library entry. Its JSON keys are the `videos` column names (plus "tags").
struct Video {
    QString id;
    QString title;
    QString category;
    double duration = 0;
    QString thumbnailPath;
    QString filepath;
    QStringList tags;
    std::optional<QString> youtubeId;
    std::optional<QString> channel;
    std::optional<QString> videoDescription;
    std::optional<QString> uploadDate;
    double lastPosition = 0;

    bool operator==(const Video&) const = default;

    QJsonObject toJson() const;
    static std::optional<Video> fromJson(const QJsonObject& object);
    // The drag-and-drop representation: the JSON encoding.
    QByteArray encode() const;
    static std::optional<Video> decode(const QByteArray& json);
};

// A named point in a video.
struct Bookmark {
    QString id;
    QString videoId;
    QString label;
    qint64 time = 0;
    QString createdAt;

    bool operator==(const Bookmark&) const = default;

    QJsonObject toJson() const;
    static std::optional<Bookmark> fromJson(const QJsonObject& object);
};

// One matching piece of text: a snippet and the second where its cue starts (-1: the description).
struct Passage {
    QString text;
    qint64 time = 0;

    bool operator==(const Passage&) const = default;

    QJsonObject toJson() const;
    static std::optional<Passage> fromJson(const QJsonObject& object);
};

// One video found by the subtitle search; lists tell results apart by `videoId`.
struct SearchResult {
    QString videoId;
    QString title;
    QString filepath;
    QString thumbnailPath;
    QList<Passage> passages;
    double score = 0;

    bool operator==(const SearchResult&) const = default;
    const QString& identity() const { return videoId; }

    QJsonObject toJson() const;
    static std::optional<SearchResult> fromJson(const QJsonObject& object);
};

// The value of one player window and the element of the session file. QML holds it as a value
// (videoOpenRequest) and reads its fields as the JSON has them: the id and the url as text, the
// start time and the video id undefined when absent.
struct VideoOpenRequest {
    Q_GADGET
    Q_PROPERTY(QString id READ idText)
    Q_PROPERTY(QString url READ urlText)
    Q_PROPERTY(QVariant startTime READ startTimeValue)
    Q_PROPERTY(QVariant videoId READ videoIdValue)

public:
    QUuid id;
    QUrl url;
    std::optional<qint64> startTime;
    std::optional<QString> videoId;

    bool operator==(const VideoOpenRequest&) const = default;

    QString idText() const;
    QString urlText() const;
    QVariant startTimeValue() const;
    QVariant videoIdValue() const;

    QJsonObject toJson() const;
    static std::optional<VideoOpenRequest> fromJson(const QJsonObject& object);
    // The compact JSON of a list of requests (the session file), each object's keys in coding-key
    // order.
    static QByteArray encodeList(const QList<VideoOpenRequest>& requests);
};

size_t qHash(const Video& video, size_t seed = 0);
size_t qHash(const VideoOpenRequest& request, size_t seed = 0);

} // namespace Lumbrel
