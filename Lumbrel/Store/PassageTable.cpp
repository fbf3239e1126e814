// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Store/PassageTable.h"

#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/TextTrimming.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>

namespace Lumbrel
{

namespace PassageTable
{

const char* const kCreateRows = "CREATE TABLE IF NOT EXISTS passage_rows (video_id TEXT NOT NULL, passage "
                                "INTEGER NOT NULL, PRIMARY KEY (video_id, passage)) WITHOUT ROWID";
const char* const kCreateCovered = "CREATE TABLE IF NOT EXISTS passage_rows_covered (rows INTEGER NOT NULL)";

void mapAnew(DatabaseSession& session)
{
    session.execute(QStringLiteral("DELETE FROM passage_rows"));
    session.execute(
        QStringLiteral("INSERT OR IGNORE INTO passage_rows (video_id, passage) SELECT video_id, rowid FROM "
                       "fts_videos WHERE video_id IS NOT NULL"));
    session.execute(QStringLiteral("DELETE FROM passage_rows_covered"));
    session.execute(
        QStringLiteral("INSERT INTO passage_rows_covered (rows) SELECT count(*) FROM fts_videos_docsize"));
}

} // namespace PassageTable

namespace
{

const QString kInsertRow =
    QStringLiteral("INSERT INTO fts_videos (video_id, time, content) VALUES (?, ?, ?)");
const QString kInsertRowid =
    QStringLiteral("INSERT OR IGNORE INTO passage_rows (video_id, passage) VALUES (?, ?)");

bool hasPassageIndex(DatabaseSession& session)
{
    // Looked up each time: cheap beside the write, and right whatever the file's version.
    // The docsize table counts the rows the index covers; a full-text table made without it (by
    // another program, columnsize=0) is read the slow way.
    return session.integerOf(
               QStringLiteral("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name IN "
                              "('passage_rows', 'passage_rows_covered', 'fts_videos_docsize')")) == 3;
}

void coverPassages(DatabaseSession& session, qint64 change)
{
    session.execute(QStringLiteral("UPDATE passage_rows_covered SET rows = rows + ?"), {change});
}

} // namespace

void DatabaseSession::insertPassages(const QString& videoId, const QList<Passage>& passages)
{
    const SqliteStatement statement = prepare(kInsertRow);
    sqlite3_stmt* s = statement.get();
    const SqliteStatement indexed = hasPassageIndex(*this) ? prepare(kInsertRowid) : SqliteStatement();
    const QByteArray id = boundText(videoId);
    for (const Passage& passage : passages) {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        sqlite3_bind_text(s, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
        // Subtitle times are 0 or more and fit 32 bits; -1 marks description rows, so never store it here.
        const qint64 time = std::clamp<qint64>(passage.time, 0, INT_MAX);
        sqlite3_bind_int(s, 2, int(time));
        const QByteArray text = boundText(withoutInvisibleInWord(passage.text));
        sqlite3_bind_text(s, 3, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        step(s, false);
        if (indexed) {
            sqlite3_reset(indexed.get());
            sqlite3_bind_text(indexed.get(), 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(indexed.get(), 2, sqlite3_last_insert_rowid(m_db));
            step(indexed.get(), false);
        }
    }
    if (indexed) {
        coverPassages(*this, qint64(passages.size()));
    }
}

void DatabaseSession::deletePassages(const QString& videoId, Passages which)
{
    const QString kind = which == Passages::subtitles     ? QStringLiteral(" AND time >= 0")
                         : which == Passages::description ? QStringLiteral(" AND time = -1")
                                                          : QString();
    if (!hasPassageIndex(*this)) {
        execute(QStringLiteral("DELETE FROM fts_videos WHERE video_id = ?") + kind, {videoId});
        return;
    }
    // The full-text rows the index was kept for, against those there are (docsize: the smallest of the
    // table's parts to count): a write by anything but these calls (another program) is caught here,
    // and the index made anew, once.
    // IS: no count kept at all counts as a difference.
    if (integerOf(QStringLiteral("SELECT (SELECT count(*) FROM fts_videos_docsize) IS (SELECT rows FROM "
                                 "passage_rows_covered)")) != 1) {
        PassageTable::mapAnew(*this);
    }
    // The video id is checked again on each row: an entry left behind by a write of another program
    // can name a rowid that another video's row has taken since.
    execute(QStringLiteral("DELETE FROM fts_videos WHERE rowid IN (SELECT passage FROM passage_rows WHERE "
                           "video_id = ?1) AND video_id = ?1") +
                kind,
            {videoId});
    coverPassages(*this, -qint64(sqlite3_changes64(m_db)));
    execute(QStringLiteral("DELETE FROM passage_rows WHERE video_id = ?1 AND NOT EXISTS (SELECT 1 FROM "
                           "fts_videos WHERE rowid = passage_rows.passage AND video_id = ?1)"),
            {videoId});
}

void DatabaseSession::insertFullTextRow(const QString& videoId, qint64 time, const QString& text)
{
    execute(kInsertRow, {videoId, time, text});
    if (hasPassageIndex(*this)) {
        execute(kInsertRowid, {videoId, qint64(sqlite3_last_insert_rowid(m_db))});
        coverPassages(*this, 1);
    }
}

} // namespace Lumbrel
