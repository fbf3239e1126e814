// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Store/JsonFields.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace Lumbrel::JsonFields
{

namespace
{

// The compact JSON of one value.
QByteArray compactJson(const QJsonValue& value)
{
    // QJsonDocument holds only an array or an object, so the value goes in a one-element array
    // whose brackets are then cut: ["a"] gives "a".
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

} // namespace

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
    // Missing and null both clear `out` and succeed; a value of another kind fails and leaves
    // `out` as it was.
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
    // The bound lies just below 2^63, about 9.22e18, so the cast in readInteger cannot overflow.
    return std::isfinite(d) && std::floor(d) == d && std::fabs(d) <= 9.2e18;
}

bool readInteger(const QJsonObject& o, const char* key, qint64& out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!isWholeNumber(v)) {
        return false;
    }
    // Read as an integer, 9007199254740993 stays exact, where a double would round it to
    // 9007199254740992.
    out = v.toInteger(qint64(v.toDouble()));
    return true;
}

void writeOptional(QJsonObject& o, const char* key, const std::optional<QString>& value)
{
    // An empty string is still written.
    if (value) {
        o.insert(QLatin1String(key), *value);
    }
}

// Keys of the object that `keyOrder` does not name are dropped; nested objects keep Qt's sorted
// order.
QByteArray orderedJson(const QJsonObject& object, std::initializer_list<const char*> keyOrder)
{
    QByteArray out("{");
    for (const char* key : keyOrder) {
        const auto it = object.constFind(QLatin1String(key));
        if (it == object.constEnd()) {
            continue;
        }
        // Tests what was written, not the position: with the first key absent, the second still
        // gets no comma before it.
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
    // Valid JSON with an array at the top is refused too.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        return std::nullopt;
    }
    return doc.object();
}

} // namespace Lumbrel::JsonFields
