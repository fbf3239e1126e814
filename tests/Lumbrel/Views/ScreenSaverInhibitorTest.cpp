// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Keeping the screen awake over a private session bus: small stand-ins for the desktop's screen saver
// and for the desktop portal own their names on it, so the test sees exactly the calls a desktop
// would receive. The player windows' part runs a real clip on a real libvlc player.
#include "Lumbrel/Views/ScreenSaverInhibitor.h"
#include "Lumbrel/App/QmlTypes.h"
#include "Lumbrel/Views/PlayerWindowModel.h"

#include "Norvane/Core/VLCInstance.h"
#include "Norvane/MediaClips.h"
#include "Norvane/Playback/Player.h"
#include "support/PrivateBus.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>

using Lumbrel::ScreenSaverInhibitor;

namespace
{

// The screen saver's side: every call, in order.
class FakeScreenSaver : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    QStringList calls;
    uint nextCookie = 41;

public slots:
    uint Inhibit(const QString& application, const QString& reason)
    {
        calls.append(QString("Inhibit %1: %2").arg(application, reason));
        return nextCookie++;
    }
    void UnInhibit(uint cookie) { calls.append(QString("UnInhibit %1").arg(cookie)); }
};

// One inhibition the portal handed out; closing it ends it.
class FakePortalRequest : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")
public:
    explicit FakePortalRequest(QStringList& calls, QString path) : m_calls(calls), m_path(std::move(path)) {}
public slots:
    void Close() { m_calls.append("Close " + m_path); }

private:
    QStringList& m_calls;
    QString m_path;
};

// The portal's side.
class FakePortal : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Inhibit")
public:
    QStringList calls;
    std::vector<std::unique_ptr<FakePortalRequest>> requests;

public slots:
    QDBusObjectPath Inhibit(const QString& window, uint flags, const QVariantMap& options)
    {
        const QString path =
            QString("/org/freedesktop/portal/desktop/request/1_1/t%1").arg(requests.size() + 1);
        calls.append(
            QString("Inhibit '%1' %2: %3").arg(window).arg(flags).arg(options.value("reason").toString()));
        requests.push_back(std::make_unique<FakePortalRequest>(calls, path));
        connection().registerObject(path, requests.back().get(), QDBusConnection::ExportAllSlots);
        return QDBusObjectPath(path);
    }
};

const QString kInhibit = "Inhibit Lumbrel: Playing a video";

class ScreenSaverInhibitorTest : public ::testing::Test
{
protected:
    TestSupport::PrivateBus bus;
    FakeScreenSaver screenSaver;
    FakePortal portal;

    void SetUp() override { ASSERT_TRUE(bus.isRunning()); }

