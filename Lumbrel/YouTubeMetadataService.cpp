/*
 * Recognises two fixed text forms, a video id at the end of a file name and a compact date, by
 * looking at the text alone. Neither function keeps results between calls, and nullopt means that
 * the form did not match.
 */
#include "Lumbrel/YouTubeMetadataService.h"

#include "Lumbrel/PathNames.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace Lumbrel {

std::optional<QString> YouTubeMetadataService::youTubeId(const QUrl& fileUrl)
{
    const QString name = deletingPathExtension(QFileInfo(fileUrl.toLocalFile()).fileName());
    static const QRegularExpression bracketed(QStringLiteral("\\[([A-Za-z0-9_-]{11})\\]$"));
    // The fixed length lets the id hold hyphens itself: "Talk-a-b_c1d2e3f" gives "a-b_c1d2e3f".
    static const QRegularExpression hyphenated(QStringLiteral("-([A-Za-z0-9_-]{11})$"));
    if (const auto match = bracketed.match(name); match.hasMatch()) {
        return match.captured(1);
    }
    if (const auto match = hyphenated.match(name); match.hasMatch()) {
        return match.captured(1);
    }
    return std::nullopt;
}

std::optional<QString> YouTubeMetadataService::formatUploadDate(const QString& text)
{
    if (text.size() != 8) {
        return std::nullopt;
    }
    for (QChar c : text) {
        if (!c.isNumber()) {
            return std::nullopt;
        }
    }
    return text.left(4) + QLatin1Char('-') + text.mid(4, 2) + QLatin1Char('-') + text.right(2);
}

} // namespace Lumbrel
