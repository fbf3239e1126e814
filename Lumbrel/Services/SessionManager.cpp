// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Services/SessionManager.h"

#include "Lumbrel/Store/Console.h"
#include "Lumbrel/Store/DatabaseManager.h"
#include "Platform/AtomicFile.h"
#include "Platform/QuitHooks.h"
#include "Platform/SerialQueue.h"
#include "Platform/SideFile.h"

#include "Lumbrel/Services/PathNames.h"
#include "Lumbrel/Services/VideoIndexer.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace Lumbrel
{

SessionManager& SessionManager::shared()
{
    static SessionManager* instance = [] {
        auto* manager =
            new SessionManager(DatabaseManager::appSupportDirectory() + QStringLiteral("/session.json"));
        // Also when the first use comes before the application object exists.
        Platform::addQuitHook([manager] { manager->saveAtQuit(); });
        return manager;
    }();
    return *instance;
}

struct SessionManager::Disk {
    explicit Disk(QString path) : path(std::move(path)) {}

    const QString path;
    FileState state = FileState::usable;
    std::mutex mutex;
    // Under the mutex: how the file is written, and the newest list that no write has taken yet (a
    // write queued for it takes it, so that a slow disk writes the latest list, never an older one
    // after a newer).
    FileWriter write = [](const QString& path, const QByteArray& bytes) {
        return Platform::writeFileAtomically(path, bytes);
    };
    std::optional<Snapshot> pending;

    // Writes the list; true when the file now holds it.
    bool save(const Snapshot& snapshot);
    // Whether a write may replace the file; keeps a damaged one beside it first.
    bool prepareWrite(bool changedSinceLoad);
};

SessionManager::SessionManager(QString sessionFilePath, int saveDelayMs, int maxSaveWaitMs, QObject* parent)
    : QObject(parent), m_sessionFilePath(std::move(sessionFilePath)),
      m_disk(std::make_shared<Disk>(m_sessionFilePath)), m_saveDelayMs(saveDelayMs),
      m_maxSaveWaitMs(maxSaveWaitMs)
{
    m_saveTask.setSingleShot(true);
    m_saveTask.setTimerType(Qt::PreciseTimer);
    m_saveTask.setInterval(saveDelayMs);
    connect(&m_saveTask, &QTimer::timeout, this, &SessionManager::startSave);
    load();
}

SessionManager::~SessionManager()
{
    // The queue runs what it holds before its thread ends; their ends posted here go with this object.
    m_writer.reset();
}

void SessionManager::setFileWriter(FileWriter writer)
{
    std::lock_guard lock(m_disk->mutex);
    m_disk->write = std::move(writer);
}

Platform::SerialQueue& SessionManager::writer()
{
    if (!m_writer) {
        m_writer = std::make_unique<Platform::SerialQueue>(QStringLiteral("lumbrel.session"));
    }
    return *m_writer;
}

namespace
{

// "entry 4" or "entries 4, 7 and 9", at most a few numbers.
QString entriesText(const QList<qsizetype>& entries)
{
    constexpr qsizetype kShown = 5;
    if (entries.size() == 1) {
        return QStringLiteral("entry %1 is not a valid window request").arg(entries.first());
    }
    QStringList numbers;
    for (qsizetype i = 0; i < std::min(entries.size(), kShown); ++i) {
        numbers.append(QString::number(entries[i]));
    }
    QString list;
    if (entries.size() > kShown) {
        list =
            numbers.join(QStringLiteral(", ")) + QStringLiteral(" and %1 more").arg(entries.size() - kShown);
    } else {
        const QString last = numbers.takeLast();
        list = numbers.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
    }
    return QStringLiteral("entries %1 are not valid window requests").arg(list);
}

} // namespace

void SessionManager::load()
{
    using Outcome = Platform::SideFileRead::Outcome;
    const Platform::SideFileRead file = Platform::readSideFile(m_sessionFilePath, kMaxFileSize);
    switch (file.outcome) {
    case Outcome::missing:
        return; // no session yet
    case Outcome::leftAlone:
        m_disk->state = FileState::leftAlone;
        printLine(QStringLiteral("Failed to load session: \u201C%1\u201D %2; it is left alone and this "
                                 "session will not be saved.")
                      .arg(m_sessionFilePath, file.error));
        return;
    case Outcome::tooLarge:
        m_disk->state = FileState::damaged;
        printLine(QStringLiteral("Failed to load session: \u201C%1\u201D is larger than %2 MB.")
                      .arg(m_sessionFilePath)
                      .arg(kMaxFileSize / (1024 * 1024)));
        return;
    case Outcome::failed:
        m_disk->state = FileState::damaged;
        printLine(QStringLiteral("Failed to load session: \u201C%1\u201D could not be read: %2")
                      .arg(m_sessionFilePath, file.error));
        return;
    case Outcome::read:
        break;
    }

    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isArray()) {
        // The damaged file stays until a changed session replaces it; then it is kept beside it.
        m_disk->state = FileState::damaged;
        printLine(QStringLiteral("Failed to load session: \u201C%1\u201D: %2")
                      .arg(m_sessionFilePath, parseError.error != QJsonParseError::NoError
                                                  ? QStringLiteral("%1 at character %2")
                                                        .arg(parseError.errorString())
                                                        .arg(parseError.offset + 1)
                                                  : QStringLiteral("the session file does not hold a list")));
        return;
    }
    // One bad entry costs only itself: the others are the user's windows.
    const QJsonArray list = doc.array();
    QList<qsizetype> bad;
    QSet<QUuid> ids;
    for (qsizetype i = 0; i < list.size(); ++i) {
        auto request = list[i].isObject() ? VideoOpenRequest::fromJson(list[i].toObject()) : std::nullopt;
        if (request) {
            // Two windows under one id would be one entry to every change: the second gets an id of its
            // own, and closing one no longer takes the other out of the session.
            if (ids.contains(request->id)) {
                request->id = QUuid::createUuid();
            }
            ids.insert(request->id);
            m_activeSessions.append(*request);
        } else {
            bad.append(i + 1); // counted from 1, as people count
        }
    }
    m_loadedSessions = m_activeSessions;
    if (!bad.isEmpty()) {
        m_disk->state = FileState::damaged;
        // Read, not yet restored: how many windows come back is the restore's to say.
        printLine(QStringLiteral("Failed to load session: \u201C%1\u201D: %2; the other %3 were read.")
                      .arg(m_sessionFilePath, entriesText(bad))
                      .arg(m_activeSessions.size()));
    }
}

