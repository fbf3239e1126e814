// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Scene tests of the player window: the application's QML files from its resources, a headless engine,
// a library database in the private home and clips made with ffmpeg. `fixtures` gives the scenes what
// QML cannot do itself: make clips, write and read library rows, count shown frames, send keys.
// This binary runs under a QGuiApplication: with the widget overloads QtTest's key and mouse
// helpers would take qApp for a QApplication.
#undef QT_WIDGETS_LIB
#include "Lumbrel/App/QmlTypes.h"
#include "Lumbrel/Services/SessionManager.h"
#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/VideoOpenRequest.h"
#include "Lumbrel/VideoRows.h"
#include "Lumbrel/Views/PlayerWindowModel.h"
#include "Norvane/Core/VLCInstance.h"
#include "Platform/SampleBufferDisplayLayer.h"
#include "support/QuickSceneSetup.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QSet>
#include <QTest>
#include <QUuid>
#include <QtQuickTest>

class SceneFixtures : public QObject
{
    Q_OBJECT
public:
    // A 320x180 H.264 clip of the given length; its file URL.
    Q_INVOKABLE QUrl clip(const QString& name, int seconds)
    {
        const QString path = TestSupport::homeFolder() + "/clips/" + name;
        TestSupport::makeClip(path, {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-t",
                                     QString::number(seconds), "-c:v", "libx264", "-preset", "ultrafast",
                                     "-g", "25", "-pix_fmt", "yuv420p"});
        return QUrl::fromLocalFile(path);
    }
    // A clip cut off before its index (ffmpeg writes an mp4's index at its end): it exists, but
    // nothing in it can be played.
    Q_INVOKABLE QUrl truncatedClip(const QString& name)
    {
        const QUrl whole = clip("whole-" + name, 10);
        QFile file(whole.toLocalFile());
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        const QByteArray head = file.read(file.size() / 2);
        const QString path = TestSupport::homeFolder() + "/clips/" + name;
        return TestSupport::writeFile(path, head) ? QUrl::fromLocalFile(path) : QUrl();
    }
    // 2 MB of random bytes under a video's name.
    Q_INVOKABLE QUrl noise(const QString& name)
    {
        QByteArray bytes(2 * 1024 * 1024, Qt::Uninitialized);
        QRandomGenerator generator(27);
        generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / sizeof(quint32));
        const QString path = TestSupport::homeFolder() + "/clips/" + name;
        return TestSupport::writeFile(path, bytes) ? QUrl::fromLocalFile(path) : QUrl();
    }
    Q_INVOKABLE QUrl missing(const QString& name)
    {
        return QUrl::fromLocalFile(TestSupport::homeFolder() + "/gone/" + name);
    }

    // A library row; returns its id.
    Q_INVOKABLE QString addVideo(const QUrl& url, double duration, double lastPosition)
    {
        return VideoRows::insertVideo(
            Lumbrel::DatabaseManager::shared(),
            {.filepath = url.toLocalFile(), .duration = duration, .lastPosition = lastPosition});
    }
    Q_INVOKABLE double storedPosition(const QString& id)
    {
        const auto rows = Lumbrel::DatabaseManager::shared()
                              .query("SELECT last_position FROM videos WHERE id = ?", Lumbrel::sqlParams(id))
                              .result();
        return rows.isEmpty() ? -1 : Lumbrel::rowNumber(rows.first(), "last_position").value_or(-1);
    }
    Q_INVOKABLE QVariantList bookmarks(const QString& videoId)
    {
        const auto rows =
            Lumbrel::DatabaseManager::shared()
                .query("SELECT id, label, time FROM bookmarks WHERE video_id = ? ORDER BY created_at",
                       Lumbrel::sqlParams(videoId))
                .result();
        QVariantList list;
        for (const auto& row : rows) {
            list.append(QVariantMap{
                {"id", row.value("id")}, {"label", row.value("label")}, {"time", row.value("time")}});
        }
        return list;
    }
    // The library's disk fills up: SQLite may grow the database by no page more (as on a full disk,
    // it answers "database or disk is full"), and the bookmarks' pages fill up with bookmarks of the
    // video `fillerVideoId`. `full` false gives the room back and takes those away.
    Q_INVOKABLE void fillLibraryDisk(bool full, const QString& fillerVideoId)
    {
        Lumbrel::DatabaseManager& db = Lumbrel::DatabaseManager::shared();
        if (!full) {
            db.query("PRAGMA max_page_count = 1073741823").result();
            db.execute("DELETE FROM bookmarks WHERE video_id = ?", Lumbrel::sqlParams(fillerVideoId))
                .waitForFinished();
            return;
        }
        const auto pages = db.query("PRAGMA page_count").result();
        db.query("PRAGMA max_page_count = " +
                 QString::number(Lumbrel::rowInteger(pages.first(), "page_count").value_or(1)))
            .result();
        for (int i = 0; i < 100000; ++i) {
            try {
                db.execute("INSERT INTO bookmarks (id, video_id, label, time, created_at) "
                           "VALUES (hex(randomblob(16)), ?, '', 0, '')",
                           Lumbrel::sqlParams(fillerVideoId))
                    .waitForFinished();
            } catch (const std::exception&) {
                return;
            }
        }
    }
    // A window request; a start time below 0 leaves it out, an empty video id too.
    Q_INVOKABLE Lumbrel::VideoOpenRequest request(const QUrl& url, const QString& videoId, int startTime)
    {
        Lumbrel::VideoOpenRequest r{QUuid::createUuid(), url, std::nullopt, std::nullopt};
        if (startTime >= 0) {
            r.startTime = startTime;
        }
        if (!videoId.isEmpty()) {
            r.videoId = videoId;
        }
        return r;
    }
    // The application's player window for a request, with its model, as the window registry makes
    // it; not shown, and the scene's own (destroy() ends it).
    Q_INVOKABLE QObject* playerWindow(const Lumbrel::VideoOpenRequest& request)
    {
        QQmlComponent view(m_engine, QUrl(QStringLiteral("qrc:/qml/Player/VideoPlayerWindow.qml")));
        QQuickWindow* window = Lumbrel::PlayerWindowModel::createWindow(view, request);
        if (window) {
            QQmlEngine::setObjectOwnership(window, QQmlEngine::JavaScriptOwnership);
        }
        return window;
    }
    void setEngine(QQmlEngine* engine) { m_engine = engine; }
    Q_INVOKABLE bool sessionListed(const QString& id)
    {
        for (const auto& r : Lumbrel::SessionManager::shared().activeSessions()) {
            if (r.id == QUuid::fromString(id)) {
                return true;
            }
        }
        return false;
    }
    // Frames the view's display layer has shown so far; renders the window as a display would.
    Q_INVOKABLE int shownFrames(QQuickItem* view)
    {
        auto* layer = view ? view->findChild<Platform::SampleBufferDisplayLayer*>() : nullptr;
        if (view && view->window()) {
            view->window()->grabWindow();
        }
        return layer ? int(layer->renderer()->shownCount()) : 0;
    }
    // Distinct colours along the middle line of the picture: a clip, not a plain colour.
    Q_INVOKABLE int pictureColours(QQuickItem* view)
    {
        auto* layer = view ? view->findChild<Platform::SampleBufferDisplayLayer*>() : nullptr;
        if (!layer || !view->window()) {
            return 0;
        }
        const QImage grab = view->window()->grabWindow();
        const QRectF video = layer->mapRectToScene(layer->videoRect());
        QSet<QRgb> colours;
        for (int x = int(video.left()) + 2; x < int(video.right()) - 2; x += 8) {
            colours.insert(grab.pixel(x, int(video.center().y())));
        }
        return int(colours.size());
    }
    Q_INVOKABLE void keyClick(QObject* window, int key, const QString& text = {})
    {
        if (auto* w = qobject_cast<QWindow*>(window)) {
            QTest::sendKeyEvent(QTest::Click, w, Qt::Key(key), text, Qt::NoModifier);
        }
    }

private:
    QQmlEngine* m_engine = nullptr;
};

class SceneSetup : public TestSupport::QuickSceneSetup
{
    void prepareApplication() override
    {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        // Players that lose their picture fall back to the dummy output, never to a desktop window.
        Lumbrel::PlayerWindowModel::setEngine(
            Norvane::VLCInstance::create({"--aout=adummy", "--vout=samplebufferdisplay,vdummy",
                                          "--no-video-title-show", "--no-snapshot-preview"}));
    }
    void prepareEngine(QQmlEngine& engine) override
    {
        m_fixtures.setEngine(&engine);
        engine.rootContext()->setContextProperty("fixtures", &m_fixtures);
    }

    SceneFixtures m_fixtures;
};

QUICK_TEST_MAIN_WITH_SETUP(Player, SceneSetup)

#include "SceneSetup.moc"
