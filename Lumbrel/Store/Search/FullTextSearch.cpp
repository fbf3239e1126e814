// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Store/Search/FullTextSearch.h"

#include "Lumbrel/Store/Console.h"
#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/Search/FullTextInternals.h"
#include "Lumbrel/Store/Search/FullTextPages.h"
#include "Lumbrel/Store/Search/ReadTogether.h"
#include "Lumbrel/Store/SqlRowReader.h"
#include "Platform/SerialQueue.h"

#include <QHash>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <queue>
#include <string>
#include <vector>

namespace Lumbrel
{

namespace
{

// The rows a search shows at most (see FullTextSearch::topStatementText).
constexpr size_t kBestRows = 60;

constexpr double k1 = 1.2;
constexpr double b = 0.75;

// One phrase's part of bm25 for a row, before weighing by the phrase's weight.
inline double phrasePart(double freq, double D, double avgdl)
{
    return (freq * (k1 + 1.0)) / (freq + k1 * (1 - b + b * D / avgdl));
}

// The unweighted rank of a row of a one-phrase query: `instances` of the phrase in `length` tokens.
inline double unweightedRank(int instances, int length, double avgdl)
{
    return -1.0 * phrasePart(double(instances), double(length), avgdl);
}

// A bound that lets a pass over a one-phrase query's rows skip those that cannot be among the best:
// their rank depends only on the row's instances of the phrase and its length, and for a given number
// of instances it never gets better as the length grows (each step of phrasePart is a rounded monotone
// operation, so this holds to the last bit). For the present worst of the best rows, `from(f)` is the
// first length at which a row of f instances ranks strictly worse; any row at least that long is
// skipped without being ranked, and ties are still ranked and decided by rowid.
class LengthBound
{
public:
    static constexpr int kInstances = 32;
    static constexpr int kLongest = 0xffff; // longer than any length the table can hold

    explicit LengthBound(double avgdl) : m_avgdl(avgdl) {}

    // The worst rank among the best so far, once there are as many as wanted.
    void setWorst(double worst)
    {
        if (worst != m_worst) {
            m_worst = worst;
            ++m_generation;
        }
    }

    // Whether a row of `instances` in `length` tokens is sure to rank worse than the worst kept.
    bool excludes(int instances, int length)
    {
        if (m_generation == 0 || instances < 1 || instances > kInstances) {
            return false;
        }
        Limit& limit = m_limits[size_t(instances)];
        if (limit.generation != m_generation) {
            limit.from = firstWorse(instances);
            limit.generation = m_generation;
        }
        return length >= limit.from;
    }

private:
    struct Limit {
        uint64_t generation = 0;
        int from = kLongest;
    };

    int firstWorse(int instances) const
    {
        // The smallest length up to kLongest ranked strictly worse than m_worst: the ranks only worsen
        // with the length, so a binary search finds it. None (a rank that is not a number among them):
        // nothing is skipped, however long the row.
        int lo = 0;
        int hi = kLongest;
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            if (unweightedRank(instances, mid, m_avgdl) > m_worst) {
                hi = mid;
            } else {
                lo = mid + 1;
            }
        }
        return unweightedRank(instances, lo, m_avgdl) > m_worst ? lo : std::numeric_limits<int>::max();
    }

    double m_avgdl;
    double m_worst = 0;
    uint64_t m_generation = 0;
    Limit m_limits[kInstances + 1];
};

// The query's figures, worked out on the first row and kept for the others, as bm25() keeps its own.
struct RankData {
    double avgdl = 0;
    sqlite3_int64 rows = 0;
    std::vector<double> idf;
    std::vector<double> freq;
    // lumbrel_bm25_best's: the best ranks so far, worst on top, and its last row's answer.
    std::priority_queue<double> best;
    // For a query of one phrase, the rows that cannot be among the best.
    LengthBound bound{0};
    bool hasLast = false;
    sqlite3_int64 lastRowid = 0;
    double lastRank = 0;
    bool lastAmongBest = false;
};

int countHit(const Fts5ExtensionApi*, Fts5Context*, void* hits)
{
    ++*static_cast<sqlite3_int64*>(hits);
    return SQLITE_OK;
}

// Each phrase's rows, as a text of numbers the statement was given (from lumbrel_phrase_hits); false
// when there is none of the right count.
bool givenHits(sqlite3_value* value, int phrases, std::vector<sqlite3_int64>& hits)
{
    if (!value || sqlite3_value_type(value) != SQLITE_TEXT) {
        return false;
    }
    const char* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    hits.clear();
    while (text && *text) {
        char* end = nullptr;
        const long long n = std::strtoll(text, &end, 10);
        if (end == text) {
            break;
        }
        hits.push_back(n);
        text = end;
    }
    return int(hits.size()) == phrases;
}

// `weigh`: work out each phrase's weight, which costs a pass over the phrase's rows unless `given`
// holds each phrase's rows already.
RankData* rankData(const Fts5ExtensionApi* api, Fts5Context* fts, bool weigh, int& rc,
                   sqlite3_value* given = nullptr)
{
    if (auto* kept = static_cast<RankData*>(api->xGetAuxdata(fts, 0))) {
        return kept;
    }
    auto* data = new RankData;
    const int phrases = api->xPhraseCount(fts);
    data->idf.assign(size_t(phrases), 0.0);
    data->freq.assign(size_t(phrases), 0.0);
    sqlite3_int64 rows = 0;
    sqlite3_int64 tokens = 0;
    rc = api->xRowCount(fts, &rows);
    if (rc == SQLITE_OK) {
        rc = api->xColumnTotalSize(fts, -1, &tokens);
    }
    if (rc == SQLITE_OK) {
        data->avgdl = double(tokens) / double(rows);
        data->rows = rows;
        data->bound = LengthBound(data->avgdl);
    }
    std::vector<sqlite3_int64> known;
    const bool hitsGiven = weigh && rc == SQLITE_OK && givenHits(given, phrases, known);
    for (int i = 0; weigh && rc == SQLITE_OK && i < phrases; ++i) {
        sqlite3_int64 hits = 0;
        if (hitsGiven) {
            hits = known[size_t(i)];
        } else {
            rc = api->xQueryPhrase(fts, i, &hits, countHit);
        }
        if (rc == SQLITE_OK) {
            data->idf[size_t(i)] = phraseWeight(rows, hits);
        }
    }
    if (rc == SQLITE_OK) {
        rc = api->xSetAuxdata(fts, data, [](void* p) { delete static_cast<RankData*>(p); });
        // On failure xSetAuxdata has already deleted it.
        return rc == SQLITE_OK ? data : nullptr;
    }
    delete data;
    return nullptr;
}

// The row's length in tokens from its docsize blob: one varint per column, nothing after.
bool lengthFromBlob(sqlite3_value* blob, int columns, int& length)
{
    if (sqlite3_value_type(blob) != SQLITE_BLOB) {
        return false;
    }
    const auto* p = static_cast<const unsigned char*>(sqlite3_value_blob(blob));
    const int size = sqlite3_value_bytes(blob);
    int offset = 0;
    int sum = 0;
    for (int i = 0; i < columns; ++i) {
        uint64_t value = 0;
        const int read = offset < size ? fullTextVarint(p + offset, size - offset, value) : 0;
        if (read == 0) {
            return false;
        }
        offset += read;
        sum += int(value);
    }
    if (offset != size) {
        return false;
    }
    length = sum;
    return true;
}

// The row's instances of each phrase (into data->freq) and its length in tokens.
int rowFigures(const Fts5ExtensionApi* api, Fts5Context* fts, RankData* data, sqlite3_value* size,
               const FullTextLengths* lengths, int& tokens)
{
    int instances = 0;
    int rc = api->xInstCount(fts, &instances);
    if (rc == SQLITE_OK && data->freq.size() == 1) {
        data->freq[0] = double(instances); // with one phrase, every instance is of it
    } else if (rc == SQLITE_OK) {
        std::fill(data->freq.begin(), data->freq.end(), 0.0);
        for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
            int phrase = 0;
            int column = 0;
            int offset = 0;
            rc = api->xInst(fts, i, &phrase, &column, &offset);
            if (rc == SQLITE_OK) {
                data->freq[size_t(phrase)] += 1.0;
            }
        }
    }
    if (rc == SQLITE_OK && (!lengths || !lengths->lengthOf(api->xRowid(fts), tokens)) &&
        (!size || !lengthFromBlob(size, api->xColumnCount(fts), tokens))) {
        rc = api->xColumnSize(fts, -1, &tokens);
    }
    return rc;
}

