// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The road a user takes on a Wayland desktop: weston nested in an X server of the test's own, the
// application on Qt's wayland platform, every click and key a real one (xdotool on the X server, which
// weston's seat passes on). A videos folder is scanned from the empty library's button, Tab walks the
// window as on X11, a spoken word is typed into the search field, the result opens with a double click, `f`
// makes the player fill the output and Escape gives its size back, the small picture-in-picture window has
// its own title, Ctrl+W closes the player, and a second start of the program hands over to this one with its
// activation token. On a small output the library window's first size fits it.
#include "Lumbrel/App/AppSettings.h"
#include "Lumbrel/App/LumbrelApp.h"
#include "Lumbrel/App/WindowRegistry.h"
#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/ViewModel/LibraryViewModel.h"
#include "Lumbrel/Views/PlayerWindowModel.h"
#include "Norvane/Core/VLCInstance.h"
#include "Norvane/PiP/PiPController.h"
#include "Norvane/Playback/Player.h"
#include "Platform/PictureInPictureWindow.h"
#include "support/NestedWayland.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPointer>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace
{

using namespace Lumbrel;

constexpr const char* kChildVariable = "LUMBREL_WAYLAND_DESKTOP_CHILD";
constexpr const char* kVideosVariable = "LUMBREL_WAYLAND_DESKTOP_VIDEOS";
// Larger than the library window's own size with Qt's window decorations around it.
const QSize kOutput(1600, 1000);
constexpr int kWaitMs = 30000;

const QStringList kLines{"Good evening and welcome aboard.", "The night train leaves at nine.",
                         "Sleep well, we arrive at dawn."};

QString stamp(int seconds)
{
    return QString::asprintf("00:%02d:%02d,000", seconds / 60, seconds % 60);
}

bool makeVideosFolder(const QString& folder)
{
    const QString base = folder + "/Travel/Sleeper Train";
    QDir().mkpath(QFileInfo(base).path());
    if (!TestSupport::makeClip(base + ".mp4",
                               {"-f",       "lavfi",     "-i",       "testsrc2=size=640x360:rate=25",
                                "-f",       "lavfi",     "-i",       "sine=frequency=440:sample_rate=44100",
                                "-t",       "30",        "-c:v",     "libx264",
                                "-preset",  "ultrafast", "-g",       "25",
                                "-pix_fmt", "yuv420p",   "-c:a",     "aac",
                                "-b:a",     "64k",       "-shortest"})) {
        return false;
    }
    QByteArray srt;
    for (int i = 0; i < kLines.size(); ++i) {
        const int start = 2 + 6 * i;
        srt += QString("%1\n%2 --> %3\n%4\n\n")
                   .arg(i + 1)
                   .arg(stamp(start), stamp(start + 4), kLines[i])
                   .toUtf8();
    }
    return TestSupport::writeFile(base + ".en.srt", srt);
}

TEST(WaylandDesktop, ScanSearchPlayFullScreenCloseAndHandOverUnderWeston)
{
    if (TestSupport::isChildProcess(kChildVariable)) {
        GTEST_SKIP() << "the child runs the application itself";
    }
    const QString home = TestSupport::homeFolder() + "/wayland";
    const QString videos = home + "/Videos";
    ASSERT_TRUE(makeVideosFolder(videos));
    TestSupport::SceneOptions options;
    options.screen = kOutput;
    options.environment = {{"LUMBREL_TEST_HOME", home}, {kVideosVariable, videos}};
    options.timeoutMs = 180000;
    TestSupport::runScenesUnderWayland(kChildVariable, {"WaylandDesktopScene.TheWholeRoad"}, options);
}

// An output smaller than the library window's own size: the window's first size fits it.
const QSize kSmallOutput(1024, 640);

TEST(WaylandDesktop, TheLibraryWindowsFirstSizeFitsASmallOutput)
{
    if (TestSupport::isChildProcess(kChildVariable)) {
        GTEST_SKIP() << "the child runs the application itself";
    }
    TestSupport::SceneOptions options;
    options.screen = kSmallOutput;
    options.timeoutMs = 120000;
    TestSupport::runScenesUnderWayland(kChildVariable, {"WaylandDesktopScene.TheLibraryWindowFitsTheOutput"},
                                       options);
}

// ---- In the children, Wayland clients of weston ----

bool waitUntil(const std::function<bool()>& condition, int timeoutMs = kWaitMs)
{
    return TestSupport::waitUntil(condition, timeoutMs);
}

QList<QQuickItem*> itemsNamed(QQuickWindow* window, const QString& name)
{
    QList<QQuickItem*> found;
    QList<QQuickItem*> pending{window->contentItem()->parentItem() ? window->contentItem()->parentItem()
                                                                   : window->contentItem()};
    while (!pending.isEmpty()) {
        QQuickItem* item = pending.takeLast();
        if (item->objectName() == name) {
            found.append(item);
        }
        pending.append(item->childItems());
    }
    return found;
}

QQuickItem* visibleItem(QQuickWindow* window, const QString& name)
{
    for (QQuickItem* item : itemsNamed(window, name)) {
        if (item->isVisible() && item->opacity() > 0.99 && item->width() > 0 && item->height() > 0) {
            return item;
        }
    }
    return nullptr;
}

// Where the pointer was in a window, move by move, as the compositor reported it.
class PointerWatch : public QObject
{
public:
    explicit PointerWatch(QWindow* window) : m_window(window) { window->installEventFilter(this); }
    const QList<QPointF>& positions() const { return m_positions; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && event->type() == QEvent::MouseMove) {
            m_positions.append(static_cast<QSinglePointEvent*>(event)->position());
        }
        return false;
    }

private:
    QPointer<QWindow> m_window;
    QList<QPointF> m_positions;
};

