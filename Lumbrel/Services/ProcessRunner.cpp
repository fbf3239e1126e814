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
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// Owns the started program until it has been reaped: whatever way the run ends, no process of its
// group is left behind and no zombie remains.
class Child
{
public:
    explicit Child(pid_t pid) : m_pid(pid) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child()
    {
        if (!m_reaped) {
            signalGroup(SIGKILL);
            int status = 0;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    pid_t pid() const { return m_pid; }
    bool reaped() const { return m_reaped; }
    qint32 status() const { return m_status; }

    // The group keeps the program's id as long as any member lives, so this reaches grandchildren
    // even after the program itself has exited.
    void signalGroup(int signal) const { ::kill(-m_pid, signal); }

    // True once the program has exited and its status is known.
    bool tryReap(bool block)
    {
        if (m_reaped) {
            return true;
        }
        int status = 0;
        pid_t result;
        do {
            result = ::waitpid(m_pid, &status, block ? 0 : WNOHANG);
        } while (result < 0 && errno == EINTR);
        if (result == m_pid) {
            m_reaped = true;
            if (WIFEXITED(status)) {
                m_status = WEXITSTATUS(status);
            } else if (WIFSIGNALED(status)) {
                m_status = WTERMSIG(status);
            }
        } else if (result < 0) {
            // Reaped elsewhere (a SIGCHLD handler that waits for everything): no status.
            m_reaped = true;
        }
        return m_reaped;
    }

private:
    pid_t m_pid;
    bool m_reaped = false;
    qint32 m_status = -1;
};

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

    // Arguments and environment as C strings; the list is handed to the program as it is, no shell.
    const QByteArray path = QFile::encodeName(executable);
    std::vector<QByteArray> argStorage;
    argStorage.push_back(path);
    for (const QString& argument : arguments) {
        argStorage.push_back(argument.toLocal8Bit());
    }
    std::vector<char*> argv;
    for (QByteArray& argument : argStorage) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<QByteArray> envStorage;
    std::vector<char*> envp;
    if (options.environment) {
        for (const QString& entry : options.environment->toStringList()) {
            envStorage.push_back(entry.toLocal8Bit());
        }
        for (QByteArray& entry : envStorage) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errWrite.get(), STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2}) {
        sigaddset(&defaults, signal);
    }
    posix_spawnattr_setsigdefault(&attributes, &defaults);

    // A stop request wakes the reading loop at once.
    const int wakeFd = wakeWrite.get();
    std::stop_callback onStop(options.stop, [wakeFd] {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFd, &byte, 1);
    });

    pid_t pid = 0;
    const int spawnError = ::posix_spawn(&pid, path.constData(), &actions, &attributes, argv.data(),
                                         options.environment ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawnError != 0) {
        throw LaunchError(errnoText(("Could not start " + path).constData(), spawnError));
    }
    Child child(pid);
    outWrite.reset();
    errWrite.reset();
    Fd pidFd(int(::syscall(SYS_pidfd_open, pid, 0)));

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
        child.signalGroup(SIGTERM);
    };
    // Reads one chunk of what a pipe holds, then the loop looks at the stop and the time limit again:
    // a program that writes faster than its lines are taken would otherwise keep it reading past both.
    auto drain = [&](Fd& fd, auto& buffer, bool isStdout) {
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
            if (n > 0) {
                buffer.append(chunk, n);
                if (isStdout) {
                    lines.feed(chunk, n);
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
            until(*terminatedAt + options.killGrace.count());
        }
        if (killedAt) {
            until(*killedAt + 1000);
        }
        if (!child.reaped() && !pidFd.isOpen()) {
            until(now + 20);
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
        if (!child.reaped() && pidFd.isOpen()) {
            pidIndex = int(count);
            fds[count++] = {pidFd.get(), POLLIN, 0};
        }
        const int wakeIndex = int(count);
        fds[count++] = {wakeRead.get(), POLLIN, 0};

        const int ready = ::poll(fds, count, int(std::min<qint64>(wait, INT32_MAX)));
        if (ready < 0 && errno != EINTR) {
            throw LaunchError(errnoText("Could not wait for the program", errno));
        }
        if (ready > 0) {
            if (outIndex >= 0 && fds[outIndex].revents) {
                drain(outRead, keptStdout, true);
            }
            if (errIndex >= 0 && fds[errIndex].revents) {
                drain(errRead, keptStderr, false);
            }
            if (fds[wakeIndex].revents) {
                char sink[64];
                while (::read(wakeRead.get(), sink, sizeof sink) > 0) {
                }
            }
        }
        if (pidIndex >= 0 ? (ready > 0 && fds[pidIndex].revents) : !child.reaped()) {
            child.tryReap(false);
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
        if (terminatedAt && !killedAt && after >= *terminatedAt + options.killGrace.count()) {
            killedAt = after;
            child.signalGroup(SIGKILL);
        }
        if (killedAt && after >= *killedAt + 1000) {
            // Something outside the group still holds the pipes: stop reading.
            outRead.reset();
            errRead.reset();
            child.tryReap(true);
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
