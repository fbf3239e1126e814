// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// A session bus of the test's own: a dbus-daemon started for the object and ended with it. It knows
// no service files, so it never starts a desktop's real services; anyone may own any name on it. Its
// socket is in a short folder (see SocketFolder), so it starts whatever TMPDIR is.
// Example:
//     TestSupport::PrivateBus bus;
//     ASSERT_FALSE(bus.address().isEmpty()) << bus.error().toStdString();
//     QDBusConnection server = bus.connect("server");
#include "TestSupport.h"

#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>
#include <sys/types.h>

namespace TestSupport
{

class PrivateBus
{
public:
    PrivateBus()
    {
        if (!m_sockets.isValid()) {
            m_error = QStringLiteral("no folder for the bus's socket");
            return;
        }
        QFile config(m_dir.filePath("bus.conf"));
        if (!config.open(QIODevice::WriteOnly)) {
            m_error = QStringLiteral("cannot write the bus's configuration");
            return;
        }
        config.write(
            QStringLiteral("<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
                           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                           "<limit name=\"max_incoming_unix_fds\">1000</limit>"
                           "<limit name=\"max_outgoing_unix_fds\">1000</limit></busconfig>")
                .arg(m_sockets.path())
                .toUtf8());
        config.close();
        // The daemon forks away and prints its address and process id.
        QProcess daemon;
        daemon.start("dbus-daemon",
                     {"--fork", "--print-address=1", "--print-pid=1", "--config-file=" + config.fileName()});
        if (!daemon.waitForFinished(60000)) {
            daemon.kill();
            daemon.waitForFinished();
            m_error = QStringLiteral("dbus-daemon did not start");
            return;
        }
        const QStringList lines =
            QString::fromUtf8(daemon.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        if (lines.size() >= 2) {
            m_address = lines.at(0).trimmed();
            m_pid = lines.at(1).trimmed().toInt();
        } else {
            m_error = QString::fromLocal8Bit(daemon.readAllStandardError());
        }
    }
    ~PrivateBus()
    {
        for (const QString& name : m_names) {
            QDBusConnection::disconnectFromBus(name);
        }
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool isRunning() const { return !m_address.isEmpty(); }
    // The bus's address; empty when it did not start (then error() says why).
    QString address() const { return m_address; }
    QString error() const { return m_error; }
    // A connection of its own to the bus under `name`, closed with the bus.
    QDBusConnection connect(const QString& name)
    {
        m_names.append(name);
        return QDBusConnection::connectToBus(m_address, name);
    }

private:
    QTemporaryDir m_dir;
    SocketFolder m_sockets;
    pid_t m_pid = 0;
    QString m_address;
    QString m_error;
    QStringList m_names;
};

} // namespace TestSupport
