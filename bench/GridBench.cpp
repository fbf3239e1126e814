// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The library grid on a library of 10,000 videos with photo-like thumbnails (gradients under noise,
// 200 distinct pictures of 320×180 linked under every video's name, so that each cell decodes a file of
// a real thumbnail's size), in the application's library window (1200×800), made as the application
// makes it. The library is seeded first; the window is then made by a new process of its own, and
// every time is given from that process's start (exec) as well as from the window's creation:
//   - to the first frame that shows the grid's cells, and to the first frame whose visible thumbnails
//     are all loaded;
//   - resident memory after the first grid, after scrolling through the whole grid, after scrolling
//     back, and after a second round trip (bounded: it must not grow with the rows passed);
//   - frame times while scrolling at a steady 150 px per frame (median, p99): the time between two
//     presented frames while every frame moves the grid;
//   - blank cells during that fast scroll: the cells on screen whose thumbnail is not yet loaded in a
//     frame, summed over the frames, the worst frame's, and the share of frames with any;
//   - then, for reference, a trivial GridView of as many cells in a plain window, from its process's exec
//     to its first frame.
// Run under a display (xvfb-run -a build-bench/bench/GridBench) or with QT_QPA_PLATFORM=offscreen.
// Each run is a first launch: the home is new, so the caches of compiled QML, of Qt's shader programs
// and of the driver's shaders are empty. GRIDBENCH_CACHE_DIR=<folder> keeps them in that folder from one
// run to the next: a run after the first is a later launch, as most of a user's are. The run has no
// time limit: a loaded machine only makes it slower (it reports its progress every 10 s).
#include "Lumbrel/App/LumbrelApp.h"
#include "Lumbrel/App/QmlTypes.h"
#include "Lumbrel/App/WindowRegistry.h"
#include "Lumbrel/Services/SessionManager.h"
#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/NativeLibraryService.h"
#include "Lumbrel/ViewModel/LibraryListModels.h"
#include "Lumbrel/ViewModel/LibraryViewModel.h"
#include "support/PrivateHome.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QQmlAbstractUrlInterceptor>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QTimer>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

namespace
{

constexpr int kVideos = 10000;
constexpr double kScrollStep = 150;

double residentMiB()
{
    QFile status("/proc/self/status");
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
        }
    }
    return 0;
}

// A picture like a video's frame: a smooth gradient of two random colours under fine noise, which
// compresses as a photograph does rather than as a flat colour.
QByteArray photoLikePicture(QRandomGenerator& random)
{
    QImage image(320, 180, QImage::Format_RGB32);
    const QColor from =
        QColor::fromHsv(random.bounded(360), 60 + random.bounded(150), 60 + random.bounded(180));
    const QColor to =
        QColor::fromHsv(random.bounded(360), 60 + random.bounded(150), 60 + random.bounded(180));
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const double t = (double(x) / image.width() + double(y) / image.height()) / 2;
            const int noise = int(random.bounded(41)) - 20;
            const auto mix = [&](int a, int b) { return std::clamp(int(a + (b - a) * t) + noise, 0, 255); };
            line[x] =
                qRgb(mix(from.red(), to.red()), mix(from.green(), to.green()), mix(from.blue(), to.blue()));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// 10,000 stored videos, each with a thumbnail file of its own name.
void seedLibrary()
{
    const QString thumbnails = Lumbrel::DatabaseManager::appSupportDirectory() + "/thumbnails";
    QDir().mkpath(thumbnails);
    constexpr int kPictures = 200;
    QRandomGenerator random(5);
    QList<QString> paths;
    for (int i = 0; i < kVideos; ++i) {
        const QString path = QString("%1/v%2.png").arg(thumbnails).arg(i, 5, 10, QChar('0'));
        if (i < kPictures) {
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write(photoLikePicture(random));
        } else {
            // A hard link: the file is read and decoded like any other, without filling the disk.
            const QString original =
                QString("%1/v%2.png").arg(thumbnails).arg(i % kPictures, 5, 10, QChar('0'));
            if (::link(QFile::encodeName(original).constData(), QFile::encodeName(path).constData()) != 0) {
                QFile::copy(original, path);
            }
        }
        paths.append(path);
    }
    const QString now = Lumbrel::iso8601Style(QDateTime::currentDateTimeUtc());
    Lumbrel::DatabaseManager::shared()
        .transaction([&](Lumbrel::DatabaseSession& session) {
            for (int i = 0; i < kVideos; ++i) {
                const QString id = QString("v%1").arg(i, 5, 10, QChar('0'));
                session.execute(
                    "INSERT INTO videos (id, title, category, duration, filepath, thumbnail_path, "
                    "date_added, last_position) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                    {id, QString("Video number %1 with a title of some length").arg(i),
                     QString("Category %1").arg(i % 20), double(60 + i % 3600),
                     QString("/videos/%1.mp4").arg(id), paths[i], now, double((i % 7) * 10)});
            }
        })
        .waitForFinished();
}

