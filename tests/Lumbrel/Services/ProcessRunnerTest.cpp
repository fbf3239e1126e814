#include "Lumbrel/Services/ProcessRunner.h"
#include "Lumbrel/Services/Cancellation.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using Lumbrel::CancellationError;
using Lumbrel::ProcessRunner;

namespace
{

const QString kShell = QStringLiteral("/bin/sh");

ProcessRunner::Output shell(const QString& script, ProcessRunner::Options options = {},
                            QStringList extra = {})
{
    return ProcessRunner::runBlocking(kShell, QStringList{"-c", script, "sh"} + extra, options);
}

// True while a process with the id exists and is not a zombie waiting to be reaped.
bool isAlive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && close + 2 < text.size() && text.at(close + 2) != 'Z' && text.at(close + 2) != 'X';
}

qint64 readPid(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
}

} // namespace

TEST(ProcessRunner, ReturnsStatusAndBothStreamsExactly)
{
    const auto output = shell(R"(printf 'out\nno newline' ; printf 'err\000\377bytes' >&2 ; exit 3)");
    EXPECT_EQ(output.status, 3);
    EXPECT_EQ(output.stdoutBytes, QByteArray("out\nno newline"));
    EXPECT_EQ(output.stderrBytes, QByteArray("err\0\377bytes", 10));
}

TEST(ProcessRunner, SplitsLinesAtLineFeedsOnly)
{
    struct Case {
        const char* script;
        QStringList lines;
        QByteArray bytes;
    };
    const Case cases[] = {
        {R"(printf 'a\n\nb')", {"a", "", "b"}, "a\n\nb"},
        {R"(printf 'dos\r\nline\n')", {"dos\r", "line"}, "dos\r\nline\n"},
        {R"(printf 'bad \377 byte\n')", {QString("bad ") + QChar(0xFFFD) + " byte"}, "bad \377 byte\n"},
        {R"(printf '')", {}, ""},
    };
    for (const Case& c : cases) {
        QStringList lines;
        ProcessRunner::Options options;
        options.onOutputLine = [&lines](const QString& line) { lines.append(line); };
        const auto output = shell(c.script, options);
        EXPECT_EQ(lines, c.lines) << c.script;
        EXPECT_EQ(output.stdoutBytes, c.bytes) << c.script;
        EXPECT_EQ(output.status, 0);
    }
}

