// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Services/SettingsWatcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace Lumbrel
{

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
