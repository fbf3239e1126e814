// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Store/VideoTable.h"

#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/SqlPlaceholders.h"
#include "Lumbrel/Store/SqlRowReader.h"

#include <QSet>
#include <QStringList>

namespace Lumbrel::VideoTable
{

// IF NOT EXISTS leaves the table of an existing library as it is, so a column added only here does
// not reach older files. Id, title and filepath can all be NULL (SQLite allows it even in a TEXT
// primary key), hence the check in `decode`.
const char* const kCreate = "CREATE TABLE IF NOT EXISTS videos (\n"
                            "    id TEXT PRIMARY KEY,\n"
                            "    title TEXT,\n"
                            "    category TEXT,\n"
                            "    duration REAL DEFAULT 0,\n"
                            "    filepath TEXT,\n"
                            "    thumbnail_path TEXT,\n"
                            "    date_added TEXT,\n"
                            "    youtube_id TEXT,\n"
                            "    channel TEXT,\n"
                            "    video_description TEXT,\n"
                            "    upload_date TEXT\n"
                            ")";

namespace
{

// The order of `decode`.
enum Column {
    id,
    title,
    filepath,
    category,
    duration,
    thumbnailPath,
    youtubeId,
    channel,
    videoDescription,
    uploadDate,
    lastPosition,
    count
};
// Positions run from 0 to 10, so count is 11. Changing the enum or kColumnCount without the other
// stops the build here.
static_assert(Column::count == kColumnCount);

// Each column's name, beside its position: a column left out is a warning of the switch.
const char* nameOf(Column column)
{
    switch (column) {
    case id:
        return "id";
    case title:
        return "title";
    case filepath:
        return "filepath";
    case category:
        return "category";
    case duration:
        return "duration";
    case thumbnailPath:
        return "thumbnail_path";
    case youtubeId:
        return "youtube_id";
    case channel:
        return "channel";
    case videoDescription:
        return "video_description";
    case uploadDate:
        return "upload_date";
    case lastPosition:
        return "last_position";
    case count:
        break;
    }
    return nullptr;
}

// A video's columns in the order of `decode` as the file has them, each after `alias.` when given,
// and each missing one as NULL.
QString selectList(DatabaseSession& session, const QString& alias)
{
    QSet<QString> present;
    session.eachRow(QStringLiteral("PRAGMA table_info(videos)"), {}, 6, [&present](const SqlRowReader& row) {
        if (auto name = row.text(1)) {
            present.insert(*name);
        }
    });
    QStringList names;
    for (int column = 0; column < Column::count; ++column) {
        const QLatin1String name(nameOf(Column(column)));
        // NULL holds the place of a missing column, so the later ones keep their positions:
        // without channel, last_position is still read at index 10.
        names.append(!present.contains(name) ? QStringLiteral("NULL")
                     : alias.isEmpty()       ? QString(name)
                                             : alias + QLatin1Char('.') + name);
    }
    return names.join(QStringLiteral(", "));
}

// `rest` is appended directly to the table name, so it must begin with white space.
QString select(DatabaseSession& session, const QString& rest)
{
    return QStringLiteral("SELECT ") + selectList(session, QString()) + QStringLiteral(" FROM videos") + rest;
}

} // namespace

std::optional<Video> decode(const SqlRowReader& row)
{
    auto videoId = row.text(Column::id);
    auto videoTitle = row.text(Column::title);
    auto path = row.text(Column::filepath);
    // Tests presence, not content: an empty title passes, a NULL one drops the row.
    if (!videoId || !videoTitle || !path) {
        return std::nullopt;
    }
    Video v;
    v.id = std::move(*videoId);
    v.title = std::move(*videoTitle);
    v.filepath = std::move(*path);
    v.category = row.text(Column::category).value_or(QString());
    v.duration = row.number(Column::duration).value_or(0);
    v.thumbnailPath = row.text(Column::thumbnailPath).value_or(QString());
    v.youtubeId = row.text(Column::youtubeId);
    v.channel = row.text(Column::channel);
    v.videoDescription = row.text(Column::videoDescription);
    v.uploadDate = row.text(Column::uploadDate);
    v.lastPosition = row.number(Column::lastPosition).value_or(0);
    return v;
}

QString all(DatabaseSession& session)
{
    // NOCASE folds ASCII letters only: "b" and "B" sort together, "é" and "É" do not.
    return select(session, QStringLiteral(" ORDER BY title COLLATE NOCASE ASC"));
}

QString withTag(DatabaseSession& session)
{
    // The alias keeps a column name that tags might share with videos from being ambiguous.
    return QStringLiteral("SELECT ") + selectList(session, QStringLiteral("v")) +
           QStringLiteral(" FROM videos v\nJOIN tags t ON t.video_id = v.id\nWHERE t.tag = ? ORDER BY title "
                          "COLLATE NOCASE ASC");
}

QString continueWatching(DatabaseSession& session)
{
    // With parameters 5 and 0.9, a video of 100 s is listed from position 5 up to, but not
    // including, 90. A duration of 0 gives no upper limit, so only the least position counts. A
    // NULL last_position fails the first comparison.
    return select(session, QStringLiteral("\n"
                                          "    WHERE last_position >= ?\n"
                                          "      AND (duration <= 0 OR last_position < duration * ?)\n"
                                          "    ORDER BY last_watched DESC"));
}

QString addedSince(DatabaseSession& session)
{
    // The column is TEXT, so times compare as text: the parameter must have the stored format, and
    // that format must sort by time.
    return select(session, QStringLiteral(" WHERE date_added >= ? ORDER BY date_added DESC"));
}

QString withId(DatabaseSession& session)
{
    return select(session, QStringLiteral(" WHERE id = ?"));
}

QString withYoutubeId(DatabaseSession& session)
{
    // Nothing makes youtube_id unique; among several matches, which row comes back is unspecified.
    return select(session, QStringLiteral(" WHERE youtube_id = ? LIMIT 1"));
}

// The brackets are part of the search, so "abc" finds "Talk [abc].mp4" but not "Talk abc.mp4". The
// whole path is searched, folder names included.
QString withBracketedId(DatabaseSession& session)
{
    // instr, not LIKE: "_" and "%" are wildcards there and LIKE ignores case, while ids are exact and
    // case-sensitive.
    return select(session, QStringLiteral(" WHERE instr(filepath, '[' || ? || ']') > 0 LIMIT 1"));
}

QString withIds(DatabaseSession& session, qsizetype count)
{
    // Rows come in no promised order and unknown ids are just absent, so match results by id, not
    // by position.
    return select(session, QStringLiteral(" WHERE id IN (") + sqlPlaceholders(count) + QStringLiteral(")"));
}

QString thumbnailPathOf()
{
    return QStringLiteral("SELECT thumbnail_path FROM videos WHERE id = ?");
}

QString allFilepaths()
{
    return QStringLiteral("SELECT filepath FROM videos");
}

QString storeIndexed()
{
    // An upsert rather than INSERT OR REPLACE, which would delete the old row and lose every
    // column not listed here, such as the channel and the watch position. On a conflict only the
    // four columns below change; the filepath stays as first stored.
    return QStringLiteral("    INSERT INTO videos (id, title, category, duration, filepath, thumbnail_path, "
                          "date_added, youtube_id)\n"
                          "    VALUES (?, ?, ?, ?, ?, ?, ?, ?)\n"
                          "    ON CONFLICT(id) DO UPDATE SET\n"
                          "        category = excluded.category,\n"
                          "        duration = excluded.duration,\n"
                          "        thumbnail_path = excluded.thumbnail_path,\n"
                          "        youtube_id = COALESCE(excluded.youtube_id, videos.youtube_id)");
}

QString setTitle()
{
    return QStringLiteral("UPDATE videos SET title = ? WHERE id = ?");
}

QString setWatchPosition()
{
    // Both columns change together because continueWatching filters by the position and sorts by
    // the time.
    return QStringLiteral("UPDATE videos SET last_position = ?, last_watched = ? WHERE id = ?");
}

QString setYouTubeDetails()
{
    // All four values are overwritten: a NULL parameter erases what was stored, even the YouTube
    // id that storeIndexed would keep.
    return QStringLiteral("    UPDATE videos SET youtube_id = ?, channel = ?, video_description = ?, "
                          "upload_date = ? WHERE id = ?");
}

QString remove()
{
    // SQLite cascades only while foreign-key enforcement is on for the connection.
    return QStringLiteral("DELETE FROM videos WHERE id = ?");
}

} // namespace Lumbrel::VideoTable
