// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Services/SessionManager.h"

#include "Lumbrel/Store/Console.h"
#include "Lumbrel/Store/DatabaseManager.h"
#include "Platform/AtomicFile.h"
#include "Platform/QuitHooks.h"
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

SessionManager::SessionManager(QString sessionFilePath, int saveDelayMs, int maxSaveWaitMs, QObject* parent)
    : QObject(parent), m_sessionFilePath(std::move(sessionFilePath)), m_saveDelayMs(saveDelayMs),
      m_maxSaveWaitMs(maxSaveWaitMs)
{
    m_saveTask.setSingleShot(true);
    m_saveTask.setTimerType(Qt::PreciseTimer);
    m_saveTask.setInterval(saveDelayMs);
    connect(&m_saveTask, &QTimer::timeout, this, &SessionManager::saveNow);
    load();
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
        m_fileState = FileState::leftAlone;
        printLine(QStringLiteral("Failed to load session: \u201C%1\u201D %2; it is left alone and this "
                                 "session will not be saved.")
                      .arg(m_sessionFilePath, file.error));
        return;
    case Outcome::tooLarge:
        m_fileState = FileState::damaged;
        printLine(QStringLiteral("Failed to load session: \u201C%1\u201D is larger than %2 MB.")
                      .arg(m_sessionFilePath)
                      .arg(kMaxFileSize / (1024 * 1024)));
        return;
    case Outcome::failed:
        m_fileState = FileState::damaged;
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
        m_fileState = FileState::damaged;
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
        m_fileState = FileState::damaged;
        printLine(QStringLiteral("Failed to load session: \u201C%1\u201D: %2; the other %3 restored.")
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

bool SessionManager::prepareWrite()
{
    switch (m_fileState) {
    case FileState::usable:
        // Something else may have taken the file's name since the load: reported once, then left alone.
        if (const auto problem = Platform::sideFileProblem(m_sessionFilePath)) {
            m_fileState = FileState::leftAlone;
            printLine(QStringLiteral("Failed to save session: \u201C%1\u201D %2; it is left alone and this "
                                     "session will not be saved.")
                          .arg(m_sessionFilePath, *problem));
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
    if (m_activeSessions == m_loadedSessions) {
        return false;
    }
    const QByteArray from = QFile::encodeName(m_sessionFilePath);
    const QByteArray to = QFile::encodeName(keptFilePath());
    if (::rename(from.constData(), to.constData()) != 0 && errno != ENOENT) {
        printLine(QStringLiteral("Failed to save session: the unreadable session file could not be kept as "
                                 "“%1”: %2")
                      .arg(keptFilePath(), QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    m_fileState = FileState::usable;
    return true;
}

void SessionManager::saveNow()
{
    m_pendingSince.invalidate();
    if (!prepareWrite()) {
        return;
    }
    // Atomic, so that a crash or a full disk never loses the previous session.
    if (const auto error = Platform::writeFileAtomically(m_sessionFilePath, encode(m_activeSessions))) {
        // The atomic write names the file when it is left alone; other failures name it here.
        printLine(QStringLiteral("Failed to save session: ") +
                  (error->contains(m_sessionFilePath)
                       ? *error
                       : QStringLiteral("\u201C%1\u201D: %2").arg(m_sessionFilePath, *error)));
        return;
    }
    emit saved();
}

} // namespace Lumbrel
