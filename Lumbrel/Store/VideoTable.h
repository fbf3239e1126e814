// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Lumbrel/Store/Records.h"

#include <QString>

#include <optional>

namespace Lumbrel
{

class SqlRowReader;

// The table of videos: its definition, the columns a Video is read from and every statement of the
// library on it. Each read selects `columns()`, which `decode` reads by position.
namespace VideoTable
{

// The table as a new library creates it; the migrations add last_position and last_watched.
extern const char* const kCreate;

inline constexpr int kColumnCount = 11;
// The columns a Video is read from, in the order `decode` reads them, each after `alias.` when given.
QString columns(const QString& alias = QString());
// The video of a row of `columns()`, its tags left empty; none without an id, a title and a file path.
std::optional<Video> decode(const SqlRowReader& row);

// Lists, in the order the library shows them.
QString all();
// Parameter: the tag.
QString withTag();
// Parameters: the least position, the share of the duration from which a video counts as watched.
QString continueWatching();
// Parameter: the earliest time added.
QString addedSince();
// Single videos. Parameter: the id, or the YouTube id.
QString withId();
QString withYoutubeId();
// A downloaded file carries its YouTube id in square brackets in its name.
QString withBracketedId();
// Parameters: `count` ids.
QString withIds(qsizetype count);

// One column each. Parameter: the id.
QString thumbnailPathOf();
QString allFilepaths();

// Parameters: id, title, category, duration, filepath, thumbnail path, time added, YouTube id. Stored
// again, a video keeps its title and the time it was added, and a YouTube id when the new one is NULL.
QString storeIndexed();
// Parameters: the title, the id.
QString setTitle();
// Parameters: the position, the time it was left, the id.
QString setWatchPosition();
// Parameters: YouTube id, channel, description, upload date, the id.
QString setYouTubeDetails();
// Parameter: the id. Tags and bookmarks go with the row (ON DELETE CASCADE); full-text rows do not.
QString remove();

} // namespace VideoTable

} // namespace Lumbrel
