// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QChar>
#include <QString>

#include <algorithm>

namespace Lumbrel
{

// The text without the characters at both ends for which `blank` holds.
template <class Blank> QString trimmedWhere(const QString& text, Blank blank)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && blank(text.at(start))) {
        ++start;
    }
    while (end > start && blank(text.at(end - 1))) {
        --end;
    }
    return text.mid(start, end - start);
}

// Removes spaces and tabs from both ends; line breaks stay (tags, titles, timestamps).
inline QString trimSpacesAndTabs(const QString& text)
{
    return trimmedWhere(text, [](QChar c) { return c == u' ' || c == u'\t'; });
}

// Removes spaces, tabs and the other space separators from both ends; line breaks stay (tag names).
inline QString trimHorizontalSpace(const QString& text)
{
    return trimmedWhere(text, [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; });
}

// Whether the character is a C0 or C1 control character, or DEL: these draw as boxes.
inline bool isControlCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7F && u <= 0x9F);
}

// Whether the character reorders the text around it: the bidirectional embeddings, overrides and
// isolates, with which "\u202Eevil" draws as "live". The marks (U+200E, U+200F, U+061C) only set the
// direction of neutral characters next to them, and stay.
inline bool isBidiFormattingCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

// Line separators that draw as line breaks.
inline bool isLineBreak(QChar c)
{
    return c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == QChar(0x2028) || c == QChar(0x2029);
}

// A title, tag, category or label as it is stored: tabs and line breaks become spaces, the other control
// characters and the bidirectional formatting characters are removed.
inline QString withoutControlCharacters(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (QChar c : text) {
        if (c == u'\t' || isLineBreak(c)) {
            result.append(u' ');
        } else if (!isControlCharacter(c) && !isBidiFormattingCharacter(c)) {
            result.append(c);
        }
    }
    return result;
}

// A longer text as it is stored (a description): line breaks and tabs stay, the other control
// characters and the bidirectional formatting characters are removed.
inline QString withoutControlCharactersButLineBreaks(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (QChar c : text) {
        if (c == u'\n' || c == u'\t' || (!isControlCharacter(c) && !isBidiFormattingCharacter(c))) {
            result.append(c);
        }
    }
    return result;
}

// Characters that draw as nothing inside a word (zero-width space, joiners, word joiner, soft hyphen,
// byte-order mark): the full-text index would split a word at them, so "ab\u200Dcd" would not find "abcd"
// though both look the same. The index and the typed query both leave them out.
inline bool isInvisibleInWord(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0x00AD || (u >= 0x200B && u <= 0x200D) || u == 0x2060 || u == 0xFEFF;
}

inline QString withoutInvisibleInWord(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (QChar c : text) {
        if (!isInvisibleInWord(c)) {
            result.append(c);
        }
    }
    return result;
}

// The longest bookmark label kept: more than a few lines of the inspector would show, far less than
// what freezes a text layout.
constexpr qsizetype kMaxLabelLength = 1000;

// The text cut to at most `maxLength` UTF-16 units, never inside a surrogate pair.
inline QString cutToLength(const QString& text, qsizetype maxLength)
{
    if (text.size() <= maxLength) {
        return text;
    }
    qsizetype end = maxLength;
    if (end > 0 && text.at(end - 1).isHighSurrogate()) {
        --end;
    }
    return text.left(end);
}

// A message that may carry text from an outside tool or the network, cut to what an alert lays out at
// once: at most `maxLines` lines and `maxCharacters` characters, with "…" where text was cut.
inline QString cappedMessage(const QString& text, qsizetype maxLines = 12, qsizetype maxCharacters = 2000)
{
    qsizetype end = std::min(text.size(), maxCharacters);
    qsizetype lines = 1;
    for (qsizetype i = 0; i < end; ++i) {
        if (text.at(i) == u'\n' && ++lines > maxLines) {
            end = i;
            break;
        }
    }
    if (end == text.size()) {
        return text;
    }
    // Never half a surrogate pair.
    if (end > 0 && text.at(end - 1).isHighSurrogate()) {
        --end;
    }
    QString capped = text.left(end);
    while (!capped.isEmpty() && capped.back().isSpace()) {
        capped.chop(1);
    }
    return capped + QChar(0x2026);
}

// Outside text in a log line (a query, a name, a tool's message): its first few hundred characters,
// with "…" where it was cut, so that one long word cannot flood the log.
constexpr qsizetype kMaxLoggedText = 300;
inline QString loggedText(const QString& text, qsizetype maxLength = kMaxLoggedText)
{
    if (text.size() <= maxLength) {
        return text;
    }
    return cutToLength(text, maxLength) + QChar(0x2026);
}

} // namespace Lumbrel
