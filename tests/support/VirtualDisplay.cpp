// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "VirtualDisplay.h"

#include "PrivateHome.h"
#include "Waiting.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcessEnvironment>
#include <QThread>

#include <gtest/gtest.h>

#include <QFile>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace TestSupport
{

namespace
{

// A server or child that outlives a test which crashed or was killed on a time-out would hold its
// display (or hang on) for good: it gets `signal` when the test's process ends.
void endWithTheTest(QProcess& process, int signal, int inheritedFd = -1)
{
    // The modifier runs in the child between fork and exec, so this must be called before start().
    // The death signal stays set across the exec. Linux ties it to the thread that started the
    // child, so that thread has to live as long as the child is needed.
    process.setChildProcessModifier([signal, inheritedFd] {
        prctl(PR_SET_PDEATHSIG, signal);
        // Only the child's copy loses close-on-exec: no other program the test starts gets it.
        if (inheritedFd >= 0) {
            fcntl(inheritedFd, F_SETFD, 0);
        }
    });
}

// How a program that should still run ended, and the last of what it wrote to `logPath`.
QString howItEnded(const QProcess& process, const QString& logPath)
{
    QString text;
    // The exit status and code mean something only after the process has ended, so the state is
    // asked first.
    if (process.state() == QProcess::Running) {
        text = QStringLiteral("still running");
    } else if (process.exitStatus() == QProcess::CrashExit) {
        text = QStringLiteral("ended by a signal");
    } else {
        text = QStringLiteral("exited with status %1").arg(process.exitCode());
    }
    QFile log(logPath);
    if (log.open(QIODevice::ReadOnly)) {
        const QByteArray output = log.readAll().right(4000).trimmed();
        text += output.isEmpty() ? QStringLiteral(", no output")
                                 : QStringLiteral(", its output:\n") + QString::fromLocal8Bit(output);
    }
    return text;
}

// A pipe whose ends close on exec; -1 in both on failure.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe()
    {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) == 0) {
            read = ends[0];
            write = ends[1];
        }
    }
    ~Pipe()
    {
        // Closing through closeWrite() leaves alone an end that start() already closed: its number
        // is -1 by then, and the same descriptor number may belong to another file.
        closeWrite();
        if (read >= 0) {
            close(read);
        }
    }
    void closeWrite()
    {
        if (write >= 0) {
            close(write);
            write = -1;
        }
    }
    // A copy would close the same two descriptors a second time.
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
};

// The line the server writes to its -displayfd once it accepts clients; empty when it ended (or the
// time ran out) first.
QByteArray readDisplayNumber(int fd, int timeoutMs)
{
    QByteArray line;
    QElapsedTimer timer;
    timer.start();
    // One read may bring just part of the line, so bytes are gathered until the newline. The bound
    // of 64 ends the loop if something other than a number keeps coming.
    while (!line.contains('\n') && line.size() < 64) {
        // The rest of the time is worked out anew in each round, so interrupted polls and partial
        // reads do not lengthen the whole wait.
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0) {
            return {};
        }
        pollfd ready{fd, POLLIN, 0};
        const int polled = poll(&ready, 1, int(left));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            return {};
        }
        char buffer[64];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break; // the server closed it without a number: it ended
        }
        line.append(buffer, got);
    }
    // "99\n" gives "99". Without a newline indexOf() is -1 and left() gives an empty array, so a
    // number cut short is not mistaken for a display.
    return line.left(line.indexOf('\n')).trimmed();
}