// The row's rank: bm25's whole, or with `unweighted` the one phrase's part before weighing.
double rowRank(const RankData* data, bool unweighted, int tokens)
{
    const double D = double(tokens);
    if (unweighted) {
        return -1.0 * phrasePart(data->freq[0], D, data->avgdl);
    }
    double score = 0.0;
    for (size_t i = 0; i < data->idf.size(); ++i) {
        score += data->idf[i] * phrasePart(data->freq[i], D, data->avgdl);
    }
    return -1.0 * score;
}

// lumbrel_bm25_best(fts_videos, sz, n): the row's rank when it is among the best n of the statement
// so far, NULL otherwise. The same row asked again (the statement's filter and its column) gets the
// same answer and is counted once.
void rankBest(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int count,
              sqlite3_value** values)
{
    auto* tally = static_cast<FullTextTally*>(api->xUserData(fts));
    const bool unweighted = api->xPhraseCount(fts) == 1;
    int rc = SQLITE_OK;
    RankData* data = rankData(api, fts, !unweighted, rc, count > 2 ? values[2] : nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(result, rc);
        return;
    }
    const sqlite3_int64 rowid = api->xRowid(fts);
    if (!data->hasLast || rowid != data->lastRowid) {
        int tokens = 0;
        rc = rowFigures(api, fts, data, count > 0 ? values[0] : nullptr, tally->lengths, tokens);
        if (rc != SQLITE_OK) {
            sqlite3_result_error_code(result, rc);
            return;
        }
        const size_t best =
            count > 1 ? size_t(std::max<sqlite3_int64>(1, sqlite3_value_int64(values[1]))) : 1;
        data->hasLast = true;
        data->lastRowid = rowid;
        if (unweighted && data->best.size() == best && data->bound.excludes(int(data->freq[0]), tokens)) {
            data->lastAmongBest = false;
            ++tally->skipped;
        } else {
            const double out = rowRank(data, unweighted, tokens);
            data->lastRank = out;
            data->lastAmongBest = data->best.size() < best || out < data->best.top();
            if (data->lastAmongBest) {
                if (data->best.size() == best) {
                    data->best.pop();
                }
                data->best.push(out);
                if (data->best.size() == best) {
                    data->bound.setWorst(data->best.top());
                }
            }
        }
        tally->unweighted = unweighted;
        tally->rows = data->rows;
        ++tally->matches;
    }
    if (data->lastAmongBest) {
        sqlite3_result_double(result, data->lastRank);
    } else {
        sqlite3_result_null(result);
    }
}

bool rankedBefore(const FullTextTally::Ranked& a, const FullTextTally::Ranked& b)
{
    return a.rank < b.rank || (a.rank == b.rank && a.rowid < b.rowid);
}

// The state of a pass over a query's rows that keeps the best (lumbrel_bm25_top's, or a read of the
// index's pages).
struct TopPass {
    const FullTextLengths* lengths = nullptr;
    std::stop_token stop;
    double avgdl = 0;
    size_t best = 1;
    int64_t matches = 0;
    int64_t skipped = 0;
    LengthBound bound{0};
    std::vector<FullTextTally::Ranked> heap; // worst on top

    // Keeps a row while it is among the best so far.
    void keep(const FullTextTally::Ranked& row)
    {
        if (heap.size() < best) {
            heap.push_back(row);
            std::push_heap(heap.begin(), heap.end(), rankedBefore);
        } else if (rankedBefore(row, heap.front())) {
            std::pop_heap(heap.begin(), heap.end(), rankedBefore);
            heap.back() = row;
            std::push_heap(heap.begin(), heap.end(), rankedBefore);
        } else {
            return;
        }
        if (heap.size() == best) {
            bound.setWorst(heap.front().rank);
        }
    }

    // A row of a one-phrase query, ranked unless it cannot be among the best.
    void offer(int64_t rowid, int instances, int tokens)
    {
        if (heap.size() == best && bound.excludes(instances, tokens)) {
            ++skipped;
            return;
        }
        keep({rowid, unweightedRank(instances, tokens, avgdl)});
    }

    // The best rows, best first, into `tally`.
    void finish(FullTextTally& tally, bool unweighted, int64_t rows)
    {
        std::sort(heap.begin(), heap.end(), rankedBefore);
        tally.top = std::move(heap);
        tally.unweighted = unweighted;
        tally.rows = rows;
        tally.matches = matches;
        tally.skipped = skipped;
    }
};

int rankPhraseRow(const Fts5ExtensionApi* api, Fts5Context* fts, void* user)
{
    auto* pass = static_cast<TopPass*>(user);
    if (++pass->matches % 4096 == 0 && pass->stop.stop_requested()) {
        return SQLITE_INTERRUPT;
    }
    const sqlite3_int64 rowid = api->xRowid(fts);
    // The phrase's instances in the row: what bm25 counts with xInstCount when there is one phrase, read
    // without building the row's table of instances.
    int instances = 0;
    Fts5PhraseIter it;
    int column = 0;
    int offset = 0;
    int rc = api->xPhraseFirst(fts, 0, &it, &column, &offset);
    for (; rc == SQLITE_OK && column >= 0; api->xPhraseNext(fts, &it, &column, &offset)) {
        ++instances;
    }
    if (rc != SQLITE_OK) {
        return rc;
    }
    int tokens = 0;
    if (!pass->lengths || !pass->lengths->lengthOf(rowid, tokens)) {
        rc = api->xColumnSize(fts, -1, &tokens);
        if (rc != SQLITE_OK) {
            return rc;
        }
    }
    pass->offer(rowid, instances, tokens);
    return SQLITE_OK;
}

// lumbrel_bm25_top(fts_videos, n): see addFullTextRank.
void rankTop(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int count,
             sqlite3_value** values)
{
    auto* tally = static_cast<FullTextTally*>(api->xUserData(fts));
    if (api->xPhraseCount(fts) != 1) {
        sqlite3_result_null(result);
        return;
    }
    TopPass pass;
    pass.lengths = tally->lengths;
    pass.stop = tally->stop;
    pass.best = count > 0 ? size_t(std::max<sqlite3_int64>(1, sqlite3_value_int64(values[0]))) : 1;
    sqlite3_int64 rows = 0;
    sqlite3_int64 tokens = 0;
    int rc = api->xRowCount(fts, &rows);
    if (rc == SQLITE_OK) {
        rc = api->xColumnTotalSize(fts, -1, &tokens);
    }
    if (rc == SQLITE_OK) {
        pass.avgdl = double(tokens) / double(rows);
        pass.bound = LengthBound(pass.avgdl);
        rc = api->xQueryPhrase(fts, 0, &pass, rankPhraseRow);
    }
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(result, rc);
        return;
    }
    pass.finish(*tally, true, rows);
    sqlite3_result_int64(result, pass.matches);
}

// The keys of a query of phrases side by side only, every one of which a row must hold, each a token the
// index's pages can be read for; nothing for anything else.
std::optional<std::vector<std::vector<QByteArray>>> pageKeys(const SearchQuery& query)
{
    if (!query.needsEveryPhrase()) {
        return std::nullopt;
    }
    std::vector<std::vector<QByteArray>> keys;
    for (const SearchPhrase& phrase : query.phrases()) {
        std::optional<std::vector<QByteArray>> key = FullTextPages::keysOf(phrase);
        if (!key) {
            return std::nullopt;
        }
        keys.push_back(std::move(*key));
    }
    return keys;
}

