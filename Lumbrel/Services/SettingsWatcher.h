// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

namespace Lumbrel
{

// Tells when the application's settings file changes, whoever changes it (this process, another
// instance, an editor). Settings are written by replacing the file, so its folder is watched too.
class SettingsWatcher : public QObject
{
    Q_OBJECT
public:
    explicit SettingsWatcher(QObject* parent = nullptr);
    static SettingsWatcher& shared();

    // The settings file of organisation and application "Lumbrel".
    static QString settingsFilePath();

    // Run before the first setting is read. The settings files (the application's and the
    // organisation's) are read and replaced only where they are regular files of this user that can be
    // read: anything else in their place (a FIFO, which would hold the start, a link, a device, a
    // folder, an unreadable file) is said in one line and left as it is, and this run starts from the
    // default settings, kept in a private folder of its own until it ends.
    static void checkSettingsFiles();
    // Why the settings file is not used in this run; none when it is.
    static std::optional<QString> unusedSettingsFile();

signals:
    // Once per burst of changes.
    void changed();

private:
    void watch();

    QFileSystemWatcher m_watcher;
    QTimer m_settle;
    QString m_file;
};

} // namespace Lumbrel
