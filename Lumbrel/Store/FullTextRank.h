#pragma once

#include <cstdint>

struct sqlite3;

namespace Lumbrel
{

// What a statement ranked with `lumbrel_bm25_best` leaves for its caller to finish.
struct FullTextTally {
    // The query had one phrase, so its rows were ranked without the phrase's weight (bm25's idf, which
    // takes a pass over every row of the table holding the phrase): the caller weighs them with
    // `phraseWeight(rows, matches)` once the statement is done. Otherwise the ranks are whole.
    bool unweighted = false;
    int64_t rows = 0;    // the table's rows, as the statement saw them
    int64_t matches = 0; // the rows the statement ranked, each counted once
};

// Adds to a connection:
// - `lumbrel_bm25(fts_videos, sz)`: the same figure as FTS5's own bm25(), computed the same way (so
//   equal to the last bit), but taking the row's length from `sz`, the row's blob of the table's
//   docsize shadow table joined in the statement. bm25() reads that blob with a statement of its own
//   for every matching row, which is most of the cost of ranking a common word. When `sz` is NULL or
//   not a valid blob it asks FTS5 for the length, as bm25() does.
// - with a tally, `lumbrel_bm25_best(fts_videos, sz, n)`: the row's rank when it is among the best `n`
//   the statement has ranked so far, NULL otherwise, counting the rows it ranks in `tally` (reset it
//   before each statement). As a filter it lets only the few rows that can still be among the best
//   reach the statement's sort, which costs more than the ranking. For a query of one phrase the rank
//   is left unweighted, which orders the rows alike: its matches are the phrase's rows, so the
//   statement itself counts what bm25 would count in a pass of its own, and the rows of several
//   statements over parts of the table can be weighed together.
// Returns false when the connection has no FTS5.
bool addFullTextRank(sqlite3* db, FullTextTally* tally = nullptr);

// bm25's weight for a phrase held by `matches` of the table's `rows` rows.
double phraseWeight(int64_t rows, int64_t matches);

// An unweighted rank, weighed: the figure bm25() gives the row, to the last bit.
double weighedRank(double unweighted, double weight);

} // namespace Lumbrel
