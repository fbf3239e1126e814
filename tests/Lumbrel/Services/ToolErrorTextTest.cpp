// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// yt-dlp's error lines, as the tool writes them, and the sentence a user reads for each.
#include "Lumbrel/Services/ToolErrorText.h"

#include <gtest/gtest.h>

using namespace Lumbrel;

// Checks three steps from a tool's raw output to what a user reads: picking the line that matters,
// sorting it into a kind, and giving the sentence for it. The first test feeds whole error lines
// to the sorting and then compares a few sentences; the second covers picking the line and
// limiting its length.
TEST(ToolErrorTextTest, EachKnownFailureGetsItsSentence)
{
    // Some rows share words, so a single phrase cannot decide: both the private and the
    // age-restricted line say "Sign in", yet they must get different kinds.
    struct Case {
        const char* line;
        ToolErrorKind kind;
    } cases[] = {
        {"ERROR: [youtube] dQw4w9WgXcQ: Unable to download API page: <urlopen error [Errno -2] Name or "
         "service "
         "not known> (caused by URLError(gaierror(-2, 'Name or service not known')))",
         ToolErrorKind::noConnection},
        {"ERROR: [youtube] dQw4w9WgXcQ: Unable to download webpage: <urlopen error [Errno -3] Temporary "
         "failure "
         "in name resolution>",
         ToolErrorKind::noConnection},
        {"ERROR: unable to download video data: <urlopen error timed out>", ToolErrorKind::noConnection},
        {"ERROR: [youtube] dQw4w9WgXcQ: Private video. Sign in if you've been granted access to this video",
         ToolErrorKind::privateVideo},
        {"ERROR: [youtube] dQw4w9WgXcQ: Sign in to confirm your age. This video may be inappropriate for "
         "some "
         "users.",
         ToolErrorKind::ageRestricted},
        {"ERROR: [youtube] dQw4w9WgXcQ: Video unavailable. This video has been removed by the uploader",
         ToolErrorKind::unavailable},
        {"ERROR: [youtube] dQw4w9WgXcQ: The uploader has not made this video available in your country",
         ToolErrorKind::unavailable},
        {"ERROR: [youtube] dQw4w9WgXcQ: nsig extraction failed: You may experience throttling for some "
         "formats",
         ToolErrorKind::toolTooOld},
        {"ERROR: [youtube] dQw4w9WgXcQ: Unable to extract uploader id; please report this issue on "
         "https://github.com/yt-dlp/yt-dlp/issues . Confirm you are on the latest version using yt-dlp -U",
         ToolErrorKind::toolTooOld},
        {"ERROR: Postprocessing: ffprobe and ffmpeg not found", ToolErrorKind::other},
        {"", ToolErrorKind::other},
    };
    for (const Case& c : cases) {
        // The line is streamed on failure, since the loop would otherwise not tell which row was
        // wrong.
        EXPECT_EQ(toolErrorKind(QString::fromUtf8(c.line)), c.kind) << c.line;
    }
    EXPECT_EQ(toolErrorSentence(QStringLiteral("ERROR: [youtube] x: Private video. Sign in")),
              "This video is private: only people its owner invited can watch it.");
    // No "ERROR:" prefix and no video id here: the text of the failure is enough to choose the
    // sentence.
    EXPECT_EQ(toolErrorSentence(QStringLiteral("<urlopen error [Errno -2] Name or service not known>")),
              "YouTube could not be reached. Check the internet connection and try again.");
    EXPECT_EQ(toolErrorSentence(QString()), "yt-dlp could not get the video.");
}

TEST(ToolErrorTextTest, TheErrorLineIsTheLastOneThatSaysErrorAndIsBounded)
{
    // Later output does not matter: the "[info]" line after the second error is passed over, and
    // so is the earlier error.
    EXPECT_EQ(
        toolErrorLine("[youtube] Extracting URL\nWARNING: slow\nERROR: first\nERROR: second\n[info] done\n"),
        "ERROR: second");
    // No line here starts with "ERROR:", and the result is the traceback's last line, which names
    // the exception.
    EXPECT_EQ(toolErrorLine("Traceback (most recent call last):\n  File x\nKeyError: 'id'\n"),
              "KeyError: 'id'");
    EXPECT_EQ(toolErrorLine(""), "");
    const QString longLine = toolErrorLine("ERROR: " + QByteArray(2 * 1024 * 1024, 'x'));
    // The input has 7 + 2097152 characters; 2000 of them are kept and the ellipsis adds one, which
    // makes 2001.
    EXPECT_EQ(longLine.size(), 2001);
    EXPECT_TRUE(longLine.endsWith(QStringLiteral("…")));
}