    void serveScreenSaver()
    {
        QDBusConnection server = bus.connect("screen-saver");
        ASSERT_TRUE(server.registerObject(ScreenSaverInhibitor::kScreenSaverPath, &screenSaver,
                                          QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(server.registerService(ScreenSaverInhibitor::kScreenSaverService));
    }
    void servePortal()
    {
        QDBusConnection server = bus.connect("portal");
        ASSERT_TRUE(server.registerObject(ScreenSaverInhibitor::kPortalPath, &portal,
                                          QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(server.registerService(ScreenSaverInhibitor::kPortalService));
    }
    static bool waitForCalls(const QStringList& calls, int count)
    {
        return TestSupport::waitFor([&] { return calls.size() >= count; }, 20000);
    }
};

// The warnings of the screen saver's category, for counting what the terminal shows.
QStringList& screenSaverLog()
{
    static QStringList lines;
    return lines;
}
QtMessageHandler previousHandler = nullptr;
void collectScreenSaverLog(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (context.category && QByteArray(context.category) == "lumbrel.screensaver" && type == QtWarningMsg) {
        screenSaverLog().append(message);
    }
    if (previousHandler) {
        previousHandler(type, context, message);
    }
}

} // namespace

TEST_F(ScreenSaverInhibitorTest, OneInhibitionIsHeldWhileAnyPlayerAsksAndReleasedWithTheLast)
{
    serveScreenSaver();
    ScreenSaverInhibitor inhibitor(bus.connect("app"));
    QSignalSpy held(&inhibitor, &ScreenSaverInhibitor::heldChanged);
    auto first = std::make_unique<QObject>();
    auto second = std::make_unique<QObject>();

    inhibitor.setKeepAwake(first.get(), true);
    ASSERT_TRUE(held.wait(20000));
    EXPECT_TRUE(inhibitor.isHeld());
    EXPECT_EQ(screenSaver.calls, QStringList{kInhibit});

    // A second player joins and the first one stops: the one inhibition stays.
    inhibitor.setKeepAwake(second.get(), true);
    inhibitor.setKeepAwake(first.get(), false);
    EXPECT_TRUE(inhibitor.isHeld());
    // The last one goes (its window is destroyed): the screen may blank again.
    second.reset();
    EXPECT_FALSE(inhibitor.isHeld());
    ASSERT_TRUE(waitForCalls(screenSaver.calls, 2));
    EXPECT_EQ(screenSaver.calls, (QStringList{kInhibit, "UnInhibit 41"}));

    // A new playing takes a new inhibition.
    inhibitor.setKeepAwake(first.get(), true);
    ASSERT_TRUE(waitForCalls(screenSaver.calls, 3));
    inhibitor.setKeepAwake(first.get(), false);
    ASSERT_TRUE(waitForCalls(screenSaver.calls, 4));
    EXPECT_EQ(screenSaver.calls, (QStringList{kInhibit, "UnInhibit 41", kInhibit, "UnInhibit 42"}));
}

TEST_F(ScreenSaverInhibitorTest, AStopBeforeTheScreenSaverAnsweredStillReleases)
{
    serveScreenSaver();
    ScreenSaverInhibitor inhibitor(bus.connect("app"));
    QObject player;
    // Play and pause at once, and again: each grant that comes after its stop is given back.
    for (int round = 0; round < 2; ++round) {
        inhibitor.setKeepAwake(&player, true);
        inhibitor.setKeepAwake(&player, false);
        ASSERT_TRUE(waitForCalls(screenSaver.calls, 2 * (round + 1)))
            << screenSaver.calls.join(", ").toStdString();
    }
    EXPECT_EQ(screenSaver.calls, (QStringList{kInhibit, "UnInhibit 41", kInhibit, "UnInhibit 42"}));
    EXPECT_FALSE(inhibitor.isHeld());
}

TEST_F(ScreenSaverInhibitorTest, WhereOnlyThePortalAnswersItsInhibitionIsHeldAndClosed)
{
    servePortal();
    ScreenSaverInhibitor inhibitor(bus.connect("app"));
    QSignalSpy held(&inhibitor, &ScreenSaverInhibitor::heldChanged);
    QObject player;
    inhibitor.setKeepAwake(&player, true);
    ASSERT_TRUE(held.wait(20000));
    // The idle flag, no window of a foreign toolkit, and the reason.
    EXPECT_EQ(portal.calls, QStringList{"Inhibit '' 8: Playing a video"});

    inhibitor.setKeepAwake(&player, false);
    ASSERT_TRUE(waitForCalls(portal.calls, 2));
    EXPECT_EQ(portal.calls.last(), "Close /org/freedesktop/portal/desktop/request/1_1/t1");
}

TEST_F(ScreenSaverInhibitorTest, WithoutAnyServiceTheLogSaysSoOnceAndPlayingGoesOn)
{
    // With the category's default rules: the line is a warning, which shows.
    screenSaverLog().clear();
    previousHandler = qInstallMessageHandler(collectScreenSaverLog);
    ScreenSaverInhibitor inhibitor(bus.connect("app"));
    QSignalSpy unavailable(&inhibitor, &ScreenSaverInhibitor::unavailable);
    QObject player;
    for (int round = 1; round <= 2; ++round) {
        inhibitor.setKeepAwake(&player, true);
        ASSERT_TRUE(TestSupport::waitFor([&] { return unavailable.count() == round; }, 20000));
        EXPECT_FALSE(inhibitor.isHeld());
        inhibitor.setKeepAwake(&player, false);
    }
    qInstallMessageHandler(previousHandler);
    ASSERT_EQ(screenSaverLog().size(), 1) << screenSaverLog().join("\n").toStdString();
    EXPECT_TRUE(screenSaverLog().first().contains("the screen may blank while a video plays"));

    // A screen saver that comes later is used at the next playing.
    serveScreenSaver();
    QSignalSpy held(&inhibitor, &ScreenSaverInhibitor::heldChanged);
    inhibitor.setKeepAwake(&player, true);
    ASSERT_TRUE(held.wait(20000));
    EXPECT_EQ(screenSaver.calls, QStringList{kInhibit});
}

TEST_F(ScreenSaverInhibitorTest, AtQuitTheInhibitionIsReleasedAndNoNewOneTaken)
{
    serveScreenSaver();
    QDBusConnection app = bus.connect("app");
    ScreenSaverInhibitor inhibitor(app);
    QSignalSpy held(&inhibitor, &ScreenSaverInhibitor::heldChanged);
    QObject player;
    QObject another;
    inhibitor.setKeepAwake(&player, true);
    ASSERT_TRUE(held.wait(20000));
    inhibitor.finish();
    ASSERT_TRUE(waitForCalls(screenSaver.calls, 2));
    inhibitor.setKeepAwake(&another, true);
    EXPECT_FALSE(inhibitor.isRequested());
    // A call the test sends later on the same connection arrives after any the inhibitor sent.
    QDBusMessage marker = QDBusMessage::createMethodCall(
        ScreenSaverInhibitor::kScreenSaverService, ScreenSaverInhibitor::kScreenSaverPath,
        ScreenSaverInhibitor::kScreenSaverInterface, "UnInhibit");
    marker << 999u;
    app.asyncCall(marker);
    ASSERT_TRUE(waitForCalls(screenSaver.calls, 3));
    EXPECT_EQ(screenSaver.calls, (QStringList{kInhibit, "UnInhibit 41", "UnInhibit 999"}));
}

// The player windows over the application's own inhibitor, on the session bus the test gives it.
TEST_F(ScreenSaverInhibitorTest, APlayingClipKeepsTheScreenAwakeUntilPausedMinimizedClosedOrEnded)
{
    serveScreenSaver();
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    Lumbrel::PlayerWindowModel::setEngine(MediaClips::instance());
    const QString path = TestSupport::homeFolder() + "/clips/thirty.mp4";
    ASSERT_TRUE(
        TestSupport::makeClip(path, {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-t", "30", "-c:v",
                                     "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"}));

    // The model in a window of its own, made with it as the player window's view is.
    Lumbrel::registerQmlTypes();
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(
        "import QtQuick\nimport QtQuick.Controls\nimport Lumbrel\n"
        "ApplicationWindow { width: 320; height: 180; required property PlayerWindowModel model }",
        QUrl());
    std::unique_ptr<QQuickWindow> windowObject(Lumbrel::PlayerWindowModel::createWindow(
        component, Lumbrel::VideoOpenRequest{QUuid::createUuid(), QUrl::fromLocalFile(path), std::nullopt,
                                             std::nullopt}));
    ASSERT_TRUE(windowObject) << component.errorString().toStdString();
    QQuickWindow& window = *windowObject;
    auto* model = window.property("model").value<Lumbrel::PlayerWindowModel*>();
    ASSERT_TRUE(model);
    window.show();
    model->windowShown();
    ASSERT_TRUE(waitForCalls(screenSaver.calls, 1));
    EXPECT_EQ(screenSaver.calls, QStringList{kInhibit});

    model->pause();
    ASSERT_TRUE(waitForCalls(screenSaver.calls, 2));
    EXPECT_EQ(model->player()->state(), Norvane::PlayerState::paused);
    model->resume();
    ASSERT_TRUE(waitForCalls(screenSaver.calls, 3));

    // A minimized window shows nothing to watch.
    window.showMinimized();
    ASSERT_TRUE(TestSupport::waitFor([&] { return window.visibility() == QWindow::Minimized; }, 20000));
    ASSERT_TRUE(waitForCalls(screenSaver.calls, 4));
    EXPECT_TRUE(model->player()->isPlaying());
    window.showNormal();
    ASSERT_TRUE(waitForCalls(screenSaver.calls, 5));

    // Closed from the desktop, as its close button does.
    window.close();
    ASSERT_TRUE(waitForCalls(screenSaver.calls, 6));
    EXPECT_EQ(screenSaver.calls,
              (QStringList{kInhibit, "UnInhibit 41", kInhibit, "UnInhibit 42", kInhibit, "UnInhibit 43"}));

    // A clip played to its end lets the screen blank. (The application's inhibitor keeps the bus it
    // first had: this runs on the same one.)
    const QString shortClip = TestSupport::homeFolder() + "/clips/two.mp4";
    ASSERT_TRUE(
        TestSupport::makeClip(shortClip, {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25", "-t", "2"}));
    Lumbrel::PlayerWindowModel ending;
    ending.setRequest(Lumbrel::VideoOpenRequest{QUuid::createUuid(), QUrl::fromLocalFile(shortClip),
                                                std::nullopt, std::nullopt});
    ending.windowShown();
    ASSERT_TRUE(waitForCalls(screenSaver.calls, 7));
    ASSERT_TRUE(TestSupport::waitFor([&] { return ending.player()->didReachEnd(); }, 20000));
    ASSERT_TRUE(waitForCalls(screenSaver.calls, 8));
    EXPECT_EQ(screenSaver.calls.mid(6), (QStringList{kInhibit, "UnInhibit 44"}));
}

#include "ScreenSaverInhibitorTest.moc"
#include "support/Waiting.h"
