// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// What the detail inspector derives from a video, as plain functions, and the same for QML (the
// singleton InspectorLogic of module Lumbrel).
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace Lumbrel
{

namespace InspectorLogic
{

// The watch page with the id appended unchanged; none when that text is no valid address.
std::optional<QUrl> watchPage(const QString& youtubeId);
// Whether the inspector shows its YouTube section: a usable watch page or a stored description
// (an empty one counts).
bool showsYouTubeSection(const std::optional<QString>& youtubeId, const std::optional<QString>& description);
// The most of a description the inspector lays out in place, in UTF-16 characters: all of any real
// one (YouTube allows 5,000); the rest of a longer one is read in its own scrolling view.
inline constexpr qsizetype kShownDescriptionLength = 5000;
// The longest piece of the scrolling view's list: each piece is laid out when it scrolls into view.
inline constexpr qsizetype kDescriptionPieceLength = 1000;
// The description as the inspector shows it in place: all of it up to kShownDescriptionLength,
// else its start with "…".
QString shownDescription(const QString& description);
// The description in pieces for the scrolling view: one per paragraph, a longer paragraph cut after
// a space where it has one near the cut, else anywhere (never inside a surrogate pair).
QStringList descriptionPieces(const QString& description);
// A typed tag without spaces, tabs and other space separators at its ends (line breaks stay).
QString trimmedTag(const QString& text);
// The left edge of a context menu opened at the pointer, in window coordinates: at the pointer, or,
// where the menu would pass the window's right edge, ending at the pointer (never left of the window),
// as desktop menus open.
double contextMenuLeft(double pointerX, double menuWidth, double windowWidth);
// What Open in Default App says where the desktop has no application to open the file with.
QString noDefaultAppMessage(const QString& filepath);

} // namespace InspectorLogic

class InspectorFunctions : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(InspectorLogic)
    QML_SINGLETON
public:
    using QObject::QObject;

    // Take the view's values (a text or null).
    Q_INVOKABLE QString watchPage(const QVariant& youtubeId) const;
    Q_INVOKABLE bool showsYouTubeSection(const QVariant& youtubeId, const QVariant& description) const;
    Q_INVOKABLE QString trimmedTag(const QString& text) const;
    Q_INVOKABLE QString shownDescription(const QString& description) const;
    Q_INVOKABLE QStringList descriptionPieces(const QString& description) const;
    Q_INVOKABLE bool isDescriptionCut(const QString& description) const;
    Q_INVOKABLE double contextMenuLeft(double pointerX, double menuWidth, double windowWidth) const;
    Q_INVOKABLE QString noDefaultAppMessage(const QString& filepath) const;
};

} // namespace Lumbrel