// Debian's openbox managing an X server, ended with the object (or with the test).
class WindowManager
{
public:
    explicit WindowManager(const QString& display) : m_display(display) {}
    ~WindowManager()
    {
        // SIGTERM lets openbox end in its own way; SIGKILL follows if it has not ended after five
        // seconds. The process is waited for in both cases, before its QProcess and log folder are
        // destroyed.
        if (m_process.state() == QProcess::Running) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000)) {
                m_process.kill();
                m_process.waitForFinished(2000);
            }
        }
    }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    // True once openbox has announced itself on the root window of our server; failure() says why not.
    bool start()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", m_display);
        // An authority file in the test's environment belongs to another display; our Xvfb is
        // started without one.
        environment.remove("XAUTHORITY");
        m_process.setProcessEnvironment(environment);
        // Its output goes to a file (read when it fails), never into a pipe that nobody empties.
        const QString log = m_logFolder.filePath(QStringLiteral("openbox.log"));
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(log);
        endWithTheTest(m_process, SIGTERM);
        m_process.start("openbox", {"--sm-disable"});
        if (!m_process.waitForStarted(10000)) {
            m_failure = QStringLiteral("openbox did not start on %1: %2 (scripts/install-deps installs it)")
                            .arg(m_display, m_process.errorString());
            return false;
        }
        QElapsedTimer timer;
        timer.start();
        QByteArray lastAnswer;
        // A started process does not yet manage windows, so the root window is asked again and
        // again until the announcement is there. The limit is checked between rounds, and one slow
        // xprop can carry the wait past it.
        while (timer.elapsed() < 60000) {
            const bool running = m_process.state() == QProcess::Running;
            if (announced(lastAnswer)) {
                return true;
            }
            if (!running) {
                break;
            }
            QThread::msleep(50);
        }
        // Waiting for 0 ms lets QProcess take note of an end that no event loop has reported yet,
        // so that howItEnded() describes the present state.
        m_process.waitForFinished(0);
        // The last arg() fills %3 and %4 in one step, so a percent sign in openbox's output is not
        // taken for a place marker.
        m_failure = QStringLiteral("openbox did not announce itself on %1 within %2 ms (%3); xprop -root "
                                   "_NET_SUPPORTING_WM_CHECK last said: %4")
                        .arg(m_display)
                        .arg(timer.elapsed())
                        .arg(howItEnded(m_process, log), QString::fromLocal8Bit(lastAnswer.trimmed()));
        return false;
    }
    const QString& failure() const { return m_failure; }

private:
    bool announced(QByteArray& answer) const
    {
        QProcess xprop;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", m_display);
        environment.remove("XAUTHORITY");
        xprop.setProcessEnvironment(environment);
        xprop.setProcessChannelMode(QProcess::MergedChannels);
        xprop.start("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
        // An xprop still running here is killed when its QProcess is destroyed on return.
        if (!xprop.waitForFinished(10000)) {
            answer = "(no answer within 10 s)";
            return false;
        }
        answer = xprop.readAll();
        // xprop can also exit with 0 when the property is not set, so the exit code is not enough:
        // the answer has to name a window.
        return xprop.exitStatus() == QProcess::NormalExit && xprop.exitCode() == 0 &&
               answer.contains("window id #");
    }

    QString m_display;
    // Declared before the process and so destroyed after it: the folder with the log outlasts
    // openbox.
    QTemporaryDir m_logFolder;
    QProcess m_process;
    QString m_failure;
};

// Starts this same test binary again as a client of `display`, waits for it and collects what it
// wrote. The variable named by `childVariable` tells the new process that it is the child, which
// isChildProcess() checks to keep it from starting children in turn.
ChildRun runChild(const VirtualDisplay& display, const char* childVariable, const QStringList& arguments,
                  const SceneOptions& options)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("DISPLAY", display.display());
    environment.insert(QString::fromLatin1(childVariable), "1");
    environment.remove("XAUTHORITY");
    // The order decides: removals come after the settings above and before the caller's own
    // values. A name in both lists ends up set, and a caller's value can replace even
    // QT_QPA_PLATFORM or DISPLAY.
    for (const QString& name : options.removedEnvironment) {
        environment.remove(name);
    }
    for (auto it = options.environment.begin(); it != options.environment.end(); ++it) {
        environment.insert(it.key(), it.value());
    }
    child.setProcessEnvironment(environment);
    // With merged channels everything arrives on standard output and `errors` stays empty; a
    // separate channel lets scenesPassed() see whether anything reached the terminal.
    child.setProcessChannelMode(options.quietStandardError ? QProcess::SeparateChannels
                                                           : QProcess::MergedChannels);
    // SIGKILL cannot be caught or ignored, so even a hung child ends with the test. The X server
    // and the window manager get SIGTERM, which leaves them time to tidy up.
    endWithTheTest(child, SIGKILL);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    ChildRun run;
    // This is false on a time-out and also when the program could not be started.
    run.finished = child.waitForFinished(scaledTimeout(options.timeoutMs));
    if (!run.finished) {
        child.kill();
        // The killed child has to be reaped before its last output and exit status are read below.
        child.waitForFinished(5000);
    }
    run.output = child.readAllStandardOutput();
    run.errors = child.readAllStandardError();
    run.exitStatus = child.exitStatus();
    run.exitCode = child.exitCode();
    return run;
}

