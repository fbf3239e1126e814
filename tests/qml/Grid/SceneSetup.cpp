// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Scene tests of the library grid, the search results and their cells: the application's QML files
// over real view models on a real library (the shared database in the private home), which the
// scenes fill through `librarySeed`.
#include "Lumbrel/App/QmlTypes.h"
#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/NativeLibraryService.h"
#include "Lumbrel/Store/Records.h"
#include "Lumbrel/VideoRows.h"
#include "support/QuickSceneSetup.h"

#include <QColor>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QQmlContext>
#include <QQmlEngine>
#include <QVariantMap>
#include <QtQuickTest>

// What the scenes put into the library.
class LibrarySeed : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Empties the library and its thumbnails folder.
    Q_INVOKABLE void clear()
    {
        for (const char* table : {"tags", "bookmarks", "fts_videos", "tag_definitions", "videos"}) {
            db().execute(QStringLiteral("DELETE FROM ") + QLatin1String(table)).waitForFinished();
        }
        QDir(thumbnailsFolder()).removeRecursively();
    }

    // A video from {id, title, category, duration, lastPosition, filepath, tags, thumbnail}; with
    // `thumbnail` true a 320×180 picture is written for it. Returns the video's file path.
    Q_INVOKABLE QString addVideo(const QVariantMap& video)
    {
        const QString id = video.value("id").toString();
        const QString filepath = video.value("filepath", "/videos/" + id + ".mp4").toString();
        QString thumbnail;
        if (video.value("thumbnail").toBool()) {
            QDir().mkpath(thumbnailsFolder());
            thumbnail = thumbnailsFolder() + "/" + id + ".png";
            QImage image(320, 180, QImage::Format_RGB32);
            image.fill(QColor::fromHsv(int(qHash(id) % 360), 160, 200));
            image.save(thumbnail);
        }
        VideoRows::insertVideo(db(), {.id = id,
                                      .title = video.value("title").toString(),
                                      .filepath = filepath,
                                      .category = video.value("category").toString(),
                                      .duration = video.value("duration").toDouble(),
                                      .lastPosition = video.value("lastPosition").toDouble(),
                                      .thumbnailPath = thumbnail,
                                      .dateAdded = VideoRows::now()});
        for (const QString& tag : video.value("tags").toStringList()) {
            db().execute("INSERT OR IGNORE INTO tags (video_id, tag) VALUES (?, ?)", {id, tag})
                .waitForFinished();
        }
        return filepath;
    }

    // A searchable line of a video: a subtitle at `time` seconds, or the description at -1.
    Q_INVOKABLE void addPassage(const QString& videoId, int time, const QString& text)
    {
        db().execute("INSERT INTO fts_videos (video_id, time, content) VALUES (?, ?, ?)",
                     {videoId, qint64(time), text})
            .waitForFinished();
    }

    Q_INVOKABLE double storedPosition(const QString& videoId)
    {
        const auto rows = db().query("SELECT last_position FROM videos WHERE id = ?", {videoId}).result();
        return rows.isEmpty() ? -1 : rows.first().value("last_position").toDouble();
    }

    Q_INVOKABLE bool isStored(const QString& videoId)
    {
        return !db().query("SELECT id FROM videos WHERE id = ?", {videoId}).result().isEmpty();
    }

private:
    static Lumbrel::DatabaseManager& db() { return Lumbrel::DatabaseManager::shared(); }
    static QString thumbnailsFolder()
    {
        return Lumbrel::DatabaseManager::appSupportDirectory() + "/thumbnails";
    }
};

class SceneSetup : public TestSupport::QuickSceneSetup
{
    void prepareEngine(QQmlEngine& engine) override
    {
        engine.rootContext()->setContextProperty("librarySeed", new LibrarySeed(&engine));
    }
};

QUICK_TEST_MAIN_WITH_SETUP(Grid, SceneSetup)

#include "SceneSetup.moc"
