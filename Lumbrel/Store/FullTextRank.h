#pragma once

#include <QByteArray>

#include <cstdint>
#include <stop_token>
#include <vector>

struct sqlite3;

namespace Lumbrel
{

// The lengths in tokens of the full-text rows with rowids `first` to `last`, copied from the docsize
// table while the index's structure record was `index`. Any write to the table rewrites that record
// in the same transaction, so while it is unchanged the copy is right.
struct FullTextLengths {
    static constexpr uint16_t unknown = 0xffff; // no row, or a length that does not fit
    QByteArray index;
    int64_t first = 0;
    int64_t last = -1;
    std::vector<uint16_t> tokens; // by rowid - first
    // The table's rows, and how many removals of full-text rows the writer had settled before the copy's
    // snapshot began: while it settles none, a later copy need only read the rows added above `last`.
    int64_t rows = -1;
    uint64_t removalsSettled = 0;

    bool lengthOf(int64_t rowid, int& length) const
    {
        if (rowid < first || rowid > last || tokens[size_t(rowid - first)] == unknown) {
            return false;
        }
        length = tokens[size_t(rowid - first)];
        return true;
    }
};

// A docsize blob's length in tokens (the sum of its columns'); false when it is not one.
bool lengthOfSizeBlob(const unsigned char* blob, int size, int64_t& length);

// What a statement ranked with `lumbrel_bm25_best` leaves for its caller to finish.
struct FullTextTally {
    // Where the statement takes the rows' lengths from before `sz` and FTS5 (may be null).
    const FullTextLengths* lengths = nullptr;
    // lumbrel_bm25_top's pass over the phrase's rows stops with SQLITE_INTERRUPT once this is requested
    // (no statement steps while it runs, so the connection's progress handler is not called).
    std::stop_token stop;
    // The query had one phrase, so its rows were ranked without the phrase's weight (bm25's idf, which
    // takes a pass over every row of the table holding the phrase): the caller weighs them with
    // `phraseWeight(rows, matches)` once the statement is done. Otherwise the ranks are whole.
    bool unweighted = false;
    int64_t rows = 0;    // the table's rows, as the statement saw them
    int64_t matches = 0; // the rows the statement ranked, each counted once
    // Of those, the rows of a one-phrase query left unranked because they could not be among the best.
    int64_t skipped = 0;
    // What `lumbrel_bm25_top` found: the best rows by unweighted rank, then rowid, best first.
    struct Ranked {
        int64_t rowid = 0;
        double rank = 0;
    };
    std::vector<Ranked> top;
};

// Adds `lumbrel_bm25_best(fts_videos, sz, n[, hits])` to a connection: the row's rank when it is among the
// best `n` the statement has ranked so far, NULL otherwise, counting the rows it ranks in `tally` (reset it
// before each statement). As a filter it lets only the few rows that can still be among the best reach
// the statement's sort, which costs more than the ranking.
// The rank is FTS5's own bm25(), computed the same way (so equal to the last bit), but with the row's
// length taken from `tally.lengths`, or else from `sz`, the row's blob of the docsize shadow table
// joined in the statement: bm25() reads that blob with a statement of its own for every matching row.
// When neither has it, it asks FTS5, as bm25() does. For a query of one phrase the rank is left
// unweighted, which orders the rows alike: its matches are the phrase's rows, so the statement itself
// counts what bm25 would count in a pass of its own, and the rows of several statements over parts of
// the table can be weighed together.
// Also adds `lumbrel_bm25_top(fts_videos, n)` for a query of one phrase: called on the statement's first
// row, it ranks every row holding the phrase inside FTS5 itself, by the phrase's own pass over its rows
// (no statement step, no call per row), and leaves the best `n` by unweighted rank, ties by rowid, in
// `tally.top`, with `tally.matches` the phrase's rows. The lengths come from `tally.lengths` (FTS5 is
// asked for any it lacks). It answers the number of rows ranked, or NULL for a query of several phrases.
// And `lumbrel_phrase_hits(fts_videos)`: the rows holding each phrase of the query, as numbers apart
// in a text; given as a fourth argument to lumbrel_bm25_best, they spare each statement the pass over
// every phrase's rows that bm25's weights take.
// Returns false when the connection has no FTS5.
bool addFullTextRank(sqlite3* db, FullTextTally& tally);

// bm25's weight for a phrase held by `matches` of the table's `rows` rows.
double phraseWeight(int64_t rows, int64_t matches);

// An unweighted rank, weighed: the figure bm25() gives the row, to the last bit.
double weighedRank(double unweighted, double weight);

} // namespace Lumbrel
