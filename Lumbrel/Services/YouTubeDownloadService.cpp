// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Services/YouTubeDownloadService.h"

#include "Lumbrel/Services/Cancellation.h"
#include "Lumbrel/Services/PathNames.h"
#include "Lumbrel/Services/ProcessRunner.h"
#include "Lumbrel/Services/VideoIndexer.h"
#include "Platform/Background.h"

#include <QCoroFuture>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrlQuery>

#include <stdexcept>

namespace Lumbrel
{

namespace
{

// Spelled out as ASCII ranges because QChar's own letter and digit tests also accept other
// scripts, so an accented letter or an Arabic digit would pass as part of an id.
bool isIdCharacter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
           c == u'-';
}

// The candidate is taken whole or refused: a 12-character string is not cut to 11. Each accepted
// character is a single UTF-16 unit, so a size of 11 means exactly 11 characters.
std::optional<QString> validId(const QString& candidate)
{
    // A leading "-" is a real id ("-tJYN-eG1zk"): the tools only get the rebuilt address after "--".
    if (candidate.size() != 11) {
        return std::nullopt;
    }
    for (QChar c : candidate) {
        if (!isIdCharacter(c)) {
            return std::nullopt;
        }
    }
    return candidate;
}

// Empty parts are dropped, so doubled or trailing slashes don't shift the positions:
// "//shorts//abcdefghijk/" gives "shorts" and "abcdefghijk".
QStringList pathSegments(const QUrl& url)
{
    return url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

} // namespace

std::optional<QString> youTubeVideoId(const QString& text)
{
    // An address typed without a scheme, such as "youtube.com/watch?v=...", still parses as a
    // relative URL. It has an empty scheme, so the scheme check below turns it away.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid()) {
        return std::nullopt;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme != u"http" && scheme != u"https") {
        return std::nullopt;
    }
    const QString host = url.host().toLower();
    const bool shortLink = host == u"youtu.be";
    // The dot in the suffix matters: "m.youtube.com" passes, while "notyoutube.com" does not.
    const bool mainSite = host == u"youtube.com" || host.endsWith(QStringLiteral(".youtube.com"));
    if (!shortLink && !mainSite) {
        return std::nullopt;
    }
    const QStringList segments = pathSegments(url);
    if (shortLink) {
        // The path excludes the query, so a trailing "?t=30" on a short link has no effect on the
        // id.
        return segments.isEmpty() ? std::nullopt : validId(segments.first());
    }
    const QUrlQuery query(url);
    for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (name == u"v") {
            // The first "v" item decides. A non-empty value that isn't a valid id ends the search
            // with no result, even if the path holds one; an empty value falls through to the path
            // forms below.
            if (!value.isEmpty()) {
                return validId(value);
            }
            break;
        }
    }
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const QString& segment = segments.at(i);
        if (segment == u"shorts" || segment == u"embed" || segment == u"live" || segment == u"v") {
            // The segment after the first keyword is the id, so "/embed/abcdefghijk" takes index
            // 1. A keyword at the end of the path has nothing after it and gives no result, and
            // later segments are not tried.
            return i + 1 < segments.size() ? validId(segments.at(i + 1)) : std::nullopt;
        }
    }
    return std::nullopt;
}

// Built from the id alone, so playlist, time and other parameters of the address the user typed
// don't reach the tool.
QString youTubeWatchURL(const QString& id)
{
    QUrl url(QStringLiteral("https://www.youtube.com/watch"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("v"), id);
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded);
}

// ---- Errors ----

YouTubeDownloadService::DownloadError::DownloadError(Kind kind, QString message)
    : m_kind(kind), m_message(std::move(message)), m_what(description().toUtf8())
{
}

// The constructor calls this to fill m_what, which works because m_kind and m_message are
// declared, and so initialised, before m_what. Keep that order in the class. The message is used
// for processFailed alone; the other kinds have fixed texts.
QString YouTubeDownloadService::DownloadError::description() const
{
    switch (m_kind) {
    case Kind::processFailed:
        return m_message.isEmpty() ? QStringLiteral("yt-dlp failed to download the video.") : m_message;
    case Kind::ytDlpMissing:
        return QStringLiteral("yt-dlp was not found. Install it with: sudo apt install yt-dlp");
    case Kind::badURL:
        return QStringLiteral("That doesn't look like a YouTube video URL.");
    case Kind::fileNotFound:
        return QStringLiteral("The download finished but the video file could not be located.");
    }
    return {};
}

// ---- Tools ----

QStringList YouTubeDownloadService::defaultToolFolders()
{
    return {QDir::homePath() + QStringLiteral("/.local/bin"), QStringLiteral("/usr/local/bin"),
            QStringLiteral("/usr/bin")};
}

YouTubeDownloadService& YouTubeDownloadService::shared()
{
    // Constructed on the first call with the default folders; the language makes this
    // initialisation happen once even when threads race for it.
    static YouTubeDownloadService instance;
    return instance;
}