// A Wayland client never learns where its window is on the output: the pointer, moved to points of
// the output inside the window, says it. It goes back and forth between two points a step apart (the
// compositor reports a move only where the pointer moves, the first may only enter the window, and
// Qt may merge moves) until the window has reported both.
std::optional<QPoint> windowOrigin(QWindow* window, QPoint outputPoint)
{
    constexpr int kStep = 6;
    const QPoint points[2] = {outputPoint, outputPoint + QPoint(kStep, kStep)};
    PointerWatch watch(window);
    for (int round = 0; round < 12; ++round) {
        const QPoint point = points[round % 2];
        const qsizetype before = watch.positions().size();
        if (round > 0 && round % 4 == 0 && watch.positions().isEmpty()) {
            // Nothing came through: leave the output for the strip below it and enter it again.
            if (!TestSupport::xdotool(
                    {"mousemove", QString::number(point.x()), QString::number(kOutput.height() + 20)})) {
                return std::nullopt;
            }
        }
        if (!TestSupport::xdotool({"mousemove", QString::number(point.x()), QString::number(point.y())})) {
            return std::nullopt;
        }
        waitUntil([&] { return watch.positions().size() > before; }, 3000);
        for (const QPointF& first : watch.positions()) {
            for (const QPointF& second : watch.positions()) {
                if ((second - first).toPoint() == QPoint(kStep, kStep)) {
                    return outputPoint - first.toPoint();
                }
            }
        }
    }
    QString seen;
    for (const QPointF& point : watch.positions()) {
        seen += QString("(%1,%2) ").arg(point.x()).arg(point.y());
    }
    ADD_FAILURE() << "the window saw the pointer at " << seen.toStdString();
    return std::nullopt;
}

// A real click (or double click) on an item: the pointer goes there on the output and presses.
bool clickItem(QPoint origin, QQuickItem* item, int clicks = 1)
{
    const QPoint at = origin + item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    return TestSupport::xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())}) &&
           TestSupport::xdotool({"click", "--repeat", QString::number(clicks), "--delay", "60", "1"});
}

bool keys(const QStringList& names)
{
    return TestSupport::xdotool(QStringList{"key", "--delay", "40"} + names);
}

// What the application logs in its own categories, kept for the checks.
QStringList& logged()
{
    static QStringList lines;
    return lines;
}
QtMessageHandler previousHandler = nullptr;
void keepLine(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (context.category && QByteArray(context.category).startsWith("lumbrel.")) {
        logged().append(message);
        if (type == QtDebugMsg) {
            return;
        }
    }
    previousHandler(type, context, message);
}
bool loggedLine(const QString& text)
{
    return std::any_of(logged().begin(), logged().end(),
                       [&](const QString& line) { return line.contains(text); });
}

