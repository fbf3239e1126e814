// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>

namespace Lumbrel::FullTextTable
{

// The library's full-text table as this program creates it, in one place: the page reader reads its
// index only while the stored definition ends exactly so (FTS5 takes its options only from there), so
// a copy edited alone would silently turn the reader off.

// The columns and the tokenizer the keys are folded by, as the first version of the library made it.
inline constexpr char kColumns[] = "video_id UNINDEXED, time UNINDEXED, content, tokenize='unicode61'";
// The prefix indexes the keys of one to kPrefixes characters are read from (see
// DatabaseManager::addPrefixIndex).
inline constexpr int kPrefixes = 4;
inline constexpr char kPrefixOption[] = "prefix='1 2 3 4'";
// The index format FTS5 writes in its config table, and the one SQLite 3.40 reads.
inline constexpr int kFormatVersion = 4;

// "USING fts5(…)" as the table is created now, or without the prefix indexes as before them.
inline QByteArray arguments(bool prefixes = true)
{
    QByteArray text = QByteArray("USING fts5(") + kColumns;
    if (prefixes) {
        text += QByteArray(", ") + kPrefixOption;
    }
    return text + ')';
}

} // namespace Lumbrel::FullTextTable
