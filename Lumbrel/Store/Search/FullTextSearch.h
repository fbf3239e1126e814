// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/Search/FullTextPages.h"
#include "Lumbrel/Store/Search/SearchQuery.h"
#include "Lumbrel/Store/SqliteHandles.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

struct sqlite3;

namespace Platform
{
class SerialQueue;
}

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
    // The writer's count of other connections' commits (see FullTextSearch::othersWrites) from before
    // the copy's snapshot began; none when it could not be known. While it is unchanged, every write
    // since was this process's own, whose removals the count above follows.
    std::optional<int64_t> othersWrites;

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
    // The rows were read from the index's pages (see FullTextPages), not through FTS5.
    bool fromPages = false;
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

class ReadTogether;

// One row of a search's answer, read once from the statement's row: a passage (or a description) of a
// video, with its snippet and its bm25 rank.
struct SearchRow {
    // Null when the row holds no text there (a row another program wrote): it keeps its place among the
    // best, but shows no video.
    QString videoId;
    qint64 time = 0; // seconds into the video; -1 for its description
    QString snippet;
    double rank = 0; // bm25's: lower is better

    bool operator==(const SearchRow&) const = default;
};
using SearchRows = QList<SearchRow>;

// The rows of a statement ranked with lumbrel_bm25_best (or of lumbrel_bm25_top's best rows), with what
// it left to finish.
struct FullTextRows {
    SearchRows rows;
    FullTextTally tally;
    // The index structure record of the snapshot the rows were read in (every write to the table
    // rewrites it in its transaction, so reads that found the same one read the same rows), and the
    // rows of each phrase of a part read from the pages, when counted.
    QByteArray index;
    std::vector<int64_t> hits;
    // Left unread: the query's rows are many, and are better read in parts at once.
    bool many = false;
};

// The full-text index's internals that the search relies on: the statements that read it, the lengths
// of its rows shared by the search connections (copied from the docsize table, kept beside the library
// in "<library>-lengths", and brought up to date after each change of the index's structure record),
// and the reads that rank with them. LibrarySearch owns one and runs its reads on its connections.
class FullTextSearch
{
public:
    FullTextSearch(QString dbPath, const DatabaseHealth& health);
    ~FullTextSearch();

    FullTextSearch(const FullTextSearch&) = delete;
    FullTextSearch& operator=(const FullTextSearch&) = delete;

    // The full-text statement as one connection runs it: the rows of a plain bm25() statement, ranked by
    // the search connections' lumbrel_bm25_best, so a one-phrase query's ranks still need weighing.
    static QString statementText();
    // The statement for one rowid range (the expression, the first and the last rowid), read with
    // LibrarySearch::rankedRange.
    static QString rangeStatementText();
    // The statements for a query of one phrase read from one list of the index (a word, a phrase, a
    // prefix of up to four characters): the ranking pass, with the expression as its parameter, and
    // the read of one of its best rows (the expression and the rowid).
    static QString topStatementText();
    static QString rowStatementText();
    // The read of all the best rows at once (the expression and their rowids as a JSON array), each
    // with its rowid as `id`: looked up by rowid, or with `scan` picked out of one pass over the matches.
    static QString bestRowsStatementText(bool scan);
    // The rows holding each of the expression's phrases ("hits"), and the ends of the table's rowids
    // ("lo" and "hi").
    static QString phraseHitsStatementText();
    static QString rowidEndsStatementText();

    // The index structure record of the read transaction open on the session: the state of the
    // full-text table that its reads see (see FullTextRows::index).
    static QByteArray stateOf(DatabaseSession& session);

    // Counts the removals of full-text rows on the writer's connection (see m_removalsBegun), and asks
    // it for other connections' commits (see othersWrites). Null: the writer goes, or is no writer.
    void watchRemovals(sqlite3* writer);
    // A removal the update hook cannot see (the whole table replaced).
    void noteRemoval();

    // Copies the lengths off the caller's thread (see LibrarySearch::prepare).
    QFuture<void> prepare();
    // No copy starts from here on (the library closes).
    void close();
    // The copy and its connection belong to the file open until now.
    void forget();
    // Removes the lengths kept beside the library at `dbPath`.
    static void removeKeptLengths(const QString& dbPath);

