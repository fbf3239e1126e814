// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Services/ProcessRunner.h"

#include "Lumbrel/Services/Cancellation.h"
#include "Platform/Background.h"

#include <QCoroFuture>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

extern char** environ;

namespace Lumbrel
{

namespace
{

// Milliseconds on a clock that keeps counting while the computer sleeps.
qint64 nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

QString errnoText(const char* what, int error)
{
    return QString::fromUtf8(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

class Fd
{
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

void makePipe(Fd& readEnd, Fd& writeEnd)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw ProcessRunner::LaunchError(errnoText("Could not create a pipe", errno));
    }
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    ::fcntl(readEnd.get(), F_SETFL, ::fcntl(readEnd.get(), F_GETFL) | O_NONBLOCK);
}

// The length of the longest start of `bytes[0, size)` that ends on a whole UTF-8 character.
qsizetype wholeCharacters(const char* bytes, qsizetype size)
{
    qsizetype end = size;
    // Back over continuation bytes to the lead byte of the last character, then keep that
    // character only when all of it is there.
    qsizetype lead = end;
    while (lead > 0 && lead > size - 4 && (uchar(bytes[lead - 1]) & 0xC0) == 0x80) {
        --lead;
    }
    if (lead > 0) {
        const uchar first = uchar(bytes[lead - 1]);
        const qsizetype length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
        if (end - (lead - 1) < length) {
            end = lead - 1;
        }
    }
    return end;
}

// Splits standard output into lines as it arrives; a line is kept up to the limit.
class LineSplitter
{
public:
    LineSplitter(const std::function<void(const QString&)>& callback, qsizetype maxLineBytes)
        : m_callback(callback), m_maxLineBytes(std::max<qsizetype>(1, maxLineBytes))
    {
    }
    void feed(const char* data, qsizetype size)
    {
        if (!m_callback) {
            return;
        }
        while (size > 0) {
            const char* end = static_cast<const char*>(std::memchr(data, '\n', size_t(size)));
            const qsizetype length = end ? end - data : size;
            append(data, length);
            if (!end) {
                return;
            }
            deliver();
            data += length + 1;
            size -= length + 1;
        }
    }
    void finish()
    {
        if (m_callback && (!m_line.isEmpty() || m_cut)) {
            deliver();
        }
    }

private:
    void append(const char* data, qsizetype size)
    {
        const qsizetype room = m_maxLineBytes - m_line.size();
        if (size > room) {
            m_cut = true;
        }
        m_line.append(data, std::min(size, std::max<qsizetype>(0, room)));
    }
    void deliver()
    {
        if (m_cut) {
            m_line.truncate(wholeCharacters(m_line.constData(), m_line.size()));
        }
        m_callback(QString::fromUtf8(m_line));
        m_line.clear();
        m_cut = false;
    }

    const std::function<void(const QString&)>& m_callback;
    qsizetype m_maxLineBytes;
    QByteArray m_line;
    bool m_cut = false;
};

// Keeps the first bytes of a stream within a limit.
class KeptStart
{
public:
    KeptStart(QByteArray& bytes, bool& truncated, qsizetype limit)
        : m_bytes(bytes), m_truncated(truncated), m_limit(std::max<qsizetype>(0, limit))
    {
    }
    void append(const char* data, qsizetype size)
    {
        const qsizetype room = m_limit - m_bytes.size();
        if (size > room) {
            m_truncated = true;
        }
        m_bytes.append(data, std::min(size, room));
    }

private:
    QByteArray& m_bytes;
    bool& m_truncated;
    qsizetype m_limit;
};

// Keeps the last lines of a stream within a limit, each cut to its first `lineLimit` bytes, so that
// an error line keeps its start however long it runs.
class KeptLastLines
{
public:
    KeptLastLines(QByteArray& bytes, bool& truncated, qsizetype limit, qsizetype lineLimit)
        : m_bytes(bytes), m_truncated(truncated), m_limit(std::max<qsizetype>(0, limit)),
          m_lineLimit(std::clamp<qsizetype>(lineLimit, 0, m_limit))
    {
    }
    void append(const char* data, qsizetype size)
    {
        while (size > 0) {
            const char* end = static_cast<const char*>(std::memchr(data, '\n', size_t(size)));
            const qsizetype length = end ? end - data : size;
            const qsizetype room = m_lineLimit - m_line;
            if (length > room) {
                m_truncated = true;
            }
            const qsizetype taken = std::min(length, std::max<qsizetype>(0, room));
            m_bytes.append(data, taken);
            m_line += taken;
            if (!end) {
                break;
            }
            m_bytes.append('\n');
            m_line = 0;
            data += length + 1;
            size -= length + 1;
        }
        // Dropped in large steps, so that keeping the end costs little per byte.
        if (m_bytes.size() > 2 * m_limit + 1) {
            trim();
        }
    }
    void finish() { trim(); }

private:
    // Whole lines off the front until the rest fits; a last line that alone does not fit loses its start.
    void trim()
    {
        if (m_bytes.size() <= m_limit) {
            return;
        }
        m_truncated = true;
        const qsizetype excess = m_bytes.size() - m_limit;
        const qsizetype lineEnd = m_bytes.indexOf('\n', excess - 1);
        const qsizetype drop = lineEnd >= 0 && lineEnd + 1 < m_bytes.size() ? lineEnd + 1 : excess;
        m_bytes.remove(0, drop);
    }

    QByteArray& m_bytes;
    bool& m_truncated;
    qsizetype m_limit;
    qsizetype m_lineLimit;
    // Bytes of the current line that were kept.
    qsizetype m_line = 0;
};

// ---- The tool's scope ----
//
// The tool does not run as our child but as the child of a small process of its own, its scope: a copy
// of this process made with fork() that never runs our code again, only system calls (it may not take a
// lock another thread held at the fork). The scope is a child subreaper, so every process the tool
// starts stays below it even when it leaves the tool's process group and session (setsid) and its
// parent ends; ending the run ends all of them, and so does the end of this program (the scope sees its
// control pipe close), however it ends.

// What the scope tells the runner, one message at a time.
struct ScopeMessage {
    int32_t kind = 0;
    int32_t value = 0;
};
enum : int32_t {
    kToolStarted = 1, // value: the tool's process id
    kToolNotStarted,  // value: errno of the failed exec
    kToolEnded,       // value: the tool's wait status
};
// What the runner tells the scope.
constexpr char kTerminate = 'T'; // ask the tool and everything below it to end
constexpr char kKill = 'K';      // kill everything below the scope, then end

// Fixed descriptors inside the scope.
constexpr int kScopeControl = 3;
constexpr int kScopeStatus = 4;
constexpr int kScopeOut = 5;
constexpr int kScopeErr = 6;
constexpr int kScopeFirstFree = 7;

struct ScopeLaunch {
    const char* path;
    char* const* argv;
    char* const* envp;
    int control, status, out, err;
};

void scopeSend(int32_t kind, int32_t value)
{
    const ScopeMessage message{kind, value};
    while (::write(kScopeStatus, &message, sizeof message) < 0 && errno == EINTR) {
    }
}

// Sends the signal to every direct child of the scope: the tool, and whatever below it lost its parent.
void signalChildren(int signal)
{
    const int fd = ::open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    char buffer[4096];
    long pid = 0;
    bool inNumber = false;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] >= '0' && buffer[i] <= '9') {
                pid = pid * 10 + (buffer[i] - '0');
                inNumber = true;
            } else if (inNumber) {
                ::kill(pid_t(pid), signal);
                pid = 0;
                inNumber = false;
            }
        }
    }
    if (inNumber) {
        ::kill(pid_t(pid), signal);
    }
    ::close(fd);
}

