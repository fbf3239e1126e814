// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Store/NativeLibraryService.h"

#include "Lumbrel/Store/BookmarkTable.h"
#include "Lumbrel/Store/CoreSpotlightIndexer.h"
#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/TagTable.h"
#include "Lumbrel/Store/TextTrimming.h"
#include "Lumbrel/Store/VideoTable.h"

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

QString textOf(const SqlRowReader& row)
{
    return row.text(0).value_or(QString());
}

std::optional<QString> firstText(const SqlRowReader& row)
{
    return row.text(0);
}

// The tags of a video.
QStringList tagsOfVideo(DatabaseSession& session, const QString& videoId)
{
    return session.rows<QString>(TagTable::ofVideo(), {videoId}, 1, firstText);
}

// The tags of the videos by id, asked for a slice of ids at a time.
QHash<QString, QStringList> tagsOf(DatabaseSession& session, const QList<QString>& ids)
{
    QHash<QString, QStringList> result;
    for (qsizetype start = 0; start < ids.size(); start += kSliceSize) {
        const QList<QString> slice = ids.mid(start, kSliceSize);
        try {
            session.eachRow(TagTable::ofVideos(slice.size()), textParams(slice), 2,
                            [&](const SqlRowReader& row) {
                                auto videoId = row.text(0);
                                auto tag = row.text(1);
                                if (videoId && tag) {
                                    result[*videoId].append(std::move(*tag));
                                }
                            });
        } catch (const DatabaseError& error) {
            // Damaged tags cost these videos their tags, not the list (the damage is recorded).
            if (!error.isDamage()) {
                throw;
            }
        }
    }
    return result;
}

// The first row of a statement of VideoTable: whether there was one, and the video it holds.
struct FirstRow {
    bool found = false;
    std::optional<Video> video;
};

FirstRow firstVideo(DatabaseSession& session, const QString& sql, const SqlParams& params)
{
    FirstRow first;
    session.eachRow(sql, params, VideoTable::kColumnCount, [&first](const SqlRowReader& row) {
        if (!first.found) {
            first.found = true;
            first.video = VideoTable::decode(row);
        }
    });
    return first;
}

} // namespace

