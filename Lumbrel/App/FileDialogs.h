// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QList>
#include <QString>
#include <QUrl>

namespace Lumbrel
{

// The system's dialogs that choose what to add to the library, opened in a start folder; they block
// until the user answers. Nothing chosen: an empty list, an empty address.
QList<QUrl> askForVideos(const QUrl& startFolder);
// The Add Videos dialog's file types: the videos the library takes first, every file second.
QString videoFileFilter();
QUrl askForFolder(const QUrl& startFolder);

} // namespace Lumbrel