TEST(WaylandDesktopScene, TheWholeRoad)
{
    if (!TestSupport::inWaylandScene(kChildVariable)) {
        return;
    }
    QLoggingCategory::setFilterRules("lumbrel.app.debug=true");
    previousHandler = qInstallMessageHandler(keepLine);
    AppSettings::shared().setVideosFolder(qEnvironmentVariable(kVideosVariable));
    LumbrelApp::configure();
    QStringList arguments = Norvane::VLCInstance::defaultArguments();
    arguments.prepend("--aout=adummy");
    PlayerWindowModel::setEngine(Norvane::VLCInstance::create(arguments));
    DatabaseManager::shared();

    // As the program's main() does: this start holds the library's instance lock.
    ASSERT_EQ(LumbrelApp::claimInstance(), LumbrelApp::Claim::primary);
    LumbrelApp app;
    ASSERT_TRUE(app.start());
    WindowRegistry& registry = app.registry();
    QQuickWindow* library = registry.libraryWindows().first();
    ASSERT_TRUE(waitUntil([&] { return library->isExposed(); }));
    // The first size is the window's own where the output has room for it, as on X11.
    EXPECT_EQ(library->screen()->size(), kOutput);
    EXPECT_EQ(library->size(), QSize(1200, 800));
    LibraryViewModel* viewModel = registry.viewModelOf(library);

    const std::optional<QPoint> origin =
        windowOrigin(library, QPoint(kOutput.width() / 2, kOutput.height() / 2));
    ASSERT_TRUE(origin) << "the pointer on the output reaches the library window";

    // The scan from the empty library's button, and its alert's OK.
    QQuickItem* scan = nullptr;
    ASSERT_TRUE(
        waitUntil([&] { return (scan = visibleItem(library, "scanVideosFolderButton")) != nullptr; }));
    ASSERT_TRUE(clickItem(*origin, scan));
    ASSERT_TRUE(waitUntil([&] { return viewModel->imports().lastImportResult().has_value(); }, 120000))
        << "the scan ends";
    EXPECT_EQ(viewModel->imports().lastImportResult()->indexed, 1);
    QObject* alert = library->findChild<QObject*>("importAlert");
    ASSERT_NE(alert, nullptr);
    ASSERT_TRUE(waitUntil([&] { return alert->property("opened").toBool(); }));
    QVariant button;
    QMetaObject::invokeMethod(alert, "button", Q_RETURN_ARG(QVariant, button),
                              Q_ARG(QVariant, QString("OK")));
    ASSERT_NE(button.value<QQuickItem*>(), nullptr);
    ASSERT_TRUE(clickItem(*origin, button.value<QQuickItem*>()));
    ASSERT_TRUE(waitUntil([&] { return !alert->property("visible").toBool(); })) << "OK closes the alert";

    // A spoken word typed into the search field finds its passage.
    QQuickItem* field = visibleItem(library, "searchField");
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(clickItem(*origin, field));
    ASSERT_TRUE(waitUntil([&] { return field->hasActiveFocus(); })) << "a click gives the field the keys";
    // The Tab road is X11's: the sidebar's selected row, its New Tag, the grid, and back with
    // Shift+Tab.
    QQuickItem* row = visibleItem(library, "allVideosRow");
    QQuickItem* newTag = visibleItem(library, "newTagButton");
    QQuickItem* grid = visibleItem(library, "videoGrid");
    ASSERT_TRUE(row && newTag && grid);
    ASSERT_TRUE(keys({"Tab"}));
    EXPECT_TRUE(waitUntil([&] { return row->hasActiveFocus(); })) << "Tab reaches the sidebar's row";
    ASSERT_TRUE(keys({"Tab"}));
    EXPECT_TRUE(waitUntil([&] { return newTag->hasActiveFocus(); })) << "then the sidebar's New Tag";
    ASSERT_TRUE(keys({"Tab"}));
    EXPECT_TRUE(waitUntil([&] { return grid->hasActiveFocus(); })) << "then the grid";
    ASSERT_TRUE(keys({"shift+Tab", "shift+Tab", "shift+Tab"}));
    ASSERT_TRUE(waitUntil([&] { return field->hasActiveFocus(); })) << "Shift+Tab walks back to the field";
    ASSERT_TRUE(TestSupport::xdotool({"type", "--delay", "60", "dawn"}));
    ASSERT_TRUE(waitUntil([&] { return field->property("text").toString() == "dawn"; }))
        << "typed: " << field->property("text").toString().toStdString();
    QQuickItem* cell = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        cell = visibleItem(library, "resultCell");
        QQuickItem* grid = visibleItem(library, "resultsGrid");
        return cell && viewModel->queryText() == "dawn" && !viewModel->isLoading() && grid &&
               !grid->property("moving").toBool() &&
               cell->property("passage").toString().contains("dawn", Qt::CaseInsensitive);
    })) << "a result for the spoken word";

    const double passageStart = cell->property("result").value<QObject*>()->property("startTime").toDouble();

    // A double click plays it in a window of its own.
    ASSERT_TRUE(clickItem(*origin, cell, 2));
    ASSERT_TRUE(waitUntil([&] { return registry.playerWindowCount() == 1; })) << "a double click opens it";
    QQuickWindow* player = registry.playerWindows().first();
    auto* model = player->property("model").value<PlayerWindowModel*>();
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(waitUntil([&] {
        return player->isExposed() && model->player()->state() == Norvane::PlayerState::playing &&
               model->currentTimeSeconds() > 0;
    })) << "it plays";
    EXPECT_NEAR(model->currentTimeSeconds(), passageStart, 1.5) << "from the passage";
    ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == player; }))
        << "the new window has the keys";

    // `f` fills the output; the pointer finds the window at its corner. Escape gives the size back.
    const QSize windowed = player->size();
    ASSERT_TRUE(keys({"f"}));
    ASSERT_TRUE(waitUntil([&] {
        return player->visibility() == QWindow::FullScreen && player->size() == kOutput;
    })) << "full screen is "
        << player->width() << "x" << player->height();
    const std::optional<QPoint> corner =
        windowOrigin(player, QPoint(kOutput.width() / 2, kOutput.height() / 2));
    ASSERT_TRUE(corner);
    EXPECT_EQ(*corner, QPoint(0, 0)) << "full screen fills the output from its corner";
    ASSERT_TRUE(keys({"Escape"}));
    ASSERT_TRUE(waitUntil([&] {
        return player->visibility() == QWindow::Windowed && player->size() == windowed;
    })) << "back to "
        << windowed.width() << "x" << windowed.height() << ", not " << player->width() << "x"
        << player->height();

    // Ctrl+W closes the player window.
    ASSERT_TRUE(keys({"ctrl+w"}));
    ASSERT_TRUE(waitUntil([&] { return registry.playerWindowCount() == 0; }))
        << "Ctrl+W closes it; focus "
        << (QGuiApplication::focusWindow() ? QGuiApplication::focusWindow()->title().toStdString() : "none")
        << " libraries " << registry.libraryWindowCount();

    // A second start, as a launcher makes it with its activation token, hands over and ends. weston
    // takes no activation tokens: the library window then demands attention.
    const QString token = "weston-launch-token_42";
    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_ACTIVATION_TOKEN", token);
    second.setProcessEnvironment(environment);
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(LUMBREL_APP_BINARY, {});
    ASSERT_TRUE(waitUntil([&] { return second.state() == QProcess::NotRunning; }, 60000))
        << second.readAll().toStdString() << logged().join('\n').toStdString();
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAll().toStdString();
    ASSERT_TRUE(waitUntil([&] {
        return loggedLine("a later start asked for the library window with its activation token");
    })) << logged().join('\n').toStdString();
    ASSERT_TRUE(waitUntil([&] {
        return loggedLine("activated the library window with the token") || loggedLine("demands attention");
    }));
    EXPECT_EQ(registry.libraryWindowCount(), 1);
    EXPECT_TRUE(library->isVisible());
    EXPECT_NE(qEnvironmentVariable("XDG_ACTIVATION_TOKEN"), token) << "no token left for the children";

    // The small window: one title for every video, for a desktop's rule to keep it on top.
    ASSERT_TRUE(clickItem(*origin, visibleItem(library, "resultCell"), 2));
    ASSERT_TRUE(waitUntil([&] { return registry.playerWindowCount() == 1; })) << "it opens again";
    player = registry.playerWindows().first();
    model = player->property("model").value<PlayerWindowModel*>();
    ASSERT_TRUE(waitUntil([&] { return player->isExposed() && model->currentTimeSeconds() > 0; }));
    Norvane::PiPController* pip = model->pipController();
    ASSERT_NE(pip, nullptr);
    ASSERT_TRUE(waitUntil([&] { return pip->isPossible(); })) << "picture in picture works on Wayland";
    model->togglePictureInPicture();
    ASSERT_TRUE(waitUntil([&] { return pip->isActive(); }));
    QQuickWindow* small = pip->pictureInPictureWindow()->window();
    ASSERT_NE(small, nullptr);
    ASSERT_TRUE(waitUntil([&] { return small->isExposed(); }));
    EXPECT_EQ(small->title(), "Picture in Picture");
    model->togglePictureInPicture();
    ASSERT_TRUE(waitUntil([&] { return !pip->isActive(); }));

    QTimer::singleShot(0, &app, [&] { registry.quit(); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
}

TEST(WaylandDesktopScene, TheLibraryWindowFitsTheOutput)
{
    if (!TestSupport::inWaylandScene(kChildVariable)) {
        return;
    }
    LumbrelApp::configure();
    LumbrelApp app;
    ASSERT_TRUE(app.start());
    QQuickWindow* library = app.registry().libraryWindows().first();
    ASSERT_TRUE(waitUntil([&] { return library->isExposed(); }));
    ASSERT_EQ(library->screen()->size(), kSmallOutput);
    const QSize available = library->screen()->availableSize();
    EXPECT_LE(library->width(), available.width());
    EXPECT_LE(library->height(), available.height());
    EXPECT_LE(library->minimumWidth(), library->width());
    EXPECT_LE(library->minimumHeight(), library->height());
    QTimer::singleShot(0, &app, [&] { app.registry().quit(); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
}

} // namespace