    // The page reader's statements, kept on the search connection they were prepared on.
    using PagesStatements = std::shared_ptr<FullTextPages::Statements>;

    // The reads, each in one turn of a search connection whose ranking reports to `tally`.
    FullTextRows ranked(DatabaseSession& session, FullTextTally& tally, const QString& sql,
                        const SqlParams& params);
    // Over the rowids `first` to `last`, with the shared lengths, or else the connection's `own` copy.
    FullTextRows rankedRange(DatabaseSession& session, FullTextTally& tally, FullTextLengths& own,
                             const QString& sql, const SqlParams& params, qint64 first, qint64 last);
    FullTextRows rankedTop(DatabaseSession& session, FullTextTally& tally, const PagesStatements& statements,
                           const QString& topSql, const QString& rowSql, const QString& fallbackSql,
                           const SearchQuery& query, std::stop_token stop);

    // A query of plain words (a word, a prefix of up to four characters, words in a row, or several
    // such a row must all hold) read from the index's pages instead of through FTS5, ranked as
    // bm25() ranks, its best rows' columns read by `rowSql`. Nothing when the pages cannot answer it, or the
    // lengths are not ready: the caller then asks FTS5.
    // With `manyRows`, a query whose doclists may hold that many rows or more is left unread, with
    // `many` set.
    std::optional<FullTextRows> rankedFromPages(DatabaseSession& session, FullTextTally& tally,
                                                const PagesStatements& statements, const QString& rowSql,
                                                const SearchQuery& query, std::stop_token stop,
                                                qint64 manyRows = 0);

    // Whether the query is one phrase (a word, a prefix, words in a row) whose rows the index's pages
    // give; and how many such phrases it has, every one of which a row must hold (0 when the pages
    // cannot answer it).
    static bool readsOnePhraseFromPages(const SearchQuery& query);
    static qsizetype phraseCountOf(const SearchQuery& query);
    // Read `read` of the reads of `group`, one per connection, that answer a query the pages answer
    // together, this one the rows with full-text rowids `first` to `last`: they begin their read
    // transactions on one state of the table (or give up after a few tries), share each phrase's rows
    // and their best rows, and each reads the columns (by `rowSql`) of its share of the best rows of
    // them all, in order. So their rows, put one after the other, are those of one state, best first;
    // the first read's tally counts the matches of all. With `alsoRead` the first read reads that too,
    // with every read's rows, in the same state. Nothing when the reads could not begin on one state,
    // or the pages cannot answer.
    using AlsoRead = std::function<void(DatabaseSession&, const FullTextRows&)>;
    std::optional<FullTextRows> rankedPagesTogether(DatabaseSession& session, FullTextTally& tally,
                                                    const PagesStatements& statements, const QString& rowSql,
                                                    const SearchQuery& query, qint64 first, qint64 last,
                                                    ReadTogether& group, int read, const AlsoRead& alsoRead,
                                                    std::stop_token stop);

    // The best rows of such parts together, as their tallies have them.
    static FullTextRows bestOf(QList<FullTextRows> parts);

