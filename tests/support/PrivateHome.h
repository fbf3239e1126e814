// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TestSupport
{

namespace detail
{

// Removes a folder tree, also the folders a test left without write or search permission.
inline void removeTree(const std::string& path)
{
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) {
        return;
    }
    if (!S_ISDIR(status.st_mode)) {
        unlink(path.c_str());
        return;
    }
    chmod(path.c_str(), S_IRWXU);
    std::vector<std::string> names;
    if (DIR* folder = opendir(path.c_str())) {
        while (const dirent* entry = readdir(folder)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(folder);
    }
    for (const std::string& name : names) {
        removeTree(path + "/" + name);
    }
    rmdir(path.c_str());
}

// Whether an X server listens on display `number`: a server that picks its own number (-displayfd)
// keeps no lock file, and its claim is its abstract socket, which goes with the process.
inline bool displayHasServer(const std::string& number)
{
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        return true;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = "/tmp/.X11-unix/X" + number;
    std::memcpy(address.sun_path + 1, name.data(), std::min(name.size(), sizeof address.sun_path - 2));
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    const bool listening = connect(probe, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    close(probe);
    return listening;
}

// The socket file of our X server (process `pid` on display `number`), when the server was killed
// before it could remove it (the kill of a timed-out test takes its children along) and no live
// server has taken the number since.
inline void removeStaleDisplay(const std::string& number, long pid)
{
    if (pid <= 0) {
        return;
    }
    // The server may still be ending (on the signal it gets when the test ends, after which it
    // removes its files itself), or be dead and not yet reaped: give it ten seconds.
    const auto ended = [pid] {
        const int stat = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (stat < 0) {
            return true;
        }
        char line[512] = {};
        const ssize_t length = read(stat, line, sizeof line - 1);
        close(stat);
        const char* state = length > 0 ? std::strrchr(line, ')') : nullptr;
        return state && state[1] == ' ' && (state[2] == 'Z' || state[2] == 'X');
    };
    for (int tries = 0; tries < 200 && !ended(); ++tries) {
        usleep(50000);
    }
    // Only while no new server has taken the number.
    if (ended() && !displayHasServer(number)) {
        unlink(("/tmp/.X11-unix/X" + number).c_str());
    }
}

// What the watcher clears once this process has ended, however it ends: a failed check, a crash, an
// abort, or a kill on a time-out (which skips every destructor). It waits on a pipe whose only writer
// is this process, reading one line per thing to clear ("tree <path>", "display <number> <server pid>"); it
// runs in a session of its own, apart from this process's tree, so that the kill of a timed-out test and its
// children does not take it along.
inline void clearWhenProcessEnds(const std::string& line)
{
    static int writer = -1;
    if (writer < 0) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            return;
        }
        const pid_t detacher = fork();
        if (detacher < 0) {
            close(ends[0]);
            close(ends[1]);
            return;
        }
        if (detacher == 0) {
            setsid();
            if (fork() != 0) {
                _exit(0);
            }
            // The watcher keeps nothing of the test's open but the reading end: no output pipe of the
            // test runner stays open because of it.
            const int nothing = open("/dev/null", O_RDWR);
            dup2(nothing, STDIN_FILENO);
            dup2(nothing, STDOUT_FILENO);
            dup2(nothing, STDERR_FILENO);
            dup2(ends[0], 3);
            close_range(4, ~0U, 0);
            std::string told;
            char buffer[4096];
            for (;;) {
                const ssize_t got = read(3, buffer, sizeof buffer);
                if (got > 0) {
                    told.append(buffer, size_t(got));
                } else if (got == 0 || errno != EINTR) {
                    break;
                }
            }
            for (size_t at = 0; at < told.size();) {
                const size_t end = std::min(told.find('\n', at), told.size());
                const std::string entry = told.substr(at, end - at);
                at = end + 1;
                if (entry.rfind("tree ", 0) == 0) {
                    removeTree(entry.substr(5));
                } else if (entry.rfind("display ", 0) == 0) {
                    const std::string display = entry.substr(8);
                    const size_t space = display.find(' ');
                    if (space != std::string::npos) {
                        removeStaleDisplay(display.substr(0, space),
                                           std::strtol(display.c_str() + space + 1, nullptr, 10));
                    }
                }
            }
            _exit(0);
        }
        close(ends[0]);
        while (waitpid(detacher, nullptr, 0) < 0 && errno == EINTR) {
        }
        // The writing end stays open for the life of this process (and closes on exec, so that no
        // program the test starts holds it).
        writer = ends[1];
    }
    const std::string message = line + "\n";
    for (size_t written = 0; written < message.size();) {
        const ssize_t got = write(writer, message.data() + written, message.size() - written);
        if (got < 0 && errno != EINTR) {
            return;
        }
        written += size_t(std::max<ssize_t>(got, 0));
    }
}

} // namespace detail

// A private home folder for one test binary: tests never touch the real one. Construct it before the
// application object, so that QStandardPaths and QSettings see it. The process's temporary folder
// (TMPDIR, so every QTemporaryDir and every child's) and its runtime folder are inside it, and the
// whole folder goes when the process ends, also when it crashes or is killed. A child process that a
// test starts with LUMBREL_TEST_HOME set uses that folder instead (the test's own, which goes with the
// test), so that two runs of an application can share one home.
class PrivateHome
{
public:
    PrivateHome()
    {
        const QByteArray given = qgetenv("LUMBREL_TEST_HOME");
        if (!given.isEmpty() && QDir(QString::fromLocal8Bit(given)).exists()) {
            m_path = QDir(QString::fromLocal8Bit(given)).absolutePath();
        } else {
            m_home.emplace(QDir::tempPath() + "/lumbrel-test-home-XXXXXX");
            if (!m_home->isValid()) {
                std::abort();
            }
            m_path = m_home->path();
            detail::clearWhenProcessEnds("tree " + QFile::encodeName(m_path).toStdString());
            QDir().mkpath(m_path + "/tmp");
            setenv("TMPDIR", QFile::encodeName(m_path + "/tmp").constData(), 1);
        }
        const QByteArray root = QFile::encodeName(m_path);
        setenv("HOME", root.constData(), 1);
        setenv("XDG_DATA_HOME", (root + "/.local/share").constData(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/.config").constData(), 1);
        setenv("XDG_CACHE_HOME", (root + "/.cache").constData(), 1);
        // Qt would otherwise make /tmp/runtime-<user> and leave it there.
        QDir().mkpath(m_path + "/run");
        QFile::setPermissions(m_path + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        setenv("XDG_RUNTIME_DIR", (root + "/run").constData(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        QDir().mkpath(m_path + "/.local/share");
        QDir().mkpath(m_path + "/.config");
    }

    QString path() const { return m_path; }

private:
    std::optional<QTemporaryDir> m_home;
    QString m_path;
};

} // namespace TestSupport
