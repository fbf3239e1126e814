// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/App/FileDialogs.h"

#include "Lumbrel/Services/VideoIndexer.h"

#include <QFileDialog>
#include <QStringList>

namespace Lumbrel
{

QString videoFileFilter()
{
    QStringList extensions(VideoIndexer::videoExtensions().begin(), VideoIndexer::videoExtensions().end());
    extensions.sort();
    QStringList patterns;
    for (const QString& extension : std::as_const(extensions)) {
        // The file system tells case apart: "CLIP.MP4" is a video too.
        patterns << QStringLiteral("*.") + extension << QStringLiteral("*.") + extension.toUpper();
    }
    return QStringLiteral("Videos (") + patterns.join(QLatin1Char(' ')) + QStringLiteral(");;All Files (*)");
}

QList<QUrl> askForVideos(const QUrl& startFolder)
{
    return QFileDialog::getOpenFileUrls(nullptr, QStringLiteral("Add Videos"), startFolder,
                                        videoFileFilter());
}

QUrl askForFolder(const QUrl& startFolder)
{
    return QFileDialog::getExistingDirectoryUrl(nullptr, QStringLiteral("Add Folder"), startFolder);
}

} // namespace Lumbrel