YouTubeDownloadService::YouTubeDownloadService(QStringList toolFolders)
    : m_toolFolders(std::move(toolFolders))
{
}

// The first folder with a match wins, so the order of m_toolFolders is the priority. isFile()
// follows symbolic links, so a link to an executable counts and a folder of that name doesn't.
std::optional<QString> YouTubeDownloadService::executable(const QString& name) const
{
    for (const QString& folder : m_toolFolders) {
        const QFileInfo info(folder + QLatin1Char('/') + name);
        if (info.isFile() && info.isExecutable()) {
            return info.filePath();
        }
    }
    return std::nullopt;
}

std::optional<QString> YouTubeDownloadService::ytDlpPath() const
{
    return executable(QStringLiteral("yt-dlp"));
}

// Gives the folder that holds the program, not the program: "/usr/bin/ffmpeg" becomes "/usr/bin".
std::optional<QString> YouTubeDownloadService::ffmpegDirectory() const
{
    const auto path = executable(QStringLiteral("ffmpeg"));
    return path ? std::optional<QString>(QFileInfo(*path).path()) : std::nullopt;
}

QStringList YouTubeDownloadService::arguments(const QString& id, const QString& folder) const
{
    // The output template and the file searches belong together: findDownloadedFile and
    // removePartialDownloads recognise a video by the "[id]" this template puts in the name.
    // "--newline" makes each progress update a line of its own, which the line callback depends
    // on.
    QStringList arguments{QStringLiteral("--newline"), QStringLiteral("--no-playlist"),
                          QStringLiteral("--write-subs"), QStringLiteral("--write-auto-subs"),
                          QStringLiteral("--sub-langs"), QStringLiteral("en,en-orig"),
                          QStringLiteral("--convert-subs"), QStringLiteral("srt"), QStringLiteral("-o"),
                          QStringLiteral("%(title)s [%(id)s].%(ext)s"),
                          // An absolute path: "-P" reads "name:" at the start as a path type.
                          QStringLiteral("-P"), folder};
    // Without a match the option is left out, and yt-dlp looks for ffmpeg by itself.
    if (const auto ffmpeg = ffmpegDirectory()) {
        arguments << QStringLiteral("--ffmpeg-location") << *ffmpeg;
    }
    // Nothing after "--" is read as an option.
    arguments << QStringLiteral("--") << youTubeWatchURL(id);
    return arguments;
}

QProcessEnvironment YouTubeDownloadService::environment(const QProcessEnvironment& base) const
{
    // The tool starts ffmpeg and its helpers by name: the folders that hold them come first.
    QStringList prefix;
    for (const QString& folder : m_toolFolders) {
        // "/usr/bin" keeps the place it has in the base PATH; moved to the front, it would
        // overtake entries the user had put before it. With the default folders, "/usr/bin:/bin"
        // becomes the home folder's ".local/bin", then "/usr/local/bin", "/usr/bin" and "/bin".
        if (folder != u"/usr/bin") {
            prefix.append(folder);
        }
    }
    QProcessEnvironment environment = base;
    const QString tail = base.contains(QStringLiteral("PATH")) ? base.value(QStringLiteral("PATH"))
                                                               : QStringLiteral("/usr/bin:/bin");
    environment.insert(QStringLiteral("PATH"), prefix.join(QLatin1Char(':')) + QLatin1Char(':') + tail);
    return environment;
}

// ---- Output ----

std::optional<double> YouTubeDownloadService::downloadProgressFraction(const QString& line)
{
    if (!line.startsWith(QStringLiteral("[download]"))) {
        return std::nullopt;
    }
    static const QRegularExpression percentage(QStringLiteral("(\\d+(?:\\.\\d+)?)%"));
    const auto match = percentage.match(line);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    return match.captured(1).toDouble() / 100.0;
}

void YouTubeDownloadService::handleDownloadOutputLine(const QString& line, const Progress& progress)
{
    // Calling an empty std::function would throw, so a caller without a progress callback is
    // handled here.
    if (line.isEmpty() || !progress) {
        return;
    }
    const std::optional<double> fraction = downloadProgressFraction(line);
    QString status = line;
    if (line.startsWith(QStringLiteral("[download]"))) {
        // 10 is the length of "[download]". Trimming the rest turns "[download]  42.5% of
        // 10.00MiB" into "42.5% of 10.00MiB". A line with nothing after the prefix still reaches
        // the callback, with an empty status.
        status = line.mid(10);
        auto isBlank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
        qsizetype start = 0;
        qsizetype end = status.size();
        while (start < end && isBlank(status.at(start))) {
            ++start;
        }
        while (end > start && isBlank(status.at(end - 1))) {
            --end;
        }
        status = status.mid(start, end - start);
    }
    progress(fraction, status);
}

