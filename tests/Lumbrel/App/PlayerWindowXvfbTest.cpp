// The player window in a real window: the test starts its own X server (Xvfb) and runs the window in a
// child process of this binary that uses it, with Qt's default graphics stack. A generated clip opens
// at its stored position and plays with picture, and closing (the close call or the desktop's Ctrl+W)
// stores the position by the window's rules; the X server shows the window and then no longer does.
// This binary runs under a QGuiApplication: with the widget overloads QtTest's key helpers would take
// qApp for a QApplication.
#undef QT_WIDGETS_LIB
#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Views/PlayerWindowModel.h"
#include "Lumbrel/App/QmlTypes.h"
#include "Lumbrel/Store/Records.h"
#include "Lumbrel/App/WindowRegistry.h"

#include "Norvane/Playback/Player.h"
#include "Norvane/Core/VLCInstance.h"
#include "Platform/SampleBufferDisplayLayer.h"
#include "support/TestSupport.h"
#include "support/VirtualDisplay.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{

using namespace Lumbrel;

constexpr const char* kChildVariable = "LUMBREL_PLAYER_WINDOW_CHILD";

TEST(PlayerWindowXvfb, PlaysAndStoresPositionsInARealWindow)
{
    if (qEnvironmentVariableIsSet(kChildVariable)) {
        GTEST_SKIP() << "the child runs the windows itself";
    }
    TestSupport::VirtualDisplay display(QSize(1280, 800), 150);
    ASSERT_TRUE(display.start()) << "Xvfb could not start (scripts/install-deps installs it)";
    const TestSupport::ChildRun child =
        TestSupport::runChildOnDisplay(display, kChildVariable, {"--gtest_filter=PlayerWindowXvfbScene.*"}, 240000,
                                       {{"QT_QUICK_CONTROLS_STYLE", "Fusion"}});
    ASSERT_TRUE(child.finished);
    EXPECT_EQ(child.exitStatus, QProcess::NormalExit);
    EXPECT_EQ(child.exitCode, 0) << child.output.right(6000).toStdString();
    EXPECT_TRUE(child.output.contains("[  PASSED  ] 1 test")) << child.output.right(6000).toStdString();
}

QString clip(const QString& name, int seconds)
{
    const QString path = TestSupport::homeFolder() + "/clips/" + name;
    TestSupport::makeClip(path, {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-t",
                                 QString::number(seconds), "-c:v", "libx264", "-preset", "ultrafast", "-g",
                                 "25", "-pix_fmt", "yuv420p"});
    return path;
}

QString addVideo(const QString& path, double duration, double lastPosition)
{
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    DatabaseManager::shared()
        .execute("INSERT INTO videos (id, title, filepath, duration, last_position) VALUES (?, ?, ?, ?, ?)",
                 sqlParams(id, QString("Clip"), path, duration, lastPosition))
        .waitForFinished();
    return id;
}

double storedPosition(const QString& id)
{
    const auto rows = DatabaseManager::shared()
                          .query("SELECT last_position FROM videos WHERE id = ?", sqlParams(id))
                          .result();
    return rows.isEmpty() ? -1 : rowNumber(rows.first(), "last_position").value_or(-1);
}

int pictureColours(QQuickWindow* window, Platform::SampleBufferDisplayLayer* layer)
{
    const QImage grab = window->grabWindow();
    const QRectF video = layer->mapRectToScene(layer->videoRect());
    QSet<QRgb> colours;
    for (int x = int(video.left()) + 4; x < int(video.right()) - 4; x += 8) {
        colours.insert(grab.pixel(x, int(video.center().y())));
    }
    return int(colours.size());
}

