// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Renders the application's SVG icon as PNG files for the icon theme, at build time:
//   render-icon <icon.svg> <theme folder> <size>...
// writes <theme folder>/<size>x<size>/apps/<icon name>.png for every size. Menus and docks that do not
// draw SVG take these.
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>

#include <cstdio>

int main(int argc, char** argv)
{
    // A build machine has no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 4) {
        std::fprintf(stderr, "usage: render-icon ICON.svg THEME-FOLDER SIZE...\n");
        return 2;
    }
    const QString source = arguments.at(1);
    const QString theme = arguments.at(2);
    const QString name = QFileInfo(source).completeBaseName() + QStringLiteral(".png");
    for (const QString& sizeText : arguments.mid(3)) {
        bool isNumber = false;
        const int size = sizeText.toInt(&isNumber);
        if (!isNumber || size < 1 || size > 4096) {
            std::fprintf(stderr, "render-icon: not a size: %s\n", qPrintable(sizeText));
            return 2;
        }
        // Drawn at the size itself, not scaled down from a large picture: small sizes stay sharp.
        QImageReader reader(source, "svg");
        reader.setScaledSize(QSize(size, size));
        const QImage image = reader.read();
        if (image.isNull()) {
            std::fprintf(stderr, "render-icon: cannot read %s: %s\n", qPrintable(source),
                         qPrintable(reader.errorString()));
            return 1;
        }
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(theme).arg(size);
        if (!QDir().mkpath(folder)) {
            std::fprintf(stderr, "render-icon: cannot make %s\n", qPrintable(folder));
            return 1;
        }
        const QString target = folder + QLatin1Char('/') + name;
        if (!image.convertToFormat(QImage::Format_ARGB32).save(target, "PNG")) {
            std::fprintf(stderr, "render-icon: cannot write %s\n", qPrintable(target));
            return 1;
        }
    }
    return 0;
}
