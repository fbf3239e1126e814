// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>

class QJSEngine;
class QQmlEngine;

namespace Lumbrel
{

// "Show in Folder": asks the desktop's file manager to show a file selected in its folder
// (org.freedesktop.FileManager1.ShowItems on the session bus). When no file manager answers, or there
// is no session bus, the file's folder is opened instead. The call never waits on the GUI thread.
// QML reaches the shared one as the singleton FileManager of module Lumbrel.
class FileManager : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using FolderOpener = std::function<void(const QUrl& folder)>;

    static inline const QString kService = QStringLiteral("org.freedesktop.FileManager1");
    static inline const QString kPath = QStringLiteral("/org/freedesktop/FileManager1");
    static inline const QString kInterface = QStringLiteral("org.freedesktop.FileManager1");
    // How long a file manager may take to answer before the folder is opened instead.
    static constexpr int kReplyTimeoutMs = 5000;

    // Over the session bus, opening folders with the desktop's default application.
    explicit FileManager(QObject* parent = nullptr);
    // Over a bus and a folder opener of the caller's own (tests use a private bus).
    FileManager(QDBusConnection bus, FolderOpener openFolder, QObject* parent = nullptr);

    static FileManager& shared();
    // The QML singleton: the shared manager, which no engine owns.
    static FileManager* create(QQmlEngine*, QJSEngine*);

    // Shows the file at `path` in its folder. The file is not checked: a file manager that cannot
    // find it says so itself.
    Q_INVOKABLE void showInFolder(const QString& path);

signals:
    // The outcome of one request, for whoever wants to know: shown by the file manager, or the
    // folder opened instead.
    void shownInFileManager(const QUrl& file);
    void openedFolder(const QUrl& folder);

private:
    void openFolderOf(const QUrl& file);

    QDBusConnection m_bus;
    FolderOpener m_openFolder;
};

} // namespace Lumbrel
