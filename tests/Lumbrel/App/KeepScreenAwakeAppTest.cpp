// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The program itself keeps the screen awake while a restored player window plays, and lets go when it
// quits: a small stand-in for the desktop's screen saver serves a private session bus the program is
// given.
#include "Lumbrel/Services/SessionManager.h"
#include "Lumbrel/Views/ScreenSaverInhibitor.h"
#include "support/PrivateBus.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>

using Lumbrel::ScreenSaverInhibitor;

namespace
{

// The screen saver's side: every call, in order, and who made it.
class FakeScreenSaver : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    QStringList calls;
    QString caller;

public slots:
    uint Inhibit(const QString& application, const QString& reason)
    {
        caller = message().service();
        calls.append(QString("Inhibit %1: %2").arg(application, reason));
        return 7;
    }
    void UnInhibit(uint cookie) { calls.append(QString("UnInhibit %1").arg(cookie)); }
};

} // namespace

TEST(KeepScreenAwakeAppTest, ARestoredPlayingWindowHoldsTheInhibitionUntilTheProgramQuits)
{
    TestSupport::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    FakeScreenSaver screenSaver;
    QDBusConnection server = bus.connect("screen-saver");
    ASSERT_TRUE(server.registerObject(ScreenSaverInhibitor::kScreenSaverPath, &screenSaver,
                                      QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(server.registerService(ScreenSaverInhibitor::kScreenSaverService));

    // A player window left open by the last run, on a clip long enough to play throughout.
    QTemporaryDir home;
    const QString appFolder = home.filePath(".local/share/Lumbrel");
    QDir().mkpath(appFolder);
    const QString clip = home.filePath("film.mp4");
    ASSERT_TRUE(
        TestSupport::makeClip(clip, {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10", "-t", "60"}));
    QFile session(appFolder + "/session.json");
    ASSERT_TRUE(session.open(QIODevice::WriteOnly));
    session.write(Lumbrel::SessionManager::encode(
        {{QUuid::createUuid(), QUrl::fromLocalFile(clip), std::nullopt, std::nullopt}}));
    session.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_DATA_HOME", home.filePath(".local/share"));
    env.insert("XDG_CONFIG_HOME", home.filePath(".config"));
    env.insert("XDG_CACHE_HOME", home.filePath(".cache"));
    env.insert("XDG_RUNTIME_DIR", home.filePath("run"));
    QDir().mkpath(home.filePath("run"));
    QFile::setPermissions(home.filePath("run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
    env.remove("LUMBREL_TEST_HOME");
    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(LUMBREL_APP_BINARY, {});
    // A whole start of the program takes half a minute on a loaded machine.
    ASSERT_TRUE(TestSupport::waitFor([&] { return !screenSaver.calls.isEmpty(); }, 90000));
    EXPECT_EQ(screenSaver.calls, QStringList{"Inhibit Lumbrel: Playing a video"});

    // A quit releases it; the program's connection to the bus goes after that.
    const QString caller = screenSaver.caller;
    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(TestSupport::waitFor([&] { return app.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(app.exitCode(), 0);
    ASSERT_TRUE(TestSupport::waitFor([&] { return !server.interface()->isServiceRegistered(caller).value(); },
                                     20000));
    EXPECT_EQ(screenSaver.calls, (QStringList{"Inhibit Lumbrel: Playing a video", "UnInhibit 7"}));
}

#include "KeepScreenAwakeAppTest.moc"
#include "support/Waiting.h"
