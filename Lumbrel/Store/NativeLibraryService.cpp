// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Store/NativeLibraryService.h"

#include "Lumbrel/Store/CoreSpotlightIndexer.h"
#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/TextTrimming.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>

namespace Lumbrel
{

namespace
{

constexpr qsizetype kSliceSize = 500;

QString placeholders(qsizetype count)
{
    QStringList marks;
    marks.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        marks.append(QStringLiteral("?"));
    }
    return marks.join(QStringLiteral(", "));
}

SqlParams textParams(const QList<QString>& values)
{
    SqlParams params;
    params.reserve(values.size());
    for (const QString& v : values) {
        params.append(v);
    }
    return params;
}

} // namespace

QString iso8601Style(const QDateTime& time)
{
    return time.toUTC().toString(Qt::ISODate);
}

NativeLibraryService& NativeLibraryService::shared()
{
    static NativeLibraryService* instance =
        new NativeLibraryService(DatabaseManager::shared(), CoreSpotlightIndexer::shared(),
                                 DatabaseManager::appSupportDirectory() + QStringLiteral("/thumbnails"));
    return *instance;
}

NativeLibraryService::NativeLibraryService(DatabaseManager& db, CoreSpotlightIndexer& spotlight,
                                           QString thumbnailsFolder)
    : m_db(db), m_spotlight(spotlight), m_thumbnailsFolder(std::move(thumbnailsFolder))
{
}

namespace
{

// A copied row read the way a row in place is.
struct CopiedRow {
    const SqlRow& row;
    std::optional<QString> text(const QString& key) const { return rowText(row, key); }
    std::optional<double> number(const QString& key) const { return rowNumber(row, key); }
};

template <class Row> std::optional<Video> decodeVideo(const Row& row, const QStringList& tags)
{
    const auto id = row.text(QStringLiteral("id"));
    const auto title = row.text(QStringLiteral("title"));
    const auto filepath = row.text(QStringLiteral("filepath"));
    if (!id || !title || !filepath) {
        return std::nullopt;
    }
    Video v;
    v.id = *id;
    v.title = *title;
    v.filepath = *filepath;
    v.category = row.text(QStringLiteral("category")).value_or(QString());
    v.duration = row.number(QStringLiteral("duration")).value_or(0);
    v.thumbnailPath = row.text(QStringLiteral("thumbnail_path")).value_or(QString());
    v.tags = tags;
    v.youtubeId = row.text(QStringLiteral("youtube_id"));
    v.channel = row.text(QStringLiteral("channel"));
    v.videoDescription = row.text(QStringLiteral("video_description"));
    v.uploadDate = row.text(QStringLiteral("upload_date"));
    v.lastPosition = row.number(QStringLiteral("last_position")).value_or(0);
    return v;
}

} // namespace

std::optional<Video> NativeLibraryService::videoFromRow(const SqlRow& row, const QStringList& tags)
{
    return decodeVideo(CopiedRow{row}, tags);
}

std::optional<Bookmark> NativeLibraryService::bookmarkFromRow(const SqlRow& row)
{
    const auto id = rowText(row, QStringLiteral("id"));
    const auto videoId = rowText(row, QStringLiteral("video_id"));
    const auto time = rowInteger(row, QStringLiteral("time"));
    const auto createdAt = rowText(row, QStringLiteral("created_at"));
    if (!id || !videoId || !time || !createdAt) {
        return std::nullopt;
    }
    // A label stored by another program may be of any length: only what a label can hold is read.
    return Bookmark{*id, *videoId,
                    cutToLength(rowText(row, QStringLiteral("label")).value_or(QString()), kMaxLabelLength),
                    *time, *createdAt};
}

QCoro::Task<QStringList> NativeLibraryService::tags(QString videoId)
{
    const SqlRows rows =
        co_await m_db.query(QStringLiteral("SELECT tag FROM tags WHERE video_id = ?"), sqlParams(videoId));
    QStringList result;
    for (const SqlRow& row : rows) {
        if (auto tag = rowText(row, QStringLiteral("tag"))) {
            result.append(*tag);
        }
    }
    co_return result;
}

