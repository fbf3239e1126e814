// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Lumbrel/Store/SqliteHandles.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <tuple>
#include <vector>

namespace Lumbrel
{

struct SearchPhrase;

// A varint as SQLite and FTS5 write them, from the `size` bytes at `p`: the bytes read, or 0 when it
// runs past them.
int fullTextVarint(const unsigned char* p, int size, uint64_t& value);

// The full-text index of fts_videos read straight from its shadow tables (fts_videos_data and
// fts_videos_idx), in FTS5's on-disk format: the structure record lists the segments, each a run of
// leaf pages holding terms in order, each term followed by its doclist (the rows holding it, with
// the positions of each). For the rows of one term FTS5's cursor costs far more than decoding its
// pages. Only what is certain to be read as FTS5 reads it is read: the table as this program creates
// it, the structure format of SQLite 3.40 (no tombstones), and terms whose tokenizing is known (plain
// ASCII letters and digits). Anything else, or any page that does not parse, makes the reader give
// up, and the caller asks FTS5 instead.
class FullTextPages
{
public:
    // The reader's statements on one connection, each prepared once and kept for the next read: a
    // read of a rare word takes less time than preparing the dozen statements it runs.
    class Statements
    {
    public:
        enum Kind { Table, Version, Block, Highest, PageOfTerm, PageAfterTerm, PagesBetween, RowSize, Kinds };
        explicit Statements(sqlite3* db) : m_db(db) {}
        Statements(const Statements&) = delete;
        Statements& operator=(const Statements&) = delete;
        sqlite3* db() const { return m_db; }

        // One statement of a kind, for as long as it is held: reset, unbound and kept again after.
        class Held
        {
        public:
            Held() = default;
            Held(std::shared_ptr<Statements> owner, Kind kind, SqliteStatement statement)
                : m_owner(std::move(owner)), m_kind(kind), m_statement(std::move(statement))
            {
            }
            Held(Held&&) noexcept = default;
            Held& operator=(Held&& other) noexcept
            {
                giveBack();
                m_owner = std::move(other.m_owner);
                m_kind = other.m_kind;
                m_statement = std::move(other.m_statement);
                return *this;
            }
            ~Held() { giveBack(); }
            sqlite3_stmt* get() const { return m_statement.get(); }
            explicit operator bool() const { return bool(m_statement); }

        private:
            void giveBack();
            std::shared_ptr<Statements> m_owner;
            Kind m_kind = Table;
            SqliteStatement m_statement;
        };

        // Throws Unexpected when it cannot be prepared.
        static Held take(const std::shared_ptr<Statements>& statements, Kind kind);

    private:
        sqlite3* m_db;
        std::array<std::vector<SqliteStatement>, Kinds> m_kept;
    };

    // A row holding a term, and the term's instances in it (1 until counted, for rows read with their
    // counting left for later).
    struct Row {
        int64_t rowid = 0;
        int instances = 0;
        // One past the highest token offset of the instances read (0 when not read yet): a row whose
        // length in tokens is smaller is damage.
        int64_t reach = 0;
    };

    // One term's rows, newest segment first for each rowid, deleted rows left out, in rowid order; or
    // those of every term a long prefix begins, each row's instances of them all together.
    class Rows
    {
    public:
        Rows(Rows&&) noexcept;
        Rows& operator=(Rows&&) noexcept;
        ~Rows();
        // The next row; false after the last.
        bool next(Row& row);
        // The last row's instances and reach, into `row`: for rows read with their counting left for
        // later, counted now.
        void count(Row& row);
        // The positions of the last row (column << 32 | offset, in order), when asked for. Its
        // instances are only counted once these are read.
        const std::vector<int64_t>& positions();

    private:
        friend class FullTextPages;
        struct Segment;
        Rows();
        std::vector<std::unique_ptr<Segment>> m_segments; // newest first
        Segment* m_current = nullptr;                     // the one that gave the last row
        int64_t m_to = INT64_MAX;
        // For a long prefix: each term's rows, at its present row while it has one.
        std::vector<Rows> m_terms;
        std::vector<Row> m_termAt;
        std::vector<bool> m_termHas;
        int64_t m_given = 0;
        bool m_merging = false;
        int64_t m_highest = INT64_MAX;
        // A row given: past the table's last row is damage.
        void check(const Row& row) const
        {
            if (row.rowid > m_highest) {
                throw Damaged();
            }
        }
    };

    // A phrase's rows: those holding its tokens one after the other in a column, with the times they
    // do (the phrase's instances), in rowid order.
    class Phrase
    {
    public:
        bool next(Row& row);
        // The last row's instances and reach, into `row`, as Rows::count.
        void count(Row& row);

    private:
        friend class FullTextPages;
        Phrase() = default;
        std::vector<Rows> m_tokens;
        std::vector<Row> m_at;
        bool m_more = false;
    };

    // Moves the lists (each with `bool next(Row&)`, in rowid order) on to the next rowid all of them
    // hold, with each one's row there in `at`; false, and `more` false, once one has no more rows.
    template <class List> static bool nextInEvery(std::vector<List>& lists, std::vector<Row>& at, bool& more)
    {
        while (more) {
            int64_t highest = at[0].rowid;
            for (const Row& row : at) {
                highest = std::max(highest, row.rowid);
            }
            bool everyOne = true;
            for (size_t i = 0; more && i < lists.size(); ++i) {
                while (more && at[i].rowid < highest) {
                    more = lists[i].next(at[i]);
                }
                everyOne = everyOne && at[i].rowid == highest;
            }
            if (more && everyOne) {
                return true;
            }
        }
        return false;
    }
    // Moves every list past the rowid they all hold.
    template <class List> static void pastEvery(std::vector<List>& lists, std::vector<Row>& at, bool& more)
    {
        for (size_t i = 0; more && i < lists.size(); ++i) {
            more = lists[i].next(at[i]);
        }
    }

