// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/App/AppSettings.h"

#include "Lumbrel/App/FileDialogs.h"
#include "Lumbrel/Services/SettingsWatcher.h"
#include "Lumbrel/Services/VideoIndexer.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QSettings>
#include <QUrl>

namespace Lumbrel
{

// Keeps a cached copy of the stored videos folder and signals only when a fresh read differs from
// it. A write made here and a report from the settings watcher both end in refresh(), so when both
// follow the same change, the second finds nothing new and stays silent.
AppSettings::AppSettings(QObject* parent) : QObject(parent), m_storedFolder(readStored())
{
    // A change made elsewhere (another instance, an editor) shows at once.
    connect(&SettingsWatcher::shared(), &SettingsWatcher::changed, this, &AppSettings::refresh);
}

AppSettings& AppSettings::shared()
{
    // Parented to the application object, which must therefore exist before the first call.
    static AppSettings* instance = new AppSettings(QCoreApplication::instance());
    return *instance;
}

AppSettings* AppSettings::create(QQmlEngine*, QJSEngine*)
{
    AppSettings* settings = &shared();
    // Without this the QML engine would take ownership and delete the object that C++ callers
    // share.
    QQmlEngine::setObjectOwnership(settings, QQmlEngine::CppOwnership);
    return settings;
}

QString AppSettings::readStored()
{
    QSettings settings(QStringLiteral("Lumbrel"), QStringLiteral("Lumbrel"));
    // Loads what other processes have written, which QSettings may not yet have in its in-process
    // cache.
    settings.sync();
    return settings.value(QStringLiteral("videosFolder")).toString();
}

QString AppSettings::videosFolderPath() const
{
    QString path = videosFolderURL().toLocalFile();
    // "/videos/" becomes "/videos", while the root "/" keeps its only character.
    if (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    return path;
}

QString AppSettings::abbreviatedVideosFolder() const
{
    return abbreviatedPath(QUrl::fromLocalFile(videosFolderPath()));
}

void AppSettings::setVideosFolder(const QString& folder)
{
    std::optional<QString> error;
    if (folder.isEmpty()) {
        error = setVideosFolderURL(std::nullopt);
    } else {
        // A plain path is not parsed as a URL, where the "#1" of "/clips#1" would be cut off as a
        // fragment.
        const QUrl url =
            folder.startsWith(QLatin1String("file:")) ? QUrl(folder) : QUrl::fromLocalFile(folder);
        error = setVideosFolderURL(url);
    }
    const QString text = error ? *error : QString();
    if (text != m_saveError) {
        m_saveError = text;
        emit saveErrorChanged();
    }
    // Announces the new folder now, without waiting for the watcher; after a failed save it shows
    // whatever is really stored.
    refresh();
}

void AppSettings::useDefaultVideosFolder()
{
    setVideosFolder(QString());
}

void AppSettings::chooseVideosFolder()
{
    askForFolder(QStringLiteral("Choose Videos Folder"), QUrl::fromLocalFile(videosFolderPath()), this,
                 [this](const QUrl& chosen) {
                     if (chosen.isLocalFile()) {
                         setVideosFolder(chosen.toLocalFile());
                     }
                 });
}

void AppSettings::refresh()
{
    const QString stored = readStored();
    if (stored == m_storedFolder) {
        return;
    }
    m_storedFolder = stored;
    emit videosFolderChanged();
}

} // namespace Lumbrel
