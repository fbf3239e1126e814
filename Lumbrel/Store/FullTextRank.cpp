#include "Lumbrel/Store/FullTextRank.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <queue>
#include <string>
#include <vector>

namespace Lumbrel
{

namespace
{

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

// A varint as FTS5 writes them (SQLite's own format); 0 bytes read when it runs past the end.
int readVarint(const unsigned char* p, int size, sqlite3_uint64& value)
{
    value = 0;
    for (int i = 0; i < 9; ++i) {
        if (i >= size) {
            return 0;
        }
        if (i == 8) {
            value = (value << 8) | p[i];
            return 9;
        }
        value = (value << 7) | (p[i] & 0x7f);
        if ((p[i] & 0x80) == 0) {
            return i + 1;
        }
    }
    return 0;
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
        sqlite3_uint64 value = 0;
        const int read = offset < size ? readVarint(p + offset, size - offset, value) : 0;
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

// The state of lumbrel_bm25_top's pass over the phrase's rows.
struct TopPass {
    const FullTextLengths* lengths = nullptr;
    std::stop_token stop;
    double avgdl = 0;
    size_t best = 1;
    int64_t matches = 0;
    int64_t skipped = 0;
    LengthBound bound{0};
    std::vector<FullTextTally::Ranked> heap; // worst on top
};

bool rankedBefore(const FullTextTally::Ranked& a, const FullTextTally::Ranked& b)
{
    return a.rank < b.rank || (a.rank == b.rank && a.rowid < b.rowid);
}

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
    const bool full = pass->heap.size() == pass->best;
    if (full && pass->bound.excludes(instances, tokens)) {
        ++pass->skipped;
        return SQLITE_OK;
    }
    const FullTextTally::Ranked row{rowid, unweightedRank(instances, tokens, pass->avgdl)};
    if (!full) {
        pass->heap.push_back(row);
        std::push_heap(pass->heap.begin(), pass->heap.end(), rankedBefore);
    } else if (rankedBefore(row, pass->heap.front())) {
        std::pop_heap(pass->heap.begin(), pass->heap.end(), rankedBefore);
        pass->heap.back() = row;
        std::push_heap(pass->heap.begin(), pass->heap.end(), rankedBefore);
    } else {
        return SQLITE_OK;
    }
    if (pass->heap.size() == pass->best) {
        pass->bound.setWorst(pass->heap.front().rank);
    }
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
    std::sort(pass.heap.begin(), pass.heap.end(), rankedBefore);
    tally->top = std::move(pass.heap);
    tally->unweighted = true;
    tally->rows = rows;
    tally->matches = pass.matches;
    tally->skipped = pass.skipped;
    sqlite3_result_int64(result, pass.matches);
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
        out += (i ? " " : "") + std::to_string(hits);
    }
    sqlite3_result_text(result, out.c_str(), int(out.size()), SQLITE_TRANSIENT);
}

fts5_api* fts5Of(sqlite3* db)
{
    fts5_api* api = nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr) == SQLITE_OK) {
        sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
        sqlite3_step(statement);
    }
    sqlite3_finalize(statement);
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

bool lengthOfSizeBlob(const unsigned char* blob, int size, int64_t& length)
{
    int64_t sum = 0;
    int offset = 0;
    while (offset < size) {
        sqlite3_uint64 value = 0;
        const int read = readVarint(blob + offset, size - offset, value);
        if (read == 0) {
            return false;
        }
        offset += read;
        sum += int64_t(value);
    }
    length = sum;
    return size > 0;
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

} // namespace Lumbrel
