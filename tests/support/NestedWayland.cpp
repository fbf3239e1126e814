// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "NestedWayland.h"

#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLocalSocket>
#include <QProcessEnvironment>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/prctl.h>

namespace TestSupport
{

namespace
{

// Runs test scenes as Wayland clients of a weston that is itself a client of a private X server.
// The parent test starts the X display, then weston, and waits until its socket answers and the
// pointer has been led into its window. Only then does it run the scenes, one child process after
// another, with the compositor's socket in their environment. In the child, a check at the scene's
// start confirms that Qt really runs on Wayland.
constexpr const char* kSocketName = "wayland-test";
// Rows of the X screen below weston's output.
constexpr int kPointerStrip = 40;

// No panel (the output is the screen's, whole) and no screen saver.
const QByteArray kConfiguration = "[core]\n"
                                  "idle-time=0\n"
                                  "[shell]\n"
                                  "panel-position=none\n"
                                  "locking=false\n";

} // namespace

// The display is kept by reference, so it must outlive this object. Nothing runs until start().
NestedWayland::NestedWayland(const VirtualDisplay& display, QSize output)
    : m_display(display), m_output(output)
{
}

// Asks weston to end and kills it if it has not done so within 5 seconds. This happens before the
// members go, so the socket folder still exists while weston shuts down.
NestedWayland::~NestedWayland()
{
    if (m_process && m_process->state() == QProcess::Running) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(2000);
        }
    }
}

bool NestedWayland::start()
{
    // The socket's address must stay short, whatever TMPDIR is.
    m_folder = std::make_unique<SocketFolder>();
    if (!m_folder->isValid()) {
        m_problem = QStringLiteral("no folder for weston's socket");
        return false;
    }
    const QString configuration = m_folder->path() + QStringLiteral("/weston.ini");
    const QString log = m_folder->path() + QStringLiteral("/weston.log");
    if (!writeFile(configuration, kConfiguration)) {
        m_problem = QStringLiteral("cannot write ") + configuration;
        return false;
    }
    m_process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // weston gets the test's X server as its display and the socket folder as its runtime folder.
    // The variables removed below would otherwise carry over the desktop session's own compositor
    // and X credentials.
    environment.insert(QStringLiteral("DISPLAY"), m_display.display());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_folder->path());
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("XAUTHORITY"));
    m_process->setProcessEnvironment(environment);
    // Nothing is lost by dropping the output: weston logs to the file that the failure message
    // below quotes.
    m_process->setStandardOutputFile(QProcess::nullDevice());
    m_process->setStandardErrorFile(QProcess::nullDevice());
    // It must not outlive a test that crashed or was killed.
    m_process->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process->start(QStringLiteral("weston"),
                     {QStringLiteral("--backend=x11-backend.so"), QStringLiteral("--socket=") + kSocketName,
                      QStringLiteral("--width=%1").arg(m_output.width()),
                      QStringLiteral("--height=%1").arg(m_output.height()),
                      QStringLiteral("--config=") + configuration, QStringLiteral("--log=") + log});
    if (!m_process->waitForStarted(10000)) {
        m_problem = QStringLiteral("weston cannot be run (") + m_process->errorString() +
                    QStringLiteral("); scripts/install-deps installs it");
        return false;
    }
    // Ready once a client can connect to its socket.
    m_socket = m_folder->path() + QLatin1Char('/') + QLatin1String(kSocketName);
    QElapsedTimer timer;
    timer.start();
    // Each try uses a new socket, with a pause of 50 ms after a failed one, for about 30 seconds
    // at most.
    while (timer.elapsed() < 30000 && m_process->state() == QProcess::Running) {
        QLocalSocket probe;
        probe.connectToServer(m_socket);
        if (probe.waitForConnected(1000)) {
            enterWithThePointer();
            return true;
        }
        QThread::msleep(50);
    }
    QFile written(log);
    // Only the last 1500 bytes of the log go into the message; a log that cannot be opened adds
    // nothing.
    const QByteArray said = written.open(QIODevice::ReadOnly) ? written.readAll().right(1500) : QByteArray();
    m_problem = QStringLiteral("weston did not start (%1): %2")
                    .arg(m_process->state() == QProcess::Running ? QStringLiteral("no socket in time")
                                                                 : QStringLiteral("it ended"),
                         QString::fromLocal8Bit(said));
    return false;
}