namespace
{

// The tags of the videos by id, asked for a slice of ids at a time.
QHash<QString, QStringList> tagsOf(DatabaseSession& session, const QList<QString>& ids)
{
    QHash<QString, QStringList> result;
    for (qsizetype start = 0; start < ids.size(); start += kSliceSize) {
        const QList<QString> slice = ids.mid(start, kSliceSize);
        const QString sql = QStringLiteral("SELECT video_id, tag FROM tags WHERE video_id IN (") +
                            placeholders(slice.size()) + QStringLiteral(")");
        SqlRows rows;
        try {
            rows = session.query(sql, textParams(slice));
        } catch (const DatabaseError& error) {
            // Damaged tags cost these videos their tags, not the list (the damage is recorded).
            if (!error.isDamage()) {
                throw;
            }
        }
        for (const SqlRow& row : rows) {
            const auto videoId = rowText(row, QStringLiteral("video_id"));
            const auto tag = rowText(row, QStringLiteral("tag"));
            if (videoId && tag) {
                result[*videoId].append(*tag);
            }
        }
    }
    return result;
}

} // namespace

QCoro::Task<QList<Video>> NativeLibraryService::listVideos(QString sql, SqlParams params, Arrangement arrange)
{
    // The rows, their tags and the decoding in one turn on the database owner: a long list costs the
    // GUI thread nothing but the hand-over. Each row is decoded as it is stepped: a copy of every row
    // first took most of the time of a first load, in memory the list did not keep.
    QFuture<QList<Video>> read = m_db.turn([sql, params](DatabaseSession& s) {
        QList<QString> ids;
        QList<Video> videos;
        const auto collect = [&](const SqlRowView& row) {
            if (auto video = decodeVideo(row, {})) {
                ids.append(video->id);
                videos.append(std::move(*video));
            }
        };
        try {
            s.eachRow(sql, params, collect);
        } catch (const DatabaseError& error) {
            // In a damaged file the rows SQLite can still read are worth showing. An ordered read fails
            // before its first row; read in the table's own order, it gives the rows up to the damage.
            if (!error.isDamage()) {
                throw;
            }
            const qsizetype order = sql.lastIndexOf(QStringLiteral("ORDER BY"));
            if (videos.isEmpty() && order > 0) {
                try {
                    s.eachRow(sql.left(order), params, collect);
                } catch (const DatabaseError& again) {
                    if (!again.isDamage()) {
                        throw;
                    }
                }
            }
            if (videos.isEmpty()) {
                throw;
            }
        }
        const QHash<QString, QStringList> tagsById = tagsOf(s, ids);
        for (Video& video : videos) {
            video.tags = tagsById.value(video.id);
        }
        return videos;
    });
    if (arrange) {
        // On Qt's pool as soon as the owner is done, so that the GUI thread takes the list only once.
        read = read.then(QThreadPool::globalInstance(), [arrange = std::move(arrange)](QList<Video> videos) {
            arrange(videos);
            return videos;
        });
    }
    co_return co_await read;
}

QCoro::Task<std::optional<Video>> NativeLibraryService::decodeSingle(QList<SqlRow> rows)
{
    if (rows.isEmpty()) {
        co_return std::nullopt;
    }
    const auto id = rowText(rows.first(), QStringLiteral("id"));
    if (!id) {
        co_return std::nullopt;
    }
    const QStringList videoTags = co_await tags(*id);
    co_return videoFromRow(rows.first(), videoTags);
}