// The rows' lengths: the shared copy's, or the docsize table's for a row it lacks.
class RowLengths
{
public:
    RowLengths(const FullTextPages& pages, const FullTextLengths& lengths)
        : m_pages(pages), m_lengths(lengths)
    {
    }
    RowLengths(const RowLengths&) = delete;
    RowLengths& operator=(const RowLengths&) = delete;

    int operator()(int64_t rowid)
    {
        int tokens = 0;
        if (m_lengths.lengthOf(rowid, tokens)) {
            return tokens;
        }
        if (!m_statement) {
            m_statement = m_pages.take(FullTextPages::Statements::RowSize);
        }
        sqlite3_stmt* statement = m_statement.get();
        sqlite3_bind_int64(statement, 1, rowid);
        int64_t length = -1;
        if (sqlite3_step(statement) == SQLITE_ROW &&
            !lengthOfSizeBlob(static_cast<const unsigned char*>(sqlite3_column_blob(statement, 0)),
                              sqlite3_column_bytes(statement, 0), length)) {
            length = -1;
        }
        sqlite3_reset(statement);
        if (length < 0 || length > std::numeric_limits<int>::max()) {
            throw FullTextPages::Damaged(); // a row the index holds, but the table does not
        }
        return int(length);
    }

    // The row's length, which its instances must lie within.
    int of(const FullTextPages::Row& row)
    {
        const int length = (*this)(row.rowid);
        if (row.reach > length) {
            throw FullTextPages::Damaged();
        }
        return length;
    }

private:
    const FullTextPages& m_pages;
    const FullTextLengths& m_lengths;
    FullTextPages::Statements::Held m_statement;
};

// Which rows of the table a read from the pages takes: all, or those with rowids from `from` to
// `to`; and for a query of several phrases, each phrase's rows in the whole table when known (a part
// cannot count them itself).
struct PagesPart {
    int64_t from = INT64_MIN;
    int64_t to = INT64_MAX;
    const std::vector<int64_t>* hits = nullptr;
    bool whole() const { return from == INT64_MIN && to == INT64_MAX; }
};

// Every phrase's rows in `part`, walked once: each one's rows counted (its weight takes them all), and
// those that every one holds kept with their instances and length, to be ranked once the weights are
// known.
struct PhrasesWalk {
    struct Held {
        int64_t rowid;
        int length;
    };
    size_t phrases = 0;
    std::vector<int64_t> hits;
    std::vector<Held> held;
    std::vector<int> instances; // `phrases` for each row held
};

PhrasesWalk walkPhrases(FullTextPages& pages, const std::vector<std::vector<QByteArray>>& keys,
                        const PagesPart& part, RowLengths& lengthOf)
{
    PhrasesWalk walk;
    const size_t phrases = keys.size();
    walk.phrases = phrases;
    walk.hits.assign(phrases, 0);
    std::vector<FullTextPages::Phrase> lists;
    std::vector<FullTextPages::Row> at(phrases);
    std::vector<char> has(phrases);
    for (size_t i = 0; i < phrases; ++i) {
        // Only the rows every phrase holds are ranked: the others are counted, their positions unread.
        lists.push_back(pages.phraseOf(keys[i], part.from, part.to, true));
        has[i] = lists.back().next(at[i]);
    }
    for (;;) {
        bool any = false;
        bool every = true;
        int64_t lowest = INT64_MAX;
        for (size_t i = 0; i < phrases; ++i) {
            if (has[i]) {
                any = true;
                lowest = std::min(lowest, at[i].rowid);
            } else {
                every = false;
            }
        }
        if (!any) {
            return walk;
        }
        for (size_t i = 0; every && i < phrases; ++i) {
            every = at[i].rowid == lowest;
        }
        if (every) {
            int length = 0;
            for (size_t i = 0; i < phrases; ++i) {
                lists[i].count(at[i]);
                length = lengthOf.of(at[i]);
                walk.instances.push_back(at[i].instances);
            }
            walk.held.push_back({lowest, length});
        }
        for (size_t i = 0; i < phrases; ++i) {
            if (has[i] && at[i].rowid == lowest) {
                ++walk.hits[i];
                has[i] = lists[i].next(at[i]);
            }
        }
    }
}

// The best `best` rows a walk kept, ranked whole with each phrase's rows in the whole table, `hits`.
FullTextTally rankWalk(const PhrasesWalk& walk, const std::vector<int64_t>& hits, const FullTextPages& pages,
                       size_t best)
{
    TopPass pass;
    pass.best = std::max<size_t>(1, best);
    pass.avgdl = double(pages.tokens()) / double(pages.rows());
    RankData data;
    data.avgdl = pass.avgdl;
    data.idf.assign(walk.phrases, 0.0);
    data.freq.assign(walk.phrases, 0.0);
    for (size_t i = 0; i < walk.phrases; ++i) {
        data.idf[i] = phraseWeight(pages.rows(), hits[i]);
    }
    for (size_t r = 0; r < walk.held.size(); ++r) {
        for (size_t i = 0; i < walk.phrases; ++i) {
            data.freq[i] = double(walk.instances[r * walk.phrases + i]);
        }
        ++pass.matches;
        pass.keep({walk.held[r].rowid, rowRank(&data, false, walk.held[r].length)});
    }
    FullTextTally tally;
    pass.finish(tally, false, pages.rows());
    return tally;
}

// The best `best` rows of a query of phrases in `part`, read from the index's pages and ranked as
// bm25() ranks them: a query of one phrase unweighted, as lumbrel_bm25_top leaves it, one of several
// whole. Nothing when the pages cannot answer it (or a part of a query of several phrases comes
// without their hits).
std::optional<FullTextTally> topFromPages(std::optional<FullTextPages>& pages, const SearchQuery& query,
                                          const FullTextLengths& lengths, size_t best,
                                          const PagesPart& part = {})
{
    const std::optional<std::vector<std::vector<QByteArray>>> keys = pageKeys(query);
    if (!keys || (keys->size() > 1 && !part.whole() && (!part.hits || part.hits->size() != keys->size()))) {
        return std::nullopt;
    }
    if (!pages) {
        return std::nullopt;
    }
    try {
        RowLengths lengthOf(*pages, lengths);
        TopPass pass;
        pass.best = std::max<size_t>(1, best);
        pass.avgdl = double(pages->tokens()) / double(pages->rows());
        pass.bound = LengthBound(pass.avgdl);
        FullTextTally tally;
        FullTextPages::Row row;
        if (keys->size() == 1) {
            FullTextPages::Phrase rows = pages->phraseOf(keys->front(), part.from, part.to);
            while (rows.next(row)) {
                ++pass.matches;
                pass.offer(row.rowid, row.instances, lengthOf.of(row));
            }
            pass.finish(tally, true, pages->rows());
            return tally;
        }
        // Several phrases: each one's weight takes all of its rows, and a row holding every one is ranked.
        const size_t phrases = keys->size();
        RankData data;
        data.avgdl = pass.avgdl;
        data.idf.assign(phrases, 0.0);
        data.freq.assign(phrases, 0.0);
        if (!part.hits) {
            // The whole table: one walk counts each phrase's rows and keeps those every one holds.
            const PhrasesWalk walk = walkPhrases(*pages, *keys, part, lengthOf);
            return rankWalk(walk, walk.hits, *pages, best);
        }
        for (size_t i = 0; i < phrases; ++i) {
            data.idf[i] = phraseWeight(pages->rows(), (*part.hits)[i]);
        }
        std::vector<FullTextPages::Phrase> lists;
        std::vector<FullTextPages::Row> at(phrases);
        bool more = true;
        for (size_t i = 0; i < phrases; ++i) {
            lists.push_back(pages->phraseOf((*keys)[i], part.from, part.to, true));
            more = more && lists.back().next(at[i]);
        }
        while (FullTextPages::nextInEvery(lists, at, more)) {
            const int64_t rowid = at[0].rowid;
            for (size_t i = 0; i < phrases; ++i) {
                lists[i].count(at[i]);
                data.freq[i] = double(at[i].instances);
            }
            ++pass.matches;
            int length = 0;
            for (const FullTextPages::Row& each : at) {
                length = lengthOf.of(each);
            }
            pass.keep({rowid, rowRank(&data, false, length)});
            FullTextPages::pastEvery(lists, at, more);
        }
        pass.finish(tally, false, pages->rows());
        return tally;
    } catch (const FullTextPages::Unexpected&) {
        return std::nullopt;
    }
}