// CPU time of the calling thread: the GUI thread's share of a frame, which a loaded machine does not
// stretch the way it stretches the time between frames.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The time since this process was started (exec), in ms, to the kernel's clock tick (10 ms).
qint64 processAgeMs()
{
    QFile stat("/proc/self/stat");
    stat.open(QIODevice::ReadOnly);
    const QByteArray line = stat.readAll();
    // The fields after the command's closing parenthesis; the start time is the 22nd field in all.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const double startTicks = fields.size() > 19 ? fields[19].toDouble() : 0;
    timespec boot{};
    clock_gettime(CLOCK_BOOTTIME, &boot);
    const double sinceBootMs = double(boot.tv_sec) * 1e3 + double(boot.tv_nsec) / 1e6;
    return qint64(sinceBootMs - startTicks * 1000.0 / double(sysconf(_SC_CLK_TCK)));
}

// The cells on screen whose thumbnail is not loaded yet.
int blankCells(QQuickItem* grid)
{
    const QList<QQuickItem*> children = grid->property("contentItem").value<QQuickItem*>()->childItems();
    const double top = grid->property("contentY").toDouble();
    const double bottom = top + grid->height();
    int blank = 0;
    for (QQuickItem* slot : children) {
        if (!slot->isVisible() || slot->y() + slot->height() < top || slot->y() > bottom) {
            continue;
        }
        for (QQuickItem* image : slot->findChildren<QQuickItem*>("thumbnail")) {
            if (image->property("status").toInt() != 1) { // Image.Ready
                ++blank;
            }
        }
    }
    return blank;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

// Reads the application's QML files from a folder given by the caller (GRIDBENCH_QML_DIR: a copy of
// Lumbrel/qml), to try a change without a rebuild.
class QmlFolderInterceptor : public QQmlAbstractUrlInterceptor
{
public:
    explicit QmlFolderInterceptor(QString folder) : m_folder(std::move(folder)) {}
    QUrl intercept(const QUrl& url, DataType) override
    {
        if (url.scheme() == u"qrc" && url.path().startsWith(u"/qml/")) {
            return QUrl::fromLocalFile(m_folder + url.path().mid(int(sizeof("/qml") - 1)));
        }
        return url;
    }

private:
    QString m_folder;
};

// Every thumbnail of the cells on screen has been read.
bool visibleThumbnailsReady(QQuickItem* grid)
{
    const QList<QQuickItem*> children = grid->property("contentItem").value<QQuickItem*>()->childItems();
    const double top = grid->property("contentY").toDouble();
    const double bottom = top + grid->height();
    int shown = 0;
    for (QQuickItem* slot : children) {
        if (!slot->isVisible() || slot->y() + slot->height() < top || slot->y() > bottom) {
            continue;
        }
        for (QQuickItem* image : slot->findChildren<QQuickItem*>("thumbnail")) {
            ++shown;
            if (image->property("status").toInt() != 1) { // Image.Ready
                return false;
            }
        }
    }
    return shown > 0;
}

// Where the first grid's time goes: the view model's load alone, then the grid's list model. Only when
// asked for: the window's load would then find the library's connection and pages warm, unlike a
// launch's, and this list is freed on the GUI thread once its last task is over (about 100 ms for
// 10,000 videos), which can fall into the window's start.
void printLoadBreakdown()
{
    Lumbrel::LibraryViewModel viewModel;
    QElapsedTimer part;
    part.start();
    viewModel.reload();
    while (viewModel.isLoading() || viewModel.videoCount() == 0) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    const qint64 load = part.restart();
    Lumbrel::VideoListModel model;
    model.setFiltered(true);
    model.setViewModel(&viewModel);
    std::printf("breakdown: view model load of %d videos %lld ms, grid list model %lld ms\n",
                viewModel.videoCount(), load, part.elapsed());
}

} // namespace

