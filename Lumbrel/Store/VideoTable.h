// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Lumbrel/Store/Records.h"

#include <QString>

#include <optional>

namespace Lumbrel
{

class DatabaseSession;
class SqlRowReader;

// The table of videos: its definition, the columns a Video is read from and every statement of the
// library on it. Each read selects `columns()`, which `decode` reads by position.
namespace VideoTable
{

// The table as a new library creates it; the migrations add last_position and last_watched.
extern const char* const kCreate;

inline constexpr int kColumnCount = 11;
// The video of a row of the reads below, its tags left empty; none without an id, a title and a file
// path.
std::optional<Video> decode(const SqlRowReader& row);

// The reads below select a video's columns over the table as the file has it: a column that
// a file read as it is lacks (one of an older layout in a read-only folder, or of a newer version)
// reads as NULL.
// Lists, in the order the library shows them.
QString all(DatabaseSession& session);
// Parameter: the tag.
QString withTag(DatabaseSession& session);
// Parameters: the least position, the share of the duration from which a video counts as watched.
QString continueWatching(DatabaseSession& session);
// Parameter: the earliest time added.
QString addedSince(DatabaseSession& session);
// Single videos. Parameter: the id, or the YouTube id.
QString withId(DatabaseSession& session);
QString withYoutubeId(DatabaseSession& session);
// A downloaded file carries its YouTube id in square brackets in its name.
QString withBracketedId(DatabaseSession& session);
// Parameters: `count` ids.
QString withIds(DatabaseSession& session, qsizetype count);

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
