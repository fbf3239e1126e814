// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Lumbrel/Store/TimeText.h"

#include <QByteArray>
#include <QFileInfo>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <optional>

namespace Lumbrel
{

// A library entry. Its JSON keys are the `videos` column names (plus "tags"). The views hold it as a
// value (`video`): its fields, absent texts as null (a text field takes only a text), and what cells
// show of it.
struct Video {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString category MEMBER category)
    Q_PROPERTY(double duration MEMBER duration)
    Q_PROPERTY(QString thumbnailPath MEMBER thumbnailPath)
    Q_PROPERTY(QString filepath MEMBER filepath)
    Q_PROPERTY(QStringList tags MEMBER tags)
    Q_PROPERTY(QVariant youtubeId READ youtubeIdValue WRITE setYoutubeIdValue)
    Q_PROPERTY(QVariant channel READ channelValue WRITE setChannelValue)
    Q_PROPERTY(QVariant videoDescription READ videoDescriptionValue WRITE setVideoDescriptionValue)
    Q_PROPERTY(QVariant uploadDate READ uploadDateValue WRITE setUploadDateValue)
    Q_PROPERTY(double lastPosition MEMBER lastPosition)
    Q_PROPERTY(QString durationText READ durationText CONSTANT)
    Q_PROPERTY(QString thumbnailSource READ thumbnailSource CONSTANT)
    Q_PROPERTY(QUrl fileUrl READ fileUrl CONSTANT)
    Q_PROPERTY(QString fileName READ fileName CONSTANT)
    // The watched share, 0 when unknown.
    Q_PROPERTY(double progress READ progress CONSTANT)

public:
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

    // The values of the views.
    QVariant youtubeIdValue() const { return textOrNull(youtubeId); }
    void setYoutubeIdValue(const QVariant& text) { youtubeId = textFrom(text); }
    QVariant channelValue() const { return textOrNull(channel); }
    void setChannelValue(const QVariant& text) { channel = textFrom(text); }
    QVariant videoDescriptionValue() const { return textOrNull(videoDescription); }
    void setVideoDescriptionValue(const QVariant& text) { videoDescription = textFrom(text); }
    QVariant uploadDateValue() const { return textOrNull(uploadDate); }
    void setUploadDateValue(const QVariant& text) { uploadDate = textFrom(text); }
    QString durationText() const { return formatTime(duration); }
    QString thumbnailSource() const { return thumbnailSourceOf(thumbnailPath); }
    QUrl fileUrl() const { return QUrl::fromLocalFile(filepath); }
    QString fileName() const { return QFileInfo(filepath).fileName(); }
    double progress() const
    {
        const bool known =
            duration > 0 && lastPosition > 0 && std::isfinite(duration) && std::isfinite(lastPosition);
        return known ? std::min(1.0, lastPosition / duration) : 0.0;
    }

    // The image address of a thumbnail file for the views' thumbnail provider, "" when there is none.
    static QString thumbnailSourceOf(const QString& thumbnailPath)
    {
        const QString name = QFileInfo(thumbnailPath).fileName();
        return name.isEmpty() ? QString()
                              : QStringLiteral("image://thumbnail/") +
                                    QString::fromLatin1(QUrl::toPercentEncoding(name));
    }

private:
    static QVariant textOrNull(const std::optional<QString>& text)
    {
        return text ? QVariant(*text) : QVariant::fromValue(nullptr);
    }
    static std::optional<QString> textFrom(const QVariant& text)
    {
        return text.metaType() == QMetaType::fromType<QString>() ? std::optional<QString>(text.toString())
                                                                 : std::nullopt;
    }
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
