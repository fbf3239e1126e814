// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace Lumbrel
{

// The application's one setting, the videos folder ("videosFolder"), for the Settings window and
// the views that show it. Every change is announced at once: one made through here, and one made
// around it (another process, a direct write), which the settings file's watcher reports.
class AppSettings : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // What is stored under "videosFolder"; "" when nothing is.
    Q_PROPERTY(QString storedFolder READ storedFolder NOTIFY videosFolderChanged)
    Q_PROPERTY(bool hasStoredFolder READ hasStoredFolder NOTIFY videosFolderChanged)
    // The folder in use: the stored one, or the default.
    Q_PROPERTY(QString videosFolderPath READ videosFolderPath NOTIFY videosFolderChanged)
    // The same with the home folder written as "~".
    Q_PROPERTY(QString abbreviatedVideosFolder READ abbreviatedVideosFolder NOTIFY videosFolderChanged)
    // Why the last change could not be saved; "" after one that was.
    Q_PROPERTY(QString saveError READ saveError NOTIFY saveErrorChanged)
public:
    explicit AppSettings(QObject* parent = nullptr);
    static AppSettings& shared();
    // The QML singleton: the shared settings, which no engine owns.
    static AppSettings* create(QQmlEngine*, QJSEngine*);

    QString storedFolder() const { return m_storedFolder; }
    bool hasStoredFolder() const { return !m_storedFolder.isEmpty(); }
    QString videosFolderPath() const;
    QString abbreviatedVideosFolder() const;
    const QString& saveError() const { return m_saveError; }

    // Stores the folder (a path or a file URL); an empty one removes the setting.
    Q_INVOKABLE void setVideosFolder(const QString& folder);
    // "Use Default": removes the setting.
    Q_INVOKABLE void useDefaultVideosFolder();
    // "Choose…": a folder dialog opening in the current folder, which returns at once; stores the
    // folder when the user picks one.
    Q_INVOKABLE void chooseVideosFolder();
    Q_INVOKABLE void refresh();

signals:
    void videosFolderChanged();
    void saveErrorChanged();

private:
    static QString readStored();
    QString m_storedFolder;
    QString m_saveError;
};

} // namespace Lumbrel
