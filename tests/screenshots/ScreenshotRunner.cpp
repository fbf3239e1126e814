// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Renders the scenes of tests/screenshots/ to PNG files, for people to look at the windows.
//
//   lumbrel-screenshots --videos DEMO_DIR --scenes tests/screenshots --out build/screenshots
//
// `make screenshots` runs it under a private Xvfb with a private home folder (scripts/screenshots).
// It first builds a library from the demo videos folder (scripts/demo-library): a real import with
// thumbnails, then tags, bookmarks and watch positions. Then, for every file <name>.qml in the scenes
// folder, it creates the scene and saves <name>.png (with --dark, in a dark palette: <name>-dark.png;
// the library is built by the first run in a home folder). To add a scene, add a file there; nothing else
// changes.
//
// A scene is a QML file whose root is
//   - a Window: that window is grabbed; or
//   - any object with `property var window`: that window is grabbed (for example
//     `property var window: WindowRegistry.openLibraryWindow()`; a scene may also set it a moment
//     later, once what it opens has loaded); or
//   - an Item: it is shown in a window of its implicit size (or 800x600).
// An optional `property bool ready` tells when the scene has what it shows; the picture is taken
// once it is true and a moment has passed for images to load; a scene not ready within 30 s fails
// the run. A scene waits on the state it shows, never on a delay. The scenes see the application's
// own QML types (`import Lumbrel`: WindowRegistry, AppSettings, LibraryViewModel, the list models)
// over the demo library; `demoVideos` (a context property) is the demo videos folder. Every window the
// scene opened is closed before the next scene. Files in folders below (parts/) are shared pieces of
// the scenes, not scenes. The player windows play without sound. With `property bool grabScreen: true`
// the picture is the screen around every visible window instead (for windows that draw outside the
// scene graph or stand beside another, like picture in picture).
#include "Lumbrel/App/LumbrelApp.h"
#include "Lumbrel/App/QmlTypes.h"
#include "Lumbrel/App/WindowRegistry.h"
#include "Lumbrel/Services/SessionManager.h"
#include "Lumbrel/Services/VideoIndexer.h"
#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/NativeLibraryService.h"
#include "Lumbrel/ViewModel/LibraryViewModel.h"
#include "Lumbrel/Views/PlayerWindowModel.h"
#include "Norvane/Core/VLCInstance.h"
#include "support/DarkPalette.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QPalette>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <functional>
#include <optional>

namespace
{

QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    return true;
}

void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
}