// lumbrel_phrase_hits(fts_videos): the rows holding each phrase of the query, as numbers apart.
void phraseHits(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int, sqlite3_value**)
{
    std::string out;
    const int phrases = api->xPhraseCount(fts);
    for (int i = 0; i < phrases; ++i) {
        sqlite3_int64 hits = 0;
        const int rc = api->xQueryPhrase(fts, i, &hits, countHit);
        if (rc != SQLITE_OK) {
            sqlite3_result_error_code(result, rc);
            return;
        }
        if (i) {
            out += ' ';
        }
        out += std::to_string(hits);
    }
    sqlite3_result_text(result, out.c_str(), int(out.size()), SQLITE_TRANSIENT);
}

fts5_api* fts5Of(sqlite3* db)
{
    fts5_api* api = nullptr;
    if (const SqliteStatement statement = prepareStatement(db, "SELECT fts5(?1)")) {
        sqlite3_bind_pointer(statement.get(), 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
        sqlite3_step(statement.get());
    }
    return api;
}

} // namespace

bool addFullTextRank(sqlite3* db, FullTextTally& tally)
{
    fts5_api* api = fts5Of(db);
    return api && api->xCreateFunction(api, "lumbrel_bm25_best", &tally, rankBest, nullptr) == SQLITE_OK &&
           api->xCreateFunction(api, "lumbrel_bm25_top", &tally, rankTop, nullptr) == SQLITE_OK &&
           api->xCreateFunction(api, "lumbrel_phrase_hits", &tally, phraseHits, nullptr) == SQLITE_OK;
}

double phraseWeight(int64_t rows, int64_t matches)
{
    // The same operations in the same order as bm25(), so that the figures are the same.
    double idf = std::log((rows - matches + 0.5) / (matches + 0.5));
    if (idf <= 0.0) {
        idf = 1e-6;
    }
    return idf;
}

double weighedRank(double unweighted, double weight)
{
    // bm25() sums weight × part over the phrases from 0.0 and negates the sum: with one phrase, this.
    return -1.0 * (0.0 + weight * (-1.0 * unweighted));
}

// ---- The statements ----

namespace
{

// The snippet of every statement that reads a passage's columns, as the plain statement makes it: from
// the text column (index 2), no marker around the matched words, "…" where the text is cut, at most 12
// tokens.
const QString kSnippet = QStringLiteral("snippet(fts_videos, 2, '', '', '…', 12)");

// The columns of a search row in the statements above: the video, its time and the snippet, from
// column `from` on, then (in the ranked statements) the rank.
constexpr int kRowColumns = 3;
constexpr int kRankedColumns = kRowColumns + 1;

SearchRow searchRowOf(const SqlRowReader& row, int from, bool ranked)
{
    SearchRow read;
    read.videoId = row.text(from).value_or(QString());
    read.time = row.integer(from + 1).value_or(0);
    read.snippet = row.text(from + 2).value_or(QString());
    read.rank = ranked ? row.real(from + 3).value_or(0) : 0;
    return read;
}

// The rows of a ranked statement, best first.
SearchRows rankedRows(DatabaseSession& session, const QString& sql, const SqlParams& params)
{
    return session.rows<SearchRow>(sql, params, kRankedColumns, [](const SqlRowReader& row) {
        return std::optional(searchRowOf(row, 0, true));
    });
}

} // namespace

QString FullTextSearch::statementText()
{
    // Ranked as bm25 ranks, to the last bit once weighed (see LibrarySearch::weighed()), but with
    // each row's length read from the docsize table joined here instead of by a statement of its own per
    // row. Only rows still among the best 60 when they are ranked reach the sort: the sort of every match
    // cost more than ranking it. The passage's columns and snippet are only worked out for the rows sorted.
    return QStringLiteral(
               "    SELECT fts_videos.video_id, fts_videos.time,\n"
               "           %1 as snippet,\n"
               "           lumbrel_bm25_best(fts_videos, size.sz, 60, ?2) as rank\n"
               "    FROM fts_videos LEFT JOIN fts_videos_docsize AS size ON size.id = fts_videos.rowid\n"
               "    WHERE fts_videos MATCH ?1 AND lumbrel_bm25_best(fts_videos, size.sz, 60, ?2) IS NOT "
               "NULL\n"
               "    ORDER BY rank, fts_videos.rowid\n"
               "    LIMIT 60")
        .arg(kSnippet);
}

QString FullTextSearch::rangeStatementText()
{
    // As the single statement, over one rowid range, with the lengths the range's connection keeps
    // (joining the docsize table was more than half of the cost of ranking a common word).
    return QStringLiteral("    SELECT fts_videos.video_id, fts_videos.time,\n"
                          "           %1 as snippet,\n"
                          "           lumbrel_bm25_best(fts_videos, NULL, 60, ?4) as rank\n"
                          "    FROM fts_videos\n"
                          "    WHERE fts_videos MATCH ?1 AND fts_videos.rowid BETWEEN ?2 AND ?3\n"
                          "          AND lumbrel_bm25_best(fts_videos, NULL, 60, ?4) IS NOT NULL\n"
                          "    ORDER BY rank, fts_videos.rowid\n"
                          "    LIMIT 60")
        .arg(kSnippet);
}

QString FullTextSearch::topStatementText()
{
    return QStringLiteral(
        "SELECT lumbrel_bm25_top(fts_videos, 60) AS matches FROM fts_videos WHERE fts_videos MATCH ? "
        "LIMIT 1");
}

QString FullTextSearch::rowStatementText()
{
    return QStringLiteral("SELECT fts_videos.video_id, fts_videos.time, %1 as snippet\n"
                          "    FROM fts_videos WHERE fts_videos MATCH ? AND fts_videos.rowid = ?")
        .arg(kSnippet);
}

QString FullTextSearch::bestRowsStatementText(bool scan)
{
    // FTS5 looks each rowid up as one of `rowid = ?` would, all in one statement: a statement prepared
    // for every row cost more than the plain statement's whole answer for a rare word. But each lookup
    // starts the query anew (about 30 µs for a word, and a long prefix merges the lists of all its terms
    // again), so with few matches one pass over them all (`+` keeps the rowids from FTS5), working out
    // the columns of the best only, costs less.
    return QStringLiteral(
               "SELECT fts_videos.rowid AS id, fts_videos.video_id, fts_videos.time, %1 as snippet\n"
               "    FROM fts_videos WHERE fts_videos MATCH ?1\n"
               "        AND %2fts_videos.rowid IN (SELECT value FROM json_each(?2))")
        .arg(kSnippet, scan ? QStringLiteral("+") : QString());
}

QString FullTextSearch::phraseHitsStatementText()
{
    return QStringLiteral(
        "SELECT lumbrel_phrase_hits(fts_videos) AS hits FROM fts_videos WHERE fts_videos MATCH ? LIMIT 1");
}

QString FullTextSearch::rowidEndsStatementText()
{
    // Each a single step along the rowid order.
    return QStringLiteral("SELECT (SELECT rowid FROM fts_videos ORDER BY rowid LIMIT 1) AS lo, "
                          "(SELECT rowid FROM fts_videos ORDER BY rowid DESC LIMIT 1) AS hi");
}

// ---- Its life ----

FullTextSearch::FullTextSearch(QString dbPath, const DatabaseHealth& health)
    : m_dbPath(std::move(dbPath)), m_health(health),
      m_preparer(std::make_unique<Platform::SerialQueue>(QStringLiteral("lumbrel.database.lengths"))),
      m_pagesEnabled(
          !QList<QByteArray>{"off", "0"}.contains(qgetenv("LUMBREL_SEARCH_PAGES").trimmed().toLower()))
{
}

FullTextSearch::~FullTextSearch() = default;