// Runs the tests that `filter` selects in a child on `display`; a failure unless the child ended well
// having passed `sceneCount` of them. True when it did.
bool scenesPassed(const VirtualDisplay& display, const char* childVariable, const QString& filter,
                  int sceneCount, const SceneOptions& options)
{
    // Fusion is a default here: inserting the caller's map afterwards replaces it when that map
    // names QT_QUICK_CONTROLS_STYLE too.
    SceneOptions withStyle = options;
    withStyle.environment = {{QStringLiteral("QT_QUICK_CONTROLS_STYLE"), QStringLiteral("Fusion")}};
    withStyle.environment.insert(options.environment);
    const ChildRun child =
        runChild(display, childVariable, {QStringLiteral("--gtest_filter=") + filter}, withStyle);
    // The end of the output holds the summary and the latest failures; cutting it keeps the
    // message readable.
    const std::string output = (child.output.right(6000) + child.errors.right(2000)).toStdString();
    if (!child.finished) {
        ADD_FAILURE() << filter.toStdString() << " did not end in time: " << output;
        return false;
    }
    // From here on the checks add up instead of returning, so that one run reports a bad exit, a
    // wrong count and terminal output together.
    bool passed = true;
    if (child.exitStatus != QProcess::NormalExit || child.exitCode != 0) {
        ADD_FAILURE() << filter.toStdString() << " ended with " << child.exitCode << ": " << output;
        passed = false;
    }
    // A filter that matches no test still exits with 0, and skipped scenes are not counted as
    // passed, so the exact count proves that the scenes ran. For 3 the text is "[  PASSED  ] 3
    // tests.", for 1 it is "[  PASSED  ] 1 test.", as GoogleTest words it.
    const QByteArray summary =
        "[  PASSED  ] " + QByteArray::number(sceneCount) + (sceneCount == 1 ? " test." : " tests.");
    if (!child.output.contains(summary)) {
        ADD_FAILURE() << filter.toStdString() << " did not pass " << sceneCount << ": " << output;
        passed = false;
    }
    if (options.quietStandardError && !child.errors.isEmpty()) {
        ADD_FAILURE() << "the terminal got:\n" << child.errors.left(6000).toStdString();
        passed = false;
    }
    return passed;
}

// The parent half's X server (and window manager) for the scenes; false with a failure when they
// cannot start.
struct SceneDisplay {
    // Members are destroyed in reverse order, so the window manager ends before the server it is
    // connected to.
    VirtualDisplay display;
    std::unique_ptr<WindowManager> windowManager;

    explicit SceneDisplay(const SceneOptions& options) : display(options.screen) {}
    bool start(const SceneOptions& options)
    {
        // The server comes first, since display() has its number only after a successful start.
        if (!display.start()) {
            ADD_FAILURE() << display.failure().toStdString();
            return false;
        }
        if (options.windowManager) {
            windowManager = std::make_unique<WindowManager>(display.display());
            if (!windowManager->start()) {
                ADD_FAILURE() << windowManager->failure().toStdString();
                return false;
            }
        }
        return true;
    }
};

} // namespace

VirtualDisplay::VirtualDisplay(QSize screen) : m_screen(screen) {}

VirtualDisplay::~VirtualDisplay()
{
    // There is no process object if start() was not called or returned before making one. SIGTERM
    // lets the server remove its own socket file, which SIGKILL would leave behind.
    if (m_server && m_server->state() == QProcess::Running) {
        m_server->terminate();
        if (!m_server->waitForFinished(5000)) {
            m_server->kill();
            m_server->waitForFinished(2000);
        }
    }
}

