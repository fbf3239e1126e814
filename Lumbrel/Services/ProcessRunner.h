// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stop_token>

namespace Lumbrel
{

// How one run of ProcessRunner goes.
struct ProcessRunOptions {
    // Absent: the program inherits the application's environment; present: its whole environment.
    std::optional<QProcessEnvironment> environment;
    // Absent: no time limit.
    std::optional<std::chrono::milliseconds> timeout;
    // Called for every line of standard output, in order, while the program runs, on the runner's
    // thread. A line ends at a line feed (not included); a carriage return stays; the last line is
    // delivered even without a line feed. Invalid UTF-8 becomes U+FFFD. A line longer than
    // `maxLineBytes` is delivered cut to its first `maxLineBytes` bytes when it ends.
    std::function<void(const QString&)> onOutputLine;
    qsizetype maxLineBytes = 64 * 1024;
    // What is kept of the streams, so that a program that writes without end cannot fill the memory:
    // the first `maxStdoutBytes` of standard output (the rest is read and dropped), and the last lines
    // of standard error within `maxStderrBytes`, where the error lines come, each cut to its first
    // `maxStderrLineBytes` bytes.
    qsizetype maxStdoutBytes = 4 * 1024 * 1024;
    qsizetype maxStderrBytes = 1024 * 1024;
    qsizetype maxStderrLineBytes = 1024 * 1024;
    // A stop request ends the program and the run fails with CancellationError.
    std::stop_token stop;
    // Time between the terminate request and the kill; once the program quits, at most kQuitGrace.
    std::chrono::milliseconds killGrace = std::chrono::seconds(1);
};

// Runs one outside program to its end and hands back its status and what it wrote, within limits. The program
// runs in a scope of its own that keeps every process it starts below it, also one that leaves its process
// group and session: a time-out or a cancel ends all of them (terminate first, kill after a grace period),
// and so does the end of the run or of this program. No grandchild can keep a run alive or outlive it.
class ProcessRunner
{
public:
    struct Output {
        // The exit code after a normal exit; the signal number when a signal ended the program;
        // -1 when no status was delivered.
        qint32 status = -1;
        // Within the options' limits; the flags tell that something was left out.
        QByteArray stdoutBytes;
        QByteArray stderrBytes;
        bool stdoutTruncated = false;
        bool stderrTruncated = false;
    };

    // The run took longer than its time-out and was stopped.
    class RunError : public std::exception
    {
    public:
        enum class Kind { timedOut };
        explicit RunError(Kind kind = Kind::timedOut) : m_kind(kind) {}
        Kind kind() const { return m_kind; }
        QString description() const { return QStringLiteral("The command took too long and was stopped."); }
        const char* what() const noexcept override { return "The command took too long and was stopped."; }

    private:
        Kind m_kind;
    };

    // The program could not be started, or a pipe could not be read.
    class LaunchError : public std::exception
    {
    public:
        explicit LaunchError(QString description)
            : m_description(std::move(description)), m_what(m_description.toUtf8())
        {
        }
        const QString& description() const { return m_description; }
        const char* what() const noexcept override { return m_what.constData(); }

    private:
        QString m_description;
        QByteArray m_what;
    };

    using Options = ProcessRunOptions;
    static constexpr std::chrono::milliseconds kQuitGrace{200};

    // The program quits: runs that stop from now on, and those stopping now, wait at most kQuitGrace
    // before they kill their tools.
    static void beginQuit();

    // Blocks the calling thread; never call it on the GUI thread.
    static Output runBlocking(const QString& executable, const QStringList& arguments,
                              const Options& options = {});
    // The same on the shared background pool, awaited without blocking.
    static QCoro::Task<Output> run(QString executable, QStringList arguments, Options options = {});
};

} // namespace Lumbrel
