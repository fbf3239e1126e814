// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>
#include <stop_token>

namespace Lumbrel
{

class YouTubeDownloadService;

// What the library knows of a YouTube video beyond its file: its channel, description and upload date,
// asked of yt-dlp or, for the channel only, of YouTube's oEmbed endpoint.
class YouTubeMetadataService
{
public:
    struct YouTubeMetadata {
        std::optional<QString> channel;
        std::optional<QString> description;
        // YYYY-MM-DD.
        std::optional<QString> uploadDate;

        bool operator==(const YouTubeMetadata&) const = default;
        // True when no field holds any text: such an answer tells the library nothing.
        bool isEmpty() const;
    };

    // The most of the tool's JSON that is read; its description of a video is some hundred kilobytes.
    static constexpr qsizetype kMaxToolJsonBytes = 16 * 1024 * 1024;
    // The most of a description that is kept, in UTF-16 characters: YouTube allows 5,000, so only a
    // description that is no real one is cut, and it ends with "…".
    static constexpr qsizetype kMaxDescriptionLength = 20000;

    static QUrl defaultOEmbedEndpoint() { return QUrl(QStringLiteral("https://www.youtube.com/oembed")); }

    static YouTubeMetadataService& shared();
    // `tools` finds yt-dlp; the endpoint and its time-out are only changed by tests.
    explicit YouTubeMetadataService(const YouTubeDownloadService& tools,
                                    QUrl oEmbedEndpoint = defaultOEmbedEndpoint(),
                                    std::chrono::milliseconds oEmbedTimeout = std::chrono::seconds(10),
                                    std::chrono::milliseconds toolTimeout = std::chrono::seconds(45));

    // The 11-character id at the end of a file's name: "Title [id].ext" first, then "Title-id.ext".
    static std::optional<QString> youTubeId(const QUrl& fileUrl);
    // "20240305" → "2024-03-05"; anything but eight digits of a real date gives none.
    static std::optional<QString> formatUploadDate(const QString& text);
    // The fields of yt-dlp's JSON description; none unless it is a JSON object. The channel loses its
    // control characters, the description its control characters but line breaks and tabs, and is
    // cut to kMaxDescriptionLength.
    static std::optional<YouTubeMetadata> parseToolJSON(const QByteArray& json);

    // Never fail: every failure gives none. The tool fetch gives up after 45 s or on a stop request.
    // Why the tool gave nothing: a sentence for the user and the tool's own error line ("" when it
    // said nothing).
    struct ToolFailure {
        QString sentence;
        QString toolText;
    };
    // `failure`, when given, receives what went wrong.
    QCoro::Task<std::optional<YouTubeMetadata>> fetchViaYtDlp(QString id, std::stop_token stop = {},
                                                              ToolFailure* failure = nullptr) const;
    // Call on a thread with an event loop (the GUI thread).
    QCoro::Task<std::optional<YouTubeMetadata>> fetchViaOEmbed(QString id) const;

private:
    const YouTubeDownloadService& m_tools;
    QUrl m_oEmbedEndpoint;
    std::chrono::milliseconds m_oEmbedTimeout;
    std::chrono::milliseconds m_toolTimeout;
};

} // namespace Lumbrel