// The reference: a trivial GridView (a coloured cell with a line of text for each of as many rows) in a
// plain window of the same size, timed from this process's exec to its first frame, which holds the cells.
int runTrivialGrid(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData(QStringLiteral(R"(import QtQuick
Window {
    width: 1200; height: 800; visible: true
    GridView {
        anchors.fill: parent
        cellWidth: 240; cellHeight: 200
        model: %1
        delegate: Rectangle {
            width: 230; height: 190
            color: Qt.hsla((index % 36) / 36, 0.5, 0.6, 1)
            Text { anchors.bottom: parent.bottom; text: "Video " + index }
        }
    }
})")
                        .arg(kVideos)
                        .toUtf8());
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (!window) {
        std::fprintf(stderr, "no trivial grid window\n");
        return 1;
    }
    std::atomic<qint64> firstFrame{-1};
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [&] {
            qint64 none = -1;
            if (firstFrame.compare_exchange_strong(none, processAgeMs())) {
                QMetaObject::invokeMethod(window, [] { QCoreApplication::exit(0); });
            }
        },
        Qt::DirectConnection);
    const int status = app.exec();
    std::printf("trivial GridView: first frame from exec %lld ms (tick 10 ms)\n", firstFrame.load());
    std::fflush(stdout);
    return status;
}

