// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The records as the views read them: JavaScript objects with lowerCamel keys, absent values as null.
#include "Lumbrel/Store/Records.h"
#include "Lumbrel/ViewModel/LibraryViewModel.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace Lumbrel
{

// Every field of the video plus what cells show: "fileUrl", "fileName", "durationText", "progress"
// (the watched share, 0 when unknown) and "thumbnailSource" (the thumbnail provider's address).
QVariantMap videoToVariant(const Video& video);
// The keys of that object, and the value of the key at a place in that list (invalid out of range).
const QList<QString>& videoFieldNames();
QVariant videoField(const Video& video, int field);
// Back from such an object (or from a Video's own JSON); none when it has no id.
std::optional<Video> videoFromVariant(const QVariant& value);

QVariantMap bookmarkToVariant(const Bookmark& bookmark);
// "indexed", "errors" (file path to message) and "errorCount".
QVariantMap importResultToVariant(const ImportResult& result);
std::optional<ImportResult> importResultFromVariant(const QVariant& value);

// A text value or null.
QVariant optionalText(const std::optional<QString>& text);
// A text from a view: null, undefined and anything that is no text give none.
std::optional<QString> optionalTextFrom(const QVariant& value);

// The image address of a thumbnail file, "" when there is none.
QString thumbnailSource(const QString& thumbnailPath);

// The line a search result cell shows for a passage: the time, two spaces and the text; the text
// alone for a passage of the description (negative time).
QString passageLine(const Passage& passage);
// A bookmark's or a passage's second as the cells read it: "0:00" for 0, else the duration text.
QString secondText(qint64 seconds);
// Where playing a search result starts: its first passage's time (0 included); none without a
// passage or for the description, so the player starts from the stored position.
std::optional<qint64> resultStartTime(const SearchResult& result);

} // namespace Lumbrel
