// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The player's video stays inside the player's own windows on a real X server: the test starts its own
// X server (Xvfb) and runs the player window in a child process of this binary. While a clip plays
// inline, in picture in picture and inline again, the server holds no top-level window of libvlc's
// (or any other mapped top-level window that is not one of the process's Qt windows).
// This binary runs under a QGuiApplication: with the widget overloads QtTest's helpers would take
// qApp for a QApplication.
#undef QT_WIDGETS_LIB
#include "Lumbrel/App/QmlTypes.h"
#include "Lumbrel/Store/Records.h"
#include "Lumbrel/Views/PlayerWindowModel.h"
#include "Norvane/Core/VLCInstance.h"
#include "Norvane/PiP/PiPController.h"
#include "Norvane/Playback/Player.h"
#include "Platform/PictureInPictureWindow.h"
#include "Platform/SampleBufferDisplayLayer.h"
#include "support/PlayerWindowScene.h"
#include "support/TestSupport.h"
#include "support/VirtualDisplay.h"

#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <QUuid>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace
{

using namespace Lumbrel;

constexpr const char* kChildVariable = "LUMBREL_PLAYER_OWN_WINDOWS_CHILD";

TEST(PlayerWindowOwnWindows, NoForeignWindowInlineInPictureInPictureAndBack)
{
    TestSupport::runScenesOnVirtualDisplay(kChildVariable, "PlayerWindowOwnWindowsScene", 1);
}

QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// What the X server holds that is not ours: every window anywhere in the tree that libvlc made
// (class "vlc"), and every mapped top-level window that is none of this process's Qt windows.
QStringList foreignWindows()
{
    QSet<quint64> ours;
    for (QWindow* window : QGuiApplication::allWindows()) {
        if (window->handle()) {
            ours.insert(quint64(window->winId()));
        }
    }
    QStringList found;
    const QString tree = run("xwininfo", {"-root", "-tree"});
    static const QRegularExpression entry(QStringLiteral("^(\\s+)(0x[0-9a-f]+) (.*)$"));
    for (const QString& line : tree.split('\n')) {
        const QRegularExpressionMatch match = entry.match(line);
        if (!match.hasMatch()) {
            continue;
        }
        const QString id = match.captured(2);
        const QString rest = match.captured(3);
        if (rest.contains(QLatin1String("\"vlc\"")) || rest.contains(QLatin1String("VLC media player"))) {
            found << id + " " + rest;
            continue;
        }
        // Direct children of the root (no window manager runs here, so no frames).
        if (match.captured(1).size() != 5 || ours.contains(id.toULongLong(nullptr, 16))) {
            continue;
        }
        if (run("xwininfo", {"-id", id}).contains(QLatin1String("Map State: IsViewable"))) {
            found << id + " " + rest;
        }
    }
    return found;
}

using TestSupport::framesArrive;

Platform::SampleBufferDisplayLayer* inlineLayer(QObject* root)
{
    return TestSupport::PlayerWindowScene::inlineLayer(root);
}

// Runs only inside the child, on the X server.
TEST(PlayerWindowOwnWindowsScene, InlinePictureInPictureAndBack)
{
    if (!TestSupport::inScene(kChildVariable)) {
        return;
    }
    TestSupport::PlayerWindowScene scene;
    ASSERT_TRUE(scene.isReady()) << scene.errorString();

    const QString path = TestSupport::sceneClip("own-windows.mp4", 60, "320x180");
    std::unique_ptr<QObject> root =
        scene.create({QUuid::createUuid(), QUrl::fromLocalFile(path), std::nullopt, std::nullopt});
    ASSERT_TRUE(root);
    QQuickWindow* window = TestSupport::PlayerWindowScene::window(root.get());

    // Looked at all along, not only at the three moments below.
    QStringList seen;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (const QString& foreign : foreignWindows()) {
            if (!seen.contains(foreign)) {
                seen << foreign;
            }
        }
    });
    watch.start(100);

    ASSERT_TRUE(TestSupport::PlayerWindowScene::show(root.get()));
    PlayerWindowModel* model = TestSupport::PlayerWindowScene::model(root.get());
    Norvane::PiPController* pip = model->pipController();
    ASSERT_NE(pip, nullptr);

    ASSERT_TRUE(framesArrive([&] { return inlineLayer(root.get()); })) << "the clip plays inline";
    EXPECT_EQ(foreignWindows(), QStringList()) << "while it plays inline";

    ASSERT_TRUE(TestSupport::waitUntil([&] { return pip->isPossible(); }, 10000));
    model->togglePictureInPicture();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return pip->isActive(); }, 10000));
    EXPECT_TRUE(framesArrive([&] { return pip->displayLayer(); })) << "the clip plays in the small window";
    EXPECT_EQ(foreignWindows(), QStringList()) << "in picture in picture";

    Platform::PictureInPictureWindow* small = pip->pictureInPictureWindow();
    ASSERT_NE(small, nullptr);
    small->close();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !pip->isActive(); }, 10000));
    EXPECT_TRUE(framesArrive([&] { return inlineLayer(root.get()); })) << "the picture is back inline";
    EXPECT_EQ(foreignWindows(), QStringList()) << "after coming back";

    // A player that plays before (or without) a view of its own has no output of libvlc's either.
    {
        std::shared_ptr<Norvane::Player> bare = Norvane::Player::create(PlayerWindowModel::engine());
        bare->play(QUrl::fromLocalFile(path));
        EXPECT_TRUE(TestSupport::waitUntil(
            [&] { return bare->state() == Norvane::PlayerState::playing && bare->hasVideoOutput(); }, 20000));
        EXPECT_EQ(foreignWindows(), QStringList()) << "a player without a view";
    }

    watch.stop();
    EXPECT_EQ(seen, QStringList()) << "at any time";
    window->close();
    root.reset();
}

} // namespace
