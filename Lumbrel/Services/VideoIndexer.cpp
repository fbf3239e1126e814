// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Services/VideoIndexer.h"

#include "Lumbrel/Services/Cancellation.h"
#include "Lumbrel/Services/PathNames.h"
#include "Lumbrel/Services/YouTubeMetadataService.h"
#include "Lumbrel/Store/Console.h"
#include "Lumbrel/Store/CoreSpotlightIndexer.h"
#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/NativeLibraryService.h"
#include "Lumbrel/Store/TextTrimming.h"
#include "Norvane/Core/VLCInstance.h"
#include "Norvane/Media/Media.h"
#include "Platform/AtomicFile.h"
#include "Platform/Background.h"
#include "Platform/SideFile.h"

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace Lumbrel
{

namespace
{

QStringList pathComponents(const QString& path)
{
    const QString clean = QDir::cleanPath(path);
    QStringList components{QStringLiteral("/")};
    components.append(clean.split(QLatin1Char('/'), Qt::SkipEmptyParts));
    return components;
}

} // namespace

VideoIndexer& VideoIndexer::shared()
{
    static VideoIndexer* instance =
        new VideoIndexer(NativeLibraryService::shared(), CoreSpotlightIndexer::shared(),
                         DatabaseManager::appSupportDirectory() + QStringLiteral("/thumbnails"),
                         [] { return Norvane::VLCInstance::shared(); });
    return *instance;
}

VideoIndexer::VideoIndexer(NativeLibraryService& library, CoreSpotlightIndexer& spotlight,
                           QString thumbnailsDirectory, InstanceProvider instance)
    : m_library(library), m_spotlight(spotlight), m_thumbnailsDirectory(std::move(thumbnailsDirectory)),
      m_instance(std::move(instance))
{
}

QString VideoIndexer::videoId(const QUrl& file)
{
    const QByteArray digest =
        QCryptographicHash::hash(file.toLocalFile().toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.left(16).toHex());
}

QString VideoIndexer::cleanTitle(const QUrl& file)
{
    QString title = deletingPathExtension(QFileInfo(file.toLocalFile()).fileName());
    static const QRegularExpression bracketedId(QStringLiteral("\\s*\\[[A-Za-z0-9_-]{6,}\\]$"),
                                                QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression hyphenatedId(QStringLiteral("-[A-Za-z0-9_-]{11}$"));
    if (const auto match = bracketedId.match(title); match.hasMatch()) {
        title.remove(match.capturedStart(), match.capturedLength());
    }
    if (const auto match = hyphenatedId.match(title); match.hasMatch()) {
        title.remove(match.capturedStart(), match.capturedLength());
    }
    // Downloaders write look-alikes for characters that file names cannot hold.
    title.replace(QChar(0xFF5C), QLatin1Char('|'))
        .replace(QChar(0xFF1A), QLatin1Char(':'))
        .replace(QChar(0xFF02), QLatin1Char('"'))
        .replace(QChar(0xFF1F), QLatin1Char('?'))
        .replace(QChar(0xFF0F), QLatin1Char('/'))
        .replace(QChar(0xFF0A), QLatin1Char('*'))
        .replace(QChar(0x2044), QLatin1Char('/'));
    return trimSpacesAndTabs(withoutControlCharacters(title));
}

QString VideoIndexer::category(const QUrl& file, const QUrl& root)
{
    // A folder's name may hold line breaks and other control characters: the category is one line.
    return withoutControlCharacters(folderCategory(file, root));
}

QString VideoIndexer::folderCategory(const QUrl& file, const QUrl& root)
{
    const QStringList fileParts = pathComponents(file.toLocalFile());
    const QStringList rootParts = pathComponents(root.toLocalFile());
    if (rootParts.size() < fileParts.size() && fileParts.mid(0, rootParts.size()) == rootParts) {
        const qsizetype below = fileParts.size() - rootParts.size();
        return below == 1 ? rootParts.last() : fileParts.at(rootParts.size());
    }
    return fileParts.size() >= 2 ? fileParts.at(fileParts.size() - 2) : QString();
}

QString VideoIndexer::writeThumbnail(const QString& id, const QByteArray& png)
{
    QDir().mkpath(m_thumbnailsDirectory);
    const QString path = QDir(m_thumbnailsDirectory).filePath(id + QStringLiteral(".png"));
    // Atomic, so that two runs for one path, a crash or a full disk never leave a torn or empty picture.
    if (png.isEmpty()) {
        return QString();
    }
    if (const auto error = Platform::writeFileAtomically(path, png)) {
        // What holds the name is the user's (a link, a FIFO): said, and the video goes without a picture.
        if (Platform::sideFileProblem(path)) {
            printLine(QStringLiteral("VideoIndexer: the thumbnail is not written: ") + *error);
        }
        return QString();
    }
    return path;
}

VideoIndexer::Indexed VideoIndexer::indexBlocking(const QUrl& file, const QUrl& root,
                                                  const std::stop_token& stop)
{
    using namespace std::chrono_literals;
    checkCancellation(stop);
    // A name that is not valid UTF-8 reaches us with replacement characters: no path we could store
    // would ever open that file again, so it is reported instead of stored as a video that cannot play.
    if (const QString path = file.toLocalFile();
        path.contains(QChar::ReplacementCharacter) && !QFileInfo::exists(path)) {
        throw DatabaseError(
            QStringLiteral("VideoIndexer"), 2,
            QStringLiteral("The file name is not valid UTF-8; rename the file to add it to the library."));
    }
    // A link loop, a dangling link, or something that is not a file (a FIFO, a device) under a video's
    // name is reported, not stored as a video that cannot play. Opened without waiting, only to look.
    {
        const QByteArray name = QFile::encodeName(file.toLocalFile());
        const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            throw DatabaseError(QStringLiteral("VideoIndexer"), 3,
                                QStringLiteral("The file could not be opened: ") +
                                    QString::fromLocal8Bit(std::strerror(errno)));
        }
        struct stat info {
        };
        const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
        ::close(fd);
        if (!regular) {
            throw DatabaseError(QStringLiteral("VideoIndexer"), 3,
                                QStringLiteral("The file is not a regular file, so it was not added."));
        }
    }
    const QString id = videoId(file);
    const QString title = cleanTitle(file);
    const QString videoCategory = category(file, root);

    const std::shared_ptr<Norvane::VLCInstance> instance = m_instance();
    const std::shared_ptr<Norvane::Media> media = Norvane::Media::fromUrl(file, *instance);

    double duration = 0;
    bool parsed = false;
    try {
        const Norvane::Metadata metadata = media->parseAndWait(Norvane::Duration(15s), instance, stop);
        parsed = true;
        if (const auto length = metadata.duration()) {
            duration = double(length->seconds) + double(length->attoseconds) / 1e18;
        }
    } catch (const std::exception&) {
        duration = 0; // a failed or slow parse costs the duration, and is reported below
    }
    checkCancellation(stop);

    const double thumbnailTime = duration > 0 ? std::min(duration * 0.1, 20.0) : 1.0;
    QString thumbnailPath;
    bool pictured = false;
    try {
        const QByteArray png = media->thumbnailAndWait(Norvane::Duration::fromSeconds(thumbnailTime), 480, 0,
                                                       false, Norvane::ThumbnailSeekMode::precise,
                                                       Norvane::Duration(20s), instance, stop);
        thumbnailPath = writeThumbnail(id, png);
        pictured = true;
    } catch (const std::exception&) {
        thumbnailPath.clear();
    }
    checkCancellation(stop);
    // Neither a duration nor a picture: libvlc found no video in it (garbage under a video's name, or a
    // file replaced while it was read). Stored, it would be a 0-second entry that never plays.
    if (!parsed && !pictured) {
        throw DatabaseError(QStringLiteral("VideoIndexer"), 4,
                            QStringLiteral("The file could not be read as a video, so it was not added."));
    }
    QList<Problem> problems;
    if (!parsed || !pictured) {
        problems.append(Problem{displayPath(file),
                                !parsed ? QStringLiteral("Added, but its length could not be read.")
                                        : QStringLiteral("Added, but no picture could be made of it.")});
    }

    const Sidecar sidecar = sidecarSubtitles(file);
    const QList<Passage>& passages = sidecar.passages;
    const QString dateAdded = iso8601Style(QDateTime::currentDateTimeUtc());
    const QStringList tags = videoCategory.isEmpty() ? QStringList() : QStringList{videoCategory};
    const std::optional<QString> youtubeId = YouTubeMetadataService::youTubeId(file);
    const QString filepath = file.toLocalFile();

    m_library.storeIndexedVideoBlocking(NativeLibraryService::IndexedVideo{
        id, title, videoCategory, duration, filepath, thumbnailPath, dateAdded, youtubeId, passages, tags});
    if (sidecar.problem) {
        problems.append(Problem{sidecar.path, *sidecar.problem});
    }
    return Indexed{id, problems};
}

QCoro::Task<Video> VideoIndexer::index(QUrl file, QUrl root, std::stop_token stop, ProblemHandler onProblem)
{
    QFuture<Indexed> work =
        Platform::runInBackground([this, file, root, stop] { return indexBlocking(file, root, stop); });
    const Indexed indexed = co_await work;
    if (onProblem) {
        for (const Problem& problem : indexed.problems) {
            onProblem(problem);
        }
    }
    const QString& id = indexed.id;
    const std::optional<Video> stored = co_await m_library.video(id);
    if (!stored) {
        throw DatabaseError(QStringLiteral("VideoIndexer"), 1,
                            QStringLiteral("Failed to retrieve video after indexing"));
    }
    m_spotlight.index(*stored);
    co_return *stored;
}

} // namespace Lumbrel