// Runs only inside the child, on the X server.
TEST(PlayerWindowXvfbScene, OpensPlaysAndStores)
{
    if (!qEnvironmentVariableIsSet(kChildVariable)) {
        GTEST_SKIP() << "runs in the child process of PlaysAndStoresPositionsInARealWindow";
    }
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    PlayerWindowModel::setEngine(
        Norvane::VLCInstance::create({"--aout=adummy", "--no-video-title-show", "--no-snapshot-preview"}));
    QQmlEngine qml;
    prepareQmlEngine(qml);
    QQmlComponent component(&qml, QUrl("qrc:/qml/Player/VideoPlayerWindow.qml"));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();

    const QString forty = clip("forty.mp4", 40);
    const QString short24 = clip("twentyfour.mp4", 24);
    const QString gone = TestSupport::homeFolder() + "/unmounted/clip.mkv";

    enum class Close { afterPlaying, withCtrlW, atOnce, atTheEnd };
    struct Case {
        const char* name;
        QString path;
        double stored;               // last_position before the window opens
        std::optional<qint64> start; // the request's start time
        Close close;
        double playUntil;               // seconds of media time before closing
        std::optional<double> expected; // none: the position closed at
    } cases[] = {
        {"stored position, closed at 27 s", forty, 25.6, std::nullopt, Close::afterPlaying, 27, std::nullopt},
        {"Ctrl+W at 24 s stores it", forty, 0, 22, Close::withCtrlW, 24, std::nullopt},
        {"closed under 20 s stores 0", forty, 33, 10, Close::afterPlaying, 11, 0.0},
        {"the natural end stores 0", short24, 0, 21, Close::atTheEnd, 0, 0.0},
        {"closed before playing keeps it", forty, 33, std::nullopt, Close::atOnce, 0, 33.0},
        {"a failed load keeps it", gone, 33, std::nullopt, Close::atOnce, 0, 33.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = addVideo(c.path, 40, c.stored);
        VideoOpenRequest request{QUuid::createUuid(), QUrl::fromLocalFile(c.path), c.start, id};
        std::unique_ptr<QObject> root(
            component.createWithInitialProperties({{"request", request.toJson().toVariantMap()}}));
        ASSERT_TRUE(root) << component.errorString().toStdString();
        auto* window = qobject_cast<QQuickWindow*>(root.get());
        ASSERT_NE(window, nullptr);
        window->show();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return window->isExposed(); }, 10000));
        auto* model = root->property("model").value<PlayerWindowModel*>();
        ASSERT_NE(model, nullptr);
        ASSERT_TRUE(TestSupport::waitUntil([&] { return root->property("appeared").toBool(); }));
        const quint64 windowId = window->winId();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return TestSupport::xWindowState(windowId).viewable; }))
            << "the X server shows the window";
        EXPECT_EQ(TestSupport::xWindowState(windowId).geometry.size(), QSize(960, 600));

        if (c.path == gone) {
            ASSERT_TRUE(TestSupport::waitUntil([&] { return model->loadFailed(); }, 15000));
        } else if (c.close == Close::afterPlaying || c.close == Close::withCtrlW) {
            ASSERT_TRUE(TestSupport::waitUntil([&] { return model->currentTimeSeconds() > 0; }, 20000));
            if (c.start) {
                EXPECT_GE(model->currentTimeSeconds(), double(*c.start) - 0.1);
            } else {
                EXPECT_GE(model->currentTimeSeconds(), 24.9) << "opened at the stored position";
            }
            auto* view = root->findChild<QQuickItem*>("videoView");
            ASSERT_NE(view, nullptr);
            Platform::SampleBufferDisplayLayer* layer = nullptr;
            EXPECT_TRUE(TestSupport::waitUntil(
                [&] {
                    layer = view->findChild<Platform::SampleBufferDisplayLayer*>();
                    return layer && layer->renderer()->shownCount() > 5;
                },
                20000));
            if (layer) {
                EXPECT_GE(pictureColours(window, layer), 6) << "the clip's picture, not a plain colour";
            }
            ASSERT_TRUE(
                TestSupport::waitUntil([&] { return model->currentTimeSeconds() >= c.playUntil; }, 20000));
        } else if (c.close == Close::atTheEnd) {
            ASSERT_TRUE(TestSupport::waitUntil([&] { return model->player()->didReachEnd(); }, 20000));
        }
        const double closedAt = model->currentTimeSeconds();
        if (c.close == Close::withCtrlW) {
            window->requestActivate();
            ASSERT_TRUE(TestSupport::waitUntil([&] { return window->isActive(); }));
            TestSupport::keyClick(window, Qt::Key_W, Qt::ControlModifier);
            EXPECT_TRUE(TestSupport::waitUntil([&] { return model->isClosed(); })) << "Ctrl+W closes it";
        } else {
            window->close();
        }
        EXPECT_TRUE(TestSupport::waitUntil([&] { return !TestSupport::xWindowState(windowId).viewable; }))
            << "gone from the screen";
        const double expected = c.expected.value_or(closedAt);
        EXPECT_TRUE(TestSupport::waitUntil([&] { return std::abs(storedPosition(id) - expected) < 0.6; }))
            << "stored " << storedPosition(id) << ", expected " << expected;
        root.reset();
    }

    // Ctrl+Q quits from the player window too, not only from the library window's menu.
    WindowRegistry* registry = WindowRegistry::forEngine(&qml);
    ASSERT_NE(registry, nullptr);
    ASSERT_FALSE(registry->isQuitting());
    VideoOpenRequest request{QUuid::createUuid(), QUrl::fromLocalFile(forty), std::nullopt, std::nullopt};
    std::unique_ptr<QObject> root(
        component.createWithInitialProperties({{"request", request.toJson().toVariantMap()}}));
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    ASSERT_NE(window, nullptr);
    window->show();
    window->requestActivate();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return window->isActive(); }, 10000));
    TestSupport::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return registry->isQuitting(); })) << "Ctrl+Q quits";
    root.reset();
}

} // namespace
