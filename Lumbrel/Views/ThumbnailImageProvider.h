// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QImage>
#include <QQuickAsyncImageProvider>
#include <QString>
#include <QThreadPool>

namespace Lumbrel
{

// Serves "image://thumbnail/<file name>" from the thumbnails folder, read and scaled on a worker
// thread so that scrolling a grid never waits for the disk. Names that would leave the folder give
// no image. "image://thumbnail/<file name>?radius=<pixels>" also crops the picture to the requested
// box and cuts its corners round there, so that a view shows rounded pictures without drawing a
// frame over each one.
class ThumbnailImageProvider : public QQuickAsyncImageProvider
{
public:
    explicit ThumbnailImageProvider(QString thumbnailsFolder);
    ~ThumbnailImageProvider() override;

    QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override;

    // The size a file of `fileSize` is decoded at for a requested box: scaled to fill the box, as the
    // views crop their pictures to it (scaled to fit, a portrait picture would come out a third of the
    // box's width and be enlarged three times), and never beyond the file's own size.
    static QSize decodedSize(const QSize& fileSize, const QSize& box);

    // The picture cropped about its centre to the shape of `box` (as a view that crops it to the box
    // shows it), its corners rounded with `radius` in the box's pixels and left transparent. With no
    // box, the whole picture is rounded.
    static QImage roundedToBox(const QImage& picture, const QSize& box, qreal radius);

    // The file an address names, "" when it names none inside the folder.
    static QString resolve(const QString& thumbnailsFolder, const QString& id);

    // The thumbnails folder of the application's own library.
    static QString defaultFolder();

private:
    QString m_folder;
    QThreadPool m_pool;
};

} // namespace Lumbrel
