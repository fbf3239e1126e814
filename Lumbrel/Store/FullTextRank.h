#pragma once

struct sqlite3;

namespace Lumbrel
{

// Adds `lumbrel_bm25(fts_videos, sz)` to a connection: the same figure as FTS5's own bm25(), computed
// the same way (so equal to the last bit), but taking the row's length from `sz`, the row's blob of the
// table's docsize shadow table joined in the statement. bm25() reads that blob with a statement of its
// own for every matching row, which is most of the cost of ranking a common word. When `sz` is NULL or
// not a valid blob it asks FTS5 for the length, as bm25() does. Returns false when the connection has
// no FTS5.
bool addFullTextRank(sqlite3* db);

} // namespace Lumbrel
