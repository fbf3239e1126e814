// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Lumbrel/Store/VideoOpenRequest.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace Platform
{
class SerialQueue;
}

namespace Lumbrel
{

// Remembers the open player windows and where each one is, in "session.json", so that they can be
// reopened at the next start. Lives on the GUI thread; the file is written on a thread of its own, one
// write after the other in the order of the changes, so that a slow disk never holds up the windows.
class SessionManager : public QObject
{
    Q_OBJECT
public:
    // How the file is written: Platform::writeFileAtomically; no answer is success, else the failure.
    using FileWriter = std::function<std::optional<QString>(const QString& path, const QByteArray& bytes)>;

    static SessionManager& shared();
    // Reads the file at once; `saveDelayMs` is how long a change waits for the next one before writing,
    // `maxSaveWaitMs` how long changes that keep coming (a playing window's time) may hold the write
    // back, so that a crash loses at most that much.
    explicit SessionManager(QString sessionFilePath, int saveDelayMs = 2000, int maxSaveWaitMs = 10000,
                            QObject* parent = nullptr);
    // Finishes the writes under way.
    ~SessionManager() override;

    const QString& sessionFilePath() const { return m_sessionFilePath; }
    const QList<VideoOpenRequest>& activeSessions() const { return m_activeSessions; }

    void add(const VideoOpenRequest& request);
    void remove(const QUuid& id);
    void updateStartTime(const QUuid& id, qint64 seconds);
    // Writes the list now and returns once it is written (after the writes before it); a pending
    // delayed save still runs.
    void saveNow();
    // The quit-time save: writes the list and keeps it as written, since the windows that close while the
    // application goes down must not take their entries out of the next start.
    void saveAtQuit();
    // Whether a delayed save is due or a write of the list is still under way.
    bool hasPendingSave() const { return m_saveTask.isActive() || m_writesUnderWay > 0; }
    // Replaces the writer of the file (a test makes the disk slow with it).
    void setFileWriter(FileWriter writer);

    static QByteArray encode(const QList<VideoOpenRequest>& sessions);
    // The largest session file that is read: thousands of windows. A larger one is damaged.
    static constexpr qint64 kMaxFileSize = 4 * 1024 * 1024;
    // Why a request read from the file must not be reopened; none when it names what the program itself
    // saves, a video file on this computer that is a regular file.
    static std::optional<QString> restoreProblem(const VideoOpenRequest& request);
    // Where a session file that could not be read in full is kept once a changed session replaces it.
    QString keptFilePath() const { return m_sessionFilePath + QStringLiteral(".bad"); }

signals:
    // After each write of the file, for those who wait for it.
    void saved();

private:
    void load();
    void scheduleSave();
    // The delayed save: hands the list to the writing thread and returns at once.
    void startSave();
    Platform::SerialQueue& writer();

    // What became of the file at the load.
    enum class FileState {
        usable,    // missing, or read in full
        damaged,   // read in part or not at all: kept until the session changes, then moved aside
        leftAlone, // no regular file (a FIFO, a device, a folder): never opened for writing nor replaced
    };
    // The list as one write puts it into the file.
    struct Snapshot {
        QByteArray bytes;
        bool changedSinceLoad = false;
    };
    // The file's side, used by the writing thread (and by the load, before it starts).
    struct Disk;
    Snapshot snapshot() const;

    QString m_sessionFilePath;
    QList<VideoOpenRequest> m_activeSessions;
    // The list as the load left it, to tell a changed session from an unchanged one.
    QList<VideoOpenRequest> m_loadedSessions;
    std::shared_ptr<Disk> m_disk;
    // Made at the first write.
    std::unique_ptr<Platform::SerialQueue> m_writer;
    // Delayed saves handed to the writing thread whose end has not come back here yet.
    int m_writesUnderWay = 0;
    QTimer m_saveTask;
    int m_saveDelayMs;
    int m_maxSaveWaitMs;
    // Since the first change the pending save holds; invalid while none is pending.
    QElapsedTimer m_pendingSince;
    bool m_frozen = false;
};

} // namespace Lumbrel