QCoro::Task<QList<Video>> NativeLibraryService::listVideos(Statement statement, SqlParams params,
                                                           Arrangement arrange)
{
    // The rows, their tags and the decoding in one turn on the database owner: a long list costs the
    // GUI thread nothing but the hand-over. Each row is decoded as it is stepped: a copy of every row
    // first took most of the time of a first load, in memory the list did not keep.
    QFuture<QList<Video>> read = m_db.turn([statement, params](DatabaseSession& s) {
        const QString sql = statement(s);
        QList<QString> ids;
        QList<Video> videos;
        const auto collect = [&](const SqlRowReader& row) {
            if (auto video = VideoTable::decode(row)) {
                ids.append(video->id);
                videos.append(std::move(*video));
            }
        };
        try {
            s.eachRow(sql, params, VideoTable::kColumnCount, collect);
        } catch (const DatabaseError& error) {
            // In a damaged file the rows SQLite can still read are worth showing. An ordered read fails
            // before its first row; read in the table's own order, it gives the rows up to the damage.
            if (!error.isDamage()) {
                throw;
            }
            const qsizetype order = sql.lastIndexOf(QStringLiteral("ORDER BY"));
            if (videos.isEmpty() && order > 0) {
                try {
                    s.eachRow(sql.left(order), params, VideoTable::kColumnCount, collect);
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

QCoro::Task<QList<Video>> NativeLibraryService::videos(std::optional<QString> tag, Arrangement arrange)
{
    if (tag) {
        co_return co_await listVideos(VideoTable::withTag, sqlParams(*tag), std::move(arrange));
    }
    co_return co_await listVideos(VideoTable::all, {}, std::move(arrange));
}

QCoro::Task<QList<Video>> NativeLibraryService::continueWatching()
{
    co_return co_await listVideos(VideoTable::continueWatching, sqlParams(20.0, 0.95));
}

QCoro::Task<QList<Video>> NativeLibraryService::recentlyAdded()
{
    const QString cutoff = iso8601Style(QDateTime::currentDateTimeUtc().addSecs(-259200));
    co_return co_await listVideos(VideoTable::addedSince, sqlParams(cutoff));
}

QCoro::Task<std::optional<Video>> NativeLibraryService::video(QString id)
{
    QFuture<std::optional<Video>> read = m_db.turn([id](DatabaseSession& s) -> std::optional<Video> {
        FirstRow first = firstVideo(s, VideoTable::withId(s), {id});
        if (!first.found) {
            return std::nullopt;
        }
        // The tags of the requested id, as the row's own id may differ in form only.
        const QStringList videoTags = tagsOfVideo(s, id);
        if (first.video) {
            first.video->tags = videoTags;
        }
        return first.video;
    });
    co_return co_await read;
}

QCoro::Task<std::optional<Video>> NativeLibraryService::videoByYoutubeId(QString youtubeId)
{
    QFuture<std::optional<Video>> read = m_db.turn([youtubeId](DatabaseSession& s) -> std::optional<Video> {
        FirstRow first = firstVideo(s, VideoTable::withYoutubeId(s), {youtubeId});
        if (!first.found) {
            // Downloaded files carry the id in square brackets in their name.
            first = firstVideo(s, VideoTable::withBracketedId(s), {youtubeId});
        }
        if (first.video) {
            first.video->tags = tagsOfVideo(s, first.video->id);
        }
        return first.video;
    });
    co_return co_await read;
}

QCoro::Task<QSet<QString>> NativeLibraryService::allFilepaths()
{
    QFuture<QStringList> read = m_db.turn(
        [](DatabaseSession& s) { return s.rows<QString>(VideoTable::allFilepaths(), {}, 1, firstText); });
    const QStringList paths = co_await read;
    co_return QSet<QString>(paths.begin(), paths.end());
}

QHash<QString, Video> NativeLibraryService::videosIn(DatabaseSession& session, const QList<QString>& ids)
{
    QHash<QString, Video> result;
    if (ids.isEmpty()) {
        return result;
    }
    const QList<QString> unique = QSet<QString>(ids.begin(), ids.end()).values();
    QList<Video> videos;
    for (qsizetype start = 0; start < unique.size(); start += kSliceSize) {
        const QList<QString> slice = unique.mid(start, kSliceSize);
        videos.append(session.rows<Video>(VideoTable::withIds(session, slice.size()), textParams(slice),
                                          VideoTable::kColumnCount, VideoTable::decode));
    }
    const QHash<QString, QStringList> tagsById = tagsOf(session, unique);
    for (Video& video : videos) {
        video.tags = tagsById.value(video.id);
        const QString id = video.id;
        result.insert(id, std::move(video));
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
    co_await m_db.execute(TagTable::add(),
                          sqlParams(videoId, trimSpacesAndTabs(withoutControlCharacters(tag))));
    // Tags are part of the published item.
    if (auto updated = co_await video(videoId)) {
        m_spotlight.index(*updated);
    }
}

QCoro::Task<void> NativeLibraryService::removeTag(QString videoId, QString tag)
{
    co_await m_db.execute(TagTable::remove(), sqlParams(videoId, tag));
    if (auto updated = co_await video(videoId)) {
        m_spotlight.index(*updated);
    }
}

QCoro::Task<void> NativeLibraryService::createTag(QString name)
{
    co_await m_db.execute(TagTable::define(), sqlParams(trimSpacesAndTabs(withoutControlCharacters(name))));
}

QCoro::Task<QStringList> NativeLibraryService::allTags()
{
    QFuture<QStringList> read =
        m_db.turn([](DatabaseSession& s) { return s.rows<QString>(TagTable::all(), {}, 1, firstText); });
    co_return co_await read;
}

QCoro::Task<Video> NativeLibraryService::renameVideo(QString id, QString title)
{
    co_await m_db.execute(VideoTable::setTitle(), sqlParams(withoutControlCharacters(title), id));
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
    QFuture<QStringList> found = m_db.turn(
        [id](DatabaseSession& s) { return s.rows<QString>(VideoTable::thumbnailPathOf(), {id}, 1, textOf); });
    const QStringList thumbnails = co_await found;
    const QString thumbnail = thumbnails.value(0);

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
    return m_db.transaction([name](DatabaseSession& s) { TagTable::removeEverywhere(s, name); });
}

QFuture<void> NativeLibraryService::storeWatchPosition(const QString& videoId, double position)
{
    return m_db.execute(VideoTable::setWatchPosition(),
                        sqlParams(position, iso8601Style(QDateTime::currentDateTimeUtc()), videoId));
}

QFuture<void> NativeLibraryService::saveYouTubeDetails(const QString& videoId, const QString& youtubeId,
                                                       const YouTubeDetails& details)
{
    QFuture<void> saved = m_db.transaction([videoId, youtubeId, details](DatabaseSession& session) {
        session.execute(
            VideoTable::setYouTubeDetails(),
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
        s.execute(VideoTable::storeIndexed(),
                  {video.id, video.title, video.category, video.duration, video.filepath, video.thumbnailPath,
                   video.dateAdded, video.youtubeId});
        s.deletePassages(video.id, DatabaseSession::Passages::subtitles);
        s.insertPassages(video.id, video.passages);
        for (const QString& tag : video.tags) {
            s.execute(TagTable::add(), {video.id, trimSpacesAndTabs(withoutControlCharacters(tag))});
        }
    });
}

QCoro::Task<QList<Bookmark>> NativeLibraryService::bookmarks(QString videoId)
{
    QFuture<QList<Bookmark>> read = m_db.turn([videoId](DatabaseSession& s) {
        return s.rows<Bookmark>(BookmarkTable::ofVideo(), {videoId}, BookmarkTable::kColumnCount,
                                BookmarkTable::decode);
    });
    co_return co_await read;
}

QFuture<void> NativeLibraryService::addBookmark(const Bookmark& bookmark)
{
    return m_db.execute(BookmarkTable::add(),
                        sqlParams(bookmark.id, bookmark.videoId, cutToLength(bookmark.label, kMaxLabelLength),
                                  bookmark.time, bookmark.createdAt));
}

QFuture<void> NativeLibraryService::deleteBookmark(const QString& bookmarkId)
{
    return m_db.execute(BookmarkTable::remove(), sqlParams(bookmarkId));
}

} // namespace Lumbrel
