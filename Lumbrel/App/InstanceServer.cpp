// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/App/InstanceServer.h"

#include <QFile>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Lumbrel
{

// Accepts connections on a listening Unix socket and passes on those of the same user through a
// signal. The notifier wakes acceptAll(), which empties the queue in one go; when descriptors run
// out, it switches the notifier off and a one-shot timer later switches it on and tries again. The
// socket file's device and inode, noted at construction, tell the destructor whether the name is
// still its own to remove.
Q_DECLARE_LOGGING_CATEGORY(lcApp)

namespace
{

// How long accepting pauses when the process has no descriptor to spare.
constexpr int kShortOfDescriptorsPauseMs = 250;

// The kernel supplies the peer's user id, so the other side cannot simply claim one. A failed
// query counts as another user.
bool isOfThisUser(int fd)
{
    ucred peer = {};
    socklen_t length = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::geteuid();
}

} // namespace

InstanceServer::InstanceServer(int fd, QString path, QObject* parent)
    : QObject(parent), m_fd(fd), m_path(std::move(path))
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(m_path).constData(), &info) == 0) {
        m_device = info.st_dev;
        m_inode = info.st_ino;
    }
    m_notifier = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &InstanceServer::acceptAll);
    m_resume = new QTimer(this);
    m_resume->setSingleShot(true);
    m_resume->setInterval(kShortOfDescriptorsPauseMs);
    // Tries at once after the pause; if descriptors are still short, acceptAll() switches the
    // notifier off and starts the timer again.
    connect(m_resume, &QTimer::timeout, this, [this] {
        m_notifier->setEnabled(true);
        acceptAll();
    });
}

InstanceServer::~InstanceServer()
{
    // Sockets delete themselves after disconnecting, so an entry may already be null.
    for (const QPointer<QLocalSocket>& socket : std::as_const(m_connections)) {
        if (socket) {
            socket->abort();
        }
    }
    // Goes before the close, so that it never watches a closed or reused descriptor.
    delete m_notifier;
    ::close(m_fd);
    // Only the socket this server made: a later program may have taken the name meanwhile.
    struct stat info = {};
    const QByteArray name = QFile::encodeName(m_path);
    if (::lstat(name.constData(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_dev == m_device &&
        info.st_ino == m_inode) {
        ::unlink(name.constData());
    }
}

void InstanceServer::acceptAll()
{
    for (;;) {
        // The listening socket must be non-blocking as well: the loop ends when this call reports
        // EAGAIN, and would otherwise hang once the queue is empty.
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            const int error = errno;
            // These concern a single attempt, and the next queued connection may still be fine.
            if (error == EINTR || error == ECONNABORTED) {
                continue;
            }
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
                // The connection stays queued; the notifier would report it again at once.
                if (!m_saidShort) {
                    m_saidShort = true;
                    qCWarning(lcApp).noquote() << "short of file descriptors for later starts (" +
                                                      QString::fromLocal8Bit(std::strerror(error)) +
                                                      "); they wait until one is free";
                }
                m_notifier->setEnabled(false);
                m_resume->start();
            } else if (error != EAGAIN && error != EWOULDBLOCK) {
                // EAGAIN is the normal end of the queue and is not logged.
                qCDebug(lcApp) << "a later start could not be accepted:" << std::strerror(error);
            }
            return;
        }
        if (!isOfThisUser(fd)) {
            qCDebug(lcApp) << "dropped a connection of another user";
            ::close(fd);
            continue;
        }
        auto* socket = new QLocalSocket(this);
        // The socket takes over the descriptor only on success, so the failure path closes it by
        // hand.
        if (!socket->setSocketDescriptor(qintptr(fd), QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
            ::close(fd);
            delete socket;
            continue;
        }
        // Ended connections must not count towards the limit: with 32 entries of which 5 have
        // ended, 27 remain and nobody is dropped.
        m_connections.removeIf([](const QPointer<QLocalSocket>& kept) {
            return kept.isNull() || kept->state() == QLocalSocket::UnconnectedState;
        });
        // The oldest connection has had the longest to say what it wants: it goes first.
        while (m_connections.size() >= kMostConnections) {
            if (!m_saidCrowded) {
                m_saidCrowded = true;
                qCWarning(lcApp).noquote()
                    << QStringLiteral("more than %1 connections at once to the socket for later starts; the "
                                      "oldest ones are dropped")
                           .arg(kMostConnections);
            }
            // Taken off the list before the abort, whose signals can run other code. From 32
            // entries this leaves 31, so the new one makes 32 again.
            const QPointer<QLocalSocket> oldest = m_connections.takeFirst();
            if (oldest) {
                oldest->abort();
                oldest->deleteLater();
            }
        }
        m_connections.append(socket);
        // Connected before the signal goes out, so a receiver that disconnects at once still gets
        // the socket deleted.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        emit connection(socket);
    }
}

} // namespace Lumbrel
