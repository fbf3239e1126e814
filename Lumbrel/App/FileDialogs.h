// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QList>
#include <QUrl>

namespace Lumbrel
{

// The system's dialogs that choose what to add to the library, opened in a start folder; they block
// until the user answers. Nothing chosen: an empty list, an empty address.
QList<QUrl> askForVideos(const QUrl& startFolder);
QUrl askForFolder(const QUrl& startFolder);

} // namespace Lumbrel