    // Whether the page reader answers searches on the library open now. It is checked against FTS5's
    // own bm25 statement on a few queries made of the library's words at the first read that would use
    // it (see pagesMayAnswer); any difference turns it off until another library opens, so that a
    // SQLite whose index format, tokenizing or bm25 has changed gives FTS5's rows, never other ones.
    enum class PagesCheck { unchecked, sound, off };
    // Whether the page reader may answer at all: on, unless the environment variable
    // LUMBREL_SEARCH_PAGES is "off" or "0" when the search is made; FTS5's own statements answer
    // otherwise. Switched at run time by a benchmark that compares the two ways.
    bool pagesEnabled() const { return m_pagesEnabled.load(); }
    void setPagesEnabled(bool enabled) { m_pagesEnabled = enabled; }
    PagesCheck pagesCheck() const { return m_pagesCheck.load(); }
    // Called on the best rows of every read of the index's pages (the check's too) before anything
    // uses them, with the query's expression and whether the read covers a rowid range only: the seam
    // through which a test makes the reader disagree with FTS5, or (by throwing FullTextPages::Damaged)
    // take a sound page for damage. Set it before searching.
    using PagesTamper =
        std::function<void(const QString& expression, bool inRange, std::vector<FullTextTally::Ranked>&)>;
    void setPagesTamper(PagesTamper tamper);

private:
    // Whether the page reader may answer a read on the session: runs the check once the lengths are
    // ready, and false until it has passed. Reads that come while it runs wait for it.
    bool pagesMayAnswer(DatabaseSession& session, const PagesStatements& statements, std::stop_token stop);
    // What differs between the pages and FTS5's statement on queries made of the sampled `words` and
    // the phrase `pair` (whole, and in a range of rowids), if anything; `compared` counts the queries both
    // answered.
    std::optional<QString> disagreement(DatabaseSession& session, std::optional<FullTextPages>& pages,
                                        const FullTextLengths& lengths, const QStringList& words,
                                        const QString& pair, int& compared);
    void tamper(std::optional<FullTextTally>& top, const SearchQuery& query, bool inRange);
    // The pages hold what the reader takes for damage: it answers no more on this library.
    void pagesGiveWay();
    // The query's best rows read from the whole table's pages, as every such read takes them, the tamper
    // seam seeing them first. Nothing when the pages cannot answer, or hold what the reader takes for
    // damage (the reader then gives way to FTS5 for good; see pagesGiveWay).
    std::optional<FullTextTally> bestFromPages(std::optional<FullTextPages>& pages,
                                               const FullTextLengths& lengths, const SearchQuery& query);
    // rankedFromPages in a read transaction begun, with the lengths of its snapshot.
    std::optional<FullTextRows> fromPages(DatabaseSession& session, std::optional<FullTextPages>& pages,
                                          const FullTextLengths& lengths, const QString& rowSql,
                                          const SearchQuery& query);
    std::shared_ptr<const FullTextLengths> currentLengths();
    // The writer connection's PRAGMA data_version: it changes when any other connection, of this
    // process or another (the sqlite3 shell, a second Lumbrel), has committed since it was last read,
    // and never for the writer's own commits. None when it cannot be known at this moment: no writer,
    // or one in a read transaction begun before such a commit could have landed.
    std::optional<int64_t> othersWrites();
    // The shared lengths when they are those of the snapshot whose index structure is `index`: after
    // waiting for a copy under way, if any; otherwise a new copy is asked for, and null is returned.
    std::shared_ptr<const FullTextLengths> lengthsFor(const QByteArray& index);
    void prepareLengths();
    // The kept lengths' file is no file of ours: said once, and the file is neither read nor written again.
    void lengthsFileLeftAlone(const QString& why);
    // The lengths of `kept` brought up to the snapshot open on `db`, whose index structure is `index`,
    // by reading only the rows added since; null when that cannot be shown to be right.
    std::shared_ptr<FullTextLengths> extendedLengths(DatabaseSession& session, const FullTextLengths& kept,
                                                     const QByteArray& index, qint64 rows);

    QString m_dbPath;
    const DatabaseHealth& m_health;
    // Removals of full-text rows by the writer (a deleted or rewritten row, whose rowid a later row may
    // take): counted as each statement removes one, and counted as settled once its transaction has
    // committed or rolled back. A copy of the lengths remembers the settled count from before its
    // snapshot; a later snapshot that finds no more begun than that has seen no removal since.
    std::atomic<uint64_t> m_removalsBegun{0};
    std::atomic<uint64_t> m_removalsSettled{0};
    uint64_t m_removalsPending = 0; // only touched on the writer's thread
    std::mutex m_writerMutex;
    sqlite3* m_writer = nullptr;
    std::mutex m_lengthsMutex;
    std::shared_ptr<const FullTextLengths> m_lengths;
    bool m_prepareQueued = false;
    bool m_closing = false;
    QFuture<void> m_prepared;
    SqliteConnection m_preparerDb;       // only touched on m_preparer
    bool m_lengthsFileLeftAlone = false; // only touched on m_preparer
    std::unique_ptr<Platform::SerialQueue> m_preparer;
    std::mutex m_checkMutex;
    std::atomic<PagesCheck> m_pagesCheck{PagesCheck::unchecked};
    // The index structure record under which the check found nothing to compare (guarded by m_checkMutex).
    QByteArray m_uncomparedAt;
    std::atomic<bool> m_pagesEnabled;
    std::mutex m_tamperMutex;
    PagesTamper m_tamper;
};

} // namespace Lumbrel
