// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Store/TagTable.h"

#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/SqlPlaceholders.h"
#include "Lumbrel/Store/TextTrimming.h"

namespace Lumbrel::TagTable
{

// Builds the SQL for the two tag tables and runs the two changes that touch both. The statement
// functions only return text, with each value left as a parameter to bind in order, while rename
// and removeEverywhere execute on the session passed in. No key links a tag's name between the
// tables, so both functions change each table themselves.
const char* const kCreateTags =
    "CREATE TABLE IF NOT EXISTS tags (video_id TEXT, tag TEXT, PRIMARY KEY(video_id, tag), "
    "FOREIGN KEY(video_id) REFERENCES videos(id) ON DELETE CASCADE)";
const char* const kCreateDefinitions = "CREATE TABLE IF NOT EXISTS tag_definitions (name TEXT PRIMARY KEY)";

QString ofVideo()
{
    return QStringLiteral("SELECT tag FROM tags WHERE video_id = ?");
}

QString ofVideos(qsizetype count)
{
    return QStringLiteral("SELECT video_id, tag FROM tags WHERE video_id IN (") + sqlPlaceholders(count) +
           QStringLiteral(")");
}

QString all()
{
    // UNION drops duplicates across both tables, so a tag both defined and assigned is listed
    // once.
    return QStringLiteral(
        "SELECT DISTINCT tag AS tag FROM tags UNION SELECT name AS tag FROM tag_definitions "
        "ORDER BY tag ASC");
}

QString add()
{
    return QStringLiteral("INSERT OR IGNORE INTO tags (video_id, tag) VALUES (?, ?)");
}

QString remove()
{
    return QStringLiteral("DELETE FROM tags WHERE video_id = ? AND tag = ?");
}

QString define()
{
    return QStringLiteral("INSERT OR IGNORE INTO tag_definitions (name) VALUES (?)");
}

void rename(DatabaseSession& session, const QString& from, const QString& to)
{
    // Control characters go first: that turns tabs and line breaks into spaces, which the trim
    // then takes off the ends.
    const QString name = trimHorizontalSpace(withoutControlCharacters(to));
    if (name.isEmpty() || name == from) {
        return;
    }
    session.transaction([&](DatabaseSession& s) {
        s.execute(define(), {name});
        s.execute(QStringLiteral("DELETE FROM tag_definitions WHERE name = ?"), {from});
        // Copies the rows before the old ones are deleted, since it reads them. A video carrying
        // both names already has the target row; OR IGNORE skips it, where an UPDATE would break
        // the primary key.
        s.execute(
            QStringLiteral(
                "INSERT OR IGNORE INTO tags (video_id, tag) SELECT video_id, ? FROM tags WHERE tag = ?"),
            {name, from});
        s.execute(QStringLiteral("DELETE FROM tags WHERE tag = ?"), {from});
    });
}

void removeEverywhere(DatabaseSession& session, const QString& name)
{
    session.execute(QStringLiteral("DELETE FROM tag_definitions WHERE name = ?"), {name});
    session.execute(QStringLiteral("DELETE FROM tags WHERE tag = ?"), {name});
}

} // namespace Lumbrel::TagTable
