// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Store/VideoOpenRequest.h"
#include "Lumbrel/Store/JsonFields.h"

namespace Lumbrel
{

using namespace JsonFields;

// Converts an open request to text, variants and JSON, and reads it back from JSON. encodeList
// writes each request through toJson, and fromJson rebuilds one, giving nothing as soon as a field
// fails its check. An absent start time stays distinct from any number: an invalid variant, a key
// left out, a separate flag in the hash.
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
        // The opening bracket alone is size 1, so the first request gets no comma and an empty
        // list gives "[]".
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
    // 32 digits and 4 hyphens; QUuid would also take the 38-character form in braces.
    if (idText.size() != 36) {
        return std::nullopt;
    }
    r.id = QUuid::fromString(idText);
    // fromString returns the null id on failure, so a null result counts only when the text spells
    // that id.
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
        // toInteger keeps large integers exact; the double, which rounds beyond 2^53, is only the
        // fallback.
        r.startTime = start.toInteger(qint64(start.toDouble()));
    }
    return r;
}

size_t qHash(const VideoOpenRequest& r, size_t seed)
{
    // The has_value flags keep an absent start time from hashing the same input as -1.
    return qHashMulti(seed, r.id, r.url, r.startTime.value_or(-1), r.startTime.has_value(),
                      r.videoId.value_or(QString()), r.videoId.has_value());
}

} // namespace Lumbrel
