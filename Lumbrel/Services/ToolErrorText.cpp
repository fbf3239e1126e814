// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Services/ToolErrorText.h"

#include <QStringList>

#include <initializer_list>

namespace Lumbrel
{

namespace
{

// Turns yt-dlp's raw error output into text for a user: toolErrorLine picks one telling line,
// toolErrorKind sorts such a line by searching it for known phrases, and toolErrorSentence maps
// the kind to a fixed sentence. The functions share no state, only this limit, which bounds both
// the line that is kept and the part of a text that is searched.
constexpr qsizetype kLongestLine = 2000;

bool containsAny(const QString& text, std::initializer_list<const char*> parts)
{
    for (const char* part : parts) {
        if (text.contains(QLatin1String(part), Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

} // namespace

QString toolErrorLine(const QByteArray& errorOutput)
{
    // Skipping empty parts keeps the usual trailing newline from becoming an empty last line.
    // Empty output gives no lines and so an empty result.
    const QStringList lines = QString::fromUtf8(errorOutput).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QString chosen;
    // The loop runs to the end so that a later match replaces an earlier one. Case matters here,
    // unlike in the phrase search.
    for (const QString& line : lines) {
        if (line.contains(QLatin1String("ERROR"))) {
            chosen = line;
        }
    }
    if (chosen.isEmpty() && !lines.isEmpty()) {
        chosen = lines.last();
    }
    chosen = chosen.trimmed();
    return chosen.size() > kLongestLine ? chosen.left(kLongestLine) + QStringLiteral("…") : chosen;
}

// The first group that matches decides, so the order of the tests is part of the result. "Video
// unavailable. This video is private" matches two groups and becomes privateVideo, because that
// test comes before the one for unavailable.
ToolErrorKind toolErrorKind(const QString& line)
{
    // The words that tell the kind come first; a flood after them is not searched.
    const QString toolText = line.left(kLongestLine);
    // The video's own state first: a private video's page answers, so its words are specific.
    if (containsAny(toolText, {"Private video", "This video is private"})) {
        return ToolErrorKind::privateVideo;
    }
    if (containsAny(toolText, {"confirm your age", "age-restricted", "age restricted",
                               "inappropriate for some users"})) {
        return ToolErrorKind::ageRestricted;
    }
    if (containsAny(toolText,
                    {"urlopen error", "Name or service not known", "Temporary failure in name resolution",
                     "getaddrinfo failed", "Network is unreachable", "No route to host", "Connection refused",
                     "Connection reset", "timed out", "Failed to resolve",
                     "Failed to establish a new connection", "Unable to download API page",
                     "Unable to download webpage"})) {
        return ToolErrorKind::noConnection;
    }
    if (containsAny(toolText, {"Video unavailable", "This video is unavailable", "video is not available",
                               "has been removed", "account associated with this video has been terminated",
                               "not made this video available in your country", "This live event will begin",
                               "Premieres in"})) {
        return ToolErrorKind::unavailable;
    }
    // These stay last because "please report this issue" can follow a more telling message:
    // "Unable to download webpage; please report this issue" is already noConnection above.
    if (containsAny(toolText,
                    {"nsig extraction failed", "Signature extraction failed", "Unable to extract",
                     "using the latest version", "update yt-dlp", "yt-dlp -U", "please report this issue"})) {
        return ToolErrorKind::toolTooOld;
    }
    return ToolErrorKind::other;
}

QString toolErrorSentence(ToolErrorKind kind)
{
    switch (kind) {
    case ToolErrorKind::noConnection:
        return QStringLiteral("YouTube could not be reached. Check the internet connection and try again.");
    case ToolErrorKind::privateVideo:
        return QStringLiteral("This video is private: only people its owner invited can watch it.");
    case ToolErrorKind::ageRestricted:
        return QStringLiteral("This video is age-restricted: YouTube lets only signed-in viewers watch it.");
    case ToolErrorKind::unavailable:
        return QStringLiteral("This video is not available on YouTube (removed, blocked or not yet live).");
    case ToolErrorKind::toolTooOld:
        return QStringLiteral(
            "yt-dlp is too old for YouTube as it is today. Update it (yt-dlp -U, or sudo apt "
            "install yt-dlp) and try again.");
    case ToolErrorKind::other:
        // There is no default label, so a compiler can warn when a new kind has no sentence.
        break;
    }
    return QStringLiteral("yt-dlp could not get the video.");
}

} // namespace Lumbrel