    // The structure and the averages of the index in the read transaction open on `db`; nothing when
    // the table or its structure is not as expected. With `statements` (of the same connection), the
    // reads run statements prepared by an earlier read.
    static std::optional<FullTextPages> open(sqlite3* db, std::stop_token stop,
                                             std::shared_ptr<Statements> statements = {});

    FullTextPages(FullTextPages&&) noexcept;
    FullTextPages& operator=(FullTextPages&&) noexcept;
    ~FullTextPages();

    // The key of one quoted phrase of a match expression (its text and whether it is a prefix) in the
    // index that holds it, or nothing when the phrase is not one token this reader knows how FTS5
    // tokenizes: plain ASCII letters and digits, with a prefix of one to four characters read from
    // the prefix index of its length. A longer prefix is read from the terms of the main index it
    // begins: its key ends in '*', which no term holds.
    static std::optional<QByteArray> keyOf(const QString& text, bool prefix);
    // The keys of a phrase's words, its last one perhaps a prefix (but not a long one after other
    // words).
    static std::optional<std::vector<QByteArray>> keysOf(const SearchPhrase& phrase);

    // The rows holding `key` with rowids from `from` to `to`, with their positions when asked for. A
    // long doclist is entered at the page where `from` would be (each of its pages after the first
    // begins with a whole rowid), so that parts of one list can be read at once. Throws Unexpected
    // when a page does not parse, QueryInterrupted once the stop token is requested. With
    // `countLater`, a row's instances are only counted by Rows::count: a row that another word of the
    // query lacks is stepped over without decoding its positions.
    Rows rowsOf(const QByteArray& key, bool positions = false, int64_t from = INT64_MIN,
                int64_t to = INT64_MAX, bool countLater = false);
    // The rows holding the phrase of `keys` (see keysOf), as rowsOf.
    Phrase phraseOf(const std::vector<QByteArray>& keys, int64_t from = INT64_MIN, int64_t to = INT64_MAX,
                    bool countLater = false);

    // Of the terms a long prefix's key begins (at most `mostTerms` of them), the one that row `rowid`
    // holds; nothing when it holds none or several, or the prefix begins more terms.
    std::optional<QByteArray> onlyTermAt(const QByteArray& key, int64_t rowid, size_t mostTerms);

    // How many leaf pages the doclists of `key` span at most, in every segment together (a long
    // prefix: those of every term it begins), from the idx table alone: a bound of the work its rows
    // take to read.
    int64_t pagesOf(const QByteArray& key);

    // The table's rows and its columns' tokens, from the averages record, as FTS5's bm25 takes them.
    int64_t rows() const { return m_rows; }
    int64_t tokens() const { return m_tokens; }

    // Something read was not as FTS5 writes it: the reader gives up.
    struct Unexpected {
    };
    // Something read cannot be in a sound index, as FTS5 itself would find (a rowid that does not
    // increase or lies past the table's last row, a column the table lacks): the file is damaged.
    struct Damaged {
    };

    // A statement of the reader's connection, as the reads take them.
    Statements::Held take(Statements::Kind kind) const { return Statements::take(m_statements, kind); }

    // The table's highest rowid (the docsize table's), past which no row of a doclist can lie.
    int64_t highestRowid() const { return m_highest; }
    // The index's structure record as read (which every write to the table rewrites).
    const QByteArray& structure() const { return m_structure; }

private:
    struct Segment {
        int id = 0;
        int firstPage = 0;
        int lastPage = 0;
    };
    FullTextPages() = default;
    // Of the pages of the key's doclist in `segment` after its first, `first`, the last whose first
    // rowid is no greater than `rowid`; 0 when there is none.
    int pageAtOrBefore(const Segment& segment, const QByteArray& key, int first, int64_t rowid);
    // The page of `segment` where `key` would begin, as the idx table keys its pages.
    int pageOfKey(const Segment& segment, const QByteArray& key);
    // A term of the main index, with the segments holding it (their places in m_segments) and the
    // page of each where it begins.
    struct Begun {
        QByteArray term;
        std::vector<std::pair<size_t, int>> at;
    };
    // The terms of the main index that `prefix` begins, in order, in any segment.
    std::vector<Begun> termsBegunBy(const QByteArray& prefix);
    // A term's rows, from where termsBegunBy found it.
    Rows rowsOfBegun(const Begun& term, int64_t from, int64_t to, bool countLater);
    // Adds to `rows` those of `key` in `segment`, whose doclist would begin on `page`.
    void addRows(Rows& rows, const Segment& segment, int page, const QByteArray& key, bool positions,
                 int64_t from, int64_t to, bool countLater);

    std::shared_ptr<Statements> m_statements;
    std::stop_token m_stop;
    std::vector<Segment> m_segments; // newest first, as FTS5 prefers them for a rowid
    int64_t m_rows = 0;
    int64_t m_tokens = 0;
    int64_t m_highest = INT64_MAX;
    QByteArray m_structure;
    // The terms of each long prefix read so far (a query reads its lists more than once), and the
    // page each key would begin on in each segment (by segment id).
    std::vector<std::pair<QByteArray, std::vector<Begun>>> m_begun;
    std::vector<std::tuple<int, QByteArray, int>> m_pageOfKey;
};

} // namespace Lumbrel
