// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Store/Console.h"
#include "Lumbrel/Store/TextTrimming.h"

#include <QString>

#include <gtest/gtest.h>

#include <string>

using namespace Lumbrel;

// One 2 MB word in a line (a query, a name) is cut to the line's cap, with "…" at the cut, never
// inside a character; a line within the cap is written as it is.
TEST(Console, ALineFromOutsideIsCutToItsCap)
{
    const struct {
        const char* name;
        QString line;
        bool cut;
    } cases[] = {
        {"a short line", "Search: a word", false},
        {"a line of exactly the cap", QString(kMaxLineLength, u'x'), false},
        {"a 2 MB word", "Search: " + QString(2 * 1024 * 1024, u'w'), true},
        {"a pair of surrogates at the cut",
         QString(kMaxLineLength - 1, u'x') + QStringLiteral("\U0001F600\U0001F600"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        printLine(c.line);
        const std::string out = testing::internal::GetCapturedStdout();
        const QString written = QString::fromStdString(out);
        ASSERT_TRUE(written.endsWith(u'\n'));
        const QString line = written.chopped(1);
        if (!c.cut) {
            EXPECT_EQ(line, c.line);
            continue;
        }
        EXPECT_LE(line.size(), kMaxLineLength + 1);
        EXPECT_TRUE(line.endsWith(QChar(0x2026)));
        EXPECT_TRUE(c.line.startsWith(line.chopped(1)));
        EXPECT_FALSE(line.chopped(1).back().isHighSurrogate());
        EXPECT_FALSE(line.contains(QChar::ReplacementCharacter));
    }
}

TEST(Console, LoggedTextKeepsAFewHundredCharacters)
{
    EXPECT_EQ(loggedText("a query"), "a query");
    const QString cut = loggedText(QString(100000, u'q'));
    EXPECT_EQ(cut.size(), kMaxLoggedText + 1);
    EXPECT_TRUE(cut.endsWith(QChar(0x2026)));
}
