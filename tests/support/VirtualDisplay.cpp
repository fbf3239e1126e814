#include "VirtualDisplay.h"

#include "PrivateHome.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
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

// Debian's openbox managing an X server, ended with the object (or with the test).
class WindowManager
{
public:
    explicit WindowManager(const QString& display) : m_display(display) {}
    ~WindowManager()
    {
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

    // True once openbox has announced itself on the root window.
    bool start()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", m_display);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        endWithTheTest(m_process, SIGTERM);
        m_process.start("openbox", {"--sm-disable"});
        if (!m_process.waitForStarted(10000)) {
            return false;
        }
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 30000 && m_process.state() == QProcess::Running) {
            if (announced()) {
                return true;
            }
            QThread::msleep(50);
        }
        return false;
    }

private:
    bool announced() const
    {
        QProcess xprop;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", m_display);
        xprop.setProcessEnvironment(environment);
        xprop.start("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
        return xprop.waitForFinished(10000) && xprop.exitCode() == 0 &&
               xprop.readAllStandardOutput().contains("window id #");
    }

    QString m_display;
    QProcess m_process;
};

ChildRun runChild(const VirtualDisplay& display, const char* childVariable, const QStringList& arguments,
                  const SceneOptions& options)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("DISPLAY", display.display());
    environment.insert(QString::fromLatin1(childVariable), "1");
    environment.remove("XAUTHORITY");
    for (const QString& name : options.removedEnvironment) {
        environment.remove(name);
    }
    for (auto it = options.environment.begin(); it != options.environment.end(); ++it) {
        environment.insert(it.key(), it.value());
    }
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(options.quietStandardError ? QProcess::SeparateChannels
                                                           : QProcess::MergedChannels);
    endWithTheTest(child, SIGKILL);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    ChildRun run;
    run.finished = child.waitForFinished(options.timeoutMs);
    if (!run.finished) {
        child.kill();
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
    SceneOptions withStyle = options;
    withStyle.environment = {{QStringLiteral("QT_QUICK_CONTROLS_STYLE"), QStringLiteral("Fusion")}};
    withStyle.environment.insert(options.environment);
    const ChildRun child =
        runChild(display, childVariable, {QStringLiteral("--gtest_filter=") + filter}, withStyle);
    const std::string output = (child.output.right(6000) + child.errors.right(2000)).toStdString();
    if (!child.finished) {
        ADD_FAILURE() << filter.toStdString() << " did not end in time: " << output;
        return false;
    }
    bool passed = true;
    if (child.exitStatus != QProcess::NormalExit || child.exitCode != 0) {
        ADD_FAILURE() << filter.toStdString() << " ended with " << child.exitCode << ": " << output;
        passed = false;
    }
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
    VirtualDisplay display;
    std::unique_ptr<WindowManager> windowManager;

    SceneDisplay(const SceneOptions& options, int firstDisplayNumber)
        : display(options.screen, firstDisplayNumber)
    {
    }
    bool start(const SceneOptions& options)
    {
        if (!display.start()) {
            ADD_FAILURE() << "Xvfb could not start (scripts/install-deps installs it)";
            return false;
        }
        if (options.windowManager) {
            windowManager = std::make_unique<WindowManager>(display.display());
            if (!windowManager->start()) {
                ADD_FAILURE() << "openbox could not start (scripts/install-deps installs it)";
                return false;
            }
        }
        return true;
    }
};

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
    SceneOptions options;
    options.environment = extraEnvironment;
    options.timeoutMs = timeoutMs;
    return runChild(display, childVariable, arguments, options);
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
    SceneOptions options;
    options.environment = extraEnvironment;
    options.timeoutMs = timeoutMs;
    runScenesOnVirtualDisplay(childVariable, sceneSuite, sceneCount, firstDisplayNumber, options);
}

void runScenesOnVirtualDisplay(const char* childVariable, const char* sceneSuite, int sceneCount,
                               int firstDisplayNumber, const SceneOptions& options)
{
    if (isChildProcess(childVariable)) {
        GTEST_SKIP() << "the child runs the windows itself";
    }
    SceneDisplay scenes(options, firstDisplayNumber);
    if (scenes.start(options)) {
        scenesPassed(scenes.display, childVariable, QLatin1String(sceneSuite) + QStringLiteral(".*"),
                     sceneCount, options);
    }
}

void runScenesOnVirtualDisplay(const char* childVariable, const QStringList& sceneNames,
                               int firstDisplayNumber, const SceneOptions& options)
{
    if (isChildProcess(childVariable)) {
        GTEST_SKIP() << "the child runs the windows itself";
    }
    SceneDisplay scenes(options, firstDisplayNumber);
    if (!scenes.start(options)) {
        return;
    }
    for (const QString& scene : sceneNames) {
        if (!scenesPassed(scenes.display, childVariable, scene, 1, options)) {
            return;
        }
    }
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