// A real import of the demo folder, then what a user would have added over time.
bool seedLibrary(const QString& videos)
{
    Lumbrel::DatabaseManager& db = Lumbrel::DatabaseManager::shared();
    const auto existing = db.query(QStringLiteral("SELECT count(*) AS n FROM videos")).result();
    if (!existing.isEmpty() && existing.first().value("n").toLongLong() > 0) {
        return true; // seeded by an earlier run in this home folder
    }
    Lumbrel::setVideosFolderURL(QUrl::fromLocalFile(videos));
    Lumbrel::LibraryViewModel vm;
    bool finished = false;
    QObject::connect(&vm.imports(), &Lumbrel::LibraryImports::lastImportResultChanged,
                     [&] { finished = true; });
    QObject::connect(&vm, &Lumbrel::LibraryViewModel::errorMessageChanged, [&] {
        if (vm.errorMessage()) {
            out() << "screenshots: " << *vm.errorMessage() << Qt::endl;
            finished = true;
        }
    });
    vm.imports().importFromVideosFolder();
    if (!waitFor([&] { return finished && !vm.imports().isImporting(); }, 300000)) {
        out() << "screenshots: the demo import did not finish" << Qt::endl;
        return false;
    }

    const auto rows =
        db.query(QStringLiteral("SELECT id, title, duration FROM videos ORDER BY title")).result();
    QHash<QString, QString> ids;
    QHash<QString, double> durations;
    for (const auto& row : rows) {
        ids.insert(row.value("title").toString(), row.value("id").toString());
        durations.insert(row.value("title").toString(), row.value("duration").toDouble());
    }
    out() << "screenshots: " << ids.size() << " demo videos in the library" << Qt::endl;
    const auto tag = [&](const QString& title, const QString& name) {
        if (ids.contains(title)) {
            db.execute(QStringLiteral("INSERT OR IGNORE INTO tags (video_id, tag) VALUES (?, ?)"),
                       {ids.value(title), name});
        }
    };
    tag("Introduction to Quantum Mechanics", "physics");
    tag("Introduction to Quantum Mechanics", "favourites");
    tag("Graph Theory in Practice", "maths");
    tag("Sourdough Bread from Scratch", "favourites");
    tag("Sourdough Bread from Scratch", "baking");
    tag("A Walk Through Lisbon", "to watch");
    tag("Night Train to Vienna", "to watch");
    const QString now = Lumbrel::iso8601Style(QDateTime::currentDateTimeUtc());
    const auto watched = [&](const QString& title, double share, int minutesAgo) {
        if (ids.contains(title)) {
            const QString when =
                Lumbrel::iso8601Style(QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo));
            db.execute(QStringLiteral("UPDATE videos SET last_position = ?, last_watched = ? WHERE id = ?"),
                       {durations.value(title) * share, when, ids.value(title)});
        }
    };
    // Positions under 20 s do not count as started; the demo clips are short, so stretch one.
    watched("Introduction to Quantum Mechanics", 0.9, 5);
    watched("Sourdough Bread from Scratch", 0.92, 60);
    const auto bookmark = [&](const QString& title, const QString& label, qint64 time) {
        if (ids.contains(title)) {
            db.execute(
                QStringLiteral(
                    "INSERT INTO bookmarks (id, video_id, label, time, created_at) VALUES (?, ?, ?, ?, ?)"),
                {QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), ids.value(title), label, time,
                 now});
        }
    };
    bookmark("Introduction to Quantum Mechanics", "The experiment", 9);
    bookmark("Introduction to Quantum Mechanics", "Key idea", 17);
    bookmark("Sourdough Bread from Scratch", "Resting the dough", 13);
    db.query(QStringLiteral("SELECT 1")).waitForFinished();
    return true;
}

// The controls take the desktop's palette from the platform when they start, which a headless X
// server does not have: the windows get the palette of the run themselves.
void applyPalette(const QPalette& palette)
{
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (auto* quick = qobject_cast<QQuickWindow*>(window)) {
            Lumbrel::setQuickPalette(quick->property("palette").value<QObject*>(), palette);
        }
    }
}

// What the X server shows around the visible windows, as a user would see them.
QImage grabScreenAroundWindows()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        return {};
    }
    QRect area;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible()) {
            area |= window->frameGeometry();
        }
    }
    area = area.adjusted(-16, -16, 16, 16) & screen->geometry();
    return screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
}

QQuickWindow* windowOf(QObject* scene, std::unique_ptr<QQuickWindow>& host)
{
    if (auto* window = qobject_cast<QQuickWindow*>(scene)) {
        return window;
    }
    if (scene->metaObject()->indexOfProperty("window") >= 0) {
        waitFor([&] { return scene->property("window").value<QObject*>() != nullptr; }, 30000);
        if (auto* window = qobject_cast<QQuickWindow*>(scene->property("window").value<QObject*>())) {
            return window;
        }
    }
    if (auto* item = qobject_cast<QQuickItem*>(scene)) {
        host = std::make_unique<QQuickWindow>();
        const QSizeF size = item->implicitWidth() > 0 ? QSizeF(item->implicitWidth(), item->implicitHeight())
                                                      : QSizeF(800, 600);
        host->resize(size.toSize());
        item->setParentItem(host->contentItem());
        item->setSize(size);
        host->show();
        return host.get();
    }
    return nullptr;
}

