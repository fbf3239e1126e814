// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Services/YouTubeMetadataService.h"

#include "Lumbrel/Services/PathNames.h"
#include "Lumbrel/Services/ProcessRunner.h"
#include "Lumbrel/Services/ToolErrorText.h"
#include "Lumbrel/Services/YouTubeDownloadService.h"
#include "Lumbrel/Store/TextTrimming.h"

#include <QCoroNetworkReply>
#include <QDate>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStringList>
#include <QUrlQuery>

#include <memory>

namespace Lumbrel
{

namespace
{

// Turns a downloaded file's name into a video id, and an id into the video's details. The yt-dlp
// fetch runs a process and hands its output to the JSON parser, which fills channel, description
// and date; the oEmbed fetch makes a web request and fills the channel alone. Both read JSON
// through the same two helpers, so a value of the wrong type counts as missing. Neither fetch
// calls the other or changes the service, whose members are set once at construction.
std::optional<QString> stringValue(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

// Valid JSON is not enough: an array such as [1] parses without error but is refused, since the
// callers look fields up by key.
std::optional<QJsonObject> jsonObject(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    return document.object();
}

// Lengths here are UTF-16 units, and the result with its closing ellipsis never exceeds the limit.
QString cappedDescription(const QString& text)
{
    if (text.size() <= YouTubeMetadataService::kMaxDescriptionLength) {
        return text;
    }
    // One unit is kept free for the ellipsis: with a limit of 20000, 19999 units stay, or 19998
    // when the last of them would be the first half of a pair.
    qsizetype end = YouTubeMetadataService::kMaxDescriptionLength - 1;
    // Never half a surrogate pair.
    if (text.at(end - 1).isHighSurrogate()) {
        --end;
    }
    return text.left(end) + QChar(0x2026);
}

} // namespace

bool YouTubeMetadataService::YouTubeMetadata::isEmpty() const
{
    // A field that is present but "" counts as blank, just like one that is absent.
    auto blank = [](const std::optional<QString>& text) { return !text || text->isEmpty(); };
    return blank(channel) && blank(description) && blank(uploadDate);
}

YouTubeMetadataService& YouTubeMetadataService::shared()
{
    static YouTubeMetadataService instance(YouTubeDownloadService::shared());
    return instance;
}

// Only a reference to `tools` is kept, so it must outlive the service and every fetch still
// running.
YouTubeMetadataService::YouTubeMetadataService(const YouTubeDownloadService& tools, QUrl oEmbedEndpoint,
                                               std::chrono::milliseconds oEmbedTimeout,
                                               std::chrono::milliseconds toolTimeout)
    : m_tools(tools), m_oEmbedEndpoint(std::move(oEmbedEndpoint)), m_oEmbedTimeout(oEmbedTimeout),
      m_toolTimeout(toolTimeout)
{
}

std::optional<QString> YouTubeMetadataService::youTubeId(const QUrl& fileUrl)
{
    // The extension goes first because both patterns are anchored at the end of the name. A URL
    // that is not a local file gives an empty name, and so no id.
    const QString name = deletingPathExtension(QFileInfo(fileUrl.toLocalFile()).fileName());
    static const QRegularExpression bracketed(QStringLiteral("\\[([A-Za-z0-9_-]{11})\\]$"));
    // An id may itself hold hyphens. The fixed length settles which one separates: in
    // "Talk-abc-defghij" it is the one before "abc-defghij", exactly 11 characters from the end.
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
    // Only ASCII digits pass, so the conversions below never meet a sign, a space or a digit of
    // another script.
    for (QChar c : text) {
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
    }
    // Eight digits can still be no date: "20240230" would be 30 February and gives none.
    if (!QDate(text.left(4).toInt(), text.mid(4, 2).toInt(), text.right(2).toInt()).isValid()) {
        return std::nullopt;
    }
    return text.left(4) + QLatin1Char('-') + text.mid(4, 2) + QLatin1Char('-') + text.right(2);
}

// An object without any of the known fields still gives a result, with every field unset; callers
// tell that apart with isEmpty().
std::optional<YouTubeMetadataService::YouTubeMetadata>
YouTubeMetadataService::parseToolJSON(const QByteArray& json)
{
    const std::optional<QJsonObject> object = jsonObject(json);
    if (!object) {
        return std::nullopt;
    }
    YouTubeMetadata metadata;
    metadata.channel = stringValue(*object, QStringLiteral("channel"));
    // The uploader stands in when the channel is missing or not a string, such as null. An empty
    // channel string is kept as it is.
    if (!metadata.channel) {
        metadata.channel = stringValue(*object, QStringLiteral("uploader"));
    }
    if (metadata.channel) {
        metadata.channel = withoutControlCharacters(*metadata.channel);
    }
    if (auto description = stringValue(*object, QStringLiteral("description"))) {
        // Cleaned before it is cut, so that the limit counts only characters that are kept.
        metadata.description = cappedDescription(withoutControlCharactersButLineBreaks(*description));
    }
    if (const auto date = stringValue(*object, QStringLiteral("upload_date"))) {
        // A malformed date leaves just this field unset; the channel and description still count.
        metadata.uploadDate = formatUploadDate(*date);
    }
    return metadata;
}

// The id and stop token are taken by value because the coroutine may resume after the caller's own
// copies are gone. `failure` is a plain pointer and must stay valid until the task ends; it is
// written only when the result is none.
QCoro::Task<std::optional<YouTubeMetadataService::YouTubeMetadata>>
YouTubeMetadataService::fetchViaYtDlp(QString id, std::stop_token stop, ToolFailure* failure) const
{
    const auto fail = [failure](const QString& why, const QString& toolText = QString()) {
        if (failure) {
            *failure = {why, toolText};
        }
    };
    const std::optional<QString> tool = m_tools.ytDlpPath();
    if (!tool) {
        fail(YouTubeDownloadService::DownloadError(YouTubeDownloadService::DownloadError::Kind::ytDlpMissing)
                 .description());
        co_return std::nullopt;
    }
    ProcessRunner::Options options;
    options.timeout = m_toolTimeout;
    // Bounds the memory that one answer can take; output beyond it arrives marked as truncated and
    // is refused below.
    options.maxStdoutBytes = kMaxToolJsonBytes;
    options.maxStderrBytes = 64 * 1024; // the last lines, where yt-dlp says why it failed
    options.stop = stop;
    ProcessRunner::Output output;
    try {
        // The address starts with "https:", so it is never read as an option.
        QStringList arguments;
        arguments << QStringLiteral("--dump-json") << QStringLiteral("--no-warnings")
                  << QStringLiteral("--skip-download") << youTubeWatchURL(id);
        QCoro::Task<ProcessRunner::Output> run = ProcessRunner::run(*tool, arguments, options);
        // Awaited inside the try block, so that an exception from the run also ends as a recorded
        // failure and does not reach the caller.
        output = co_await std::move(run);
    } catch (const std::exception& error) {
        fail(QString::fromUtf8(error.what()));
        co_return std::nullopt;
    } catch (...) {
        fail(QStringLiteral("yt-dlp did not run."));
        co_return std::nullopt;
    }
    // A clean exit with no output is a failure too, as there is nothing to parse.
    if (output.status != 0 || output.stdoutBytes.isEmpty()) {
        const QString line = toolErrorLine(output.stderrBytes);
        fail(line.isEmpty() ? QStringLiteral("yt-dlp stopped without saying why.") : toolErrorSentence(line),
             line);
        co_return std::nullopt;
    }
    // A cut description of the video is no JSON to read.
    if (output.stdoutTruncated) {
        fail(QStringLiteral("yt-dlp gave a description of the video too large to read."));
        co_return std::nullopt;
    }
    std::optional<YouTubeMetadata> metadata = parseToolJSON(output.stdoutBytes);
    if (!metadata) {
        fail(QStringLiteral("yt-dlp gave an answer that is not a description of the video."));
    }
    co_return metadata;
}

QCoro::Task<std::optional<YouTubeMetadataService::YouTubeMetadata>>
YouTubeMetadataService::fetchViaOEmbed(QString id) const
{
    QUrl url = m_oEmbedEndpoint;
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("url"), youTubeWatchURL(id));
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    // Replaces any query the endpoint already had; the member itself stays unchanged because `url`
    // is a copy.
    url.setQuery(query);
    if (!url.isValid()) {
        co_return std::nullopt;
    }
    // Declared before the reply so that it is destroyed after it: the manager is the reply's
    // parent and would otherwise delete it a second time.
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    // This limit is on a stall, not on the whole request: a reply that keeps trickling in never
    // reaches it.
    request.setTransferTimeout(int(m_oEmbedTimeout.count()));
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    auto awaitable = qCoro(reply.get());
    // Bounds the whole wait. With the default of 10 s it ends after 11 s, the extra second letting
    // the transfer time-out end a stalled request first.
    QCoro::Task<bool> finished = awaitable.waitForFinished(m_oEmbedTimeout + std::chrono::seconds(1));
    co_await std::move(finished);
    if (!reply->isFinished()) {
        reply->abort();
        co_return std::nullopt;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Other success codes are refused as well: a 204, say, is no network error but carries no body
    // to read.
    if (reply->error() != QNetworkReply::NoError || !status.isValid() || status.toInt() != 200) {
        co_return std::nullopt;
    }
    const std::optional<QJsonObject> object = jsonObject(reply->readAll());
    if (!object) {
        co_return std::nullopt;
    }
    // Description and date stay unset here, and so does the channel when the answer has no author
    // name.
    YouTubeMetadata metadata;
    metadata.channel = stringValue(*object, QStringLiteral("author_name"));
    if (metadata.channel) {
        metadata.channel = withoutControlCharacters(*metadata.channel);
    }
    co_return metadata;
}

} // namespace Lumbrel
