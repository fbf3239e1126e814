// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Lumbrel/Store/Records.h"

#include <QString>

#include <optional>

namespace Lumbrel
{

class SqlRowReader;

// The table of bookmarks: its definition, the columns a Bookmark is read from and every statement of
// the library on it.
namespace BookmarkTable
{

extern const char* const kCreate;

inline constexpr int kColumnCount = 5;
// The bookmark of a row of the reads below; none without its id, video, time and creation time.
std::optional<Bookmark> decode(const SqlRowReader& row);

// A video's bookmarks by time, then by creation. Parameter: the video id.
QString ofVideo();
// Parameters: id, video id, label, time, creation time.
QString add();
// Parameter: the id.
QString remove();

} // namespace BookmarkTable

} // namespace Lumbrel