// Xvfb picks a free display number itself and reports it through a pipe, so test binaries running
// side by side do not compete for a fixed one. The steps depend on each other: the writing end is
// passed on at the start, closed here afterwards, and then the number is read.
bool VirtualDisplay::start()
{
    Pipe number;
    // Pipe leaves both ends at -1 on failure, so looking at one of them is enough.
    if (number.read < 0 || !m_logFolder.isValid()) {
        m_failure = QStringLiteral("Xvfb could not start: no pipe or folder for it");
        return false;
    }
    // A screen of 1280 by 800 gives "1280x800x24", where 24 is the colour depth in bits.
    const QString screen = QStringLiteral("%1x%2x24").arg(m_screen.width()).arg(m_screen.height());
    const QString log = m_logFolder.filePath(QStringLiteral("Xvfb.log"));
    m_server = std::make_unique<QProcess>();
    m_server->setProcessChannelMode(QProcess::MergedChannels);
    m_server->setStandardOutputFile(log);
    // Descriptor numbers stay the same across fork and exec, so the number given as an argument
    // below is valid in the server. The modifier has to be set before start(), or the writing end
    // would close on exec.
    endWithTheTest(*m_server, SIGTERM, number.write);
    m_server->start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QString::number(number.write),
                                             "-nolisten", "tcp", "-screen", "0", screen});
    if (!m_server->waitForStarted(10000)) {
        m_failure = QStringLiteral("Xvfb did not start: %1 (scripts/install-deps installs it)")
                        .arg(m_server->errorString());
        return false;
    }
    // Only the server holds the writing end now: the pipe ends when it does.
    number.closeWrite();
    const QByteArray told = readDisplayNumber(number.read, 60000);
    bool isNumber = false;
    const int display = told.toInt(&isNumber);
    // Brings the state up to date, so that a server which wrote its number and then ended is not
    // taken for a running one.
    m_server->waitForFinished(0);
    // An empty answer, from a time-out or an early end, fails the conversion and is caught here
    // too.
    if (!isNumber || display < 0 || m_server->state() != QProcess::Running) {
        m_failure = QStringLiteral("Xvfb gave no display number (%1)").arg(howItEnded(*m_server, log));
        return false;
    }
    // The watcher needs both the number and the process id, so this waits until the number is
    // known. Display 99 of process 4321 becomes "display 99 4321"; removeStaleDisplay() uses the
    // id to wait for the server's end before it touches the socket file.
    detail::clearWhenProcessEnds("display " + std::to_string(display) + " " +
                                 std::to_string(m_server->processId()));
    m_display = QStringLiteral(":%1").arg(display);
    return true;
}

ChildRun runChildOnDisplay(const VirtualDisplay& display, const char* childVariable,
                           const QStringList& arguments, int timeoutMs,
                           const QMap<QString, QString>& extraEnvironment)
{
    SceneOptions options;
    options.environment = extraEnvironment;
    options.timeoutMs = timeoutMs;
    return runChild(display, childVariable, arguments, options);
}

XWindowState xWindowState(quint64 windowId)
{
    QProcess info;
    info.setProcessChannelMode(QProcess::MergedChannels);
    // xwininfo inherits this process's environment and so looks on the display that DISPLAY names;
    // in a scene's child that is the virtual one.
    info.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(windowId)});
    XWindowState state;
    // An unknown window makes xwininfo exit with an error, so a destroyed window is answered with
    // the default state, as is a missing or hanging tool.
    if (!info.waitForFinished(10000) || info.exitStatus() != QProcess::NormalExit || info.exitCode() != 0) {
        return state;
    }
    const QString text = QString::fromLocal8Bit(info.readAll());
    // Reads the whole number between a label and the end of its line: "Width: 640" gives 640. A
    // missing label gives -1, and text that is no number gives 0. The search minds upper and lower
    // case, so "Width:" does not match "Border width:".
    const auto number = [&](const QString& label) {
        const qsizetype at = text.indexOf(label);
        if (at < 0) {
            return -1;
        }
        return text.mid(at + label.size()).section(QLatin1Char('\n'), 0, 0).trimmed().toInt();
    };
    state.exists = true;
    // X calls a window viewable when it and all its ancestors are mapped; it may still be covered
    // by others.
    state.viewable = text.contains(QStringLiteral("Map State: IsViewable"));
    state.geometry = QRect(number(QStringLiteral("Absolute upper-left X:")),
                           number(QStringLiteral("Absolute upper-left Y:")), number(QStringLiteral("Width:")),
                           number(QStringLiteral("Height:")));
    return state;
}