void NestedWayland::enterWithThePointer()
{
    // weston's X11 seat takes the pointer's moves relative to where it entered its window: one that
    // never entered (it was already there when the window was made) moves nothing. The X screen
    // has a strip below the output for the pointer to come from.
    const auto xdotool = [this](const QStringList& arguments) {
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_display.display());
        tool.setProcessEnvironment(environment);
        tool.start(QStringLiteral("xdotool"), arguments);
        // True only for a normal exit with code 0, which for a search means that a window matched.
        return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit &&
               tool.exitCode() == 0;
    };
    const auto move = [&](int x, int y) {
        xdotool({QStringLiteral("mousemove"), QString::number(x), QString::number(y)});
    };
    // The socket can answer before the output's window is mapped: a pointer that enters before then
    // has not entered it.
    QElapsedTimer mapped;
    mapped.start();
    // Running out of time is not an error here: the pointer is moved anyway and start() still
    // succeeds.
    while (!xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                     QStringLiteral("^Weston Compositor$")}) &&
           mapped.elapsed() < TestSupport::scaledTimeout(10000)) {
        QThread::msleep(50);
    }
    // With an output of 800x600 the pointer goes to (400, 620), inside the strip, and then to
    // (400, 300), so it crosses the window's edge on the way.
    move(m_output.width() / 2, m_output.height() + kPointerStrip / 2);
    move(m_output.width() / 2, m_output.height() / 2);
}

QMap<QString, QString> NestedWayland::clientEnvironment() const
{
    // The socket's path is set in start(), so call this after it has succeeded.
    return {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland")},
            {QStringLiteral("WAYLAND_DISPLAY"), m_socket}};
}

void runScenesUnderWayland(const char* childVariable, const QStringList& scenes, const SceneOptions& options)
{
    // Without this check, a child whose filter matched the parent test would start servers and
    // children of its own.
    if (isChildProcess(childVariable)) {
        GTEST_SKIP() << "the child runs the windows itself";
    }
    // An output of 800x600 gets an X screen of 800x640.
    VirtualDisplay display(options.screen + QSize(0, kPointerStrip));
    if (!display.start()) {
        FAIL() << "Xvfb could not start (scripts/install-deps installs it)";
    }
    NestedWayland compositor(display, options.screen);
    // A missing X server fails the test, while a compositor that does not start only skips it.
    if (!compositor.start()) {
        GTEST_SKIP() << "no Wayland compositor to test under: " << compositor.problem().toStdString();
    }
    QMap<QString, QString> environment{{QStringLiteral("QT_QUICK_CONTROLS_STYLE"), QStringLiteral("Fusion")}};
    // Later inserts replace equal keys, so the caller's options win over the compositor's values,
    // and those over the style set above.
    environment.insert(compositor.clientEnvironment());
    environment.insert(options.environment);
    for (const QString& scene : scenes) {
        const ChildRun child =
            runChildOnDisplay(display, childVariable, {QStringLiteral("--gtest_filter=") + scene},
                              options.timeoutMs, environment);
        const std::string output = child.output.right(8000).toStdString();
        // A scene that runs out of time ends the whole run, as the assertion returns from this
        // function. A bad exit code is only recorded, so the check after it still runs.
        ASSERT_TRUE(child.finished) << scene.toStdString() << " did not end in time: " << output;
        EXPECT_TRUE(child.exitStatus == QProcess::NormalExit && child.exitCode == 0)
            << scene.toStdString() << " ended with " << child.exitCode << ": " << output;
        // The exit code is not enough: gtest also exits with 0 when the filter matches no test or
        // the scene is skipped. This line of its summary appears only when exactly one test
        // passed.
        ASSERT_TRUE(child.output.contains("[  PASSED  ] 1 test."))
            << scene.toStdString() << " did not pass: " << output;
    }
}

bool inWaylandScene(const char* childVariable)
{
    if (!isChildProcess(childVariable)) {
        // GTEST_SKIP returns without a value, which a bool function cannot do, so it sits in a
        // lambda. The caller must still return on false.
        [] { GTEST_SKIP() << "runs in the child process that the suite's other test starts"; }();
        return false;
    }
    // A prefix match, so that variants such as "wayland-egl" count too.
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        ADD_FAILURE() << "the scene runs on " << QGuiApplication::platformName().toStdString()
                      << ", not wayland";
        return false;
    }
    return true;
}

} // namespace TestSupport