QCoro::Task<QList<Video>> NativeLibraryService::videos(std::optional<QString> tag, Arrangement arrange)
{
    const QString order = QStringLiteral(" ORDER BY title COLLATE NOCASE ASC");
    if (tag) {
        co_return co_await listVideos(
            QStringLiteral("SELECT v.* FROM videos v\nJOIN tags t ON t.video_id = v.id\nWHERE t.tag = ?") +
                order,
            sqlParams(*tag), std::move(arrange));
    }
    co_return co_await listVideos(QStringLiteral("SELECT * FROM videos") + order, {}, std::move(arrange));
}

QCoro::Task<QList<Video>> NativeLibraryService::continueWatching()
{
    co_return co_await listVideos(QStringLiteral("    SELECT * FROM videos\n"
                                                 "    WHERE last_position >= ?\n"
                                                 "      AND (duration <= 0 OR last_position < duration * ?)\n"
                                                 "    ORDER BY last_watched DESC"),
                                  sqlParams(20.0, 0.95));
}

QCoro::Task<QList<Video>> NativeLibraryService::recentlyAdded()
{
    const QString cutoff = iso8601Style(QDateTime::currentDateTimeUtc().addSecs(-259200));
    co_return co_await listVideos(
        QStringLiteral("SELECT * FROM videos WHERE date_added >= ? ORDER BY date_added DESC"),
        sqlParams(cutoff));
}

QCoro::Task<std::optional<Video>> NativeLibraryService::video(QString id)
{
    SqlRows rows = co_await m_db.query(QStringLiteral("SELECT * FROM videos WHERE id = ?"), sqlParams(id));
    if (rows.isEmpty()) {
        co_return std::nullopt;
    }
    // The tags of the requested id, as the row's own id may differ in form only.
    const QStringList videoTags = co_await tags(id);
    co_return videoFromRow(rows.first(), videoTags);
}

QCoro::Task<std::optional<Video>> NativeLibraryService::videoByYoutubeId(QString youtubeId)
{
    SqlRows rows = co_await m_db.query(QStringLiteral("SELECT * FROM videos WHERE youtube_id = ? LIMIT 1"),
                                       sqlParams(youtubeId));
    if (rows.isEmpty()) {
        // Downloaded files carry the id in square brackets in their name. instr, not LIKE: "_" and "%"
        // are wildcards there and LIKE ignores case, while ids are exact and case-sensitive.
        rows = co_await m_db.query(
            QStringLiteral("SELECT * FROM videos WHERE instr(filepath, '[' || ? || ']') > 0 LIMIT 1"),
            sqlParams(youtubeId));
    }
    co_return co_await decodeSingle(std::move(rows));
}

QCoro::Task<QSet<QString>> NativeLibraryService::allFilepaths()
{
    const SqlRows rows = co_await m_db.query(QStringLiteral("SELECT filepath FROM videos"));
    QSet<QString> paths;
    for (const SqlRow& row : rows) {
        if (auto path = rowText(row, QStringLiteral("filepath"))) {
            paths.insert(*path);
        }
    }
    co_return paths;
}

QHash<QString, Video> NativeLibraryService::videosIn(DatabaseSession& session, const QList<QString>& ids)
{
    QHash<QString, Video> result;
    if (ids.isEmpty()) {
        return result;
    }
    const QList<QString> unique = QSet<QString>(ids.begin(), ids.end()).values();
    SqlRows rows;
    for (qsizetype start = 0; start < unique.size(); start += kSliceSize) {
        const QList<QString> slice = unique.mid(start, kSliceSize);
        const QString sql = QStringLiteral("SELECT * FROM videos WHERE id IN (") +
                            placeholders(slice.size()) + QStringLiteral(")");
        rows.append(session.query(sql, textParams(slice)));
    }
    const QHash<QString, QStringList> tagsById = tagsOf(session, unique);
    for (const SqlRow& row : rows) {
        const QString id = rowText(row, QStringLiteral("id")).value_or(QString());
        if (auto video = videoFromRow(row, tagsById.value(id))) {
            result.insert(video->id, std::move(*video));
        }
    }
    return result;
}

