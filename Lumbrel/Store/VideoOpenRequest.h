// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QVariant>

#include <optional>

namespace Lumbrel
{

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

size_t qHash(const VideoOpenRequest& request, size_t seed = 0);

} // namespace Lumbrel
