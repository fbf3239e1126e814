// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Library rows that tests write straight into a library database, as an import would have left them.
// Only the columns given are written: the others keep the schema's defaults.
#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/NativeLibraryService.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>
#include <utility>

namespace VideoRows
{

struct VideoRow {
    QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString title = QStringLiteral("Clip");
    QString filepath = QString();
    std::optional<QString> category = std::nullopt;
    std::optional<double> duration = std::nullopt;
    std::optional<double> lastPosition = std::nullopt;
    std::optional<QString> thumbnailPath = std::nullopt;
    std::optional<QString> dateAdded = std::nullopt;
};

// This moment as the library stores it.
inline QString now()
{
    return Lumbrel::iso8601Style(QDateTime::currentDateTimeUtc());
}

// The statement that inserts `row`, and its parameters.
inline std::pair<QString, Lumbrel::SqlParams> insertStatement(const VideoRow& row)
{
    QStringList columns{QStringLiteral("id"), QStringLiteral("title"), QStringLiteral("filepath")};
    Lumbrel::SqlParams params{row.id, row.title, row.filepath};
    const auto add = [&](const char* column, const auto& value) {
        if (value) {
            columns << QString::fromLatin1(column);
            params << Lumbrel::SqlValue(*value);
        }
    };
    add("category", row.category);
    add("duration", row.duration);
    add("last_position", row.lastPosition);
    add("thumbnail_path", row.thumbnailPath);
    add("date_added", row.dateAdded);
    const QStringList marks(columns.size(), QStringLiteral("?"));
    return {QStringLiteral("INSERT INTO videos (%1) VALUES (%2)").arg(columns.join(", "), marks.join(", ")),
            params};
}

// Inserts `row`; its id.
inline QString insertVideo(Lumbrel::DatabaseManager& db, const VideoRow& row)
{
    const auto [sql, params] = insertStatement(row);
    db.execute(sql, params).waitForFinished();
    return row.id;
}

// The same inside a turn or transaction of the database.
inline QString insertVideo(Lumbrel::DatabaseSession& session, const VideoRow& row)
{
    const auto [sql, params] = insertStatement(row);
    session.execute(sql, params);
    return row.id;
}

} // namespace VideoRows