void FullTextSearch::close()
{
    std::lock_guard lock(m_lengthsMutex);
    m_closing = true;
}

void FullTextSearch::forget()
{
    m_preparer->sync([this] {
        m_preparerDb.reset();
        std::lock_guard lock(m_lengthsMutex);
        m_lengths.reset();
    });
    // The next library's pages are checked anew.
    const std::lock_guard lock(m_checkMutex);
    m_pagesCheck = PagesCheck::unchecked;
    m_uncomparedAt = QByteArray();
}

namespace
{

// The statement for the table in the file: one made by another program without the docsize table
// (columnsize=0) is ranked without joining it, each row's length then coming from FTS5.
QString forTable(DatabaseSession& session, const QString& sql)
{
    static const QString join =
        QStringLiteral(" LEFT JOIN fts_videos_docsize AS size ON size.id = fts_videos.rowid");
    if (!sql.contains(join) ||
        !session
             .query(QStringLiteral(
                 "SELECT 1 AS found FROM sqlite_schema WHERE type = 'table' AND name = 'fts_videos_docsize'"))
             .isEmpty()) {
        return sql;
    }
    QString bare = sql;
    bare.remove(join);
    bare.replace(QStringLiteral("size.sz"), QStringLiteral("NULL"));
    return bare;
}

// A long prefix is looked up term by term for a row only when it begins at most this many terms.
constexpr size_t kMostTermsForRow = 16;

// The expression that reads the columns of row `rowid` of a query the pages answered (its `keys`):
// each long prefix that the row holds by one term only becomes that term. At each statement's start
// FTS5 merges the lists of every term a long prefix begins, for one row as for all, where a term's
// list it enters at the row; the row's instances of each phrase, and so its snippet, stay the same.
QString rowExpression(FullTextPages& pages, const std::vector<std::vector<QByteArray>>& keys,
                      const QString& expression, int64_t rowid)
{
    const auto plain = [](const QByteArray& term) {
        return term.size() > 1 && term.front() == '0' &&
               std::all_of(term.begin() + 1, term.end(),
                           [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
    };
    QList<SearchPhrase> phrases;
    bool changed = false;
    try {
        for (const std::vector<QByteArray>& phrase : keys) {
            QStringList words;
            bool prefix = false;
            for (const QByteArray& key : phrase) {
                // A key is its index's digit and the folded token: the main index's '0', or a prefix
                // index's length; a long prefix ends in '*'.
                QByteArray word = key.mid(1);
                if (key.endsWith('*')) {
                    const std::optional<QByteArray> term = pages.onlyTermAt(key, rowid, kMostTermsForRow);
                    if (term && plain(*term)) {
                        word = term->mid(1);
                        changed = true;
                    } else {
                        word.chop(1);
                        prefix = true;
                    }
                } else if (key.front() != '0') {
                    prefix = true;
                }
                words.append(QString::fromLatin1(word));
            }
            phrases.append(SearchPhrase::of(words.join(QLatin1Char(' ')), prefix));
        }
    } catch (const FullTextPages::Unexpected&) {
        return expression;
    } catch (const FullTextPages::Damaged&) {
        return expression; // FTS5 reads the row as it finds it
    }
    return changed ? SearchQuery::allOf(std::move(phrases)).expression() : expression;
}

// The columns of the best rows a pass left in `ranked.tally.top`, each with its rank, read by `rowSql`
// (the expression and a rowid). With the pages that ranked them, a long prefix is read for each row
// by the term the row holds (see rowExpression).
void readBestRows(DatabaseSession& session, const QString& rowSql, const SearchQuery& query,
                  FullTextRows& ranked, std::optional<FullTextPages>* pages = nullptr)
{
    const QString& expression = query.expression();
    std::optional<std::vector<std::vector<QByteArray>>> keys = pageKeys(query);
    // A word of few rows: one pass over them costs less than looking up the best (see
    // bestRowsStatementText). Measured at 1.5 million rows, the pass costs about 0.15 µs a row and the
    // lookups about 2 ms; the pass over a phrase or several words steps through rows that do not match.
    // A long prefix looked up merges the lists of all its terms for each row: without the pages, which
    // look each row up by its own term, it is always read by the pass.
    const bool withPages = pages && *pages;
    const bool oneWord = keys && keys->size() == 1 && keys->front().size() == 1;
    const bool scan =
        oneWord && (ranked.tally.matches <= 8000 || (!withPages && keys->front().front().endsWith('*')));
    if (!withPages || scan) {
        keys.reset();
    }
    if (keys) {
        const auto longPrefix = [](const std::vector<QByteArray>& phrase) {
            return std::any_of(phrase.begin(), phrase.end(),
                               [](const QByteArray& key) { return key.endsWith('*'); });
        };
        if (keys && std::none_of(keys->begin(), keys->end(), longPrefix)) {
            keys.reset();
        }
    }
    if (!keys && !ranked.tally.top.empty()) {
        // Every row read by the same expression: all of them by one statement.
        QByteArray ids = "[";
        for (const FullTextTally::Ranked& best : std::as_const(ranked.tally.top)) {
            if (ids.size() > 1) {
                ids += ',';
            }
            ids += QByteArray::number(qint64(best.rowid));
        }
        ids += ']';
        QHash<qint64, SearchRow> byRowid;
        byRowid.reserve(qsizetype(ranked.tally.top.size()));
        session.eachRow(FullTextSearch::bestRowsStatementText(scan),
                        sqlParams(expression, QString::fromLatin1(ids)), 1 + kRowColumns,
                        [&byRowid](const SqlRowReader& row) {
                            byRowid.insert(row.integer(0).value_or(0), searchRowOf(row, 1, false));
                        });
        for (const FullTextTally::Ranked& best : std::as_const(ranked.tally.top)) {
            const auto found = byRowid.find(qint64(best.rowid));
            if (found != byRowid.end()) {
                found->rank = best.rank;
                ranked.rows.append(std::move(*found));
            }
        }
        ranked.tally.top.clear();
        return;
    }
    for (const FullTextTally::Ranked& best : std::as_const(ranked.tally.top)) {
        const QString read = keys ? rowExpression(**pages, *keys, expression, best.rowid) : expression;
        SearchRows row = session.rows<SearchRow>(
            rowSql, sqlParams(read, qint64(best.rowid)), kRowColumns,
            [](const SqlRowReader& each) { return std::optional(searchRowOf(each, 0, false)); });
        if (!row.isEmpty()) {
            row.first().rank = best.rank;
            ranked.rows.append(std::move(row.first()));
        }
    }
    ranked.tally.top.clear();
}

} // namespace

FullTextRows FullTextSearch::ranked(DatabaseSession& session, FullTextTally& tally, const QString& sql,
                                    const SqlParams& params)
{
    const ReadTransaction read(session, tally);
    FullTextRows ranked;
    ranked.index = fullTextStructure(session);
    const QString statement = forTable(session, sql);
    tally = FullTextTally();
    ranked.rows = rankedRows(session, statement, params);
    ranked.tally = tally;
    return ranked;
}

FullTextRows FullTextSearch::rankedRange(DatabaseSession& session, FullTextTally& tally, FullTextLengths& own,
                                         const QString& sql, const SqlParams& params, qint64 first,
                                         qint64 last)
{
    sqlite3* db = session.connection();
    const ReadTransaction read(session, tally);
    const QByteArray index = fullTextStructure(session);
    const std::shared_ptr<const FullTextLengths> shared = lengthsFor(index);
    FullTextLengths& lengths = own;
    const bool copied = !shared && worthCopying(index, first, last);
    if (shared) {
        // The shared copy is in use again: the range's own would only hold memory.
        lengths = FullTextLengths();
    } else if (copied && (lengths.index != index || lengths.first != first || lengths.last != last)) {
        lengths = FullTextLengths();
        lengths = copyLengths(db, index, first, last);
    }
    tally = FullTextTally();
    tally.lengths = shared ? shared.get() : copied ? &lengths : nullptr;
    FullTextRows ranked;
    ranked.index = index;
    ranked.rows = rankedRows(session, sql, params);
    ranked.tally = tally;
    ranked.tally.lengths = nullptr;
    return ranked;
}

std::optional<FullTextTally> FullTextSearch::bestFromPages(std::optional<FullTextPages>& pages,
                                                           const FullTextLengths& lengths,
                                                           const SearchQuery& query)
{
    std::optional<FullTextTally> top;
    try {
        top = topFromPages(pages, query, lengths, kBestRows);
        tamper(top, query, false);
    } catch (const FullTextPages::Damaged&) {
        pagesGiveWay();
        return std::nullopt;
    }
    return top;
}

std::optional<FullTextRows> FullTextSearch::fromPages(DatabaseSession& session,
                                                      std::optional<FullTextPages>& pages,
                                                      const FullTextLengths& lengths, const QString& rowSql,
                                                      const SearchQuery& query)
{
    std::optional<FullTextTally> top = bestFromPages(pages, lengths, query);
    if (!top) {
        return std::nullopt;
    }
    FullTextRows ranked;
    ranked.tally = std::move(*top);
    ranked.tally.fromPages = true;
    readBestRows(session, rowSql, query, ranked, &pages);
    return ranked;
}

std::optional<FullTextRows>
FullTextSearch::rankedPagesTogether(DatabaseSession& session, FullTextTally& tally,
                                    const PagesStatements& statements, const QString& rowSql,
                                    const SearchQuery& query, qint64 first, qint64 last, ReadTogether& group,
                                    int read, const AlsoRead& alsoRead, std::stop_token stop)
{
    if (!pagesMayAnswer(session, statements, stop)) {
        return std::nullopt;
    }
    sqlite3* db = session.connection();
    // A write may land between two reads' BEGINs; begun again at once, they almost always agree.
    constexpr int kBegins = 8;
    const ReadTransaction ended(session, tally);
    QByteArray index;
    bool agreed = false;
    for (int begin = 0; begin < kBegins && !agreed; ++begin) {
        if (begin > 0) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            session.execute(QStringLiteral("BEGIN"));
        }
        index = fullTextStructure(session);
        const std::optional<std::vector<QByteArray>> states = group.meet(read, index);
        if (!states) {
            return std::nullopt;
        }
        agreed = std::all_of(states->begin(), states->end(), [&](const QByteArray& s) { return s == index; });
    }
    if (!agreed) {
        return std::nullopt;
    }
    const std::shared_ptr<const FullTextLengths> shared = lengthsFor(index);
    const std::optional<std::vector<bool>> ready = group.meet(read, bool(shared));
    if (!ready || std::find(ready->begin(), ready->end(), false) != ready->end()) {
        return std::nullopt;
    }
    std::optional<FullTextPages> pages = FullTextPages::open(db, stop, statements);
    const std::optional<std::vector<std::vector<QByteArray>>> keys = pageKeys(query);
    const PagesPart part{first, last};
    std::optional<FullTextTally> top;
    try {
        // Every read meets the others as often, whatever it found: the steps depend on the query alone.
        if (keys && keys->size() > 1) {
            // Each phrase's weight takes its rows in the whole table: every part's counted together.
            std::optional<PhrasesWalk> walk;
            try {
                if (pages) {
                    RowLengths lengthOf(*pages, *shared);
                    walk = walkPhrases(*pages, *keys, part, lengthOf);
                }
            } catch (const FullTextPages::Unexpected&) {
                walk.reset();
            }
            const std::optional<std::vector<std::optional<std::vector<int64_t>>>> counted =
                group.meet(read, walk ? std::optional(walk->hits) : std::nullopt);
            if (!counted) {
                return std::nullopt;
            }
            std::vector<int64_t> hits(keys->size(), 0);
            for (const std::optional<std::vector<int64_t>>& each : *counted) {
                if (!each || each->size() != hits.size()) {
                    return std::nullopt;
                }
                for (size_t i = 0; i < hits.size(); ++i) {
                    hits[i] += (*each)[i];
                }
            }
            top = rankWalk(*walk, hits, *pages, kBestRows);
        } else {
            top = topFromPages(pages, query, *shared, kBestRows, part);
        }
        tamper(top, query, true);
    } catch (const FullTextPages::Damaged&) {
        // This read may be at another meeting than the others: it gives up, so that none of them
        // answers, and FTS5 reads the query.
        pagesGiveWay();
        group.giveUp();
        return std::nullopt;
    }
    const std::optional<std::vector<std::optional<FullTextTally>>> tops = group.meet(read, top);
    if (!tops) {
        return std::nullopt;
    }
    QList<FullTextRows> parts;
    for (const std::optional<FullTextTally>& each : *tops) {
        if (!each) {
            return std::nullopt;
        }
        FullTextRows partRows;
        partRows.tally = *each;
        parts.append(std::move(partRows));
    }
    // Every read merges the same tallies alike, and reads the columns of its share of the best.
    FullTextRows ranked = bestOf(std::move(parts));
    ranked.index = index;
    const std::vector<FullTextTally::Ranked> best = std::move(ranked.tally.top);
    const size_t reads = size_t(group.reads());
    ranked.tally.top.assign(best.begin() + qsizetype(best.size() * size_t(read) / reads),
                            best.begin() + qsizetype(best.size() * size_t(read + 1) / reads));
    readBestRows(session, rowSql, query, ranked, &pages);
    if (read != 0) {
        ranked.tally.matches = 0; // the first read's tally counts them all
        ranked.tally.skipped = 0;
    }
    if (alsoRead) {
        const std::optional<std::vector<SearchRows>> all = group.meet(read, ranked.rows);
        if (!all) {
            return std::nullopt;
        }
        if (read == 0) {
            FullTextRows every;
            every.index = index;
            for (const SearchRows& rows : *all) {
                every.rows.append(rows);
            }
            alsoRead(session, every);
        }
    }
    return ranked;
}

FullTextRows FullTextSearch::bestOf(QList<FullTextRows> parts)
{
    // The parts' best, best first, ties by rowid; the rows every part saw, the matches of them all.
    FullTextRows ranked;
    for (FullTextRows& part : parts) {
        ranked.tally.rows = std::max(ranked.tally.rows, part.tally.rows);
        ranked.tally.matches += part.tally.matches;
        ranked.tally.skipped += part.tally.skipped;
        ranked.tally.top.insert(ranked.tally.top.end(), part.tally.top.begin(), part.tally.top.end());
    }
    std::sort(ranked.tally.top.begin(), ranked.tally.top.end(), rankedBefore);
    if (ranked.tally.top.size() > kBestRows) {
        ranked.tally.top.resize(kBestRows);
    }
    ranked.tally.unweighted = !parts.isEmpty() && parts.first().tally.unweighted;
    ranked.tally.fromPages = true;
    return ranked;
}

bool FullTextSearch::readsOnePhraseFromPages(const SearchQuery& query)
{
    return phraseCountOf(query) == 1;
}

qsizetype FullTextSearch::phraseCountOf(const SearchQuery& query)
{
    const std::optional<std::vector<std::vector<QByteArray>>> keys = pageKeys(query);
    return keys ? qsizetype(keys->size()) : 0;
}

std::optional<FullTextRows> FullTextSearch::rankedFromPages(DatabaseSession& session, FullTextTally& tally,
                                                            const PagesStatements& statements,
                                                            const QString& rowSql, const SearchQuery& query,
                                                            std::stop_token stop, qint64 manyRows)
{
    const std::optional<std::vector<std::vector<QByteArray>>> keys = pageKeys(query);
    if (!keys) {
        return std::nullopt; // spares the read, and waiting for the lengths
    }
    if (!pagesMayAnswer(session, statements, stop)) {
        return std::nullopt;
    }
    const ReadTransaction read(session, tally);
    std::optional<FullTextPages> opened = FullTextPages::open(session.connection(), stop, statements);
    // The reader read the structure record, with a statement it keeps.
    const QByteArray index = opened ? opened->structure() : fullTextStructure(session);
    if (manyRows > 0) {
        // A leaf page holds the entries of some hundreds of rows at most.
        constexpr int64_t kRowsPerPage = 500;
        int64_t pages = 0;
        try {
            for (const std::vector<QByteArray>& phrase : *keys) {
                for (const QByteArray& key : phrase) {
                    pages += opened ? opened->pagesOf(key) : 0;
                }
            }
        } catch (const FullTextPages::Unexpected&) {
            pages = std::numeric_limits<int64_t>::max() / kRowsPerPage;
        }
        if (pages >= manyRows / kRowsPerPage + (manyRows % kRowsPerPage != 0)) {
            FullTextRows many;
            many.index = index;
            many.many = true;
            return many;
        }
    }
    const std::shared_ptr<const FullTextLengths> shared = lengthsFor(index);
    if (!shared) {
        return std::nullopt;
    }
    std::optional<FullTextRows> ranked = fromPages(session, opened, *shared, rowSql, query);
    if (ranked) {
        ranked->index = index;
    }
    return ranked;
}

FullTextRows FullTextSearch::rankedTop(DatabaseSession& session, FullTextTally& tally,
                                       const PagesStatements& statements, const QString& topSql,
                                       const QString& rowSql, const QString& fallbackSql,
                                       const SearchQuery& query, std::stop_token stop)
{
    const ReadTransaction read(session, tally);
    const QByteArray index = fullTextStructure(session);
    const std::shared_ptr<const FullTextLengths> shared = lengthsFor(index);
    if (shared) {
        std::optional<FullTextPages> pages = pageKeys(query) && pagesMayAnswer(session, statements, stop)
                                                 ? FullTextPages::open(session.connection(), stop, statements)
                                                 : std::nullopt;
        if (std::optional<FullTextRows> read = fromPages(session, pages, *shared, rowSql, query)) {
            read->index = index;
            return std::move(*read);
        }
    }
    FullTextRows ranked;
    ranked.index = index;
    if (shared) {
        tally = FullTextTally();
        tally.lengths = shared.get();
        tally.stop = stop;
        const SqlRows counted = session.query(topSql, sqlParams(query.expression()));
        ranked.tally = tally;
        ranked.tally.lengths = nullptr;
        ranked.tally.stop = {};
        if (!counted.isEmpty() && !rowInteger(counted.first(), QStringLiteral("matches"))) {
            // Not a query of one phrase after all.
            ranked.tally = FullTextTally();
        } else {
            readBestRows(session, rowSql, query, ranked);
            return ranked;
        }
    }
    const QString statement = forTable(session, fallbackSql);
    tally = FullTextTally();
    ranked.rows = rankedRows(session, statement, sqlParams(query.expression()));
    ranked.tally = tally;
    ranked.tally.lengths = nullptr;
    return ranked;
}

void FullTextSearch::setPagesTamper(PagesTamper tamper)
{
    const std::lock_guard lock(m_tamperMutex);
    m_tamper = std::move(tamper);
}

void FullTextSearch::pagesGiveWay()
{
    // The reader's word alone never calls the library damaged: a fault of the reader, or an index
    // FTS5 writes otherwise now, would show the user a false alarm. FTS5 reads every query from now
    // on, and what SQLite itself finds in the file stays the library's health.
    if (m_pagesCheck.exchange(PagesCheck::off) != PagesCheck::off) {
        printLine(QStringLiteral("FullTextSearch: the index's pages are not as the page reader reads them; "
                                 "searches read through FTS5 from now on"));
    }
}

void FullTextSearch::tamper(std::optional<FullTextTally>& top, const SearchQuery& query, bool inRange)
{
    PagesTamper tamper;
    {
        const std::lock_guard lock(m_tamperMutex);
        tamper = m_tamper;
    }
    if (tamper && top) {
        tamper(query.expression(), inRange, top->top);
    }
}

namespace
{

// The check stays cheap on any library: it reads at most this many rows from each end of the table for
// its words, tries at most this many of them as the common and as the rare word, and compares only
// queries whose lists span at most this many leaf pages (a few tens of thousands of rows, still over
// several pages). Measured once per library, on a busy machine: 30 ms on 3,000 passages, 90 ms on
// 300,000, 180 ms on 20,000 that all hold one word.
constexpr int kCheckRowsPerEnd = 24;
constexpr int kCheckCandidates = 8;
constexpr int64_t kCheckPages = 64;
// The heavy word and the phrase are compared over this many rowids from the table's first: some tens of
// thousands of rows of a common word, over a hundred leaf pages of its list.
constexpr qint64 kCheckRangeRows = 100000;

// The words of sampled rows that the reader can look up (ASCII letters and digits), folded as the
// tokenizer folds them, most frequent first (ties in the order they came); and in `pair` the first two
// such words that follow each other in a row, for a phrase.
QStringList sampleWords(DatabaseSession& session, QString& pair)
{
    QStringList order;
    QHash<QString, int> counts;
    for (const char* end : {"ASC", "DESC"}) {
        const SqlRows rows =
            session.query(QStringLiteral("SELECT content FROM fts_videos ORDER BY rowid %1 LIMIT %2")
                              .arg(QLatin1String(end))
                              .arg(kCheckRowsPerEnd));
        for (const SqlRow& row : rows) {
            const QStringList tokens =
                row.value(QStringLiteral("content")).toString().split(QLatin1Char(' '), Qt::SkipEmptyParts);
            QString previous;
            for (QString token : tokens) {
                while (!token.isEmpty() && !token.front().isLetterOrNumber()) {
                    token.remove(0, 1);
                }
                while (!token.isEmpty() && !token.back().isLetterOrNumber()) {
                    token.chop(1);
                }
                const bool plain = !token.isEmpty() && std::all_of(token.begin(), token.end(), [](QChar c) {
                    return c.unicode() < 128 && c.isLetterOrNumber();
                });
                // Any other token between two words (one the reader cannot look up) parts them.
                if (!plain) {
                    previous.clear();
                    continue;
                }
                token = token.toLower();
                if (pair.isEmpty() && !previous.isEmpty()) {
                    pair = previous + QLatin1Char(' ') + token;
                }
                previous = token;
                if (counts[token]++ == 0) {
                    order.append(token);
                }
            }
        }
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](const QString& a, const QString& b) { return counts[a] > counts[b]; });
    return order;
}

// The leaf pages a query's lists span; past the bound when the reader cannot tell.
int64_t pagesOfQuery(FullTextPages& pages, const SearchQuery& query)
{
    const std::optional<std::vector<std::vector<QByteArray>>> keys = pageKeys(query);
    if (!keys) {
        return std::numeric_limits<int64_t>::max();
    }
    int64_t total = 0;
    try {
        for (const std::vector<QByteArray>& phrase : *keys) {
            for (const QByteArray& key : phrase) {
                total += pages.pagesOf(key);
            }
        }
    } catch (const FullTextPages::Unexpected&) {
        return std::numeric_limits<int64_t>::max();
    }
    return total;
}

bool near(double a, double b)
{
    return std::abs(a - b) <= 1e-9 * std::max(std::abs(a), std::abs(b));
}

} // namespace