bool xdotool(const QStringList& arguments)
{
    QProcess tool;
    // The tool's messages go straight to the test's own output, since the caller gets nothing but
    // true or false.
    tool.setProcessChannelMode(QProcess::ForwardedChannels);
    tool.start(QStringLiteral("xdotool"), arguments);
    // Waiting for the end means that the command has been sent before the test goes on; the window
    // may still have to handle the events.
    return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

bool isChildProcess(const char* childVariable)
{
    // The presence of the variable counts, not its value: set to an empty string it still marks a
    // child.
    return qEnvironmentVariableIsSet(childVariable);
}

void runScenesOnVirtualDisplay(const char* childVariable, const char* sceneSuite, int sceneCount,
                               const SceneOptions& options)
{
    // The suite's filter can select the calling test in the child as well. Skipping it there stops
    // an endless chain of children, and as a skipped test is not counted as passed, `sceneCount`
    // must leave it out.
    if (isChildProcess(childVariable)) {
        GTEST_SKIP() << "the child runs the windows itself";
    }
    SceneDisplay scenes(options);
    // A failed start has already added its failure to the test.
    if (scenes.start(options)) {
        scenesPassed(scenes.display, childVariable, QLatin1String(sceneSuite) + QStringLiteral(".*"),
                     sceneCount, options);
    }
}

void runScenesOnVirtualDisplay(const char* childVariable, const QStringList& sceneNames,
                               const SceneOptions& options)
{
    if (isChildProcess(childVariable)) {
        GTEST_SKIP() << "the child runs the windows itself";
    }
    // The scenes share one server and window manager, but each runs in a new child process, so no
    // application state passes from one to the next.
    SceneDisplay scenes(options);
    if (!scenes.start(options)) {
        return;
    }
    for (const QString& scene : sceneNames) {
        // The first scene that fails ends the run, and the later ones are not tried. Returning
        // destroys `scenes` and with it the server.
        if (!scenesPassed(scenes.display, childVariable, scene, 1, options)) {
            return;
        }
    }
}

void runScenesOnVirtualDisplay(const char* childVariable, const char* sceneSuite, int sceneCount, int,
                               const QMap<QString, QString>& extraEnvironment, int timeoutMs)
{
    SceneOptions options;
    options.environment = extraEnvironment;
    options.timeoutMs = timeoutMs;
    // The unnamed int parameter has no effect; the remaining options keep their defaults.
    runScenesOnVirtualDisplay(childVariable, sceneSuite, sceneCount, options);
}

void runScenesOnVirtualDisplay(const char* childVariable, const char* sceneSuite, int sceneCount, int,
                               const SceneOptions& options)
{
    runScenesOnVirtualDisplay(childVariable, sceneSuite, sceneCount, options);
}

void runScenesOnVirtualDisplay(const char* childVariable, const QStringList& sceneNames, int,
                               const SceneOptions& options)
{
    runScenesOnVirtualDisplay(childVariable, sceneNames, options);
}

bool inScene(const char* childVariable)
{
    if (!isChildProcess(childVariable)) {
        // GTEST_SKIP() returns from the function it stands in without a value, which a bool
        // function does not allow; the lambda takes that return. It marks the test as skipped but
        // does not leave its body, so the caller has to return when this gives false.
        [] { GTEST_SKIP() << "runs in the child process that the suite's other test starts"; }();
        return false;
    }
    // PrivateHome sets "offscreen" only where no platform is given, so the "xcb" from runChild()
    // stands. A scene started with another platform would not be drawing on the virtual display,
    // and fails here instead.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        ADD_FAILURE() << "the scene runs on " << QGuiApplication::platformName().toStdString() << ", not xcb";
        return false;
    }
    return true;
}

} // namespace TestSupport
