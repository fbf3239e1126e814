// Scene tests of the library window: the application's views over a real LibraryViewModel on a
// seeded library (the shared database file in the private home).
#include "Lumbrel/DatabaseManager.h"
#include "Lumbrel/NativeLibraryService.h"
#include "Lumbrel/QmlTypes.h"
#include "Lumbrel/Records.h"
#include "PrivateHome.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QIcon>
#include <QQmlEngine>
#include <QUrl>
#include <QtQuickTest>

#include <tuple>
#include <utility>

namespace {

// What the scenes need of the library beside the view model: a known set of videos, and answers
// straight from the database.
class LibrarySeed : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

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
            db.execute(QStringLiteral("INSERT INTO videos (id, title, category, duration, filepath, thumbnail_path, "
                                      "date_added) VALUES (?, ?, ?, ?, ?, '', ?)"),
                       {QString::fromUtf8(row.id), QString::fromUtf8(row.title), QString::fromUtf8(row.category),
                        row.duration, QStringLiteral("/videos/%1.mp4").arg(QLatin1String(row.id)), now})
                .waitForFinished();
        }
        for (const auto& [id, tag] : {std::pair{"v-bread", "Cooking"}, std::pair{"v-knife", "Cooking"},
                                      std::pair{"v-knife", "favourite"}, std::pair{"v-trail", "Travel"}}) {
            db.execute(QStringLiteral("INSERT INTO tags (video_id, tag) VALUES (?, ?)"), {QString::fromUtf8(id), QString::fromUtf8(tag)})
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

    // Short real clips in a folder of the private home, as file addresses (made once per process).
    Q_INVOKABLE QList<QUrl> makeClips(int count) const
    {
        QList<QUrl> clips;
        const QString folder = qEnvironmentVariable("HOME") + QStringLiteral("/Imports");
        for (int i = 1; i <= count; ++i) {
            const QString path = folder + QStringLiteral("/Clip %1.mp4").arg(i);
            if (!TestSupport::makeClip(path, {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10", "-t", "1"})) {
                return {};
            }
            clips.append(QUrl::fromLocalFile(path));
        }
        return clips;
    }

    Q_INVOKABLE QStringList tagsOf(const QString& videoId) const
    {
        return column(QStringLiteral("SELECT tag FROM tags WHERE video_id = ? ORDER BY tag"), {videoId});
    }
    // Every tag name the library knows, assigned or defined.
    Q_INVOKABLE QStringList tagNames() const
    {
        return column(QStringLiteral("SELECT tag FROM tags UNION SELECT name FROM tag_definitions ORDER BY 1"), {});
    }
    Q_INVOKABLE bool hasVideo(const QString& videoId) const
    {
        return !column(QStringLiteral("SELECT id FROM videos WHERE id = ?"), {videoId}).isEmpty();
    }

private:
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

class SceneSetup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        QCoreApplication::setOrganizationName("Lumbrel");
        QCoreApplication::setApplicationName("Lumbrel");
        if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor")) {
            QIcon::setThemeName(QStringLiteral("Adwaita"));
        }
    }
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        Lumbrel::prepareQmlEngine(*engine);
        qmlRegisterSingletonType<LibrarySeed>("LibraryScenes", 1, 0, "LibrarySeed",
                                              [](QQmlEngine*, QJSEngine*) { return new LibrarySeed; });
    }

private:
    TestSupport::PrivateHome m_home;
};

QUICK_TEST_MAIN_WITH_SETUP(Library, SceneSetup)

#include "SceneSetup.moc"
