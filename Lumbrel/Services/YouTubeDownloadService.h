// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QCoroTask>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <exception>
#include <functional>
#include <optional>
#include <stop_token>

namespace Lumbrel
{

// The 11-character video id of a YouTube address as a user typed it: a youtu.be link with the id as its
// path, a watch page with the "v" query item, or /shorts/, /embed/, /live/ or /v/ followed by the id.
// Only http and https addresses on youtube.com (or a subdomain) and youtu.be count, and only ids of
// ASCII letters, digits, "_" and "-".
std::optional<QString> youTubeVideoId(const QString& text);
// The canonical watch page of an id: the only address the tools are ever given.
QString youTubeWatchURL(const QString& id);

// Downloads one YouTube video with its English subtitles into a library folder by running yt-dlp.
class YouTubeDownloadService
{
public:
    class DownloadError : public std::exception
    {
    public:
        enum class Kind { processFailed, ytDlpMissing, badURL, fileNotFound };
        explicit DownloadError(Kind kind, QString message = {});
        Kind kind() const { return m_kind; }
        const QString& message() const { return m_message; }
        QString description() const;
        const char* what() const noexcept override { return m_what.constData(); }

    private:
        Kind m_kind;
        QString m_message;
        QByteArray m_what;
    };

    // (fraction 0...1 of a "[download]" line's percentage, or none; status text).
    using Progress = std::function<void(std::optional<double>, const QString&)>;

    // "~/.local/bin", "/usr/local/bin", "/usr/bin": where the tools are looked for, in this order.
    static QStringList defaultToolFolders();
    static YouTubeDownloadService& shared();
    explicit YouTubeDownloadService(QStringList toolFolders = defaultToolFolders());

    const QStringList& toolFolders() const { return m_toolFolders; }
    // Looked up afresh on every call.
    std::optional<QString> ytDlpPath() const;
    std::optional<QString> ffmpegDirectory() const;

    // The tool's arguments for an id and an absolute target folder.
    QStringList arguments(const QString& id, const QString& folder) const;
    // The application's environment with the tool folders put before PATH.
    QProcessEnvironment
    environment(const QProcessEnvironment& base = QProcessEnvironment::systemEnvironment()) const;

    // Returns the downloaded video file. `progress` is called on the runner's thread for every non-empty
    // line of the tool's output. A stop request ends the tool, removes the id's partial files in the
    // folder and throws CancellationError.
    QCoro::Task<QUrl> download(QString urlString, QUrl folder, Progress progress,
                               std::stop_token stop = {}) const;

    static void handleDownloadOutputLine(const QString& line, const Progress& progress);
    static std::optional<double> downloadProgressFraction(const QString& line);
    // The first entry of the folder whose name holds "[id]" and whose extension is a video extension;
    // yt-dlp's format fragments ("….f137.mp4") are not results.
    static std::optional<QUrl> findDownloadedFile(const QString& id, const QString& folder);
    // Deletes the id's ".part", ".ytdl" and ".part-Frag…" entries of the folder, nothing else.
    static void removePartialDownloads(const QString& id, const QString& folder);

private:
    std::optional<QString> executable(const QString& name) const;

    QStringList m_toolFolders;
};

} // namespace Lumbrel
