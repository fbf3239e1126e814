// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// On a machine without a sound device the player plays silently and keeps the terminal quiet: neither
// alsa-lib's own printer (once per audio block, were the output tried again each time) nor libvdpau's
// "Failed to open VDPAU backend" reach standard error, and the log says once that there is no sound
// device. The test runs the program's own engine (its default audio output) in a child process under
// an X server of its own, with an ALSA configuration that has no card at all, and reads the child's
// standard error.
// This binary runs under a QGuiApplication: with the widget overloads QtTest's helpers would take
// qApp for a QApplication.
#undef QT_WIDGETS_LIB
#include "Lumbrel/App/QmlTypes.h"
#include "Lumbrel/Store/VideoOpenRequest.h"
#include "Lumbrel/Views/PlayerWindowModel.h"
#include "Norvane/Playback/Player.h"
#include "Platform/SampleBufferDisplayLayer.h"
#include "support/TestSupport.h"
#include "support/VirtualDisplay.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUuid>

#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <csignal>
#include <memory>

namespace
{

using namespace Lumbrel;

constexpr const char* kChildVariable = "LUMBREL_QUIET_TERMINAL_CHILD";

TEST(PlayerWindowQuietTerminal, NoSoundDevicePrintsNothing)
{
    if (TestSupport::isChildProcess(kChildVariable)) {
        GTEST_SKIP() << "the child plays itself";
    }
    const QString noCards = TestSupport::homeFolder() + "/alsa-without-cards.conf";
    ASSERT_TRUE(TestSupport::writeFile(noCards, QByteArray()));
    const QString runtime = TestSupport::homeFolder() + "/runtime";
    ASSERT_TRUE(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    TestSupport::SceneOptions options;
    // The one warning that no screen saver answers (this bus has none) is the screen saver's own test's;
    // every other line still fails this one.
    options.environment = {{"ALSA_CONFIG_PATH", noCards},
                           {"XDG_RUNTIME_DIR", runtime},
                           {"QT_LOGGING_RULES", "lumbrel.screensaver.warning=false"}};
    // No sound server either: what a machine without sound has.
    options.removedEnvironment = {"PULSE_SERVER"};
    options.quietStandardError = true;
    TestSupport::runScenesOnVirtualDisplay(kChildVariable, "PlayerWindowQuietTerminalScene", 1, options);
}

QStringList g_outputsLog;
QtMessageHandler g_previousHandler = nullptr;

// The engine's notes on the machine's outputs are kept for the test; anything else goes on to the
// terminal as usual, where the parent sees it.
void keepOutputsNotes(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (context.category && QByteArray(context.category) == "norvane.outputs") {
        g_outputsLog << message;
        return;
    }
    g_previousHandler(type, context, message);
}

// Runs only inside the child.
TEST(PlayerWindowQuietTerminalScene, PlaysTwoClipsWithSoundTracksSilently)
{
    if (!TestSupport::inScene(kChildVariable)) {
        return;
    }
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    g_previousHandler = qInstallMessageHandler(&keepOutputsNotes);
    QLoggingCategory::setFilterRules("norvane.outputs.info=true");
    QQmlEngine qml;
    prepareQmlEngine(qml);
    QQmlComponent component(&qml, QUrl("qrc:/qml/Player/VideoPlayerWindow.qml"));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();

    // Long enough that a slowed, loaded player, which drops most of its pictures, still shows enough of
    // them before the end: at the end the count stops.
    const QString path = TestSupport::homeFolder() + "/clips/with-sound.mp4";
    ASSERT_TRUE(TestSupport::makeClip(path, {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-f",
                                             "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t",
                                             "40", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                             "yuv420p", "-c:a", "aac", "-shortest"}));
    // The program's own engine: no audio output chosen for it.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        VideoOpenRequest request{QUuid::createUuid(), QUrl::fromLocalFile(path), std::nullopt, std::nullopt};
        std::unique_ptr<QObject> root(PlayerWindowModel::createWindow(component, request));
        ASSERT_TRUE(root) << component.errorString().toStdString();
        auto* window = qobject_cast<QQuickWindow*>(root.get());
        ASSERT_NE(window, nullptr);
        window->show();
        auto* model = root->property("model").value<PlayerWindowModel*>();
        ASSERT_NE(model, nullptr);
        // Seconds of many audio blocks, with pictures.
        EXPECT_TRUE(TestSupport::waitUntil(
            [&] {
                auto* view = root->findChild<QQuickItem*>("videoView");
                auto* layer = view ? view->findChild<Platform::SampleBufferDisplayLayer*>() : nullptr;
                return layer && layer->renderer()->shownCount() > 25 && model->currentTimeSeconds() > 3;
            },
            60000))
            << "plays: " << model->currentTimeSeconds()
            << " s, at the end: " << model->player()->didReachEnd();
        EXPECT_FALSE(model->loadFailed());
        window->close();
        root.reset();
    }
    qInstallMessageHandler(g_previousHandler);
    ASSERT_EQ(g_outputsLog.size(), 1) << g_outputsLog.join(" | ").toStdString();
    EXPECT_EQ(g_outputsLog.first(), "no sound device: videos play without sound");
}

} // namespace
