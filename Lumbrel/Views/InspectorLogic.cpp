// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Views/InspectorLogic.h"

#include "Lumbrel/Store/TextTrimming.h"
#include "Lumbrel/ViewModel/QmlValues.h"

#include <QFileInfo>

#include <algorithm>

namespace Lumbrel
{

namespace InspectorLogic
{

// Derives what the inspector shows for a video: its watch address, its description shortened or in
// pieces, a message for a failed open, and the place of a context menu. The free functions do the
// work without keeping state, and wholeLength serves both ways of cutting a description.
// InspectorFunctions offers them to QML, where an absent address becomes an empty string.
std::optional<QUrl> watchPage(const QString& youtubeId)
{
    // Strict mode refuses text that the default mode would repair, such as an id with a space in
    // it.
    const QUrl url(QStringLiteral("https://www.youtube.com/watch?v=") + youtubeId, QUrl::StrictMode);
    if (!url.isValid()) {
        return std::nullopt;
    }
    return url;
}

bool showsYouTubeSection(const std::optional<QString>& youtubeId, const std::optional<QString>& description)
{
    return (youtubeId && watchPage(*youtubeId)) || description.has_value();
}

namespace
{

// The length of the start of `text` of at most `length` characters that ends on a whole character.
qsizetype wholeLength(const QString& text, qsizetype from, qsizetype length)
{
    qsizetype end = std::min(from + length, text.size());
    // A cut between the two halves of a surrogate pair moves back by one: "ab" and an emoji, cut
    // at 3, gives 2. The test against from + 1 keeps at least one unit, so the loop in
    // descriptionPieces moves on.
    if (end < text.size() && end > from + 1 && text.at(end - 1).isHighSurrogate()) {
        --end;
    }
    return end - from;
}

} // namespace

QString shownDescription(const QString& description)
{
    if (description.size() <= kShownDescriptionLength) {
        return description;
    }
    // One unit is left for the ellipsis, so the result has at most 5000.
    return description.left(wholeLength(description, 0, kShownDescriptionLength - 1)) + QChar(0x2026);
}

QStringList descriptionPieces(const QString& description)
{
    QStringList pieces;
    qsizetype start = 0;
    // The test includes the end itself, so a final line break yields a last empty piece: "a\n"
    // gives "a" and "", and an empty description gives one empty piece.
    while (start <= description.size()) {
        qsizetype lineEnd = description.indexOf(u'\n', start);
        if (lineEnd < 0) {
            lineEnd = description.size();
        }
        qsizetype at = start;
        // The body runs at least once, which keeps an empty line as an empty piece.
        do {
            qsizetype length = wholeLength(description, at, std::min(kDescriptionPieceLength, lineEnd - at));
            // A piece that reaches the line's end needs no search for a space.
            if (at + length < lineEnd) {
                // After the last space of the piece's last fifth, so that words stay whole.
                for (qsizetype i = at + length - 1; i > at + length * 4 / 5; --i) {
                    if (description.at(i) == u' ') {
                        // The space stays with this piece, so no text is lost. For a piece of 1000
                        // the search covers offsets 999 down to 801, which leaves at least 802
                        // units.
                        length = i + 1 - at;
                        break;
                    }
                }
            }
            pieces.append(description.mid(at, length));
            at += length;
        } while (at < lineEnd);
        // Steps over the line break, which belongs to no piece.
        start = lineEnd + 1;
    }
    return pieces;
}

QString trimmedTag(const QString& text)
{
    return trimHorizontalSpace(text);
}

QString noDefaultAppMessage(const QString& filepath)
{
    return QStringLiteral("No application could be started to open \u201C") + QFileInfo(filepath).fileName() +
           QStringLiteral("\u201D. Install a video player and make it the default for this kind of "
                          "file, or play the video here.");
}

double contextMenuLeft(double pointerX, double menuWidth, double windowWidth)
{
    // In a window 800 wide with a menu of 200, a pointer at 600 opens there and one at 700 gives
    // 500. If the menu fits on neither side, the left edge is 0.
    if (pointerX + menuWidth <= windowWidth) {
        return pointerX;
    }
    return std::max(0.0, pointerX - menuWidth);
}

} // namespace InspectorLogic

QString InspectorFunctions::watchPage(const QVariant& youtubeId) const
{
    const std::optional<QString> id = optionalTextFrom(youtubeId);
    if (!id) {
        return QString();
    }
    const std::optional<QUrl> url = InspectorLogic::watchPage(*id);
    return url ? url->toString(QUrl::FullyEncoded) : QString();
}

bool InspectorFunctions::showsYouTubeSection(const QVariant& youtubeId, const QVariant& description) const
{
    return InspectorLogic::showsYouTubeSection(optionalTextFrom(youtubeId), optionalTextFrom(description));
}

QString InspectorFunctions::trimmedTag(const QString& text) const
{
    return InspectorLogic::trimmedTag(text);
}

QString InspectorFunctions::noDefaultAppMessage(const QString& filepath) const
{
    return InspectorLogic::noDefaultAppMessage(filepath);
}

QString InspectorFunctions::shownDescription(const QString& description) const
{
    return InspectorLogic::shownDescription(description);
}

QStringList InspectorFunctions::descriptionPieces(const QString& description) const
{
    return InspectorLogic::descriptionPieces(description);
}

bool InspectorFunctions::isDescriptionCut(const QString& description) const
{
    // Uses the limit of shownDescription, so it is true exactly when that function shortens the
    // text.
    return description.size() > InspectorLogic::kShownDescriptionLength;
}

double InspectorFunctions::contextMenuLeft(double pointerX, double menuWidth, double windowWidth) const
{
    return InspectorLogic::contextMenuLeft(pointerX, menuWidth, windowWidth);
}

} // namespace Lumbrel