std::optional<QString> FullTextSearch::disagreement(DatabaseSession& session,
                                                    std::optional<FullTextPages>& pages,
                                                    const FullTextLengths& lengths, const QStringList& words,
                                                    const QString& pair, int& compared)
{
    const auto within = [&](const SearchQuery& query) { return pagesOfQuery(*pages, query) <= kCheckPages; };
    const auto typed = [](const QString& word) { return SearchPhrase::of(word, true); };
    // A common word and a rare one as the search types them, the common one as a whole word and as a
    // short prefix, and two words of one row.
    QString common;
    for (qsizetype i = 0; i < std::min<qsizetype>(kCheckCandidates, words.size()); ++i) {
        if (within(SearchQuery::allOf({typed(words[i])}))) {
            common = words[i];
            break;
        }
    }
    QString rare;
    for (qsizetype i = 0; i < std::min<qsizetype>(kCheckCandidates, words.size()); ++i) {
        const QString& word = words[words.size() - 1 - i];
        if (word != common && within(SearchQuery::allOf({typed(word)}))) {
            rare = word;
            break;
        }
    }
    QList<SearchQuery> queries;
    if (!common.isEmpty()) {
        queries << SearchQuery::allOf({typed(common)}) << SearchQuery::allOf({SearchPhrase::of(common)})
                << SearchQuery::allOf({typed(common.left(std::min<qsizetype>(3, common.size())))});
    }
    if (!rare.isEmpty()) {
        queries << SearchQuery::allOf({typed(rare)});
    }
    if (!common.isEmpty() && !rare.isEmpty()) {
        queries << SearchQuery::allOf({typed(common), typed(rare)});
    }
    if (words.size() > 1) {
        queries << SearchQuery::allOf({typed(words[0]), typed(words[1])});
    }

    static const QString plain =
        QStringLiteral(
            "SELECT rowid AS id, bm25(fts_videos) AS rank FROM fts_videos WHERE fts_videos MATCH ? "
            "ORDER BY rank, rowid LIMIT %1")
            .arg(kBestRows);
    for (const SearchQuery& query : std::as_const(queries)) {
        const QString& expression = query.expression();
        if (!within(query)) {
            continue;
        }
        const std::optional<FullTextTally> top = bestFromPages(pages, lengths, query);
        if (!top) {
            continue; // the reader leaves this query to FTS5 in a search as well
        }
        ++compared;
        const double weight = top->unweighted ? phraseWeight(top->rows, top->matches) : 0;
        const SqlRows expected = session.query(plain, sqlParams(expression));
        if (expected.size() != qsizetype(top->top.size())) {
            return QStringLiteral("%1: %2 rows, FTS5 %3")
                .arg(expression)
                .arg(top->top.size())
                .arg(expected.size());
        }
        for (size_t i = 0; i < top->top.size(); ++i) {
            const qint64 rowid = expected[qsizetype(i)].value(QStringLiteral("id")).toLongLong();
            const double rank = expected[qsizetype(i)].value(QStringLiteral("rank")).toDouble();
            const double read = top->unweighted ? weighedRank(top->top[i].rank, weight) : top->top[i].rank;
            if (top->top[i].rowid != rowid) {
                return QStringLiteral("%1: row %2 is rowid %3, FTS5 %4")
                    .arg(expression)
                    .arg(i + 1)
                    .arg(top->top[i].rowid)
                    .arg(rowid);
            }
            if (!near(read, rank)) {
                return QStringLiteral("%1: row %2 ranks %3, FTS5 %4")
                    .arg(expression)
                    .arg(i + 1)
                    .arg(read, 0, 'g', 17)
                    .arg(rank, 0, 'g', 17);
            }
        }
    }

    // The reads of heavy words, which the bounded queries above leave out: the most common word and a
    // phrase of the sample, over the rowids of a range from the table's first, however many pages their
    // lists take there, as the searches read them in ranges.
    QList<SearchQuery> inRange;
    if (!words.isEmpty()) {
        inRange << SearchQuery::allOf({typed(words.front())});
    }
    if (!pair.isEmpty()) {
        inRange << SearchQuery::allOf({SearchPhrase::of(pair)});
    }
    const SqlRows ends = inRange.isEmpty() ? SqlRows() : session.query(rowidEndsStatementText());
    if (ends.isEmpty() || !rowInteger(ends.first(), QStringLiteral("lo"))) {
        return std::nullopt;
    }
    const qint64 first = *rowInteger(ends.first(), QStringLiteral("lo"));
    const qint64 last = first + kCheckRangeRows - 1;
    static const QString plainInRange =
        QStringLiteral("SELECT rowid AS id, bm25(fts_videos) AS rank FROM fts_videos WHERE fts_videos MATCH "
                       "?1 AND rowid BETWEEN ?2 AND ?3 ORDER BY rank, rowid LIMIT %1")
            .arg(kBestRows);
    for (const SearchQuery& query : std::as_const(inRange)) {
        const QString& expression = query.expression();
        std::optional<FullTextTally> top;
        try {
            top = topFromPages(pages, query, lengths, kBestRows, PagesPart{first, last});
            tamper(top, query, true);
        } catch (const FullTextPages::Damaged&) {
            pagesGiveWay();
            return std::nullopt;
        }
        if (!top) {
            continue;
        }
        ++compared;
        const SqlRows expected = session.query(plainInRange, sqlParams(expression, first, last));
        if (expected.size() != qsizetype(top->top.size())) {
            return QStringLiteral("%1 in rowids %2 to %3: %4 rows, FTS5 %5")
                .arg(expression)
                .arg(first)
                .arg(last)
                .arg(top->top.size())
                .arg(expected.size());
        }
        // A part's ranks are left unweighted (the weight takes the phrase's rows in the whole table):
        // they must be FTS5's to one factor, the first row's.
        const double factor =
            top->unweighted && !top->top.empty() && top->top.front().rank != 0
                ? expected.first().value(QStringLiteral("rank")).toDouble() / top->top.front().rank
                : 1.0;
        for (size_t i = 0; i < top->top.size(); ++i) {
            const qint64 rowid = expected[qsizetype(i)].value(QStringLiteral("id")).toLongLong();
            const double rank = expected[qsizetype(i)].value(QStringLiteral("rank")).toDouble();
            if (top->top[i].rowid != rowid || !near(top->top[i].rank * factor, rank)) {
                return QStringLiteral("%1 in rowids %2 to %3: row %4 is rowid %5 ranked %6, FTS5 rowid %7 "
                                      "ranked %8")
                    .arg(expression)
                    .arg(first)
                    .arg(last)
                    .arg(i + 1)
                    .arg(top->top[i].rowid)
                    .arg(top->top[i].rank * factor, 0, 'g', 17)
                    .arg(rowid)
                    .arg(rank, 0, 'g', 17);
            }
        }
    }
    return std::nullopt;
}

