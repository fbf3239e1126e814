// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <sys/types.h>

class QLocalSocket;
class QSocketNotifier;
class QTimer;

namespace Lumbrel
{

// The socket that later starts of the program connect to. Unlike QLocalServer, which stops listening
// (and removes its socket) at the first failed accept, it keeps listening whatever a connection does:
// at most a few dozen connections are kept at once (the oldest goes when another comes), and when the
// process is out of file descriptors, accepting pauses briefly and the waiting starts stay queued.
class InstanceServer : public QObject
{
    Q_OBJECT
public:
    // The most connections kept open at once; a later start needs one for a moment.
    static constexpr qsizetype kMostConnections = 32;

    // Takes over `fd`, a socket listening at `path`; the socket's name is removed with the server
    // while it is still this one's.
    InstanceServer(int fd, QString path, QObject* parent = nullptr);
    ~InstanceServer() override;

    InstanceServer(const InstanceServer&) = delete;
    InstanceServer& operator=(const InstanceServer&) = delete;

    const QString& path() const { return m_path; }

signals:
    // A connection of this user's, open and owned by the server until it disconnects or is dropped.
    void connection(QLocalSocket* socket);

private:
    void acceptAll();

    int m_fd = -1;
    QString m_path;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_resume = nullptr;
    QList<QPointer<QLocalSocket>> m_connections;
    bool m_saidCrowded = false;
    bool m_saidShort = false;
};

} // namespace Lumbrel