QCoro::Task<QHash<QString, Video>> NativeLibraryService::videos(QList<QString> ids)
{
    if (ids.isEmpty()) {
        co_return QHash<QString, Video>();
    }
    QFuture<QHash<QString, Video>> read = m_db.turn([ids](DatabaseSession& s) { return videosIn(s, ids); });
    co_return co_await read;
}

QCoro::Task<void> NativeLibraryService::addTag(QString videoId, QString tag)
{
    co_await m_db.execute(QStringLiteral("INSERT OR IGNORE INTO tags (video_id, tag) VALUES (?, ?)"),
                          sqlParams(videoId, trimSpacesAndTabs(withoutControlCharacters(tag))));
    // Tags are part of the published item.
    if (auto updated = co_await video(videoId)) {
        m_spotlight.index(*updated);
    }
}

QCoro::Task<void> NativeLibraryService::removeTag(QString videoId, QString tag)
{
    co_await m_db.execute(QStringLiteral("DELETE FROM tags WHERE video_id = ? AND tag = ?"),
                          sqlParams(videoId, tag));
    if (auto updated = co_await video(videoId)) {
        m_spotlight.index(*updated);
    }
}

QCoro::Task<void> NativeLibraryService::createTag(QString name)
{
    co_await m_db.execute(QStringLiteral("INSERT OR IGNORE INTO tag_definitions (name) VALUES (?)"),
                          sqlParams(trimSpacesAndTabs(withoutControlCharacters(name))));
}

QCoro::Task<QStringList> NativeLibraryService::allTags()
{
    const SqlRows rows =
        co_await m_db.query(QStringLiteral("SELECT DISTINCT tag AS tag FROM tags UNION SELECT name AS tag "
                                           "FROM tag_definitions ORDER BY tag ASC"));
    QStringList result;
    for (const SqlRow& row : rows) {
        if (auto tag = rowText(row, QStringLiteral("tag"))) {
            result.append(*tag);
        }
    }
    co_return result;
}

QCoro::Task<Video> NativeLibraryService::renameVideo(QString id, QString title)
{
    co_await m_db.execute(QStringLiteral("UPDATE videos SET title = ? WHERE id = ?"),
                          sqlParams(withoutControlCharacters(title), id));
    auto updated = co_await video(id);
    if (!updated) {
        throw DatabaseError(QStringLiteral("NativeLibraryService"), 1,
                            QStringLiteral("Video not found after update"));
    }
    m_spotlight.index(*updated);
    co_return *updated;
}

QCoro::Task<void> NativeLibraryService::deleteVideo(QString id)
{
    const SqlRows rows =
        co_await m_db.query(QStringLiteral("SELECT thumbnail_path FROM videos WHERE id = ?"), sqlParams(id));
    const QString thumbnail =
        rows.isEmpty() ? QString()
                       : rowText(rows.first(), QStringLiteral("thumbnail_path")).value_or(QString());

    // Kept out of the co_await expression: GCC 12 mishandles capturing lambdas there.
    QFuture<void> deletion = m_db.transaction([id](DatabaseSession& s) { s.deleteVideoRows(id); });
    co_await deletion;
    // The search's lengths, and the copy of them kept for the next start, follow the removal now,
    // off this thread: else the next start copies every length again.
    m_db.prepareSearch();

    // Only our own thumbnail files are ever removed, whatever the stored path says.
    if (!thumbnail.isEmpty()) {
        const QFileInfo file(thumbnail);
        const QString folder = QDir(m_thumbnailsFolder).canonicalPath();
        if (!folder.isEmpty() && file.exists() &&
            QFileInfo(file.canonicalFilePath()).absolutePath() == folder) {
            QFile::remove(file.canonicalFilePath());
        }
    }
    m_spotlight.remove(id);
}

QFuture<void> NativeLibraryService::renameTag(const QString& from, const QString& to)
{
    return m_db.renameTag(from, to);
}

