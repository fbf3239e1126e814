// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/App/FileDialogs.h"

#include "Lumbrel/Services/VideoIndexer.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QObject>
#include <QStringList>
#include <QWindow>

namespace Lumbrel
{

namespace
{

// A dialog of its own (deleted when it closes) that blocks the other windows' input, as a modal
// dialog does, without an event loop of its own: the caller returns while it is open.
QFileDialog* showDialog(const QString& title, const QUrl& startFolder, QFileDialog::FileMode mode)
{
    auto* dialog = new QFileDialog(nullptr, title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(mode);
    if (mode == QFileDialog::Directory) {
        dialog->setOption(QFileDialog::ShowDirsOnly);
    }
    dialog->setDirectoryUrl(startFolder);
    dialog->setWindowModality(Qt::ApplicationModal);
    // Over the window it was asked from, where a window manager places it.
    if (QWindow* asking = QGuiApplication::focusWindow()) {
        dialog->winId();
        if (QWindow* own = dialog->windowHandle()) {
            own->setTransientParent(asking);
        }
    }
    dialog->show();
    return dialog;
}

} // namespace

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

void askForVideos(const QUrl& startFolder, QObject* context, std::function<void(const QList<QUrl>&)> chosen)
{
    QFileDialog* dialog = showDialog(QStringLiteral("Add Videos"), startFolder, QFileDialog::ExistingFiles);
    dialog->setNameFilters(videoFileFilter().split(QStringLiteral(";;")));
    QObject::connect(dialog, &QFileDialog::urlsSelected, context,
                     [chosen = std::move(chosen)](const QList<QUrl>& urls) {
                         if (!urls.isEmpty()) {
                             chosen(urls);
                         }
                     });
}

void askForFolder(const QString& title, const QUrl& startFolder, QObject* context,
                  std::function<void(const QUrl&)> chosen)
{
    QFileDialog* dialog = showDialog(title, startFolder, QFileDialog::Directory);
    QObject::connect(dialog, &QFileDialog::urlsSelected, context,
                     [chosen = std::move(chosen)](const QList<QUrl>& urls) {
                         if (!urls.isEmpty() && !urls.first().isEmpty()) {
                             chosen(urls.first());
                         }
                     });
}

} // namespace Lumbrel
