// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Platform/SideFile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform
{

namespace
{

// Judges whether a name holds a plain file of this user, and reads such a file whole up to a
// limit. One check of a stat result serves both the question asked before a write and the read.
// The read judges the name, opens it, judges the open descriptor again and then takes its bytes
// from that descriptor alone. What goes wrong comes back as an outcome, with a text where there is
// a reason to tell.
QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

std::optional<QString> problemOf(const struct stat& info)
{
    // Tested first so that a link gets its own message; it can match only because the callers use
    // lstat, which describes the link and not its target.
    if (S_ISLNK(info.st_mode)) {
        return QStringLiteral("is not a regular file but a link");
    }
    if (!S_ISREG(info.st_mode)) {
        return QStringLiteral("is not a regular file");
    }
    if (info.st_uid != ::geteuid()) {
        return QStringLiteral("is not a file of this user");
    }
    return std::nullopt;
}

} // namespace

// The answer holds for the moment of the call only: the name can be replaced before the caller
// writes.
std::optional<QString> sideFileProblem(const QString& path)
{
    struct stat info {
    };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return std::nullopt; // absent, or unreachable: the write itself says why
    }
    return problemOf(info);
}

SideFileRead readSideFile(const QString& path, qint64 maxSize)
{
    SideFileRead result;
    const QByteArray name = QFile::encodeName(path);
    struct stat info {
    };
    if (::lstat(name.constData(), &info) != 0) {
        // An absent name is no error and keeps the default outcome, missing; another cause, such
        // as EACCES on a folder, is a failure.
        if (errno != ENOENT) {
            result.outcome = SideFileRead::Outcome::failed;
            result.error = systemError(errno);
        }
        return result;
    }
    if (const auto problem = problemOf(info)) {
        result.outcome = SideFileRead::Outcome::leftAlone;
        result.error = *problem;
        return result;
    }
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        // The name was no link at lstat, so O_NOFOLLOW refusing it here means that one has taken
        // its place since.
        if (error == ELOOP) {
            result.outcome = SideFileRead::Outcome::leftAlone;
            result.error = QStringLiteral("is not a regular file but a link");
        } else {
            result.outcome = SideFileRead::Outcome::failed;
            result.error = systemError(error);
        }
        return result;
    }
    // Checked again on what was opened: the name may have been replaced in between.
    if (::fstat(fd, &info) != 0 || problemOf(info)) {
        const auto problem = problemOf(info);
        ::close(fd);
        result.outcome = SideFileRead::Outcome::leftAlone;
        result.error = problem.value_or(QStringLiteral("is not a regular file"));
        return result;
    }
    if (info.st_size > maxSize) {
        ::close(fd);
        result.outcome = SideFileRead::Outcome::tooLarge;
        return result;
    }
    // The size the file has, and a byte more to see it grow past the limit while it is read.
    QByteArray bytes(qsizetype(std::min<qint64>(info.st_size, maxSize)) + 1, Qt::Uninitialized);
    qsizetype size = 0;
    for (;;) {
        // A full buffer means the file grew. With maxSize 100 and a file of 10 bytes the buffer
        // starts at 11, then grows to 22, 44, 88 and at last 101; a 101st byte read proves the
        // file too large.
        if (size == bytes.size()) {
            if (size > maxSize) {
                break;
            }
            bytes.resize(qsizetype(std::min<qint64>(qint64(size) * 2, maxSize + 1)));
        }
        const ssize_t n = ::read(fd, bytes.data() + size, size_t(bytes.size() - size));
        if (n > 0) {
            size += n;
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            // The error text is taken before close, which may change errno. EINTR does not come
            // here: the loop reads again.
            result.outcome = SideFileRead::Outcome::failed;
            result.error = systemError(errno);
            ::close(fd);
            return result;
        }
    }
    ::close(fd);
    if (size > maxSize) {
        result.outcome = SideFileRead::Outcome::tooLarge;
        return result;
    }
    bytes.truncate(size);
    result.outcome = SideFileRead::Outcome::read;
    result.bytes = std::move(bytes);
    return result;
}

} // namespace Platform
