// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

namespace Lumbrel
{

class DatabaseSession;

// The full-text rows as the library writes them (the search only reads them), and the table of each
// video's full-text rowids that every such write keeps: DatabaseSession's insertPassages,
// insertFullTextRow and deletePassages, and the statements they run, are all here.
namespace PassageTable
{

extern const char* const kCreateRows;
extern const char* const kCreateCovered;

// The table of each video's rowids made anew from the full-text table, with the rows it covers.
void mapAnew(DatabaseSession& session);

} // namespace PassageTable

} // namespace Lumbrel
