// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <initializer_list>
#include <optional>

// The field coding the records share: a required key must hold the right kind; an optional key may be
// missing or null.
namespace Lumbrel::JsonFields
{

bool readText(const QJsonObject& object, const char* key, QString& out);
bool readOptionalText(const QJsonObject& object, const char* key, std::optional<QString>& out);
bool readDouble(const QJsonObject& object, const char* key, double& out);
// A finite number without a fraction, within qint64.
bool isWholeNumber(const QJsonValue& value);
bool readInteger(const QJsonObject& object, const char* key, qint64& out);
// Leaves the key out when the value is absent.
void writeOptional(QJsonObject& object, const char* key, const std::optional<QString>& value);

// The compact JSON of an object with its keys in coding-key order: QJsonObject writes them sorted.
// Keys the object does not hold (absent optional fields) are left out.
QByteArray orderedJson(const QJsonObject& object, std::initializer_list<const char*> keyOrder);
std::optional<QJsonObject> parseObject(const QByteArray& json);

} // namespace Lumbrel::JsonFields
