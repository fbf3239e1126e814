// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

QT_BEGIN_NAMESPACE
class QObject;
QT_END_NAMESPACE

namespace Lumbrel
{

// The system's dialogs that choose what to add to the library or where the videos are, opened in a
// start folder over the active window. They return at once, so that nothing waits on the user (a
// screen reader's press among them): `chosen` runs when the user picks something, never when the
// dialog is cancelled, and not once `context` is gone.
void askForVideos(const QUrl& startFolder, QObject* context, std::function<void(const QList<QUrl>&)> chosen);
// The Add Videos dialog's file types: the videos the library takes first, every file second.
QString videoFileFilter();
void askForFolder(const QString& title, const QUrl& startFolder, QObject* context,
                  std::function<void(const QUrl&)> chosen);

} // namespace Lumbrel
