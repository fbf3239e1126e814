// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Views/ThumbnailImageProvider.h"

#include "Lumbrel/Store/DatabaseManager.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QQuickTextureFactory>
#include <QRunnable>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace Lumbrel
{

namespace
{

// Reads one file on a worker thread and hands the picture over; it may outlive its response.
class ThumbnailReader : public QObject, public QRunnable
{
    Q_OBJECT
public:
    ThumbnailReader(QString path, QSize requestedSize, qreal radius)
        : m_path(std::move(path)), m_requestedSize(requestedSize), m_radius(radius)
    {
    }

    // Runs on a pool thread and emits done() on every path, with a null image and an error text on
    // failure, so that the waiting response always finishes.
    void run() override
    {
        QImage image;
        QString error = QStringLiteral("No such thumbnail");
        if (!m_path.isEmpty()) {
            QImageReader reader(m_path);
            reader.setAutoTransform(true);
            const QSize size = reader.size();
            if (size.isValid()) {
                // The size has to be set before read(), so that the picture is scaled as part of
                // the decoding. If the format cannot tell its size beforehand, the picture is read
                // at full size.
                reader.setScaledSize(ThumbnailImageProvider::decodedSize(size, m_requestedSize));
            }
            image = reader.read();
            error = image.isNull() ? reader.errorString() : QString();
            if (!image.isNull() && m_radius > 0) {
                image = ThumbnailImageProvider::roundedToBox(image, m_requestedSize, m_radius);
            }
        }
        emit done(image, error);
    }

signals:
    void done(const QImage& image, const QString& error);

private:
    const QString m_path;
    const QSize m_requestedSize;
    const qreal m_radius;
};

// Receives the reader's result in its own thread and keeps it for Qt Quick, which asks for the
// texture or the error after finished(). A non-empty error string marks the load as failed.
class ThumbnailResponse : public QQuickImageResponse
{
    Q_OBJECT
public:
    explicit ThumbnailResponse(ThumbnailReader& reader)
    {
        // Queued, because done() is emitted on the pool thread while the members set in
        // handleDone() belong to this object's thread. The arguments are copied into the event, so
        // they arrive even when the reader is already deleted.
        connect(&reader, &ThumbnailReader::done, this, &ThumbnailResponse::handleDone, Qt::QueuedConnection);
    }

    QQuickTextureFactory* textureFactory() const override
    {
        return QQuickTextureFactory::textureFactoryForImage(m_image);
    }
    QString errorString() const override { return m_error; }

private:
    void handleDone(const QImage& image, const QString& error)
    {
        m_image = image;
        m_error = error;
        emit finished();
    }

    QImage m_image;
    QString m_error;
};

} // namespace

ThumbnailImageProvider::ThumbnailImageProvider(QString thumbnailsFolder)
    : m_folder(std::move(thumbnailsFolder))
{
    // Two files are decoded at a time at most; further readers wait in the pool's queue.
    m_pool.setMaxThreadCount(2);
}

ThumbnailImageProvider::~ThumbnailImageProvider()
{
    m_pool.waitForDone();
}

QString ThumbnailImageProvider::defaultFolder()
{
    return DatabaseManager::appSupportDirectory() + QStringLiteral("/thumbnails");
}

// The smallest size that still covers the box in the file's proportions, but never larger than the
// file. For a box of 300×300, a 1600×1200 file is decoded at 400×300, while a 320×240 file keeps
// its size.
QSize ThumbnailImageProvider::decodedSize(const QSize& fileSize, const QSize& box)
{
    if (!box.isValid() || box.isEmpty() || fileSize.isEmpty()) {
        return fileSize;
    }
    const QSize filled = fileSize.scaled(box, Qt::KeepAspectRatioByExpanding);
    return filled.width() >= fileSize.width() ? fileSize : filled;
}

QImage ThumbnailImageProvider::roundedToBox(const QImage& picture, const QSize& box, qreal radius)
{
    if (picture.isNull()) {
        return picture;
    }
    const bool hasBox = box.isValid() && !box.isEmpty();
    // The largest area with the box's proportions that fits the picture, centred below: a 320×240
    // picture in a 300×300 box is cropped to 240×240, starting at x = 40.
    const QSize cropSize = hasBox ? box.scaled(picture.size(), Qt::KeepAspectRatio) : picture.size();
    const QRect crop(
        QPoint((picture.width() - cropSize.width()) / 2, (picture.height() - cropSize.height()) / 2),
        cropSize);
    // A picture smaller than the box is shown enlarged: its corners are cut smaller in proportion.
    const qreal scale = hasBox ? qreal(cropSize.width()) / qreal(box.width()) : 1.0;
    // In that example the scale is 0.8, so a radius of 10 becomes 8. The limit of half the shorter
    // side gives at most fully round ends.
    const qreal r = std::clamp(radius * scale, 0.0, qreal(std::min(cropSize.width(), cropSize.height())) / 2);

    QImage rounded(cropSize, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and those outside the rounded corners are never
    // painted.
    rounded.fill(Qt::transparent);
    QPainter painter(&rounded);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // A texture brush starts at the painter's origin, so the crop is copied out first to line up
    // with the rectangle at (0, 0).
    painter.setBrush(QBrush(picture.copy(crop)));
    painter.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(cropSize)), r, r);
    // Ended by hand, as the painter would otherwise still be active on the image while it is
    // returned.
    painter.end();
    return rounded;
}

QString ThumbnailImageProvider::resolve(const QString& thumbnailsFolder, const QString& id)
{
    // Decoded before the checks, so that an encoded separator is seen: "..%2Fa" becomes "../a" and
    // is refused. An empty result makes the reader report that there is no such thumbnail.
    const QString name = QUrl::fromPercentEncoding(id.toUtf8());
    if (name.isEmpty() || name == u"." || name == u".." || name.contains(QLatin1Char('/')) ||
        name.contains(QChar(0))) {
        return QString();
    }
    const QString path = QDir(thumbnailsFolder).filePath(name);
    return QFileInfo(path).isFile() ? path : QString();
}

QQuickImageResponse* ThumbnailImageProvider::requestImageResponse(const QString& id,
                                                                  const QSize& requestedSize)
{
    // File names come percent-encoded, so the first '?' starts the options.
    const qsizetype options = id.indexOf(QLatin1Char('?'));
    // "a.jpg?radius=8" gives 8; a missing or unreadable radius gives 0, which leaves the corners
    // square.
    const qreal radius =
        options < 0 ? 0.0
                    : QUrlQuery(id.mid(options + 1)).queryItemValue(QStringLiteral("radius")).toDouble();
    // Without options the index is -1, and left(-1) returns the whole id.
    auto* reader = new ThumbnailReader(resolve(m_folder, id.left(options)), requestedSize, radius);
    auto* response = new ThumbnailResponse(*reader);
    // Started only after the response has connected, or a quick read could emit done() with nobody
    // listening. The pool deletes the reader after run(), and the caller takes over the response.
    m_pool.start(reader);
    return response;
}

} // namespace Lumbrel

#include "ThumbnailImageProvider.moc"