bool renderScene(QQmlEngine& engine, const QFileInfo& file, const QString& outPath,
                 const std::optional<QPalette>& palette)
{
    // Every window the scene opens takes the palette as soon as it exists, before its popups do.
    const auto paint = [&palette] {
        if (palette) {
            applyPalette(*palette);
        }
    };
    QTimer painter;
    QObject::connect(&painter, &QTimer::timeout, paint);
    painter.start(10);
    QQmlComponent component(&engine, QUrl::fromLocalFile(file.absoluteFilePath()));
    std::unique_ptr<QObject> scene(component.create());
    paint();
    if (!scene) {
        out() << "screenshots: " << file.fileName() << ": " << component.errorString() << Qt::endl;
        return false;
    }
    std::unique_ptr<QQuickWindow> host;
    QQuickWindow* window = windowOf(scene.get(), host);
    bool ok = window != nullptr;
    if (!ok) {
        out() << "screenshots: " << file.fileName() << " shows no window" << Qt::endl;
    }
    if (ok && scene->metaObject()->indexOfProperty("ready") >= 0 &&
        !waitFor([&] { return scene->property("ready").toBool(); }, 30000)) {
        // A picture of a scene that never got ready shows something else than it says: the run fails.
        out() << "screenshots: " << file.fileName() << " was not ready in time" << Qt::endl;
        ok = false;
    }
    if (ok) {
        waitFor([&] { return window->isExposed(); }, 5000);
        paint();
        settle(1500);
        const QImage image =
            scene->property("grabScreen").toBool() ? grabScreenAroundWindows() : window->grabWindow();
        ok = !image.isNull() && image.save(outPath);
        out() << "screenshots: " << (ok ? "wrote " : "could not write ") << outPath << Qt::endl;
    }
    scene.reset();
    host.reset();
    for (QWindow* open : QGuiApplication::topLevelWindows()) {
        open->close();
    }
    settle(300);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Lumbrel::LumbrelApp::configure();
    QCommandLineParser parser;
    parser.addOption({"videos", "The demo videos folder.", "folder"});
    parser.addOption({"scenes", "The folder of scene files.", "folder"});
    parser.addOption({"out", "Where the pictures go.", "folder"});
    parser.addOption({"only", "Render only the scenes with this name.", "name"});
    parser.addOption({"dark", "Use a dark palette (pictures named <scene>-dark.png)."});
    parser.addHelpOption();
    parser.process(app);
    const QString videos = parser.value("videos");
    const QDir scenes(parser.value("scenes"));
    const QString outDir = parser.value("out");
    if (videos.isEmpty() || !scenes.exists() || outDir.isEmpty()) {
        parser.showHelp(2);
    }
    QDir().mkpath(outDir);

    // No sound device under the private X server.
    QStringList vlcArguments = Norvane::VLCInstance::defaultArguments();
    vlcArguments.prepend(QStringLiteral("--aout=adummy"));
    Lumbrel::PlayerWindowModel::setEngine(Norvane::VLCInstance::create(vlcArguments));

    if (!seedLibrary(videos)) {
        return 1;
    }
    // A scene shows only what it opens: the player windows that an earlier scene's process left in
    // the session list would come back over it a moment after its library window shows, and take the
    // focus (and with it the menu's commands) from it.
    Lumbrel::SessionManager& sessions = Lumbrel::SessionManager::shared();
    for (const Lumbrel::VideoOpenRequest& request : QList(sessions.activeSessions())) {
        sessions.remove(request.id);
    }
    sessions.saveNow();

    // The controls take their colours once, when the first engine starts: one palette per run. A
    // dark palette from a Qt Quick Controls configuration file (QT_QUICK_CONTROLS_CONF, as
    // scripts/screenshots gives it) is the program's own to follow: nothing is painted over it.
    const bool dark = parser.isSet("dark");
    const bool fromConfig = dark && qEnvironmentVariableIsSet("QT_QUICK_CONTROLS_CONF");
    if (dark && !fromConfig) {
        QGuiApplication::setPalette(TestSupport::darkPalette());
    }
    const std::optional<QPalette> palette =
        fromConfig ? std::nullopt : std::optional<QPalette>(QGuiApplication::palette());
    const QString suffix = dark ? QStringLiteral("-dark") : QString();
    QQmlEngine engine;
    Lumbrel::prepareQmlEngine(engine);
    engine.rootContext()->setContextProperty("demoVideos", videos);
    Lumbrel::WindowRegistry registry(engine, Lumbrel::SessionManager::shared());
    int failures = 0;
    for (const QFileInfo& file : scenes.entryInfoList({"*.qml"}, QDir::Files, QDir::Name)) {
        if (parser.isSet("only") && file.completeBaseName() != parser.value("only")) {
            continue;
        }
        const QString path = QDir(outDir).filePath(file.completeBaseName() + suffix + QStringLiteral(".png"));
        if (!renderScene(engine, file, path, palette)) {
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
