#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace Lumbrel {

// What the library knows of a YouTube video beyond its file.
class YouTubeMetadataService {
public:
    // The 11-character id at the end of a file's name: "Title [id].ext" first, then "Title-id.ext".
    static std::optional<QString> youTubeId(const QUrl& fileUrl);
    // "20240305" → "2024-03-05"; anything but eight digits gives none.
    static std::optional<QString> formatUploadDate(const QString& text);
};

} // namespace Lumbrel
