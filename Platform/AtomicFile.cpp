// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Platform/AtomicFile.h"

#include "Platform/SideFile.h"

#include <QFile>
#include <QRandomGenerator>

#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform
{

namespace
{

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A new file beside the target, created here and nowhere else: an existing name, a link among them,
// is never opened.
int createTemporary(const QByteArray& target, QByteArray& name)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        name = target + '.' + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".tmp";
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

} // namespace

std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& bytes)
{
    return writeFileAtomically(path, QList<QByteArrayView>{QByteArrayView(bytes)});
}

std::optional<QString> writeFileAtomically(const QString& path, const QList<QByteArrayView>& parts)
{
    if (const auto problem = sideFileProblem(path)) {
        return QStringLiteral("\u201C%1\u201D %2; it is left alone.").arg(path, *problem);
    }
    const QByteArray target = QFile::encodeName(path);
    QByteArray temporary;
    const int fd = createTemporary(target, temporary);
    if (fd < 0) {
        return systemError(errno);
    }
    const auto fail = [&](int error) {
        ::close(fd);
        ::unlink(temporary.constData());
        return systemError(error);
    };
    // The old file's access rights carry over to its replacement.
    struct stat old {
    };
    if (::lstat(target.constData(), &old) == 0 && S_ISREG(old.st_mode)) {
        ::fchmod(fd, old.st_mode & 07777);
    }
    // When the disk fills up part way, a write takes what fits; writing the rest then fails with the
    // system's own reason ("No space left on device").
    for (const QByteArrayView bytes : parts) {
        qsizetype written = 0;
        while (written < bytes.size()) {
            const ssize_t count = ::write(fd, bytes.data() + written, size_t(bytes.size() - written));
            if (count < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return fail(errno);
            }
            if (count == 0) {
                return fail(ENOSPC);
            }
            written += count;
        }
    }
    if (::fsync(fd) != 0) {
        return fail(errno);
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return systemError(error);
    }
    // Checked again just before: what took the name meanwhile is not replaced either. (The rename itself
    // replaces a name, never what a link points at.)
    if (const auto problem = sideFileProblem(path)) {
        ::unlink(temporary.constData());
        return QStringLiteral("\u201C%1\u201D %2; it is left alone.").arg(path, *problem);
    }
    if (::rename(temporary.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return systemError(error);
    }
    return std::nullopt;
}

int removeLeftoverTemporaries(const QString& folder, const std::function<bool(const QString& name)>& isOurs,
                              const timespec& before)
{
    // The random part is what createTemporary makes: a 64-bit number in base 36.
    static const QRegularExpression temporary(QStringLiteral("^(.+)\\.[0-9a-z]{1,13}\\.tmp$"));
    const int dirFd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) {
        return 0;
    }
    DIR* dir = ::fdopendir(dirFd);
    if (dir == nullptr) {
        ::close(dirFd);
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        const QRegularExpressionMatch match = temporary.match(name);
        if (!match.hasMatch() || !isOurs(match.captured(1))) {
            continue;
        }
        struct stat info {
        };
        if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != ::geteuid()) {
            continue;
        }
        const bool older = info.st_mtim.tv_sec < before.tv_sec ||
                           (info.st_mtim.tv_sec == before.tv_sec && info.st_mtim.tv_nsec < before.tv_nsec);
        if (older && ::unlinkat(dirFd, entry->d_name, 0) == 0) {
            ++removed;
        }
    }
    ::closedir(dir);
    return removed;
}

} // namespace Platform
