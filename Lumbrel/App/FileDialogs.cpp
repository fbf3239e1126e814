// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/App/FileDialogs.h"

#include <QFileDialog>

namespace Lumbrel
{

QList<QUrl> askForVideos(const QUrl& startFolder)
{
    return QFileDialog::getOpenFileUrls(nullptr, QStringLiteral("Add Videos"), startFolder);
}

QUrl askForFolder(const QUrl& startFolder)
{
    return QFileDialog::getExistingDirectoryUrl(nullptr, QStringLiteral("Add Folder"), startFolder);
}

} // namespace Lumbrel
