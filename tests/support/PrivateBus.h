#pragma once

#include "PrivateHome.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace TestSupport {

// A session bus of the test's own (a real dbus-daemon). It knows no service files, so it never starts a
// desktop service: the test serves the names it needs itself. The socket lies in a short folder of /tmp,
// as a socket's address holds 107 bytes and the test's temporary folder may be deeper than that.
class PrivateBus {
public:
    PrivateBus()
    {
        char folder[] = "/tmp/lbus-XXXXXX";
        if (!::mkdtemp(folder)) {
            return;
        }
        m_folder = QString::fromLocal8Bit(folder);
        detail::clearWhenProcessEnds(std::string("tree ") + folder);
        QFile config(m_folder + "/bus.conf");
        if (!config.open(QIODevice::WriteOnly)) {
            return;
        }
        config.write(QStringLiteral("<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
                                    "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                    "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                                    "<limit name=\"max_incoming_unix_fds\">1000</limit>"
                                    "<limit name=\"max_outgoing_unix_fds\">1000</limit></busconfig>")
                         .arg(m_folder)
                         .toUtf8());
        config.close();
        // The daemon forks away and prints its address and process id.
        QProcess daemon;
        daemon.start("dbus-daemon", {"--fork", "--print-address=1", "--print-pid=1", "--config-file=" + config.fileName()});
        if (daemon.waitForFinished(30000)) {
            const QStringList lines = QString::fromUtf8(daemon.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
            if (lines.size() >= 2) {
                m_address = lines.at(0).trimmed();
                m_pid = lines.at(1).trimmed().toInt();
            }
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
        if (!m_folder.isEmpty()) {
            detail::removeTree(QFile::encodeName(m_folder).toStdString());
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool isRunning() const { return !m_address.isEmpty(); }
    QString address() const { return m_address; }
    // A connection of its own, by a name unique in the process.
    QDBusConnection connect(const QString& name)
    {
        m_names.append(name);
        return QDBusConnection::connectToBus(m_address, name);
    }

private:
    QString m_folder;
    QString m_address;
    pid_t m_pid = 0;
    QStringList m_names;
};

} // namespace TestSupport
