// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Scene tests of the library window: the application's views over a real LibraryViewModel on a
// seeded library (the shared database file in the private home).
#include "Lumbrel/App/LumbrelApp.h"
#include "Lumbrel/App/QmlTypes.h"
#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/NativeLibraryService.h"
#include "Lumbrel/Store/Records.h"
#include "TestSupport.h"
#include "support/DarkPalette.h"
#include "support/QuickSceneSetup.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QLocale>
#include <QPalette>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>
#include <QWindow>
#include <QtQuickTest>

#include <sqlite3.h>

#include <tuple>
#include <utility>

namespace
{

bool darkScenes()
{
    return qEnvironmentVariable("LUMBREL_SCENE_PALETTE") == QLatin1String("dark");
}

// The controls take the platform's palette when they start, which a headless server does not have:
// a window gets the palette of the run on its own `palette`, every group and role of it.
void paintWindow(QObject* window, const QPalette& palette)
{
    Lumbrel::setQuickPalette(window ? window->property("palette").value<QObject*>() : nullptr, palette);
}

// What the scenes need of the library beside the view model: a known set of videos, and answers
// straight from the database.
class LibrarySeed : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool darkPalette READ darkPalette CONSTANT)
public:
    using QObject::QObject;

    bool darkPalette() const { return darkScenes(); }

    // Gives a newly opened window the palette of the run (the dark one when the run asks for it).
    Q_INVOKABLE void paint(QObject* window) const
    {
        if (darkScenes()) {
            paintWindow(window, QGuiApplication::palette());
        }
    }

    // Empties the library and fills it with the demo videos, tags and subtitle lines.
    Q_INVOKABLE void reset()
    {
        auto& db = Lumbrel::DatabaseManager::shared();
        for (const char* table : {"tags", "tag_definitions", "bookmarks", "fts_videos", "videos"}) {
            db.execute(QStringLiteral("DELETE FROM ") + QLatin1String(table)).waitForFinished();
        }
        const QString now = Lumbrel::iso8601Style(QDateTime::currentDateTimeUtc());
        struct Row {
            const char* id;
            const char* title;
            const char* category;
            double duration;
        };
        const Row rows[] = {
            {"v-bread", "Baking Bread", "Cooking", 754},
            {"v-knife", "Knife Skills", "Cooking", 423},
            {"v-trail", "Mountain Trails", "Travel", 1860},
            {"v-quote", "Say \"hi\" %2 loudly", "Misc", 61},
        };
        for (const Row& row : rows) {
            db.execute(QStringLiteral(
                           "INSERT INTO videos (id, title, category, duration, filepath, thumbnail_path, "
                           "date_added) VALUES (?, ?, ?, ?, ?, '', ?)"),
                       {QString::fromUtf8(row.id), QString::fromUtf8(row.title),
                        QString::fromUtf8(row.category), row.duration,
                        QStringLiteral("/videos/%1.mp4").arg(QLatin1String(row.id)), now})
                .waitForFinished();
        }
        for (const auto& [id, tag] : {std::pair{"v-bread", "Cooking"}, std::pair{"v-knife", "Cooking"},
                                      std::pair{"v-knife", "favourite"}, std::pair{"v-trail", "Travel"}}) {
            db.execute(QStringLiteral("INSERT INTO tags (video_id, tag) VALUES (?, ?)"),
                       {QString::fromUtf8(id), QString::fromUtf8(tag)})
                .waitForFinished();
        }
        for (const auto& [id, time, text] :
             {std::tuple{"v-bread", qint64(12), "knead the dough for ten minutes"},
              std::tuple{"v-trail", qint64(30), "the trail climbs to the ridge"}}) {
            db.execute(QStringLiteral("INSERT INTO fts_videos (video_id, time, content) VALUES (?, ?, ?)"),
                       {QString::fromUtf8(id), time, QString::fromUtf8(text)})
                .waitForFinished();
        }
    }

    // Empties the library: no videos, tags or subtitle lines.
    Q_INVOKABLE void clear()
    {
        auto& db = Lumbrel::DatabaseManager::shared();
        for (const char* table : {"tags", "tag_definitions", "bookmarks", "fts_videos", "videos"}) {
            db.execute(QStringLiteral("DELETE FROM ") + QLatin1String(table)).waitForFinished();
        }
    }

    // Short real clips in a folder of the private home, as file addresses (made once per process).
    Q_INVOKABLE QList<QUrl> makeClips(int count) const
    {
        QList<QUrl> clips;
        const QString folder = qEnvironmentVariable("HOME") + QStringLiteral("/Imports");
        for (int i = 1; i <= count; ++i) {
            const QString path = folder + QStringLiteral("/Clip %1.mp4").arg(i);
            if (!TestSupport::makeClip(path,
                                       {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10", "-t", "1"})) {
                return {};
            }
            clips.append(QUrl::fromLocalFile(path));
        }
        return clips;
    }

    // `count` more videos ("Extra 01", …) in the category "Extra", so the grid fills the window.
    Q_INVOKABLE void addVideos(int count)
    {
        const QString now = Lumbrel::iso8601Style(QDateTime::currentDateTimeUtc());
        for (int i = 1; i <= count; ++i) {
            const QString n = QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0'));
            Lumbrel::DatabaseManager::shared()
                .execute(QStringLiteral("INSERT INTO videos (id, title, category, duration, filepath, "
                                        "thumbnail_path, date_added) VALUES (?, ?, 'Extra', 60, ?, '', ?)"),
                         {QStringLiteral("v-extra-") + n, QStringLiteral("Extra ") + n,
                          QStringLiteral("/videos/extra-%1.mp4").arg(n), now})
                .waitForFinished();
        }
    }
    // `count` tags without videos ("Shelf 01", …), so the sidebar grows past its viewport.
    Q_INVOKABLE void addTags(int count)
    {
        for (int i = 1; i <= count; ++i) {
            Lumbrel::DatabaseManager::shared()
                .execute(QStringLiteral("INSERT INTO tag_definitions (name) VALUES (?)"),
                         {QStringLiteral("Shelf %1").arg(i, 2, 10, QLatin1Char('0'))})
                .waitForFinished();
        }
    }
    Q_INVOKABLE void addBookmark(const QString& videoId, const QString& id, const QString& label, qint64 time)
    {
        Lumbrel::DatabaseManager::shared()
            .execute(QStringLiteral("INSERT INTO bookmarks (id, video_id, label, time, created_at) "
                                    "VALUES (?, ?, ?, ?, ?)"),
                     {id, videoId, label, time, Lumbrel::iso8601Style(QDateTime::currentDateTimeUtc())})
            .waitForFinished();
    }
    Q_INVOKABLE QStringList bookmarkIds(const QString& videoId) const
    {
        return column(QStringLiteral("SELECT id FROM bookmarks WHERE video_id = ? ORDER BY time"), {videoId});
    }

    Q_INVOKABLE void setPlayback(const QString& videoId, double duration, double lastPosition)
    {
        Lumbrel::DatabaseManager::shared()
            .execute(QStringLiteral("UPDATE videos SET duration = ?, last_position = ? WHERE id = ?"),
                     {duration, lastPosition, videoId})
            .waitForFinished();
    }
    Q_INVOKABLE double storedPosition(const QString& videoId) const
    {
        const QStringList values =
            column(QStringLiteral("SELECT last_position FROM videos WHERE id = ?"), {videoId});
        return values.isEmpty() ? -1 : values.first().toDouble();
    }

    // A yt-dlp in the private home's tool folder that runs until it is stopped, so a download stays
    // under way as long as a scene needs it.
    Q_INVOKABLE void installEndlessYtDlp() const
    {
        const QString folder = qEnvironmentVariable("HOME") + QStringLiteral("/.local/bin");
        QDir().mkpath(folder);
        QFile script(folder + QStringLiteral("/yt-dlp"));
        script.open(QIODevice::WriteOnly | QIODevice::Truncate);
        script.write("#!/bin/sh\nexec sleep 600\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // A yt-dlp that fails as it does for a private video.
    Q_INVOKABLE void installPrivateVideoYtDlp() const
    {
        const QString folder = qEnvironmentVariable("HOME") + QStringLiteral("/.local/bin");
        QDir().mkpath(folder);
        QFile script(folder + QStringLiteral("/yt-dlp"));
        script.open(QIODevice::WriteOnly | QIODevice::Truncate);
        script.write("#!/bin/sh\necho '[youtube] Extracting URL' >&2\n"
                     "echo 'ERROR: [youtube] dQw4w9WgXcQ: Private video. Sign in if you have been granted "
                     "access' >&2\n"
                     "exit 1\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    Q_INVOKABLE void removeYtDlp() const
    {
        QFile::remove(qEnvironmentVariable("HOME") + QStringLiteral("/.local/bin/yt-dlp"));
    }

    // A key pressed and released in a window, as the keyboard delivers it to that window's focus.
    Q_INVOKABLE void keyClick(QObject* window, int key, int modifiers = 0) const
    {
        if (auto* target = qobject_cast<QWindow*>(window)) {
            TestSupport::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        }
    }

    // Text typed into a window, one key of the keyboard per character (ASCII: capitals with Shift).
    Q_INVOKABLE void typeText(QObject* window, const QString& text) const
    {
        if (auto* target = qobject_cast<QWindow*>(window)) {
            for (const QChar c : text) {
                TestSupport::keyClick(target, c.toLatin1());
            }
        }
    }

    // Makes the locale the application writes numbers in; answers the one it had.
    Q_INVOKABLE QString useLocale(const QString& name) const
    {
        const QString previous = QLocale().name();
        QLocale::setDefault(QLocale(name));
        return previous;
    }

    // The pointer where a real mouse click would leave it (synthetic clicks do not move it).
    Q_INVOKABLE void placeCursor(const QPointF& global) const { QCursor::setPos(global.toPoint()); }

    Q_INVOKABLE QStringList tagsOf(const QString& videoId) const
    {
        return column(QStringLiteral("SELECT tag FROM tags WHERE video_id = ? ORDER BY tag"), {videoId});
    }
    // Every tag name the library knows, assigned or defined.
    Q_INVOKABLE QStringList tagNames() const
    {
        return column(
            QStringLiteral("SELECT tag FROM tags UNION SELECT name FROM tag_definitions ORDER BY 1"), {});
    }
    Q_INVOKABLE bool hasVideo(const QString& videoId) const
    {
        return !column(QStringLiteral("SELECT id FROM videos WHERE id = ?"), {videoId}).isEmpty();
    }

    // Takes the library's write lock from a connection of its own: an import then stays under way,
    // its writes waiting for the lock, until releaseWrites (within the store's busy timeout).
    Q_INVOKABLE bool holdWrites()
    {
        releaseWrites();
        const QByteArray path = QFile::encodeName(Lumbrel::DatabaseManager::appSupportDirectory() +
                                                  QStringLiteral("/library.db"));
        if (sqlite3_open_v2(path.constData(), &m_holder, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
            sqlite3_exec(m_holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
            releaseWrites();
            return false;
        }
        return true;
    }
    Q_INVOKABLE void releaseWrites()
    {
        if (m_holder) {
            sqlite3_exec(m_holder, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close_v2(m_holder);
            m_holder = nullptr;
        }
    }
    ~LibrarySeed() override { releaseWrites(); }

private:
    sqlite3* m_holder = nullptr;

    static QStringList column(const QString& sql, const Lumbrel::SqlParams& params)
    {
        QStringList values;
        for (const auto& row : Lumbrel::DatabaseManager::shared().query(sql, params).result()) {
            values.append(row.begin().value().toString());
        }
        return values;
    }
};

} // namespace

class SceneSetup : public TestSupport::QuickSceneSetup
{
    void prepareApplication() override
    {
        // Names, style and icons as the application has them.
        Lumbrel::LumbrelApp::configure();
        if (darkScenes()) {
            QGuiApplication::setPalette(TestSupport::darkPalette());
        }
        // Headless platforms search no system icon folders: add the desktop's, as a session has them.
        QStringList paths = QIcon::themeSearchPaths();
        for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
            if (!paths.contains(data + QStringLiteral("/icons"))) {
                paths.append(data + QStringLiteral("/icons"));
            }
        }
        QIcon::setThemeSearchPaths(paths);
    }
    void prepareEngine(QQmlEngine&) override
    {
        qmlRegisterSingletonType<LibrarySeed>("LibraryScenes", 1, 0, "LibrarySeed",
                                              [](QQmlEngine*, QJSEngine*) { return new LibrarySeed; });
    }
};

QUICK_TEST_MAIN_WITH_SETUP(Library, SceneSetup)

#include "SceneSetup.moc"
