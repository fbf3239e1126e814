// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The program as a screen-reader user meets it: on the desktop's assistive bus (AT-SPI, from
// at-spi2-core, in a session bus of dbus-run-session), under an X server of the test's own managed by
// openbox, driven through pyatspi (support/atspi-driver) as an assistive tool drives it. The library
// and player windows name every control and list each action once; the volume and the seek bar set
// through the Value interface move the player; a bookmark row's Press plays from it; a search hit
// describes its passage; the press that opens a folder dialog returns at once.
#include "support/TestSupport.h"
#include "support/VirtualDisplay.h"
#include "support/Waiting.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <iostream>
#include <tuple>

namespace
{

constexpr const char* kChildVariable = "LUMBREL_ASSISTIVE_BUS_CHILD";
constexpr const char* kHomeVariable = "LUMBREL_ASSISTIVE_HOME";
constexpr const char* kDriver = LUMBREL_TEST_FIXTURES "/../support/atspi-driver";
constexpr const char* kPython = "/usr/bin/python3";
constexpr int kWaitMs = 60000;

const QString kPhrase = "Today we talk about quantum lemonade.";

// A session bus made by dbus-run-session, as a desktop session has it: it knows the desktop's
// service files, so that the assistive bus (at-spi-bus-launcher) starts on the first request for it.
// It ends with the object: the session's command reads its input until the test closes it.
class SessionBus
{
public:
    SessionBus()
    {
        if (QStandardPaths::findExecutable("dbus-run-session").isEmpty()) {
            m_failure = "dbus-run-session is not installed (dbus-daemon)";
            return;
        }
        if (!QFileInfo::exists("/usr/libexec/at-spi-bus-launcher")) {
            m_failure = "at-spi-bus-launcher is not installed (at-spi2-core)";
            return;
        }
        // The assistive bus puts its socket in the runtime folder: a short one of this user's.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", m_runtime.path());
        m_session.setProcessEnvironment(environment);
        m_session.start(
            "dbus-run-session",
            {"--", "sh", "-c", "printf '%s\\n' \"$DBUS_SESSION_BUS_ADDRESS\"; exec cat >/dev/null"});
        if (!m_session.waitForStarted(30000) ||
            !TestSupport::waitUntil(
                [&] { return m_session.canReadLine() || m_session.state() != QProcess::Running; }, 30000) ||
            !m_session.canReadLine()) {
            m_failure =
                "dbus-run-session gave no bus: " + QString::fromLocal8Bit(m_session.readAllStandardError());
            return;
        }
        m_address = QString::fromUtf8(m_session.readLine()).trimmed();
        if (m_address.isEmpty()) {
            m_failure = "dbus-run-session gave an empty address";
        }
    }
    ~SessionBus()
    {
        if (m_session.state() == QProcess::Running) {
            m_session.closeWriteChannel();
            if (!m_session.waitForFinished(10000)) {
                m_session.kill();
                m_session.waitForFinished(5000);
            }
        }
    }
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    bool isRunning() const { return !m_address.isEmpty(); }
    QString address() const { return m_address; }
    QString runtimeFolder() const { return m_runtime.path(); }
    QString failure() const { return m_failure; }

private:
    TestSupport::SocketFolder m_runtime;
    QProcess m_session;
    QString m_address;
    QString m_failure;
};

QString stamp(int seconds)
{
    return QString::asprintf("%02d:%02d:%02d,000", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

TEST(AssistiveBusXvfb, AScreenReaderReachesAndWorksTheLibraryAndPlayerWindows)
{
    if (TestSupport::isChildProcess(kChildVariable)) {
        GTEST_SKIP() << "the child drives the program itself";
    }
    SessionBus bus;
    if (!bus.isRunning()) {
        GTEST_SKIP() << "no assistive bus: " << bus.failure().toStdString();
    }
    QProcess probe;
    probe.start(kPython, {"-c", "import pyatspi"});
    ASSERT_TRUE(probe.waitForFinished(60000) && probe.exitCode() == 0)
        << "pyatspi cannot be imported (python3-pyatspi; scripts/install-deps installs it): "
        << probe.readAllStandardError().toStdString();

    // The program's home: a videos folder with one lecture and its spoken lines, chosen in Settings.
    const QString home = TestSupport::homeFolder() + "/assistive";
    const QString videos = home + "/Videos";
    ASSERT_TRUE(
        TestSupport::makeClip(videos + "/Lectures/Keynote.mp4",
                              {"-f",       "lavfi",     "-i",       "testsrc2=size=320x180:rate=25",
                               "-f",       "lavfi",     "-i",       "sine=frequency=440:sample_rate=44100",
                               "-t",       "40",        "-c:v",     "libx264",
                               "-preset",  "ultrafast", "-g",       "25",
                               "-pix_fmt", "yuv420p",   "-c:a",     "aac",
                               "-b:a",     "64k",       "-shortest"}));
    QByteArray srt;
    const QStringList lines{kPhrase, "It is sour, bright and a little strange.", "Let us taste it together."};
    for (int i = 0; i < lines.size(); ++i) {
        const int start = 1 + 4 * i;
        srt += QString("%1\n%2 --> %3\n%4\n\n")
                   .arg(i + 1)
                   .arg(stamp(start), stamp(start + 3), lines[i])
                   .toUtf8();
    }
    ASSERT_TRUE(TestSupport::writeFile(videos + "/Lectures/Keynote.en.srt", srt));
    {
        QSettings settings(home + "/.config/Lumbrel/Lumbrel.conf", QSettings::IniFormat);
        settings.setValue("videosFolder", videos);
    }

    TestSupport::SceneOptions options;
    options.windowManager = true;
    options.timeoutMs = 300000;
    options.environment = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                           {"XDG_RUNTIME_DIR", bus.runtimeFolder()},
                           {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"},
                           {kHomeVariable, home}};
    options.removedEnvironment = {"AT_SPI_BUS_ADDRESS", "NO_AT_BRIDGE", "QT_ACCESSIBILITY"};
    TestSupport::runScenesOnVirtualDisplay(kChildVariable, "AssistiveBusScene", 1, options);
}

// ---- In the child, on the X server ----

// The program, started as a user starts it, on the child's display and buses.
class Program
{
public:
    explicit Program(const QString& home)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home);
        environment.insert("XDG_DATA_HOME", home + "/.local/share");
        environment.insert("XDG_CONFIG_HOME", home + "/.config");
        environment.insert("XDG_CACHE_HOME", home + "/.cache");
        environment.remove("LUMBREL_TEST_HOME");
        environment.remove(kChildVariable);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(LUMBREL_APP_BINARY, {});
    }
    ~Program()
    {
        if (m_process.state() == QProcess::Running) {
            ::kill(pid_t(m_process.processId()), SIGTERM);
            if (!m_process.waitForFinished(30000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }
    qint64 pid() const { return m_process.processId(); }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    std::string output() { return QString::fromLocal8Bit(m_process.readAll()).right(4000).toStdString(); }

private:
    QProcess m_process;
};

// One call of the assistive tool: its answer, with "error" when it could not do what was asked. The
// program answers the bus on its own thread of events, so this one waits with its events going on.
QJsonObject atspi(const Program& program, const QStringList& arguments)
{
    QProcess driver;
    driver.start(kPython, QStringList{kDriver, QString::number(program.pid())} + arguments);
    const bool ended = TestSupport::waitUntil([&] { return driver.state() == QProcess::NotRunning; }, 120000);
    if (!ended) {
        driver.kill();
        driver.waitForFinished(5000);
        return {{"error", "the assistive tool did not end: " + arguments.join(' ')}};
    }
    const QByteArray out = driver.readAllStandardOutput();
    const QJsonDocument answer = QJsonDocument::fromJson(out);
    if (!answer.isObject()) {
        return {{"error", "no answer to " + arguments.join(' ') + ": " + QString::fromUtf8(out) +
                              QString::fromUtf8(driver.readAllStandardError())}};
    }
    return answer.object();
}

std::string text(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// Until the assistive tool finds what `holds` looks for, within the wait; the last answer.
QJsonObject atspiUntil(const Program& program, const QStringList& arguments,
                       const std::function<bool(const QJsonObject&)>& holds, int timeoutMs = kWaitMs)
{
    QJsonObject answer;
    TestSupport::waitUntil(
        [&] {
            answer = atspi(program, arguments);
            return !answer.contains("error") && holds(answer);
        },
        timeoutMs);
    return answer;
}

double currentValue(const QJsonObject& description)
{
    return description["value"].toObject()["current"].toDouble(-1);
}

// The window's tree as the tool walks it: counts, printed for the record, and what a user meets.
void expectAWellMadeTree(const Program& program, const QString& window)
{
    const QJsonObject answer = atspi(program, {"trees"});
    ASSERT_FALSE(answer.contains("error")) << text(answer);
    bool found = false;
    for (const QJsonValue& each : answer["trees"].toArray()) {
        const QJsonObject tree = each.toObject();
        if (tree["window"].toString() != window) {
            continue;
        }
        found = true;
        std::cout << "tree of '" << window.toStdString() << "': " << tree["nodes"].toInt() << " nodes, "
                  << tree["interactive"].toInt() << " interactive, " << tree["unnamed"].toArray().size()
                  << " unnamed\n";
        EXPECT_TRUE(tree["unnamed"].toArray().isEmpty()) << "controls without a name: " << text(tree);
        EXPECT_TRUE(tree["duplicateActions"].toArray().isEmpty()) << "actions listed twice: " << text(tree);
        EXPECT_TRUE(tree["rangeless"].toArray().isEmpty()) << "values without a range: " << text(tree);
    }
    EXPECT_TRUE(found) << "no window '" << window.toStdString() << "': " << text(answer);
}

// The player's controls fade while it plays; the pointer moving over its window shows them.
void showControls(const QString& title)
{
    QProcess search;
    search.start("xdotool", {"search", "--name", "^" + QRegularExpression::escape(title) + "$"});
    search.waitForFinished(10000);
    const QString window = QString::fromLatin1(search.readAllStandardOutput()).section('\n', 0, 0).trimmed();
    if (window.isEmpty()) {
        return;
    }
    for (const char* where : {"300", "320"}) {
        TestSupport::xdotool({"mousemove", "--window", window, where, "200"});
    }
}

TEST(AssistiveBusScene, LibraryAndPlayer)
{
    if (!TestSupport::inScene(kChildVariable)) {
        return;
    }
    const QString home = qEnvironmentVariable(kHomeVariable);
    ASSERT_FALSE(home.isEmpty());
    Program program(home);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return program.isRunning(); }, 30000)) << program.output();
    const auto done = [](const QJsonObject& answer) { return answer["done"].toBool(); };
    const auto any = [](const QJsonObject&) { return true; };

    // The empty library offers the scan; Press starts it and the alert's OK closes the report.
    QJsonObject answer = atspiUntil(program, {"press", "Lumbrel", "push button", "Scan Videos Folder"}, done);
    ASSERT_FALSE(answer.contains("error")) << text(answer) << program.output();
    answer = atspiUntil(program, {"press", "Lumbrel", "push button", "OK"}, done, 180000);
    ASSERT_FALSE(answer.contains("error")) << "the scan's report: " << text(answer);
    answer = atspiUntil(program, {"describe", "Lumbrel", "list item", "Keynote"}, any);
    ASSERT_FALSE(answer.contains("error")) << "the lecture in the grid: " << text(answer);
    // A cell says what it shows besides its title.
    EXPECT_TRUE(answer["description"].toString().contains("Lectures")) << text(answer);
    EXPECT_TRUE(answer["description"].toString().contains("0:40")) << text(answer);

    // The search typed into its field: the hit describes its passage's time and text.
    answer = atspi(program, {"action", "Lumbrel", "text", "Search", "SetFocus"});
    ASSERT_FALSE(answer.contains("error")) << text(answer);
    ASSERT_TRUE(TestSupport::xdotool({"type", "--delay", "60", "lemonade"}));
    answer = atspiUntil(program, {"describe", "Lumbrel", "list item", "Keynote", "lemonade"}, any);
    ASSERT_FALSE(answer.contains("error")) << "the search hit: " << text(answer);
    const QString description = answer["description"].toString();
    EXPECT_TRUE(description.contains(QRegularExpression("0:0[0-9]")))
        << "the passage's time: " << text(answer);
    EXPECT_TRUE(description.contains("quantum lemonade")) << "the passage's text: " << text(answer);

    // Press selects the hit; the details' Play opens the player.
    answer = atspi(program, {"press", "Lumbrel", "list item", "Keynote"});
    ASSERT_FALSE(answer.contains("error")) << text(answer);
    expectAWellMadeTree(program, "Lumbrel");
    answer = atspiUntil(program, {"press", "Lumbrel", "push button", "Play"}, done);
    ASSERT_FALSE(answer.contains("error")) << text(answer);
    const QString player = "Keynote.mp4";
    answer = atspiUntil(program, {"press", player, "push button", "Pause"}, [&](const QJsonObject& a) {
        showControls(player);
        return a["done"].toBool();
    });
    ASSERT_FALSE(answer.contains("error")) << "the player plays: " << text(answer);
    expectAWellMadeTree(program, player);

    // The volume set through the Value interface is the player's: the next Up goes on from it.
    answer = atspi(program, {"set-value", player, "slider", "Volume", "0.2"});
    ASSERT_FALSE(answer.contains("error")) << text(answer);
    ASSERT_TRUE(TestSupport::xdotool({"key", "Up"}));
    const auto volumeIs = [&](double volume) {
        return atspiUntil(program, {"describe", player, "slider", "Volume"},
                          [&](const QJsonObject& a) { return std::abs(currentValue(a) - volume) < 0.001; });
    };
    answer = volumeIs(0.25);
    EXPECT_NEAR(currentValue(answer), 0.25, 0.001) << "Up after 0.2: " << text(answer);
    EXPECT_NEAR(answer["value"].toObject()["step"].toDouble(), 0.05, 1e-6) << text(answer);
    // Increase is the Up key.
    answer = atspi(program, {"action", player, "slider", "Volume", "Increase"});
    ASSERT_FALSE(answer.contains("error")) << text(answer);
    answer = volumeIs(0.30);
    EXPECT_NEAR(currentValue(answer), 0.30, 0.001) << text(answer);

    // The seek bar set to a quarter of the 40 s lecture shows 0:10; Increase goes 10 s on.
    const auto timeShows = [&](const QString& time) {
        return atspiUntil(program, {"describe", player, "label", "~^" + time + " / 0:40$"}, any);
    };
    answer = atspi(program, {"set-value", player, "slider", "Position", "0.25"});
    ASSERT_FALSE(answer.contains("error")) << text(answer);
    answer = timeShows("0:10");
    EXPECT_FALSE(answer.contains("error")) << "the time after the seek: " << text(answer);
    answer = atspi(program, {"action", player, "slider", "Position", "Increase"});
    ASSERT_FALSE(answer.contains("error")) << text(answer);
    answer = timeShows("0:20");
    EXPECT_FALSE(answer.contains("error")) << "the time after Increase: " << text(answer);

    // A bookmark at 0:20, made with the player's button and its dialog; the window then closes.
    answer = atspi(program, {"press", player, "push button", "Bookmark current time"});
    ASSERT_FALSE(answer.contains("error")) << text(answer);
    answer = atspiUntil(program, {"press", player, "push button", "Save"}, done);
    ASSERT_FALSE(answer.contains("error")) << text(answer);
    ASSERT_TRUE(TestSupport::xdotool({"key", "ctrl+w"}));
    answer = atspiUntil(program, {"windows"}, [&](const QJsonObject& a) {
        return !a["windows"].toArray().contains(QJsonValue(player));
    });
    ASSERT_FALSE(answer["windows"].toArray().contains(QJsonValue(player))) << text(answer);

    // The bookmark's row in the details plays from it on Press.
    answer = atspiUntil(program, {"press", "Lumbrel", "list item", "0:20"}, done);
    ASSERT_FALSE(answer.contains("error")) << "the bookmark row: " << text(answer);
    // It plays from there (the time goes on meanwhile: the 40 s lecture ends ten seconds later).
    answer = atspiUntil(program, {"describe", player, "label", "~ / 0:40$"}, [&](const QJsonObject& a) {
        showControls(player);
        return a["name"].toString().contains(QRegularExpression("^0:[23][0-9] / 0:40$"));
    });
    EXPECT_TRUE(answer["name"].toString().contains(QRegularExpression("^0:[23][0-9] / 0:40$")))
        << "plays from 0:20: " << text(answer);
    ASSERT_TRUE(TestSupport::xdotool({"key", "ctrl+w"}));

    // Settings' "Choose…" opens its folder dialog and returns at once; the dialog's Cancel keeps the folder.
    // The menu bar's items keep the bar's role in Qt 6.4, whatever the view asks.
    answer = atspiUntil(program, {"press", "Lumbrel", "*", "Edit"}, done);
    ASSERT_FALSE(answer.contains("error")) << text(answer);
    answer = atspiUntil(program, {"press", "Lumbrel", "menu item", "Settings…"}, done);
    ASSERT_FALSE(answer.contains("error")) << text(answer);
    // Settings' "Choose…" and the library's "Add Videos…" open their dialogs and return at once; each
    // dialog's Cancel closes it, choosing nothing.
    for (const auto& [window, button, dialog] :
         {std::tuple<QString, QString, QString>{"Settings", "Choose…", "Choose Videos Folder"},
          {"Lumbrel", "Add Videos…", "Add Videos"}}) {
        answer = atspiUntil(program, {"press", window, "push button", button}, done);
        ASSERT_FALSE(answer.contains("error")) << text(answer);
        EXPECT_LT(answer["seconds"].toDouble(), 3.0) << "the press waited for the dialog: " << text(answer);
        answer = atspiUntil(program, {"press", dialog, "push button", "Cancel"}, done);
        ASSERT_FALSE(answer.contains("error"))
            << "the dialog of " << button.toStdString() << ": " << text(answer);
        answer = atspiUntil(program, {"windows"}, [&](const QJsonObject& a) {
            return !a["windows"].toArray().contains(QJsonValue(dialog));
        });
        EXPECT_FALSE(answer["windows"].toArray().contains(QJsonValue(dialog))) << text(answer);
    }
    EXPECT_TRUE(program.isRunning()) << program.output();
}

} // namespace
