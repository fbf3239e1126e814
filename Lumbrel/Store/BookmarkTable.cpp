// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Store/BookmarkTable.h"

#include "Lumbrel/Store/SqlRowReader.h"
#include "Lumbrel/Store/TextTrimming.h"

namespace Lumbrel::BookmarkTable
{

const char* const kCreate =
    "CREATE TABLE IF NOT EXISTS bookmarks (id TEXT PRIMARY KEY, video_id TEXT, label TEXT, time INTEGER, "
    "created_at TEXT, FOREIGN KEY(video_id) REFERENCES videos(id) ON DELETE CASCADE)";

namespace
{

// The order of the reads and of `decode`.
enum Column { id, videoId, label, time, createdAt, count };
static_assert(Column::count == kColumnCount);

} // namespace

std::optional<Bookmark> decode(const SqlRowReader& row)
{
    auto bookmarkId = row.text(Column::id);
    auto video = row.text(Column::videoId);
    const auto at = row.integer(Column::time);
    auto created = row.text(Column::createdAt);
    if (!bookmarkId || !video || !at || !created) {
        return std::nullopt;
    }
    // A label stored by another program may be of any length: only what a label can hold is read.
    return Bookmark{std::move(*bookmarkId), std::move(*video),
                    cutToLength(row.text(Column::label).value_or(QString()), kMaxLabelLength), *at,
                    std::move(*created)};
}

QString ofVideo()
{
    return QStringLiteral("SELECT id, video_id, label, time, created_at FROM bookmarks WHERE video_id = ? "
                          "ORDER BY time ASC, created_at ASC");
}

QString add()
{
    return QStringLiteral(
        "INSERT INTO bookmarks (id, video_id, label, time, created_at) VALUES (?, ?, ?, ?, ?)");
}

QString remove()
{
    return QStringLiteral("DELETE FROM bookmarks WHERE id = ?");
}

} // namespace Lumbrel::BookmarkTable