// Reaps what has ended without waiting; reports the tool's own end. False once no child is left.
bool reapChildren(pid_t tool, bool& toolEnded, bool block)
{
    for (;;) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, block ? 0 : WNOHANG);
        if (pid > 0) {
            if (pid == tool && !toolEnded) {
                toolEnded = true;
                scopeSend(kToolEnded, status);
            }
            block = false;
            continue;
        }
        if (pid < 0 && errno == EINTR) {
            continue;
        }
        return !(pid < 0 && errno == ECHILD);
    }
}

[[noreturn]] void endEverything(pid_t tool, bool& toolEnded)
{
    // Each round kills the scope's children; what they leave behind becomes the scope's, until no
    // process is left below it.
    for (int round = 0; round < 100000; ++round) {
        ::kill(-tool, SIGKILL);
        signalChildren(SIGKILL);
        if (!reapChildren(tool, toolEnded, true)) {
            break;
        }
    }
    ::_exit(0);
}

[[noreturn]] void runScope(const ScopeLaunch& launch)
{
    // Only system calls from here on.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction ignore {
    };
    ignore.sa_handler = SIG_IGN;
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2}) {
        ::sigaction(signal, &ignore, nullptr);
    }
    struct sigaction byDefault {
    };
    byDefault.sa_handler = SIG_DFL;
    ::sigaction(SIGCHLD, &byDefault, nullptr);
    // The four descriptors at fixed places, everything else this program had open closed.
    const int moved[4] = {::fcntl(launch.control, F_DUPFD, 16), ::fcntl(launch.status, F_DUPFD, 16),
                          ::fcntl(launch.out, F_DUPFD, 16), ::fcntl(launch.err, F_DUPFD, 16)};
    for (int i = 0; i < 4; ++i) {
        if (moved[i] < 0 || ::dup2(moved[i], kScopeControl + i) < 0) {
            ::_exit(127);
        }
    }
    if (::syscall(SYS_close_range, kScopeFirstFree, ~0U, 0) != 0) {
        for (int fd = kScopeFirstFree; fd < 65536; ++fd) {
            ::close(fd);
        }
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);

    int execPipe[2];
    if (::pipe2(execPipe, O_CLOEXEC) != 0) {
        scopeSend(kToolNotStarted, errno);
        ::_exit(0);
    }
    const pid_t tool = ::fork();
    if (tool < 0) {
        scopeSend(kToolNotStarted, errno);
        ::_exit(0);
    }
    if (tool == 0) {
        // The tool: a process group of its own, its output into the pipes, signals as a program expects.
        ::setpgid(0, 0);
        ::dup2(kScopeOut, STDOUT_FILENO);
        ::dup2(kScopeErr, STDERR_FILENO);
        for (int fd = kScopeControl; fd <= kScopeErr; ++fd) {
            ::close(fd);
        }
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2}) {
            ::sigaction(signal, &byDefault, nullptr);
        }
        ::execve(launch.path, launch.argv, launch.envp);
        const int error = errno;
        while (::write(execPipe[1], &error, sizeof error) < 0 && errno == EINTR) {
        }
        ::_exit(127);
    }
    ::setpgid(tool, tool);
    ::close(execPipe[1]);
    ::close(kScopeOut);
    ::close(kScopeErr);
    int execError = 0;
    ssize_t got;
    while ((got = ::read(execPipe[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
    }
    ::close(execPipe[0]);
    bool toolEnded = false;
    if (got == ssize_t(sizeof execError)) {
        int status = 0;
        while (::waitpid(tool, &status, 0) < 0 && errno == EINTR) {
        }
        scopeSend(kToolNotStarted, execError);
        ::_exit(0);
    }
    scopeSend(kToolStarted, tool);

    const int toolFd = int(::syscall(SYS_pidfd_open, tool, 0));
    for (;;) {
        pollfd fds[2] = {{kScopeControl, POLLIN, 0}, {toolFd, POLLIN, 0}};
        const nfds_t count = toolFd >= 0 && !toolEnded ? 2 : 1;
        // Without a way to be told of the tool's end, or with processes below it that lost their
        // parent, the scope looks again now and then.
        const int ready = ::poll(fds, count, toolFd >= 0 && !toolEnded ? 250 : 20);
        if (ready < 0 && errno != EINTR) {
            endEverything(tool, toolEnded);
        }
        reapChildren(tool, toolEnded, false);
        if (ready > 0 && fds[0].revents) {
            char command = 0;
            const ssize_t n = ::read(kScopeControl, &command, 1);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0 || command == kKill) {
                endEverything(tool, toolEnded); // also when the runner, or this program, has gone
            }
            if (command == kTerminate) {
                ::kill(-tool, SIGTERM);
                signalChildren(SIGTERM);
            }
        }
    }
}

// Owns the tool's scope until it has been reaped: whatever way the run ends, no process below the scope
// is left behind and no zombie remains.
class Child
{
public:
    Child(pid_t scope, Fd control, Fd status)
        : m_scope(scope), m_control(std::move(control)), m_status(std::move(status))
    {
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child()
    {
        // The closed control pipe ends everything below the scope, then the scope.
        m_control.reset();
        int status = 0;
        while (::waitpid(m_scope, &status, 0) < 0 && errno == EINTR) {
        }
    }
    bool reaped() const { return m_ended; }
    qint32 status() const { return m_toolStatus; }
    int statusFd() const { return m_status.get(); }

    // Reads the scope's first message: the tool started, or the errno of why not.
    std::optional<int> awaitStart()
    {
        ScopeMessage message;
        if (!readMessage(message) || message.kind != kToolStarted) {
            m_ended = true;
            return message.kind == kToolNotStarted ? message.value : ECHILD;
        }
        return std::nullopt;
    }
    // Reads what the scope says, once its pipe is readable.
    void readStatus()
    {
        ScopeMessage message;
        if (!readMessage(message)) {
            m_ended = true; // the scope has gone: no status
            m_status.reset();
            return;
        }
        if (message.kind == kToolEnded) {
            m_ended = true;
            if (WIFEXITED(message.value)) {
                m_toolStatus = WEXITSTATUS(message.value);
            } else if (WIFSIGNALED(message.value)) {
                m_toolStatus = WTERMSIG(message.value);
            }
        }
    }
    void terminate() { tell(kTerminate); }
    void kill() { tell(kKill); }
    // When even the scope does not end (a process that cannot be killed holds it).
    void killScope() { ::kill(m_scope, SIGKILL); }

private:
    bool readMessage(ScopeMessage& message)
    {
        ssize_t n;
        while ((n = ::read(m_status.get(), &message, sizeof message)) < 0 && errno == EINTR) {
        }
        return n == ssize_t(sizeof message);
    }
    void tell(char command)
    {
        if (m_control.isOpen()) {
            while (::write(m_control.get(), &command, 1) < 0 && errno == EINTR) {
            }
        }
    }

    pid_t m_scope;
    Fd m_control;
    Fd m_status;
    bool m_ended = false;
    qint32 m_toolStatus = -1;
};

// Runs that are stopping, woken when the program begins to quit so that they shorten their grace.
std::mutex g_runsMutex;
std::vector<int> g_runWakeFds;
std::atomic<bool> g_quitting = false;

void wake(int fd)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
}

struct RegisteredRun {
    int fd;
    explicit RegisteredRun(int wakeFd) : fd(wakeFd)
    {
        std::lock_guard lock(g_runsMutex);
        g_runWakeFds.push_back(fd);
    }
    ~RegisteredRun()
    {
        std::lock_guard lock(g_runsMutex);
        g_runWakeFds.erase(std::remove(g_runWakeFds.begin(), g_runWakeFds.end(), fd), g_runWakeFds.end());
    }
};

// The program's path, arguments and environment as the C strings exec takes; the arguments are
// handed to the program as they are, no shell.
class CommandLine
{
public:
    CommandLine(const QString& executable, const QStringList& arguments,
                const std::optional<QProcessEnvironment>& environment)
        : m_path(QFile::encodeName(executable)), m_hasEnvironment(environment.has_value())
    {
        m_argStorage.push_back(m_path);
        for (const QString& argument : arguments) {
            m_argStorage.push_back(argument.toLocal8Bit());
        }
        for (QByteArray& argument : m_argStorage) {
            m_argv.push_back(argument.data());
        }
        m_argv.push_back(nullptr);
        if (environment) {
            for (const QString& entry : environment->toStringList()) {
                m_envStorage.push_back(entry.toLocal8Bit());
            }
            for (QByteArray& entry : m_envStorage) {
                m_envp.push_back(entry.data());
            }
            m_envp.push_back(nullptr);
        }
    }
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    const QByteArray& path() const { return m_path; }
    char* const* argv() const { return m_argv.data(); }
    // The application's own environment when none was given.
    char* const* envp() const { return m_hasEnvironment ? m_envp.data() : environ; }

private:
    QByteArray m_path;
    bool m_hasEnvironment;
    std::vector<QByteArray> m_argStorage;
    std::vector<char*> m_argv;
    std::vector<QByteArray> m_envStorage;
    std::vector<char*> m_envp;
};

// Forks the scope that runs the program with its output on `out` and `err`; the scope's first
// message (started or not) is still to be read.
Child startScope(const CommandLine& command, int out, int err)
{
    Fd controlRead, controlWrite, statusRead, statusWrite;
    makePipe(controlRead, controlWrite);
    makePipe(statusRead, statusWrite);
    // The scope's messages are read whole, waiting for each.
    ::fcntl(statusRead.get(), F_SETFL, ::fcntl(statusRead.get(), F_GETFL) & ~O_NONBLOCK);
    const ScopeLaunch launch{command.path().constData(),
                             command.argv(),
                             command.envp(),
                             controlRead.get(),
                             statusWrite.get(),
                             out,
                             err};
    const pid_t scope = ::fork();
    if (scope < 0) {
        throw ProcessRunner::LaunchError(errnoText(("Could not start " + command.path()).constData(), errno));
    }
    if (scope == 0) {
        runScope(launch);
    }
    // The scope's ends of the pipes close as this returns.
    return Child(scope, std::move(controlWrite), std::move(statusRead));
}

// Reads one chunk of what a pipe holds, then the loop looks at the stop and the time limit again: a
// program that writes faster than its lines are taken would otherwise keep it reading past both.
// The pipe is closed at its end or on an error (the first one is kept in `readError`).
template <class Buffer>
void readChunk(Fd& fd, Buffer& buffer, LineSplitter* lines, std::optional<QString>& readError)
{
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n > 0) {
            buffer.append(chunk, n);
            if (lines) {
                lines->feed(chunk, n);
            }
            return;
        }
        if (n == 0) {
            fd.reset();
            return;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            if (!readError) {
                readError = errnoText("Could not read the program's output", errno);
            }
            fd.reset();
        }
        return;
    }
}

} // namespace

