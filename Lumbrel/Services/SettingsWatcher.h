// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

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