QFuture<void> NativeLibraryService::deleteTag(const QString& name)
{
    return m_db.transaction([name](DatabaseSession& s) { s.deleteTag(name); });
}

QFuture<void> NativeLibraryService::storeWatchPosition(const QString& videoId, double position)
{
    return m_db.execute(QStringLiteral("UPDATE videos SET last_position = ?, last_watched = ? WHERE id = ?"),
                        sqlParams(position, iso8601Style(QDateTime::currentDateTimeUtc()), videoId));
}

QFuture<void> NativeLibraryService::saveYouTubeDetails(const QString& videoId, const QString& youtubeId,
                                                       const YouTubeDetails& details)
{
    QFuture<void> saved = m_db.transaction([videoId, youtubeId, details](DatabaseSession& session) {
        session.execute(
            QStringLiteral("    UPDATE videos SET youtube_id = ?, channel = ?, video_description = ?, "
                           "upload_date = ? WHERE id = ?"),
            sqlParams(youtubeId, details.channel, details.description, details.uploadDate, videoId));
        session.deletePassages(videoId, DatabaseSession::Passages::description);
        if (details.description && !details.description->isEmpty()) {
            session.insertFullTextRow(videoId, -1, withoutInvisibleInWord(*details.description));
        }
    });
    // The description row is replaced: as after a delete, the lengths follow.
    return saved.then([this] { m_db.prepareSearch(); });
}

void NativeLibraryService::storeIndexedVideoBlocking(const IndexedVideo& video)
{
    m_db.transactionBlocking([&video](DatabaseSession& s) {
        s.execute(
            QStringLiteral("    INSERT INTO videos (id, title, category, duration, filepath, thumbnail_path, "
                           "date_added, youtube_id)\n"
                           "    VALUES (?, ?, ?, ?, ?, ?, ?, ?)\n"
                           "    ON CONFLICT(id) DO UPDATE SET\n"
                           "        category = excluded.category,\n"
                           "        duration = excluded.duration,\n"
                           "        thumbnail_path = excluded.thumbnail_path,\n"
                           "        youtube_id = COALESCE(excluded.youtube_id, videos.youtube_id)"),
            {video.id, video.title, video.category, video.duration, video.filepath, video.thumbnailPath,
             video.dateAdded, video.youtubeId});
        s.deletePassages(video.id, DatabaseSession::Passages::subtitles);
        s.insertPassages(video.id, video.passages);
        for (const QString& tag : video.tags) {
            s.execute(QStringLiteral("INSERT OR IGNORE INTO tags (video_id, tag) VALUES (?, ?)"),
                      {video.id, trimSpacesAndTabs(withoutControlCharacters(tag))});
        }
    });
}

QCoro::Task<QList<Bookmark>> NativeLibraryService::bookmarks(QString videoId)
{
    const SqlRows rows = co_await m_db.query(
        QStringLiteral("SELECT * FROM bookmarks WHERE video_id = ? ORDER BY time ASC, created_at ASC"),
        sqlParams(videoId));
    QList<Bookmark> result;
    for (const SqlRow& row : rows) {
        if (auto bookmark = bookmarkFromRow(row)) {
            result.append(std::move(*bookmark));
        }
    }
    co_return result;
}

QFuture<void> NativeLibraryService::addBookmark(const Bookmark& bookmark)
{
    return m_db.execute(
        QStringLiteral(
            "INSERT INTO bookmarks (id, video_id, label, time, created_at) VALUES (?, ?, ?, ?, ?)"),
        sqlParams(bookmark.id, bookmark.videoId, cutToLength(bookmark.label, kMaxLabelLength), bookmark.time,
                  bookmark.createdAt));
}

QFuture<void> NativeLibraryService::deleteBookmark(const QString& bookmarkId)
{
    return m_db.execute(QStringLiteral("DELETE FROM bookmarks WHERE id = ?"), sqlParams(bookmarkId));
}

} // namespace Lumbrel
