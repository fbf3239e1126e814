#include "Lumbrel/Services/SessionManager.h"

#include "Lumbrel/Store/Console.h"
#include "Lumbrel/Store/DatabaseManager.h"
#include "Platform/AtomicFile.h"
#include "Platform/QuitHooks.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace Lumbrel {

SessionManager& SessionManager::shared()
{
    static SessionManager* instance = [] {
        auto* manager = new SessionManager(DatabaseManager::appSupportDirectory() + QStringLiteral("/session.json"));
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

void SessionManager::load()
{
    QFile file(m_sessionFilePath);
    if (!file.open(QIODevice::ReadOnly)) {
        return; // no session yet
    }
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    QString error;
    QList<VideoOpenRequest> sessions;
    if (parseError.error != QJsonParseError::NoError) {
        error = parseError.errorString();
    } else if (!doc.isArray()) {
        error = QStringLiteral("the session file does not hold a list");
    } else {
        const QJsonArray list = doc.array();
        for (qsizetype i = 0; i < list.size() && error.isEmpty(); ++i) {
            const auto request = list[i].isObject() ? VideoOpenRequest::fromJson(list[i].toObject()) : std::nullopt;
            if (!request) {
                error = QStringLiteral("entry %1 is not a valid window request").arg(i);
            } else {
                sessions.append(*request);
            }
        }
    }
    if (!error.isEmpty()) {
        // The damaged file stays until the next change replaces it.
        printLine(QStringLiteral("Failed to load session: ") + error);
        return;
    }
    m_activeSessions = sessions;
}

QByteArray SessionManager::encode(const QList<VideoOpenRequest>& sessions)
{
    QJsonArray list;
    for (const VideoOpenRequest& request : sessions) {
        list.append(request.toJson());
    }
    // Solidus written escaped, as the file has always been written; "/" only occurs inside strings.
    return QJsonDocument(list).toJson(QJsonDocument::Compact).replace("/", "\\/");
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

void SessionManager::saveNow()
{
    m_pendingSince.invalidate();
    // Atomic, so that a crash or a full disk never loses the previous session.
    if (const auto error = Platform::writeFileAtomically(m_sessionFilePath, encode(m_activeSessions))) {
        printLine(QStringLiteral("Failed to save session: ") + *error);
        return;
    }
    emit saved();
}

} // namespace Lumbrel