bool FullTextSearch::pagesMayAnswer(DatabaseSession& session, const PagesStatements& statements,
                                    std::stop_token stop)
{
    if (!m_pagesEnabled.load()) {
        return false;
    }
    if (const PagesCheck now = m_pagesCheck.load(); now != PagesCheck::unchecked) {
        return now == PagesCheck::sound;
    }
    // One read checks; the others wait for its answer rather than each running the check.
    const std::lock_guard lock(m_checkMutex);
    if (const PagesCheck now = m_pagesCheck.load(); now != PagesCheck::unchecked) {
        return now == PagesCheck::sound;
    }
    FullTextTally none;
    const ReadTransaction read(session, none);
    const QByteArray index = fullTextStructure(session);
    if (!m_uncomparedAt.isNull() && index == m_uncomparedAt) {
        return false; // nothing has changed since the sample held nothing to compare
    }
    const std::shared_ptr<const FullTextLengths> lengths = lengthsFor(index);
    if (!lengths) {
        return false; // the pages cannot answer yet: checked at a later read
    }
    std::optional<FullTextPages> pages = FullTextPages::open(session.connection(), stop, statements);
    if (!pages) {
        return false;
    }
    QString pair;
    const QStringList words = sampleWords(session, pair);
    int compared = 0;
    const std::optional<QString> differs = disagreement(session, pages, *lengths, words, pair, compared);
    if (!differs && compared == 0) {
        // Nothing the sample could compare (no words the reader reads yet): FTS5 answers until the
        // table has changed, and the check runs again.
        m_uncomparedAt = index.isNull() ? QByteArray("") : index;
        return false;
    }
    if (differs) {
        m_pagesCheck = PagesCheck::off;
        printLine(QStringLiteral("FullTextSearch: the index's pages and FTS5 differ on %1; searches read "
                                 "through FTS5 from now on")
                      .arg(*differs));
        return false;
    }
    // Unless a read of the check gave way (see pagesGiveWay).
    PagesCheck unchecked = PagesCheck::unchecked;
    return m_pagesCheck.compare_exchange_strong(unchecked, PagesCheck::sound) ||
           unchecked == PagesCheck::sound;
}

QByteArray FullTextSearch::stateOf(DatabaseSession& session)
{
    return fullTextStructure(session);
}

} // namespace Lumbrel