std::optional<QUrl> YouTubeDownloadService::findDownloadedFile(const QString& id, const QString& folder)
{
    const QDir dir(folder);
    if (!dir.exists()) {
        return std::nullopt;
    }
    const QString marker = QLatin1Char('[') + id + QLatin1Char(']');
    // Matches a name ending in ".f", digits and one last extension, such as ".f137.mp4"; "Title
    // [abcdefghijk].mp4" doesn't match.
    static const QRegularExpression fragment(QStringLiteral("\\.f\\d+\\.[^.]*$"));
    const QStringList names = dir.entryList(
        QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QString& name : names) {
        // Subtitles carry the same "[id]" marker, so the extension tells the video from them. The
        // listing includes folders, which isFile() drops. The listing is unsorted, so with several
        // matching videos the file system's order decides which is returned.
        if (name.contains(marker) &&
            VideoIndexer::videoExtensions().contains(pathExtension(name).toLower()) &&
            !fragment.match(name).hasMatch() && QFileInfo(dir.filePath(name)).isFile()) {
            return QUrl::fromLocalFile(dir.filePath(name));
        }
    }
    return std::nullopt;
}

void YouTubeDownloadService::removePartialDownloads(const QString& id, const QString& folder)
{
    const QDir dir(folder);
    const QString marker = QLatin1Char('[') + id + QLatin1Char(']');
    const QStringList names =
        dir.entryList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QString& name : names) {
        // The marker keeps other videos' partial files out of reach. ".part-Frag" is searched for
        // inside the name because a fragment number follows it, as in ".part-Frag12".
        if (name.contains(marker) &&
            (name.endsWith(QStringLiteral(".part")) || name.endsWith(QStringLiteral(".ytdl")) ||
             name.contains(QStringLiteral(".part-Frag")))) {
            QFile::remove(dir.filePath(name));
        }
    }
}

// ---- Download ----

QCoro::Task<QUrl> YouTubeDownloadService::download(QString urlString, QUrl folder, Progress progress,
                                                   std::stop_token stop) const
{
    // The parameters are taken by value because the coroutine outlives the call that started it.
    // The tool is checked before the address, so when both are wrong the missing tool is reported.
    const std::optional<QString> tool = ytDlpPath();
    if (!tool) {
        throw DownloadError(DownloadError::Kind::ytDlpMissing);
    }
    const std::optional<QString> id = youTubeVideoId(urlString);
    if (!id) {
        throw DownloadError(DownloadError::Kind::badURL);
    }
    // Made absolute once, and the same path then serves the tool's "-P", the search for the result
    // and the cleanup.
    const QString path = QDir::cleanPath(QFileInfo(folder.toLocalFile()).absoluteFilePath());
    if (!QDir().mkpath(path)) {
        throw std::runtime_error(
            QStringLiteral("The folder \u201C%1\u201D could not be created.").arg(path).toStdString());
    }

    ProcessRunner::Options options;
    options.environment = environment();
    // The callback is copied into the lambda because it runs on the runner's thread, outside this
    // coroutine.
    options.onOutputLine = [progress](const QString& line) { handleDownloadOutputLine(line, progress); };
    // The progress comes line by line and the reason of a failure from the last lines of standard error.
    options.maxStdoutBytes = 0;
    options.maxStderrBytes = 64 * 1024;
    options.maxStderrLineBytes = 4 * 1024;
    options.stop = stop;
    // Computed before the background work starts, so the lambda captures plain values and not this
    // service.
    const QStringList toolArguments = arguments(*id, path);
    // The partial files go on the runner's thread, as soon as the tool has ended: also when the
    // program is quitting and nothing comes back to this coroutine.
    QFuture<ProcessRunner::Output> run =
        Platform::runInBackground([tool = *tool, toolArguments, options, id = *id, path] {
            try {
                return ProcessRunner::runBlocking(tool, toolArguments, options);
            } catch (const CancellationError&) {
                // Partial files are removed on cancellation alone. After a failed run they stay,
                // and yt-dlp can continue from them next time. The rethrow passes the cancellation
                // through the future to the co_await below.
                removePartialDownloads(id, path);
                throw;
            }
        });
    const ProcessRunner::Output output = co_await run;

    if (output.status != 0) {
        QString reason;
        for (const QString& line :
             QString::fromUtf8(output.stderrBytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (line.contains(QStringLiteral("ERROR"))) {
                // Later matches overwrite earlier ones, so the last "ERROR" line is reported. With
                // none, the reason stays empty and description() falls back to its general text.
                reason = line;
            }
        }
        throw DownloadError(DownloadError::Kind::processFailed, reason);
    }
    // The title, and so the file name, isn't known here, hence the search by id. It also finds a
    // video that was already in the folder.
    const std::optional<QUrl> file = findDownloadedFile(*id, path);
    if (!file) {
        throw DownloadError(DownloadError::Kind::fileNotFound);
    }
    co_return *file;
}

} // namespace Lumbrel
