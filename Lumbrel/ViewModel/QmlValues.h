// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The records as the views read them: a video as its `video` value, the others as JavaScript objects
// with lowerCamel keys; absent values as null.
#include "Lumbrel/Store/Records.h"
#include "Lumbrel/ViewModel/LibraryViewModel.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace Lumbrel
{

// A video as the views hold it (a `video` value), or null.
QVariant optionalVideo(const std::optional<Video>& video);
// Back from a `video` value; none for null, undefined, anything else and a video without an id.
std::optional<Video> optionalVideoFrom(const QVariant& value);

// "indexed", "errors" (file path to message) and "errorCount".
QVariantMap importResultToVariant(const ImportResult& result);
std::optional<ImportResult> importResultFromVariant(const QVariant& value);

// A text value or null.
QVariant optionalText(const std::optional<QString>& text);
// A text from a view: null, undefined and anything that is no text give none.
std::optional<QString> optionalTextFrom(const QVariant& value);

// The line a search result cell shows for a passage: the time, two spaces and the text; the text
// alone for a passage of the description (negative time).
QString passageLine(const Passage& passage);
// A bookmark's or a passage's second as the cells read it: "0:00" for 0, else the duration text.
QString secondText(qint64 seconds);
// Where playing a search result starts: its first passage's time (0 included); none without a
// passage or for the description, so the player starts from the stored position.
std::optional<qint64> resultStartTime(const SearchResult& result);

// The video a result's cell shows when that video is not among the loaded ones.
Video videoOfResult(const SearchResult& result);

} // namespace Lumbrel
