// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Lumbrel/Store/VideoOpenRequest.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <optional>

namespace Lumbrel
{

// Remembers the open player windows and where each one is, in "session.json", so that they can be
// reopened at the next start. Lives on the GUI thread.
class SessionManager : public QObject
{
    Q_OBJECT
public:
    static SessionManager& shared();
    // Reads the file at once; `saveDelayMs` is how long a change waits for the next one before writing,
    // `maxSaveWaitMs` how long changes that keep coming (a playing window's time) may hold the write
    // back, so that a crash loses at most that much.
    explicit SessionManager(QString sessionFilePath, int saveDelayMs = 2000, int maxSaveWaitMs = 10000,
                            QObject* parent = nullptr);

    const QString& sessionFilePath() const { return m_sessionFilePath; }
    const QList<VideoOpenRequest>& activeSessions() const { return m_activeSessions; }

    void add(const VideoOpenRequest& request);
    void remove(const QUuid& id);
    void updateStartTime(const QUuid& id, qint64 seconds);
    // Writes the list now; a pending delayed save still runs.
    void saveNow();
    // The quit-time save: writes the list and keeps it as written, since the windows that close while the
    // application goes down must not take their entries out of the next start.
    void saveAtQuit();
    bool hasPendingSave() const { return m_saveTask.isActive(); }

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
    // Whether a write may replace the file; keeps a damaged one beside it first.
    bool prepareWrite();

    // What became of the file at the load.
    enum class FileState {
        usable,    // missing, or read in full
        damaged,   // read in part or not at all: kept until the session changes, then moved aside
        leftAlone, // no regular file (a FIFO, a device, a folder): never opened for writing nor replaced
    };

    QString m_sessionFilePath;
    QList<VideoOpenRequest> m_activeSessions;
    // The list as the load left it, to tell a changed session from an unchanged one.
    QList<VideoOpenRequest> m_loadedSessions;
    FileState m_fileState = FileState::usable;
    QTimer m_saveTask;
    int m_saveDelayMs;
    int m_maxSaveWaitMs;
    // Since the first change the pending save holds; invalid while none is pending.
    QElapsedTimer m_pendingSince;
    bool m_frozen = false;
};

} // namespace Lumbrel