// The measured process: the library is seeded, and this process starts as a launch of the program does.
int runWindow(int argc, char** argv)
{
    const qint64 ageAtMain = processAgeMs();
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Lumbrel");
    QCoreApplication::setApplicationName("Lumbrel");
    QQuickStyle::setStyle("Fusion");
    std::printf("platform: %s, render loop: %s\n", qPrintable(QGuiApplication::platformName()),
                qgetenv("QSG_RENDER_LOOP").isEmpty() ? "default" : qgetenv("QSG_RENDER_LOOP").constData());
    const double before = residentMiB();

    if (qEnvironmentVariableIsSet("GRIDBENCH_BREAKDOWN")) {
        printLoadBreakdown();
    }

    // As the application does, the session bus is connected and the library opens while the engine
    // and the window are made.
    Lumbrel::LumbrelApp::connectSessionBusInBackground();
    Lumbrel::LumbrelApp::openLibraryInBackground();
    QQmlApplicationEngine engine;
    Lumbrel::prepareQmlEngine(engine);
    std::unique_ptr<QmlFolderInterceptor> interceptor;
    if (qEnvironmentVariableIsSet("GRIDBENCH_QML_DIR")) {
        interceptor = std::make_unique<QmlFolderInterceptor>(qEnvironmentVariable("GRIDBENCH_QML_DIR"));
        engine.addUrlInterceptor(interceptor.get());
    }
    // Ended before main's locals go (see the end): the window's and the view model's handlers use them.
    auto registry = std::make_unique<Lumbrel::WindowRegistry>(engine, Lumbrel::SessionManager::shared());

    QElapsedTimer clock;
    // Watched from the start: the load can end while the window is made.
    qint64 loadDone = -1, videosSet = -1;
    Lumbrel::LibraryViewModel* sceneModel = nullptr;
    // The context of the view model's handlers: it goes before the view model (see the end).
    auto loadWatch = std::make_unique<QObject>();
    registry->setViewModelFactory([&] {
        sceneModel = new Lumbrel::LibraryViewModel;
        QObject::connect(sceneModel, &Lumbrel::LibraryViewModel::videosChanged, loadWatch.get(), [&] {
            if (videosSet < 0) {
                videosSet = clock.elapsed();
            }
        });
        QObject::connect(sceneModel, &Lumbrel::LibraryViewModel::isLoadingChanged, loadWatch.get(), [&] {
            if (loadDone < 0 && !sceneModel->isLoading()) {
                loadDone = clock.elapsed();
            }
        });
        return sceneModel;
    });
    clock.start();
    // From exec: what the process took before the window was asked for.
    const qint64 sinceExec = processAgeMs();
    std::printf("exec to main %lld ms, exec to the window's creation %lld ms (tick 10 ms)\n", ageAtMain,
                sinceExec);
    QQuickWindow* window = registry->openLibraryWindow();
    // The windows and view models go while the handlers' state is still there.
    const auto finish = [&](int status) {
        loadWatch.reset();
        registry.reset();
        return status;
    };
    auto* view = window ? window->findChild<QQuickItem*>("libraryView") : nullptr;
    if (!view) {
        std::fprintf(stderr, "no library window with a library view\n");
        return finish(1);
    }
    auto* grid = view->property("grid").value<QQuickItem*>();
    const qint64 created = clock.elapsed();

    // Where the first grid's time goes in the window: the milestones of the load and the first frames.
    qint64 rowsIn = -1, firstFrame = -1;
    if (auto* model = qobject_cast<Lumbrel::VideoListModel*>(grid->property("model").value<QObject*>())) {
        QObject::connect(model, &Lumbrel::VideoListModel::countChanged, [&, model] {
            if (rowsIn < 0 && model->count() > 0) {
                rowsIn = clock.elapsed();
            }
        });
    }
    // Ends the event loop with the window still there (quitting would close it, and a closed library
    // window is deleted).
    const auto endLoop = [] { QCoreApplication::exit(0); };
    // Set by the caller to stop after the first grid (for profiling the start alone).
    const bool startOnly = qEnvironmentVariableIsSet("GRIDBENCH_START_ONLY");
    // Set by the caller to stop after this many scrolled frames (for profiling a scroll alone).
    const size_t frameLimit = size_t(qEnvironmentVariableIntValue("GRIDBENCH_FRAMES"));

    qint64 firstGrid = -1;
    qint64 firstThumbnails = -1;
    enum class Phase { start, down, up, down2, up2, done } phase = Phase::start;
    std::vector<double> frameTimes;
    QElapsedTimer frameClock;
    double afterFirst = 0, afterDown = 0, afterUp = 0, afterSecond = 0;
    double maxY = 0;
    double scrollCpuStart = 0;

    // What a frame shows is noted while the scene is synchronised for it (the GUI thread waits then),
    // and the time when that frame is out: a check made later on the GUI thread could credit a frame
    // with a grid that only the next one paints.
    std::atomic<bool> syncedGrid{false}, syncedThumbnails{false};
    std::atomic<qint64> gridSwapped{-1}, thumbnailsSwapped{-1};
    // Blank cells in the frames of the scroll, counted while each frame is synchronised.
    std::atomic<bool> scrolling{false};
    long long blankTotal = 0, blankFrames = 0, scrolledFrames = 0;
    int blankWorst = 0;
    QObject::connect(
        window, &QQuickWindow::beforeSynchronizing, window,
        [&] {
            if (scrolling) {
                const int blank = blankCells(grid);
                blankTotal += blank;
                blankWorst = std::max(blankWorst, blank);
                blankFrames += blank > 0 ? 1 : 0;
                ++scrolledFrames;
            }
            if (thumbnailsSwapped >= 0) {
                return;
            }
            syncedGrid =
                view->property("contentState").toString() == "grid" && grid->property("count").toInt() > 0;
            syncedThumbnails = syncedGrid && visibleThumbnailsReady(grid);
        },
        Qt::DirectConnection);
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [&] {
            if (syncedGrid && gridSwapped < 0) {
                gridSwapped = clock.elapsed();
            }
            if (syncedThumbnails && thumbnailsSwapped < 0) {
                thumbnailsSwapped = clock.elapsed();
            }
        },
        Qt::DirectConnection);

    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        // Handled on the GUI thread after the frame is out.
        QMetaObject::invokeMethod(
            window,
            [&] {
                if (phase == Phase::done) {
                    return;
                }
                if (phase == Phase::start) {
                    if (firstFrame < 0) {
                        firstFrame = clock.elapsed();
                    }
                    if (firstGrid < 0 && gridSwapped >= 0) {
                        firstGrid = gridSwapped;
                        std::printf("window creation to first painted grid: %lld ms (from exec %lld ms)\n",
                                    firstGrid, firstGrid + sinceExec);
                        std::fflush(stdout);
                    }
                    if (firstGrid >= 0 && firstThumbnails < 0 && thumbnailsSwapped >= 0) {
                        firstThumbnails = thumbnailsSwapped;
                        std::printf(
                            "window creation to visible thumbnails painted: %lld ms (from exec %lld ms)\n",
                            firstThumbnails, firstThumbnails + sinceExec);
                        std::printf(
                            "on the way (ms): window created %lld, first frame %lld, videos published %lld, "
                            "rows in the grid's model %lld, loading ended %lld\n",
                            created, firstFrame, videosSet, rowsIn, loadDone);
                        std::fflush(stdout);
                        if (startOnly) {
                            phase = Phase::done;
                            QTimer::singleShot(0, &app, endLoop);
                            return;
                        }
                        afterFirst = residentMiB();
                        maxY = grid->property("contentHeight").toDouble() - grid->height() + 40;
                        phase = Phase::down;
                        scrolling = true;
                        scrollCpuStart = threadCpuMs();
                        frameClock.start();
                    }
                    window->update();
                    return;
                }
                frameTimes.push_back(double(frameClock.nsecsElapsed()) / 1e6);
                frameClock.restart();
                if (frameLimit > 0 && frameTimes.size() >= frameLimit) {
                    phase = Phase::done;
                    QTimer::singleShot(0, &app, endLoop);
                    return;
                }
                double y = grid->property("contentY").toDouble();
                const bool down = phase == Phase::down || phase == Phase::down2;
                y = down ? std::min(maxY, y + kScrollStep) : std::max(-20.0, y - kScrollStep);
                grid->setProperty("contentY", y);
                if (down && y >= maxY) {
                    if (phase == Phase::down) {
                        afterDown = residentMiB();
                    }
                    phase = phase == Phase::down ? Phase::up : Phase::up2;
                } else if (!down && y <= -20.0) {
                    if (phase == Phase::up) {
                        afterUp = residentMiB();
                        phase = Phase::down2;
                    } else {
                        afterSecond = residentMiB();
                        phase = Phase::done;
                        scrolling = false;
                        QTimer::singleShot(0, &app, endLoop);
                    }
                }
            },
            Qt::QueuedConnection);
    });
    QTimer progress;
    QObject::connect(&progress, &QTimer::timeout, [&] {
        std::fprintf(stderr, "phase %d, frames %zu, contentY %.0f of %.0f, state %s, count %d\n", int(phase),
                     frameTimes.size(), grid->property("contentY").toDouble(), maxY,
                     qPrintable(view->property("contentState").toString()), grid->property("count").toInt());
    });
    progress.start(10000);
    app.exec();
    progress.stop();
    const double scrollCpu = threadCpuMs() - scrollCpuStart;
    if (startOnly) {
        return finish(firstThumbnails >= 0 ? 0 : 1);
    }

    std::printf("rows: %d, columns: %d, content height: %.0f px\n",
                (kVideos + grid->property("columns").toInt() - 1) /
                    std::max(1, grid->property("columns").toInt()),
                grid->property("columns").toInt(), grid->property("contentHeight").toDouble());
    std::printf(
        "resident memory (MiB): seeded %.1f, first grid %.1f, after scrolling down %.1f, back up %.1f, "
        "after a second round trip %.1f\n",
        before, afterFirst, afterDown, afterUp, afterSecond);
    std::printf("frames while scrolling %.0f px per frame: %zu, median %.2f ms, p99 %.2f ms, max %.2f ms\n",
                kScrollStep, frameTimes.size(), percentile(frameTimes, 0.5), percentile(frameTimes, 0.99),
                percentile(frameTimes, 1.0));
    std::printf("GUI thread CPU per scrolled frame: %.2f ms\n",
                scrollCpu / double(std::max<size_t>(1, frameTimes.size())));
    std::printf(
        "blank cells while scrolling: %lld in %lld frames (worst frame %d), frames with any %.1f %%\n",
        blankTotal, scrolledFrames, blankWorst,
        100.0 * double(blankFrames) / double(std::max<long long>(1, scrolledFrames)));
    return finish(phase == Phase::done ? 0 : 1);
}

