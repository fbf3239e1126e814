// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Store/Search/SearchQuery.h"

#include "Lumbrel/Store/TextTrimming.h"

#include <QRegularExpression>

#include <algorithm>
#include <optional>
#include <utility>

namespace Lumbrel
{

namespace
{

bool isWordCharacter(char32_t c)
{
    return QChar::isLetterOrNumber(c) || QChar::isMark(c);
}

// Strips everything but letters, marks, digits and asterisks from both ends.
QString stripEdges(const QString& token)
{
    const QList<uint> codes = token.toUcs4();
    qsizetype start = 0;
    qsizetype end = codes.size();
    auto keep = [](uint c) { return c == '*' || isWordCharacter(char32_t(c)); };
    while (start < end && !keep(codes[start])) {
        ++start;
    }
    while (end > start && !keep(codes[end - 1])) {
        --end;
    }
    const QList<uint> kept = codes.mid(start, end - start);
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(kept.constData()), kept.size());
}

// A plain word's text, without its stars; empty when nothing searchable is left.
QString wordText(const QString& token)
{
    QString word = stripEdges(token);
    while (word.startsWith(QLatin1Char('*'))) {
        word.remove(0, 1);
    }
    while (word.endsWith(QLatin1Char('*'))) {
        word.chop(1);
    }
    return word;
}

// What a token typed is: a phrase, or an operator.
struct Token {
    std::optional<SearchPhrase> phrase;
    SearchQuery::Join join = SearchQuery::Join::none;
};

QLatin1String operatorText(SearchQuery::Join join)
{
    static const QLatin1String texts[] = {QLatin1String(), QLatin1String("AND"), QLatin1String("OR"),
                                          QLatin1String("NOT")};
    return texts[int(join)];
}

std::optional<SearchQuery::Join> operatorOf(const QString& token)
{
    // Only operators typed in capitals count as operators; "or" and "not" in a sentence are words.
    for (const SearchQuery::Join join :
         {SearchQuery::Join::andOp, SearchQuery::Join::orOp, SearchQuery::Join::notOp}) {
        if (token == operatorText(join)) {
            return join;
        }
    }
    return std::nullopt;
}

} // namespace

SearchPhrase SearchPhrase::of(const QString& text, bool prefix)
{
    return SearchPhrase{text, text.split(QLatin1Char(' '), Qt::SkipEmptyParts), prefix};
}

QString SearchPhrase::expression() const
{
    QString inner = text;
    inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"') + (prefix ? QStringLiteral("*") : QString());
}

SearchQuery SearchQuery::parse(const QString& input)
{
    QString text;
    text.reserve(input.size());
    for (const QChar c : input) {
        // A NUL would cut the bound expression short; other controls are never meant as search text.
        if ((c.category() == QChar::Other_Control && !c.isSpace()) || isInvisibleInWord(c)) {
            continue;
        }
        text.append(c == QChar(0x201C) || c == QChar(0x201D) ? QChar(u'"') : c);
    }

    static const QRegularExpression tokens(QStringLiteral("\"[^\"]+\"|\\S+"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    QList<Token> typed;
    auto it = tokens.globalMatch(text);
    while (it.hasNext()) {
        const QString token = it.next().captured(0);
        if (token.size() >= 2 && token.startsWith(QLatin1Char('"')) && token.endsWith(QLatin1Char('"'))) {
            // A typed phrase: its words in this order, matched as a whole.
            typed.append({SearchPhrase::of(token.mid(1, token.size() - 2)), Join::none});
        } else if (const std::optional<Join> join = operatorOf(token)) {
            typed.append({std::nullopt, *join});
        } else if (const QString word = wordText(token); !word.isEmpty()) {
            typed.append({SearchPhrase::of(word, true), Join::none});
        }
    }

    // An operator needs a phrase on each side; a dangling one (as while typing "cats OR") is left out.
    SearchQuery query;
    Join pending = Join::none;
    for (qsizetype i = 0; i < typed.size(); ++i) {
        if (typed[i].phrase) {
            query.append(pending, std::move(*typed[i].phrase));
            pending = Join::none;
        } else if (query.isEmpty() && typed[i].join == Join::notOp && i + 1 < typed.size() &&
                   typed[i + 1].phrase) {
            // NOT before anything to find only excludes: dropping it would find the very rows it
            // names, so the query finds nothing.
            SearchQuery excluding;
            excluding.m_excludesOnly = true;
            return excluding;
        } else if (!query.isEmpty() && pending == Join::none && i + 1 < typed.size() && typed[i + 1].phrase) {
            pending = typed[i].join;
        }
    }
    return query;
}

SearchQuery SearchQuery::allOf(QList<SearchPhrase> phrases)
{
    SearchQuery query;
    for (SearchPhrase& phrase : phrases) {
        query.append(Join::none, std::move(phrase));
    }
    return query;
}

void SearchQuery::append(Join join, SearchPhrase phrase)
{
    if (!m_phrases.isEmpty()) {
        m_expression += QLatin1Char(' ');
        if (join != Join::none) {
            m_expression += operatorText(join) + QLatin1Char(' ');
        }
    }
    m_expression += phrase.expression();
    m_joins.append(m_phrases.isEmpty() ? Join::none : join);
    m_phrases.append(std::move(phrase));
}

bool SearchQuery::needsEveryPhrase() const
{
    return !isEmpty() && std::all_of(m_joins.begin(), m_joins.end(), [](Join j) { return j == Join::none; });
}

bool SearchQuery::readsOneList() const
{
    if (!isOnePhrase()) {
        return false;
    }
    const SearchPhrase& phrase = m_phrases.front();
    if (!phrase.prefix) {
        return true;
    }
    // The prefix indexes hold prefixes of one to four characters of the last token.
    qsizetype letters = 0;
    for (qsizetype j = phrase.text.size() - 1; j >= 0 && isWordCharacter(phrase.text[j].unicode()); --j) {
        if (!phrase.text[j].isMark()) {
            ++letters;
        }
    }
    return letters > 0 && letters <= 4;
}

qint64 SearchQuery::mostMatches(const QList<qint64>& hits) const
{
    if (hits.size() != m_phrases.size()) {
        return std::numeric_limits<qint64>::max(); // not as expected: assume many
    }
    qint64 fewest = std::numeric_limits<qint64>::max();
    qint64 sum = 0;
    bool anyOr = false;
    for (qsizetype i = 0; i < m_phrases.size(); ++i) {
        anyOr = anyOr || m_joins[i] == Join::orOp;
        if (m_joins[i] != Join::notOp) {
            fewest = std::min(fewest, hits[i]);
            sum += hits[i];
        }
    }
    return anyOr ? sum : fewest;
}

} // namespace Lumbrel
