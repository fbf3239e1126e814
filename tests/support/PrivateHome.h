#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TestSupport {

namespace detail {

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

// Removes `path` once this process has ended, however it ends: a failed check, a crash, an abort, or a
// kill on a time-out (which skips every destructor). A watcher process waits on a pipe whose only
// writer is this process; it runs in a session of its own, apart from this process's tree, so that
// the kill of a timed-out test and its children does not take it along.
inline void removeWhenProcessEnds(const QString& path)
{
    const std::string target = QFile::encodeName(path).toStdString();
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
        char byte;
        for (;;) {
            const ssize_t got = read(3, &byte, 1);
            if (got == 0 || (got < 0 && errno != EINTR)) {
                break;
            }
        }
        removeTree(target);
        _exit(0);
    }
    close(ends[0]);
    while (waitpid(detacher, nullptr, 0) < 0 && errno == EINTR) {
    }
    // The writing end stays open for the life of this process (and closes on exec, so that no
    // program the test starts holds it).
}

} // namespace detail

// A private home folder for one test binary: tests never touch the real one. Construct it before the
// application object, so that QStandardPaths and QSettings see it. The process's temporary folder
// (TMPDIR, so every QTemporaryDir and every child's) and its runtime folder are inside it, and the
// whole folder goes when the process ends, also when it crashes or is killed. A child process that a
// test starts with LUMBREL_TEST_HOME set uses that folder instead (the test's own, which goes with the
// test), so that two runs of an application can share one home.
class PrivateHome {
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
            detail::removeWhenProcessEnds(m_path);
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
