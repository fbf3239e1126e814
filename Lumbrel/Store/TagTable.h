// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

namespace Lumbrel
{

class DatabaseSession;

// The tables of tags: `tags` (a tag on a video) and `tag_definitions` (a tag that exists by itself,
// also when no video carries it); the library's list of tags is the union of both. Every statement
// of the library on them is here.
namespace TagTable
{

extern const char* const kCreateTags;
extern const char* const kCreateDefinitions;

// One column, the tag. Parameter: the video id.
QString ofVideo();
// Two columns, the video id and the tag. Parameters: `count` video ids.
QString ofVideos(qsizetype count);
// One column, the tag: the names of both tables, sorted.
QString all();

// Parameters: the video id, the tag.
QString add();
QString remove();
// Parameter: the name.
QString define();

// Renames a tag everywhere, in one transaction, merging with a tag of the new name; a name blank once
// trimmed, or the same name, changes nothing.
void rename(DatabaseSession& session, const QString& from, const QString& to);
// Removes a tag's definition and every assignment.
void removeEverywhere(DatabaseSession& session, const QString& name);

} // namespace TagTable

} // namespace Lumbrel
