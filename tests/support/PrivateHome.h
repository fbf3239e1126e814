#pragma once

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>

namespace TestSupport {

// A private home folder for one test binary: tests never touch the real one. Construct it before the
// application object, so that QStandardPaths and QSettings see it.
class PrivateHome {
public:
    PrivateHome()
        : m_home(QDir::tempPath() + "/lumbrel-test-home-XXXXXX")
    {
        if (!m_home.isValid()) {
            std::abort();
        }
        const QByteArray root = m_home.path().toUtf8();
        setenv("HOME", root.constData(), 1);
        setenv("XDG_DATA_HOME", (root + "/.local/share").constData(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/.config").constData(), 1);
        setenv("XDG_CACHE_HOME", (root + "/.cache").constData(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        QDir().mkpath(m_home.path() + "/.local/share");
        QDir().mkpath(m_home.path() + "/.config");
    }

    QString path() const { return m_home.path(); }

private:
    QTemporaryDir m_home;
};

} // namespace TestSupport
