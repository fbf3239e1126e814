// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Services/SettingsWatcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include "Lumbrel/Store/Console.h"
#include "Lumbrel/Store/TextTrimming.h"
#include "Platform/SideFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Lumbrel
{

namespace
{

std::optional<QString> s_unusedSettingsFile;
// The private folder that holds this run's settings meanwhile.
QString s_scratchFolder;

// Why the file at the path is not read; none when it is a readable regular file of this user or absent.
std::optional<QString> settingsFileProblem(const QString& path)
{
    if (const auto problem = Platform::sideFileProblem(path)) {
        return problem;
    }
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        return QStringLiteral("cannot be read: ") + QString::fromLocal8Bit(std::strerror(errno));
    }
    ::close(fd);
    return std::nullopt;
}

} // namespace

SettingsWatcher::SettingsWatcher(QObject* parent) : QObject(parent), m_file(settingsFilePath())
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(50);
    connect(&m_settle, &QTimer::timeout, this, &SettingsWatcher::changed);
    auto onChange = [this] {
        // A replaced file is a new file: watch it again.
        watch();
        m_settle.start();
    };
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, onChange);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, onChange);
    watch();
}

SettingsWatcher& SettingsWatcher::shared()
{
    static SettingsWatcher* instance = new SettingsWatcher(QCoreApplication::instance());
    return *instance;
}

QString SettingsWatcher::settingsFilePath()
{
    return QSettings(QStringLiteral("Lumbrel"), QStringLiteral("Lumbrel")).fileName();
}

void SettingsWatcher::checkSettingsFiles()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    for (const QString& path :
         {config + QStringLiteral("/Lumbrel/Lumbrel.conf"), config + QStringLiteral("/Lumbrel.conf")}) {
        const std::optional<QString> problem = settingsFileProblem(path);
        if (!problem) {
            continue;
        }
        s_unusedSettingsFile = QStringLiteral("\u201C%1\u201D %2; it is left alone").arg(path, *problem);
        break;
    }
    if (!s_unusedSettingsFile) {
        return;
    }
    // The settings of this run, kept apart from the user's own files and removed as it ends.
    QByteArray folder = QFile::encodeName(QDir::tempPath()) + "/lumbrel-settings-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) {
        folder = "/dev/null/lumbrel-settings"; // nothing can be made there: every setting stays the default
    } else {
        s_scratchFolder = QFile::decodeName(folder);
        qAddPostRoutine([] { QDir(s_scratchFolder).removeRecursively(); });
    }
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QFile::decodeName(folder));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QFile::decodeName(folder));
    printLine(QStringLiteral("Settings: ") + cappedMessage(*s_unusedSettingsFile, 1, 600) +
              QStringLiteral(" and the default settings are used until Lumbrel quits."));
}

std::optional<QString> SettingsWatcher::unusedSettingsFile()
{
    return s_unusedSettingsFile;
}

void SettingsWatcher::watch()
{
    const QString folder = QFileInfo(m_file).absolutePath();
    // The folder may not exist before the first setting is stored.
    QDir().mkpath(folder);
    if (!m_watcher.directories().contains(folder)) {
        m_watcher.addPath(folder);
    }
    if (QFileInfo::exists(m_file) && !m_watcher.files().contains(m_file)) {
        m_watcher.addPath(m_file);
    }
}

} // namespace Lumbrel
