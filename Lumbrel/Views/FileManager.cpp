// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Views/FileManager.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QQmlEngine>

namespace Lumbrel
{

namespace
{
// Has the desktop's file manager show a file, and opens the file's folder when that fails.
// showInFolder sends one asynchronous D-Bus call and returns; the watcher's handler later emits
// shownInFileManager or, on an error or timeout, goes to openFolderOf. Without a bus connection
// openFolderOf runs at once.
Q_LOGGING_CATEGORY(lcFileManager, "lumbrel.filemanager", QtInfoMsg)
}

FileManager::FileManager(QObject* parent)
    : FileManager(
          QDBusConnection::sessionBus(), [](const QUrl& folder) { QDesktopServices::openUrl(folder); },
          parent)
{
}

FileManager::FileManager(QDBusConnection bus, FolderOpener openFolder, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_openFolder(std::move(openFolder))
{
}

FileManager& FileManager::shared()
{
    // Created on first use and not deleted, so no destructor runs during static destruction.
    static FileManager* manager = new FileManager();
    return *manager;
}

FileManager* FileManager::create(QQmlEngine*, QJSEngine*)
{
    FileManager* manager = &shared();
    // Without this the QML engine could delete the shared manager while C++ code still uses it.
    QQmlEngine::setObjectOwnership(manager, QQmlEngine::CppOwnership);
    return manager;
}

void FileManager::showInFolder(const QString& path)
{
    if (path.isEmpty()) {
        return;
    }
    const QUrl file = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    if (!m_bus.isConnected()) {
        qCDebug(lcFileManager) << "no session bus; opening the folder of" << file;
        openFolderOf(file);
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("ShowItems"));
    call << QStringList{QString::fromUtf8(file.toEncoded())} << QString();
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kReplyTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, file] {
        // Deletion is deferred because the watcher is still emitting the signal handled here.
        watcher->deleteLater();
        const QDBusPendingReply<> reply = *watcher;
        if (reply.isError()) {
            qCDebug(lcFileManager) << "the file manager did not answer:" << reply.error().message();
            openFolderOf(file);
            return;
        }
        emit shownInFileManager(file);
    });
}

void FileManager::openFolderOf(const QUrl& file)
{
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(file.toLocalFile()).absolutePath());
    // Calling an empty std::function would throw; the signal below is emitted either way.
    if (m_openFolder) {
        m_openFolder(folder);
    }
    emit openedFolder(folder);
}

} // namespace Lumbrel
