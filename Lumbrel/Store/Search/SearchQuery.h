// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <limits>

namespace Lumbrel
{

// One quoted string of a match expression: its text between the quotes, its words (the text split at
// spaces), and whether it ends in the prefix star.
struct SearchPhrase {
    QString text;
    QStringList words;
    bool prefix = false;

    static SearchPhrase of(const QString& text, bool prefix = false);
    // The quoted string as FTS5 reads it (inner quotes doubled), with its star.
    QString expression() const;
};

// What the user typed, parsed once: its phrases in order and the operator between each two. Every plain
// word becomes a phrase with a prefix star, so that punctuation, "or"/"not" and the engine's own syntax
// search as plain text; a quoted phrase is matched as a whole; AND, OR and NOT typed in capitals are
// operators, but only with a phrase on each side. Control characters (a pasted NUL among them) are
// dropped first. Every decision of the search reads these fields; the expression text is only bound to
// the statements.
class SearchQuery
{
public:
    // How a phrase is joined to the one before it: side by side (FTS5 takes that as AND), or by an
    // operator typed.
    enum class Join { none, andOp, orOp, notOp };

    SearchQuery() = default;
    static SearchQuery parse(const QString& typed);
    // Phrases that a row must all hold, side by side.
    static SearchQuery allOf(QList<SearchPhrase> phrases);

    bool isEmpty() const { return m_phrases.isEmpty(); }
    // The typed text starts with NOT: it only excludes, so it is empty and finds nothing.
    bool excludesOnly() const { return m_excludesOnly; }
    const QList<SearchPhrase>& phrases() const { return m_phrases; }
    // The join before each phrase (none before the first).
    const QList<Join>& joins() const { return m_joins; }
    // The FTS5 match expression, for binding only.
    const QString& expression() const { return m_expression; }

    // One phrase and nothing else.
    bool isOnePhrase() const { return m_phrases.size() == 1; }
    // Phrases side by side only, no operator: a row must hold every one.
    bool needsEveryPhrase() const;
    // One phrase read from one list of the index: a word, words in a row, or a prefix whose last token
    // has one to four characters (the prefix indexes); a longer prefix makes FTS5 merge the lists of
    // every word it begins at each statement's start.
    bool readsOneList() const;
    // At most how many rows the query matches, from each phrase's rows (in the order of the phrases):
    // the fewest of those it needs all of, or with OR the sum. Many when the counts do not fit.
    qint64 mostMatches(const QList<qint64>& hits) const;

private:
    void append(Join join, SearchPhrase phrase);

    QList<SearchPhrase> m_phrases;
    QList<Join> m_joins;
    QString m_expression;
    bool m_excludesOnly = false;
};

} // namespace Lumbrel