int main(int argc, char** argv)
{
    // Under a display, the display's platform: the private home picks the offscreen one when none is
    // named, and xvfb-run names none.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && qEnvironmentVariableIsSet("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    if (qgetenv("GRIDBENCH_MEASURED") == "trivial") {
        return runTrivialGrid(argc, argv);
    }
    if (qEnvironmentVariableIsSet("GRIDBENCH_MEASURED")) {
        return runWindow(argc, argv);
    }
    TestSupport::PrivateHome home;
    if (qEnvironmentVariableIsSet("GRIDBENCH_CACHE_DIR")) {
        const QByteArray caches = qgetenv("GRIDBENCH_CACHE_DIR");
        QDir().mkpath(QFile::decodeName(caches));
        qputenv("XDG_CACHE_HOME", caches);
        qunsetenv("MESA_SHADER_CACHE_DIR");
    }
    int status = 0;
    {
        QCoreApplication app(argc, argv);
        QCoreApplication::setOrganizationName("Lumbrel");
        QCoreApplication::setApplicationName("Lumbrel");
        QElapsedTimer seeding;
        seeding.start();
        seedLibrary();
        std::printf("seeded %d videos with thumbnails in %lld ms\n", kVideos, seeding.elapsed());
        std::fflush(stdout);
        Lumbrel::DatabaseManager::shared().close();
        // The window in a process of its own, in the private home, timed from its exec.
        QProcess measured;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("GRIDBENCH_MEASURED", "1");
        measured.setProcessEnvironment(env);
        measured.setProcessChannelMode(QProcess::ForwardedChannels);
        measured.start(QCoreApplication::applicationFilePath(), QCoreApplication::arguments().mid(1));
        measured.waitForFinished(-1);
        status = measured.exitStatus() == QProcess::NormalExit ? measured.exitCode() : 1;
        // The trivial grid after it, with caches of its own (as empty, or as kept, as the window's were).
        const QString trivialCaches =
            (qEnvironmentVariableIsSet("GRIDBENCH_CACHE_DIR") ? qEnvironmentVariable("GRIDBENCH_CACHE_DIR")
                                                              : QDir::homePath() + "/.cache") +
            "/trivial-grid";
        QDir().mkpath(trivialCaches);
        env.insert("GRIDBENCH_MEASURED", "trivial");
        env.insert("XDG_CACHE_HOME", trivialCaches);
        QProcess trivial;
        trivial.setProcessEnvironment(env);
        trivial.setProcessChannelMode(QProcess::ForwardedChannels);
        trivial.start(QCoreApplication::applicationFilePath(), QCoreApplication::arguments().mid(1));
        trivial.waitForFinished(-1);
    }
    return status;
}
