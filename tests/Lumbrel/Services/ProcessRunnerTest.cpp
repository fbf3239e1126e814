// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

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
#include <cstring>
#include <functional>
#include <stop_token>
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
        EXPECT_TRUE(TestSupport::waitUntil([pid] { return !isAlive(pid); }, 20000)) << pid;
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
    // Cancelled once the group stands, grandchild and all: a busy machine may take a while to get there.
    QElapsedTimer clock;
    std::atomic<qint64> cancelledAt{0};
    clock.start();
    std::thread canceller([&] {
        QElapsedTimer waited;
        waited.start();
        while (readPid(pidFile) <= 0 && waited.elapsed() < 60000) {
            std::this_thread::sleep_for(10ms);
        }
        cancelledAt = clock.elapsed();
        stop.request_stop();
        stop.request_stop();
    });
    EXPECT_THROW(shell(script(), options, {pidFile}), CancellationError);
    canceller.join();
    // Far below the 30 s the program sleeps.
    EXPECT_LT(clock.elapsed() - cancelledAt, 5000);
    expectGrandchildGone();
}

INSTANTIATE_TEST_SUITE_P(Programs, ProcessGroup, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "IgnoringTerminate" : "Obedient"; });

// A tool that ignores SIGTERM and leaves a grandchild in a session of its own (setsid), orphaned at once
// and ignoring SIGTERM too, its output elsewhere: nothing of the run holds it, nothing but the run's scope
// can find it.
class ProcessTreeTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString pidFile = dir.filePath("grandchild");
    const QString script = R"(trap '' TERM
(setsid sh -c 'trap "" TERM; echo $$ > "$1.part"; mv "$1.part" "$1"; exec sleep 60' sh "$1" \
    </dev/null >/dev/null 2>&1 &)
echo started
exec sleep 60)";

    // Runs the tool and calls `stop` once the grandchild stands; answers the time from then to the run's
    // end.
    qint64 runAndStop(ProcessRunner::Options options, const std::function<void()>& stop)
    {
        QElapsedTimer clock;
        std::atomic<qint64> stoppedAt{-1};
        std::thread stopper([&] {
            QElapsedTimer waited;
            waited.start();
            while (readPid(pidFile) <= 0 && waited.elapsed() < 60000) {
                std::this_thread::sleep_for(5ms);
            }
            stoppedAt = clock.elapsed();
            stop();
        });
        clock.start();
        try {
            shell(script, options, {pidFile});
        } catch (const std::exception&) {
        }
        const qint64 endedAt = clock.elapsed();
        stopper.join();
        return endedAt - stoppedAt;
    }
    void expectNothingLeft()
    {
        const qint64 pid = readPid(pidFile);
        ASSERT_GT(pid, 0);
        // Gone when the run returns, not some time later.
        EXPECT_FALSE(isAlive(pid)) << pid;
    }
};

TEST_F(ProcessTreeTest, CancelEndsTheWholeTreeWithinItsGrace)
{
    std::stop_source stop;
    ProcessRunner::Options options;
    options.stop = stop.get_token();
    EXPECT_LT(runAndStop(options, [&] { stop.request_stop(); }), 2000);
    expectNothingLeft();
}

TEST_F(ProcessTreeTest, TheQuitShortensTheGraceOfARunThatIsStopping)
{
    std::stop_source stop;
    ProcessRunner::Options options;
    options.stop = stop.get_token();
    options.killGrace = 30s;
    // Cancelled first with a long grace, as a closed window does; then the program quits.
    EXPECT_LT(runAndStop(options,
                         [&] {
                             stop.request_stop();
                             ProcessRunner::beginQuit();
                         }),
              1000);
    expectNothingLeft();
}

TEST_F(ProcessTreeTest, ARunThatEndsLeavesNothingBehind)
{
    // The tool ends by itself at once; what it started in another session ends with the run.
    const auto output =
        shell(R"((setsid sh -c 'echo $$ > "$1.part"; mv "$1.part" "$1"; exec sleep 60' sh "$1" \
    </dev/null >/dev/null 2>&1 &)
while [ ! -e "$1" ]; do sleep 0.01; done
exit 5)",
              {}, {pidFile});
    EXPECT_EQ(output.status, 5);
    expectNothingLeft();
}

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

namespace
{

qint64 memoryValue(const char* key)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key)) {
            return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ').first().toLongLong() * 1024;
        }
    }
    return 0;
}

// Starts the peak over from the memory in use now.
void resetPeakMemory()
{
    QFile clear("/proc/self/clear_refs");
    if (clear.open(QIODevice::WriteOnly)) {
        clear.write("5");
    }
}

} // namespace

