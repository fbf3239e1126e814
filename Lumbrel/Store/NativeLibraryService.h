// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Lumbrel/Store/Records.h"

#include <QCoroTask>
#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace Lumbrel
{

class CoreSpotlightIndexer;
class DatabaseManager;
class DatabaseSession;
class SqlValue;

// The library's timestamp text: ISO 8601 in UTC without fractional seconds, 20 characters.
QString iso8601Style(const QDateTime& time);

// The library's queries and edits over the database owner. Holds no data of its own; every call reads
// the database afresh. Operations of several statements are not atomic, except deleteVideo.
class NativeLibraryService
{
public:
    static NativeLibraryService& shared();
    // `thumbnailsFolder`: the only folder whose files deleteVideo removes.
    NativeLibraryService(DatabaseManager& db, CoreSpotlightIndexer& spotlight, QString thumbnailsFolder);

    DatabaseManager& db() const { return m_db; }

    // Arranges a list as soon as it is read, off both the writer's and the GUI thread: for an order that
    // SQL cannot give, such as the user's locale's.
    using Arrangement = std::function<void(QList<Video>&)>;
    QCoro::Task<QList<Video>> videos(std::optional<QString> tag = std::nullopt, Arrangement arrange = {});
    QCoro::Task<QList<Video>> continueWatching();
    QCoro::Task<QList<Video>> recentlyAdded();
    QCoro::Task<std::optional<Video>> video(QString id);
    // `video(youtubeId:)`: the video stored with the YouTube id, else one whose file name holds "[id]".
    QCoro::Task<std::optional<Video>> videoByYoutubeId(QString youtubeId);
    QCoro::Task<QSet<QString>> allFilepaths();
    QCoro::Task<QHash<QString, Video>> videos(QList<QString> ids);
    // The same read on a connection of the caller's (LibrarySearch's, in the read transaction of a
    // search's rows).
    static QHash<QString, Video> videosIn(DatabaseSession& session, const QList<QString>& ids);
    QCoro::Task<void> addTag(QString videoId, QString tag);
    QCoro::Task<void> removeTag(QString videoId, QString tag);
    QCoro::Task<void> createTag(QString name);
    QCoro::Task<QStringList> allTags();
    QCoro::Task<Video> renameVideo(QString id, QString title);
    QCoro::Task<void> deleteVideo(QString id);
    // Renames a tag everywhere (a blank or unchanged name leaves it alone), and removes a tag with its
    // definition and every assignment, or nothing.
    QFuture<void> renameTag(const QString& from, const QString& to);
    QFuture<void> deleteTag(const QString& name);

    // Where the video was left, stamped with the current time; 0 marks it watched.
    QFuture<void> storeWatchPosition(const QString& videoId, double position);

    QCoro::Task<QList<Bookmark>> bookmarks(QString videoId);
    QFuture<void> addBookmark(const Bookmark& bookmark);
    QFuture<void> deleteBookmark(const QString& bookmarkId);

    // The YouTube fields of a video, and its description as the video's one search row of time -1
    // (none for an empty description), in one transaction.
    struct YouTubeDetails {
        std::optional<QString> channel;
        std::optional<QString> description;
        std::optional<QString> uploadDate;
    };
    QFuture<void> saveYouTubeDetails(const QString& videoId, const QString& youtubeId,
                                     const YouTubeDetails& details);

    // A file's row as the indexer made it. Stored again, a video keeps its title and the time it was
    // added, and a YouTube id it had when the file name holds none.
    struct IndexedVideo {
        QString id;
        QString title;
        QString category;
        double duration = 0;
        QString filepath;
        QString thumbnailPath;
        QString dateAdded;
        std::optional<QString> youtubeId;
        // Its subtitles' passages, which replace those stored before, and tags to add.
        QList<Passage> passages;
        QStringList tags;
    };
    // In one transaction, blocking: for the indexer's background threads.
    void storeIndexedVideoBlocking(const IndexedVideo& video);

private:
    // The videos the rows of a statement of VideoTable describe, with their tags.
    using Statement = QString (*)(DatabaseSession&);
    QCoro::Task<QList<Video>> listVideos(Statement statement, QList<SqlValue> params,
                                         Arrangement arrange = {});

    DatabaseManager& m_db;
    CoreSpotlightIndexer& m_spotlight;
    QString m_thumbnailsFolder;
};

} // namespace Lumbrel