ProcessRunner::Output ProcessRunner::runBlocking(const QString& executable, const QStringList& arguments,
                                                 const Options& options)
{
    checkCancellation(options.stop);

    Fd outRead, outWrite, errRead, errWrite, wakeRead, wakeWrite;
    makePipe(outRead, outWrite);
    makePipe(errRead, errWrite);
    makePipe(wakeRead, wakeWrite);
    ::fcntl(wakeWrite.get(), F_SETFL, ::fcntl(wakeWrite.get(), F_GETFL) | O_NONBLOCK);

    const CommandLine command(executable, arguments, options.environment);

    // A stop request wakes the reading loop at once; so does the program's quit.
    const int wakeFd = wakeWrite.get();
    const RegisteredRun registered(wakeFd);
    std::stop_callback onStop(options.stop, [wakeFd] { wake(wakeFd); });

    Child child = startScope(command, outWrite.get(), errWrite.get());
    outWrite.reset();
    errWrite.reset();
    if (const std::optional<int> error = child.awaitStart()) {
        throw LaunchError(errnoText(("Could not start " + command.path()).constData(), *error));
    }

    Output output;
    LineSplitter lines(options.onOutputLine, options.maxLineBytes);
    KeptStart keptStdout(output.stdoutBytes, output.stdoutTruncated, options.maxStdoutBytes);
    KeptLastLines keptStderr(output.stderrBytes, output.stderrTruncated, options.maxStderrBytes,
                             options.maxStderrLineBytes);
    std::optional<QString> readError;
    const qint64 startedAt = nowMs();
    // -1: no time limit.
    const qint64 deadline = options.timeout ? startedAt + std::max<qint64>(0, options.timeout->count()) : -1;
    bool stopping = false;
    bool timedOut = false;
    std::optional<qint64> terminatedAt;
    std::optional<qint64> killedAt;

    auto beginStop = [&](bool byTimeout) {
        stopping = true;
        timedOut = byTimeout;
        terminatedAt = nowMs();
        child.terminate();
    };
    // Shorter once the program quits: nothing may hold its end for long.
    const auto grace = [&] {
        return g_quitting ? std::min<qint64>(options.killGrace.count(), kQuitGrace.count())
                          : qint64(options.killGrace.count());
    };

    if (options.stop.stop_requested()) {
        beginStop(false);
    }
    while (outRead.isOpen() || errRead.isOpen() || !child.reaped()) {
        const qint64 now = nowMs();
        qint64 wait = -1;
        auto until = [&](qint64 at) {
            const qint64 left = std::max<qint64>(0, at - now);
            wait = wait < 0 ? left : std::min(wait, left);
        };
        if (deadline >= 0 && !stopping) {
            until(deadline);
        }
        if (terminatedAt && !killedAt) {
            until(*terminatedAt + grace());
        }
        if (killedAt) {
            until(*killedAt + 1000);
        }

        pollfd fds[4];
        nfds_t count = 0;
        int outIndex = -1, errIndex = -1, pidIndex = -1;
        if (outRead.isOpen()) {
            outIndex = int(count);
            fds[count++] = {outRead.get(), POLLIN, 0};
        }
        if (errRead.isOpen()) {
            errIndex = int(count);
            fds[count++] = {errRead.get(), POLLIN, 0};
        }
        if (!child.reaped()) {
            pidIndex = int(count);
            fds[count++] = {child.statusFd(), POLLIN, 0};
        }
        const int wakeIndex = int(count);
        fds[count++] = {wakeRead.get(), POLLIN, 0};

        const int ready = ::poll(fds, count, int(std::min<qint64>(wait, INT32_MAX)));
        if (ready < 0 && errno != EINTR) {
            throw LaunchError(errnoText("Could not wait for the program", errno));
        }
        if (ready > 0) {
            if (outIndex >= 0 && fds[outIndex].revents) {
                readChunk(outRead, keptStdout, &lines, readError);
            }
            if (errIndex >= 0 && fds[errIndex].revents) {
                readChunk(errRead, keptStderr, nullptr, readError);
            }
            if (fds[wakeIndex].revents) {
                char sink[64];
                while (::read(wakeRead.get(), sink, sizeof sink) > 0) {
                }
            }
        }
        if (pidIndex >= 0 && ready > 0 && fds[pidIndex].revents) {
            child.readStatus();
        }
        if (!(outRead.isOpen() || errRead.isOpen() || !child.reaped())) {
            // Finished: a time-out or stop that comes now changes nothing about the outcome.
            break;
        }

        const qint64 after = nowMs();
        if (!stopping && options.stop.stop_requested()) {
            beginStop(false);
        } else if (!stopping && deadline >= 0 && after >= deadline) {
            beginStop(true);
        }
        if (terminatedAt && !killedAt && after >= *terminatedAt + grace()) {
            killedAt = after;
            child.kill();
        }
        if (killedAt && after >= *killedAt + 1000) {
            // Something outside the tool's tree still holds the pipes, or the scope cannot end: stop
            // reading.
            outRead.reset();
            errRead.reset();
            child.killScope();
            break;
        }
    }
    lines.finish();
    keptStderr.finish();

    if (timedOut) {
        throw RunError(RunError::Kind::timedOut);
    }
    checkCancellation(options.stop);
    if (readError) {
        throw LaunchError(*readError);
    }
    output.status = child.status();
    return output;
}

void ProcessRunner::beginQuit()
{
    g_quitting = true;
    std::lock_guard lock(g_runsMutex);
    for (const int fd : g_runWakeFds) {
        wake(fd);
    }
}

QCoro::Task<ProcessRunner::Output> ProcessRunner::run(QString executable, QStringList arguments,
                                                      Options options)
{
    QFuture<Output> future = Platform::runInBackground(
        [executable = std::move(executable), arguments = std::move(arguments), options = std::move(options)] {
            return runBlocking(executable, arguments, options);
        });
    co_return co_await future;
}

} // namespace Lumbrel
