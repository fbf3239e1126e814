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

size_t qHash(const Video& video, size_t seed = 0);

} // namespace Lumbrel