std::optional<QString> SessionManager::restoreProblem(const VideoOpenRequest& request)
{
    const QUrl& url = request.url;
    // The player's windows are opened for library videos: a file URL without host, query or fragment.
    if (!url.isLocalFile() || !url.host().isEmpty() || url.hasQuery() || url.hasFragment()) {
        return QStringLiteral("not a local file");
    }
    const QString path = url.toLocalFile();
    const auto isVideoName = [](const QString& file) {
        return VideoIndexer::videoExtensions().contains(pathExtension(QFileInfo(file).fileName()).toLower());
    };
    if (!isVideoName(path)) {
        return QStringLiteral("not a video file");
    }
    // What a link under a video's name leads to is what would be opened: it must be a video too.
    char resolved[PATH_MAX];
    if (::realpath(QFile::encodeName(path).constData(), resolved) == nullptr) {
        return QString::fromLocal8Bit(std::strerror(errno));
    }
    if (!isVideoName(QFile::decodeName(resolved))) {
        return QStringLiteral("a link to something that is not a video file");
    }
    struct stat info {
    };
    if (::stat(resolved, &info) != 0) {
        return QString::fromLocal8Bit(std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        return QStringLiteral("not a regular file");
    }
    return std::nullopt;
}

QByteArray SessionManager::encode(const QList<VideoOpenRequest>& sessions)
{
    // Solidus written escaped, as the file has always been written; "/" only occurs inside strings.
    return VideoOpenRequest::encodeList(sessions).replace("/", "\\/");
}

void SessionManager::add(const VideoOpenRequest& request)
{
    if (m_frozen) {
        return;
    }
    for (const VideoOpenRequest& existing : m_activeSessions) {
        if (existing.id == request.id) {
            return;
        }
    }
    m_activeSessions.append(request);
    scheduleSave();
}

void SessionManager::saveAtQuit()
{
    m_saveTask.stop();
    saveNow();
    m_frozen = true;
}

void SessionManager::remove(const QUuid& id)
{
    if (m_frozen) {
        return;
    }
    m_activeSessions.removeIf([&](const VideoOpenRequest& r) { return r.id == id; });
    scheduleSave();
}

void SessionManager::updateStartTime(const QUuid& id, qint64 seconds)
{
    if (m_frozen) {
        return;
    }
    for (VideoOpenRequest& request : m_activeSessions) {
        if (request.id != id) {
            continue;
        }
        if (request.startTime == seconds) {
            return;
        }
        request.startTime = seconds;
        scheduleSave();
        return;
    }
}

void SessionManager::scheduleSave()
{
    if (m_frozen) {
        return;
    }
    // Each change moves the write back, but never past the longest wait since the first unsaved one.
    if (!m_saveTask.isActive() || !m_pendingSince.isValid()) {
        m_pendingSince.start();
    }
    const qint64 left = m_maxSaveWaitMs - m_pendingSince.elapsed();
    m_saveTask.start(int(std::clamp<qint64>(left, 0, m_saveDelayMs)));
}

SessionManager::Snapshot SessionManager::snapshot() const
{
    return Snapshot{encode(m_activeSessions), m_activeSessions != m_loadedSessions};
}

bool SessionManager::Disk::prepareWrite(bool changedSinceLoad)
{
    switch (state) {
    case FileState::usable:
        // Something else may have taken the file's name since the load: reported once, then left alone.
        if (const auto problem = Platform::sideFileProblem(path)) {
            state = FileState::leftAlone;
            printLine(QStringLiteral("Failed to save session: \u201C%1\u201D %2; it is left alone and this "
                                     "session will not be saved.")
                          .arg(path, *problem));
            return false;
        }
        return true;
    case FileState::leftAlone:
        return false;
    case FileState::damaged:
        break;
    }
    // What could not be read is the user's: untouched while the session is as it was loaded, and kept
    // beside the new file once it changed.
    if (!changedSinceLoad) {
        return false;
    }
    const QString kept = path + QStringLiteral(".bad");
    const QByteArray from = QFile::encodeName(path);
    const QByteArray to = QFile::encodeName(kept);
    if (::rename(from.constData(), to.constData()) != 0 && errno != ENOENT) {
        printLine(QStringLiteral("Failed to save session: the unreadable session file could not be kept as "
                                 "\u201C%1\u201D: %2")
                      .arg(kept, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    state = FileState::usable;
    return true;
}

bool SessionManager::Disk::save(const Snapshot& snapshot)
{
    if (!prepareWrite(snapshot.changedSinceLoad)) {
        return false;
    }
    FileWriter writer;
    {
        std::lock_guard lock(mutex);
        writer = write;
    }
    // Atomic, so that a crash or a full disk never loses the previous session.
    if (const auto error = writer(path, snapshot.bytes)) {
        // The atomic write names the file when it is left alone; other failures name it here.
        printLine(QStringLiteral("Failed to save session: ") +
                  (error->contains(path) ? *error : QStringLiteral("\u201C%1\u201D: %2").arg(path, *error)));
        return false;
    }
    return true;
}

void SessionManager::startSave()
{
    m_pendingSince.invalidate();
    {
        std::lock_guard lock(m_disk->mutex);
        const bool queued = m_disk->pending.has_value();
        m_disk->pending = snapshot();
        if (queued) {
            return; // the write queued already takes this newer list
        }
    }
    ++m_writesUnderWay;
    writer().async([this, disk = m_disk] {
        std::optional<Snapshot> next;
        {
            std::lock_guard lock(disk->mutex);
            next.swap(disk->pending);
        }
        const bool written = next && disk->save(*next);
        // Posted to this object, so it is dropped when the manager goes first.
        QMetaObject::invokeMethod(
            this,
            [this, written] {
                --m_writesUnderWay;
                if (written) {
                    emit saved();
                }
            },
            Qt::QueuedConnection);
    });
}

void SessionManager::saveNow()
{
    m_pendingSince.invalidate();
    const Snapshot now = snapshot();
    {
        // This write holds the newest list: a queued one has nothing left to write.
        std::lock_guard lock(m_disk->mutex);
        m_disk->pending.reset();
    }
    // Behind the writes already queued, so the file ends with this list.
    if (writer().sync([&] { return m_disk->save(now); })) {
        emit saved();
    }
}

} // namespace Lumbrel
