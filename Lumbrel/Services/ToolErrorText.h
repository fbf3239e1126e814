// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// What yt-dlp's error output means to a user: the tool writes Python's own words ("<urlopen error
// [Errno -2] Name or service not known>"), which say nothing to most people. Each known kind of
// failure gets one sentence; the tool's text stays available as the details.
#include <QByteArray>
#include <QString>

namespace Lumbrel
{

enum class ToolErrorKind { noConnection, privateVideo, ageRestricted, unavailable, toolTooOld, other };

// The line that says what went wrong: the last one holding "ERROR", else the last line; at most
// 2000 characters.
QString toolErrorLine(const QByteArray& errorOutput);
ToolErrorKind toolErrorKind(const QString& toolText);
// One sentence for the kind; for `other`, a sentence that says the tool failed.
QString toolErrorSentence(ToolErrorKind kind);
inline QString toolErrorSentence(const QString& toolText)
{
    return toolErrorSentence(toolErrorKind(toolText));
}

} // namespace Lumbrel
