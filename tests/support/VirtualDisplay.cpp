#include "VirtualDisplay.h"

#include "PrivateHome.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/prctl.h>

namespace TestSupport
{

namespace
{

// A server or child that outlives a test which crashed or was killed on a time-out would hold its
// display (or hang on) for good: it gets `signal` when the test's process ends.
void endWithTheTest(QProcess& process, int signal)
{
    process.setChildProcessModifier([signal] { prctl(PR_SET_PDEATHSIG, signal); });
}

} // namespace

VirtualDisplay::VirtualDisplay(QSize screen, int firstNumber) : m_screen(screen), m_firstNumber(firstNumber)
{
}

VirtualDisplay::~VirtualDisplay()
{
    if (m_server && m_server->state() == QProcess::Running) {
        m_server->terminate();
        if (!m_server->waitForFinished(5000)) {
            m_server->kill();
            m_server->waitForFinished(2000);
        }
    }
}

bool VirtualDisplay::start()
{
    const int first = m_firstNumber + int(QCoreApplication::applicationPid() % 40);
    const QString screen = QStringLiteral("%1x%2x24").arg(m_screen.width()).arg(m_screen.height());
    for (int number = first; number < first + 110; ++number) {
        if (QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)) ||
            QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number))) {
            continue;
        }
        m_server = std::make_unique<QProcess>();
        m_server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        endWithTheTest(*m_server, SIGTERM);
        m_server->start(QStringLiteral("Xvfb"),
                        {QStringLiteral(":%1").arg(number), "-nolisten", "tcp", "-screen", "0", screen});
        if (!m_server->waitForStarted(5000)) {
            return false;
        }
        // Ready once its socket exists; a server that lost the race for the number ends at once.
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 10000 && m_server->state() == QProcess::Running &&
               !QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number))) {
            QThread::msleep(20);
        }
        if (m_server->state() == QProcess::Running) {
            detail::clearWhenProcessEnds("display " + std::to_string(number));
            m_display = QStringLiteral(":%1").arg(number);
            return true;
        }
    }
    return false;
}

ChildRun runChildOnDisplay(const VirtualDisplay& display, const char* childVariable,
                           const QStringList& arguments, int timeoutMs,
                           const QMap<QString, QString>& extraEnvironment)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("DISPLAY", display.display());
    environment.insert(QString::fromLatin1(childVariable), "1");
    environment.remove("XAUTHORITY");
    for (auto it = extraEnvironment.begin(); it != extraEnvironment.end(); ++it) {
        environment.insert(it.key(), it.value());
    }
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    endWithTheTest(child, SIGKILL);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    ChildRun run;
    run.finished = child.waitForFinished(timeoutMs);
    if (!run.finished) {
        child.kill();
        child.waitForFinished(5000);
    }
    run.output = child.readAll();
    run.exitStatus = child.exitStatus();
    run.exitCode = child.exitCode();
    return run;
}

XWindowState xWindowState(quint64 windowId)
{
    QProcess info;
    info.setProcessChannelMode(QProcess::MergedChannels);
    info.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(windowId)});
    XWindowState state;
    if (!info.waitForFinished(10000) || info.exitStatus() != QProcess::NormalExit || info.exitCode() != 0) {
        return state;
    }
    const QString text = QString::fromLocal8Bit(info.readAll());
    const auto number = [&](const QString& label) {
        const qsizetype at = text.indexOf(label);
        if (at < 0) {
            return -1;
        }
        return text.mid(at + label.size()).section(QLatin1Char('\n'), 0, 0).trimmed().toInt();
    };
    state.exists = true;
    state.viewable = text.contains(QStringLiteral("Map State: IsViewable"));
    state.geometry = QRect(number(QStringLiteral("Absolute upper-left X:")),
                           number(QStringLiteral("Absolute upper-left Y:")), number(QStringLiteral("Width:")),
                           number(QStringLiteral("Height:")));
    return state;
}

bool xdotool(const QStringList& arguments)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedChannels);
    tool.start(QStringLiteral("xdotool"), arguments);
    return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

bool isChildProcess(const char* childVariable)
{
    return qEnvironmentVariableIsSet(childVariable);
}

void runScenesOnVirtualDisplay(const char* childVariable, const char* sceneSuite, int sceneCount,
                               int firstDisplayNumber, const QMap<QString, QString>& extraEnvironment,
                               int timeoutMs)
{
    if (isChildProcess(childVariable)) {
        GTEST_SKIP() << "the child runs the windows itself";
    }
    VirtualDisplay display(QSize(1280, 800), firstDisplayNumber);
    ASSERT_TRUE(display.start()) << "Xvfb could not start (scripts/install-deps installs it)";
    QMap<QString, QString> environment{{QStringLiteral("QT_QUICK_CONTROLS_STYLE"), QStringLiteral("Fusion")}};
    environment.insert(extraEnvironment);
    const ChildRun child =
        runChildOnDisplay(display, childVariable, {QStringLiteral("--gtest_filter=%1.*").arg(QLatin1String(sceneSuite))},
                          timeoutMs, environment);
    const std::string output = child.output.right(6000).toStdString();
    ASSERT_TRUE(child.finished) << "the scenes did not end in time: " << output;
    EXPECT_EQ(child.exitStatus, QProcess::NormalExit) << output;
    EXPECT_EQ(child.exitCode, 0) << output;
    const QByteArray passed = "[  PASSED  ] " + QByteArray::number(sceneCount) + (sceneCount == 1 ? " test." : " tests.");
    EXPECT_TRUE(child.output.contains(passed)) << output;
}

bool inScene(const char* childVariable)
{
    if (!isChildProcess(childVariable)) {
        [] { GTEST_SKIP() << "runs in the child process that the suite's other test starts"; }();
        return false;
    }
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        ADD_FAILURE() << "the scene runs on " << QGuiApplication::platformName().toStdString() << ", not xcb";
        return false;
    }
    return true;
}

} // namespace TestSupport