TEST(ProcessRunner, AProgramThatWritesForEverIsReadWithBoundedMemoryAndStillStops)
{
    // Lines without end on both streams: the run reads them all, keeps little, and a stop ends it.
    std::stop_source stop;
    qint64 lines = 0;
    qint64 bytes = 0;
    ProcessRunner::Options options;
    options.stop = stop.get_token();
    options.onOutputLine = [&](const QString& line) {
        ++lines;
        bytes += line.size() + 1;
        if (bytes > 200 * 1024 * 1024) {
            stop.request_stop();
        }
    };
    resetPeakMemory();
    const qint64 before = memoryValue("VmRSS:");
    EXPECT_THROW(shell("yes '[download]  42.5% of 10.00MiB at 1.00MiB/s ETA 00:05' & "
                       "yes 'WARNING: again' >&2 & wait",
                       options),
                 CancellationError);
    EXPECT_GT(lines, 1000000);
#if !defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed blocks in its quarantine (256 MB), so there the peak says nothing of
    // what the reader holds.
    EXPECT_LT(memoryValue("VmHWM:") - before, qint64(48) << 20);
#endif
}

TEST(ProcessRunner, AStopEndsTheReadingOfAProgramThatWritesFasterThanItsLinesAreTaken)
{
    // Each line costs more than the program takes to write it, so the pipe never runs dry.
    std::stop_source stop;
    qint64 linesAfterStop = 0;
    ProcessRunner::Options options;
    options.stop = stop.get_token();
    options.onOutputLine = [&](const QString&) {
        if (stop.stop_requested()) {
            if (++linesAfterStop > 50000) {
                throw std::runtime_error("still reading long after the stop");
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        stop.request_stop();
    };
    EXPECT_THROW(shell("yes 'a line that comes again and again' & wait", options), CancellationError);
}

TEST(ProcessRunner, KeepsTheStartOfStdoutAndTheLastLinesOfStderrWithinTheirLimits)
{
    ProcessRunner::Options options;
    options.maxStdoutBytes = 10;
    options.maxStderrBytes = 14;
    options.maxStderrLineBytes = 5;
    const auto output =
        shell("printf '0123456789abc'; printf 'first\\nsecond line\\nlast\\nend' >&2", options);
    EXPECT_EQ(output.stdoutBytes, "0123456789");
    EXPECT_TRUE(output.stdoutTruncated);
    // Whole lines off the front, each line cut at its start.
    EXPECT_EQ(output.stderrBytes, "secon\nlast\nend");
    EXPECT_TRUE(output.stderrTruncated);

    const auto within = shell("printf 'abc'; printf 'x\\ny' >&2", options);
    EXPECT_EQ(within.stdoutBytes, "abc");
    EXPECT_FALSE(within.stdoutTruncated);
    EXPECT_EQ(within.stderrBytes, "x\ny");
    EXPECT_FALSE(within.stderrTruncated);
}

TEST(ProcessRunner, ATenMegabyteLineIsDeliveredCutAndTheNextLinesStillCome)
{
    QStringList lines;
    ProcessRunner::Options options;
    options.maxLineBytes = 1000;
    options.maxStderrLineBytes = 100;
    options.onOutputLine = [&](const QString& line) { lines.append(line); };
    resetPeakMemory();
    const qint64 before = memoryValue("VmRSS:");
    const auto output =
        shell("printf '[download] '; head -c 10000000 /dev/zero | tr '\\0' x; "
              "echo; echo after; head -c 10000000 /dev/zero | tr '\\0' y >&2; echo >&2; echo end >&2",
              options);
    EXPECT_EQ(output.status, 0);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "[download] " + QString(989, 'x'));
    EXPECT_EQ(lines[1], "after");
    EXPECT_EQ(output.stdoutBytes.size(), options.maxStdoutBytes);
    EXPECT_TRUE(output.stdoutTruncated);
    EXPECT_EQ(output.stderrBytes, QByteArray(100, 'y') + "\nend\n");
    EXPECT_LT(memoryValue("VmHWM:") - before, qint64(32) << 20);

    // A line cut inside a character ("é" is two bytes) keeps only whole ones.
    QStringList accents;
    options.maxLineBytes = 4;
    options.onOutputLine = [&](const QString& line) { accents.append(line); };
    shell("printf 'a\\303\\251\\303\\251\\303\\251\\n'", options);
    EXPECT_EQ(accents, QStringList({QString::fromUtf8("a\xC3\xA9")}));
}
