#pragma once

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>
#include <optional>

namespace TestSupport {

// A private home folder for one test binary: tests never touch the real one. Construct it before the
// application object, so that QStandardPaths and QSettings see it. A child process that a test starts
// with LUMBREL_TEST_HOME set uses that folder instead (the test's own, which the test removes), so that
// two runs of an application can share one home.
class PrivateHome {
public:
    PrivateHome()
    {
        const QByteArray given = qgetenv("LUMBREL_TEST_HOME");
        if (!given.isEmpty() && QDir(QString::fromLocal8Bit(given)).exists()) {
            m_path = QDir(QString::fromLocal8Bit(given)).absolutePath();
        } else {
            m_home.emplace(QDir::tempPath() + "/lumbrel-test-home-XXXXXX");
            if (!m_home->isValid()) {
                std::abort();
            }
            m_path = m_home->path();
        }
        const QByteArray root = m_path.toUtf8();
        setenv("HOME", root.constData(), 1);
        setenv("XDG_DATA_HOME", (root + "/.local/share").constData(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/.config").constData(), 1);
        setenv("XDG_CACHE_HOME", (root + "/.cache").constData(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        QDir().mkpath(m_path + "/.local/share");
        QDir().mkpath(m_path + "/.config");
    }

    QString path() const { return m_path; }

private:
    std::optional<QTemporaryDir> m_home;
    QString m_path;
};

} // namespace TestSupport