TEST(ProcessRunner, DeliversLinesWhileTheProgramRuns)
{
    // The program waits for a file that only the line callback creates: it can only finish when
    // its first line was delivered before it ended.
    QTemporaryDir dir;
    const QString flag = dir.filePath("seen");
    QStringList lines;
    ProcessRunner::Options options;
    options.timeout = 20s;
    options.onOutputLine = [&](const QString& line) {
        lines.append(line);
        if (line == "ready") {
            QFile file(flag);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
    };
    const auto output =
        shell(R"(echo ready; while [ ! -e "$1" ]; do sleep 0.02; done; echo done)", options, {flag});
    EXPECT_EQ(lines, QStringList({"ready", "done"}));
    EXPECT_EQ(output.status, 0);
}

TEST(ProcessRunner, ReadsBothPipesAtOnce)
{
    const auto output = shell("head -c 1000000 /dev/zero >&2; head -c 300000 /dev/zero; echo end >&2");
    EXPECT_EQ(output.stderrBytes.size(), 1000004);
    EXPECT_EQ(output.stdoutBytes.size(), 300000);
}

TEST(ProcessRunner, EnvironmentIsWholeWhenGiven)
{
    ProcessRunner::Options only;
    QProcessEnvironment environment;
    environment.insert("PATH", "/nowhere");
    only.environment = environment;
    EXPECT_EQ(ProcessRunner::runBlocking("/usr/bin/env", {}, only).stdoutBytes,
              QByteArray("PATH=/nowhere\n"));

    const auto inherited = ProcessRunner::runBlocking("/usr/bin/env", {});
    EXPECT_TRUE(inherited.stdoutBytes.contains("HOME=" + qgetenv("HOME") + "\n"));
}

TEST(ProcessRunner, MissingProgramFailsToLaunch)
{
    EXPECT_THROW(ProcessRunner::runBlocking("/no/such/tool", {}), ProcessRunner::LaunchError);
    QTemporaryDir dir;
    ASSERT_TRUE(TestSupport::writeFile(dir.filePath("plain"), "#!/bin/sh\n"));
    EXPECT_THROW(ProcessRunner::runBlocking(dir.filePath("plain"), {}), ProcessRunner::LaunchError);
}

// A program that leaves a sleeping grandchild holding the pipes, and one that ignores SIGTERM.
class ProcessGroup : public ::testing::TestWithParam<bool>
{
protected:
    QTemporaryDir dir;
    QString pidFile = dir.filePath("grandchild");
    QString script() const
    {
        return GetParam() ? R"(trap '' TERM; sleep 30 & echo $! > "$1"; sleep 30)"
                          : R"(sleep 30 & echo $! > "$1"; exec sleep 30)";
    }
    void expectGrandchildGone()
    {
        const qint64 pid = readPid(pidFile);
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(TestSupport::waitUntil([pid] { return !isAlive(pid); }, 2000)) << pid;
    }
};

TEST_P(ProcessGroup, TimeOutEndsTheWholeGroup)
{
    ProcessRunner::Options options;
    options.timeout = 300ms;
    options.killGrace = 500ms;
    QElapsedTimer clock;
    clock.start();
    try {
        shell(script(), options, {pidFile});
        FAIL() << "no time-out";
    } catch (const ProcessRunner::RunError& error) {
        EXPECT_EQ(error.description(), "The command took too long and was stopped.");
    }
    // Terminate at 0.3 s, kill at 0.8 s at the latest: far below the 30 s the program sleeps.
    EXPECT_LT(clock.elapsed(), 5000);
    expectGrandchildGone();
}

TEST_P(ProcessGroup, CancelEndsTheWholeGroup)
{
    std::stop_source stop;
    ProcessRunner::Options options;
    options.stop = stop.get_token();
    options.killGrace = 500ms;
    std::thread canceller([&] {
        std::this_thread::sleep_for(300ms);
        stop.request_stop();
        stop.request_stop();
    });
    QElapsedTimer clock;
    clock.start();
    EXPECT_THROW(shell(script(), options, {pidFile}), CancellationError);
    canceller.join();
    EXPECT_LT(clock.elapsed(), 5000);
    expectGrandchildGone();
}

INSTANTIATE_TEST_SUITE_P(Programs, ProcessGroup, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "IgnoringTerminate" : "Obedient"; });

TEST(ProcessRunner, CancelBeforeLaunchStartsNothing)
{
    QTemporaryDir dir;
    std::stop_source stop;
    stop.request_stop();
    ProcessRunner::Options options;
    options.stop = stop.get_token();
    EXPECT_THROW(shell(R"(touch "$1")", options, {dir.filePath("ran")}), CancellationError);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("ran")));
}

TEST(ProcessRunner, FinishedRunIsNeverTurnedIntoATimeOut)
{
    // The program is done long before its time-out; its grandchild exits too before the deadline.
    ProcessRunner::Options options;
    options.timeout = 1500ms;
    const auto output = shell("(sleep 0.2; echo late) & echo early", options);
    EXPECT_EQ(output.status, 0);
    EXPECT_EQ(output.stdoutBytes, QByteArray("early\nlate\n"));
}

TEST(ProcessRunner, SignalDeathGivesTheSignalNumber)
{
    EXPECT_EQ(shell("kill -9 $$").status, 9);
}

TEST(ProcessRunner, RunsOffTheCallersThread)
{
    // The program waits for a file that only the caller's event loop creates, and the line callback
    // runs on another thread: a run that blocked the caller could never end (its time-out would).
    QTemporaryDir dir;
    const QString flag = dir.filePath("go");
    QThread* const caller = QThread::currentThread();
    std::atomic<bool> callbackOnCaller{false};
    std::atomic<int> lines{0};
    ProcessRunner::Options options;
    options.timeout = 20s;
    options.onOutputLine = [&](const QString&) {
        ++lines;
        if (QThread::currentThread() == caller) {
            callbackOnCaller = true;
        }
    };
    QTimer::singleShot(0, [&] { TestSupport::writeFile(flag, ""); });
    const auto output = TestSupport::run(ProcessRunner::run(
        kShell, {"-c", R"(echo hi; while [ ! -e "$1" ]; do sleep 0.02; done; exit 4)", "sh", flag}, options));
    EXPECT_EQ(output.status, 4);
    EXPECT_EQ(output.stdoutBytes, QByteArray("hi\n"));
    EXPECT_EQ(lines, 1);
    EXPECT_FALSE(callbackOnCaller);
}
