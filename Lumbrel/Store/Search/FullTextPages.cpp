// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Store/Search/FullTextPages.h"

#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/FullTextTable.h"
#include "Lumbrel/Store/Search/SearchQuery.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace Lumbrel
{

namespace
{

using Unexpected = FullTextPages::Unexpected;
using Damaged = FullTextPages::Damaged;

using FullTextTable::kFormatVersion;
using FullTextTable::kPrefixes;
// A leaf page's size is a 16-bit field; a blob beyond it is not a leaf page.
constexpr int kLargestPage = 1 << 16;
// How many pages are read between looks at the stop token.
constexpr int kPagesPerLook = 32;
// The most terms a long prefix is read for; FTS5 merges more itself.
constexpr size_t kMostTerms = 256;
// The table's columns; a poslist naming another is damage, as FTS5 finds it.
constexpr uint64_t kColumns = 3;
// No row holds more tokens than this (a row's length is 32 bits in FTS5's own figures).
constexpr int64_t kMostOffset = 0x7fffffff;

// Where a segment's leaf page is in fts_videos_data.
int64_t pageId(int segment, int page)
{
    return (int64_t(segment) << 37) + page;
}

// A big-endian 16-bit field of a page's header.
int field16(const unsigned char* page, int at)
{
    return (page[at] << 8) | page[at + 1];
}

// The bytes of the page a statement has stepped to, until its next step.
struct PageBytes {
    const unsigned char* bytes = nullptr;
    int length = 0;
    const unsigned char* data() const { return bytes; }
    size_t size() const { return size_t(length); }
};

// A varint in p[at, end), moving `at` past it; Unexpected when it runs past `end`.
uint64_t varintAt(const unsigned char* p, int& at, int end)
{
    uint64_t value = 0;
    const int read = at < end ? fullTextVarint(p + at, end - at, value) : 0;
    if (read == 0) {
        throw Unexpected();
    }
    at += read;
    return value;
}

// A poslist read one varint at a time: 1 and a column number start a column; any other value is an
// offset's step from the last in its column, plus two. Checks what FTS5 checks of them.
struct PoslistSteps {
    bool column = false;
    int64_t inColumn = 0; // the column << 32
    int64_t offset = 0;
    int counted = 0;
    int64_t reach = 0;

    // True when `value` gave a position (see position()).
    bool take(uint64_t value)
    {
        if (column) {
            column = false;
            if (value >= kColumns) {
                throw Damaged();
            }
            inColumn = int64_t(value) << 32;
            offset = 0;
            return false;
        }
        if (value == 1) {
            column = true;
            return false;
        }
        if (value < 2) {
            throw Unexpected();
        }
        ++counted;
        offset += int64_t(std::min<uint64_t>(value - 2, uint64_t(kMostOffset) + 1));
        if (offset > kMostOffset) {
            throw Damaged();
        }
        reach = std::max(reach, offset + 1);
        return true;
    }
    int64_t position() const { return inColumn | offset; }
    // A poslist never ends inside a column marker.
    void finish() const
    {
        if (column) {
            throw Unexpected();
        }
    }
};

// The terms that begin on a leaf page, one after the other, each with where its doclist's bytes on
// the page are. The footer from the leaf size on holds their offsets (the first whole, then each as
// the step from the one before); the first is written whole, each after it as the bytes it keeps of
// the one before and the bytes it adds. Each one's doclist runs to the next term, or the leaf size
// after the last. Only the present term is kept, in one buffer: a page holds hundreds of terms, and
// a search wants one of them, so building each as a string of its own cost more than the search.
class TermsOnPage
{
public:
    TermsOnPage(const unsigned char* p, int bytes) : m_p(p), m_bytes(bytes), m_leafSize(field16(p, 2))
    {
        if (m_leafSize < 4 || m_leafSize > bytes) {
            throw Unexpected();
        }
        m_footer = m_leafSize;
    }

    // Moves to the next term; false after the last.
    bool next()
    {
        if (m_footer >= m_bytes) {
            return false;
        }
        const bool first = m_termAt == 0;
        const int termAt = m_termAt + stepAt(m_footer);
        if (termAt < 4 || termAt >= m_leafSize || (!first && termAt < m_at)) {
            throw Unexpected();
        }
        m_termAt = termAt;
        int at = termAt;
        const uint64_t kept = first ? 0 : varintAt(m_p, at, m_leafSize);
        const uint64_t added = varintAt(m_p, at, m_leafSize);
        if (kept > m_term.size() || added > uint64_t(m_leafSize - at)) {
            throw Unexpected();
        }
        m_term.resize(size_t(kept));
        m_term.append(reinterpret_cast<const char*>(m_p + at), size_t(added));
        m_at = at + int(added);
        // The doclist ends where the next term begins.
        m_end = m_leafSize;
        m_hasNext = m_footer < m_bytes;
        if (m_hasNext) {
            int peek = m_footer;
            const int nextAt = m_termAt + stepAt(peek);
            if (nextAt < m_at || nextAt >= m_leafSize) {
                throw Unexpected();
            }
            m_end = nextAt;
        }
        return true;
    }

    std::string_view term() const { return m_term; }
    int at() const { return m_at; }
    int end() const { return m_end; }
    // Another term follows on the page.
    bool hasNext() const { return m_hasNext; }

private:
    int stepAt(int& footer) const
    {
        return int(std::min<uint64_t>(varintAt(m_p, footer, m_bytes), uint64_t(kLargestPage)));
    }

    const unsigned char* m_p;
    int m_bytes;
    int m_leafSize;
    int m_footer = 0;
    int m_termAt = 0;
    std::string m_term;
    int m_at = 0;
    int m_end = 0;
    bool m_hasNext = false;
};

std::string_view viewOf(const QByteArray& bytes)
{
    return std::string_view(bytes.constData(), size_t(bytes.size()));
}

using Statements = FullTextPages::Statements;

// The one value of a statement taken from `statements`, with `id` bound when given.
int64_t singleInteger(const std::shared_ptr<Statements>& statements, Statements::Kind kind, bool& found)
{
    const Statements::Held held = Statements::take(statements, kind);
    found = sqlite3_step(held.get()) == SQLITE_ROW && sqlite3_column_type(held.get(), 0) == SQLITE_INTEGER;
    return found ? sqlite3_column_int64(held.get(), 0) : 0;
}

QByteArray singleBlob(const std::shared_ptr<Statements>& statements, Statements::Kind kind, bool& found,
                      std::optional<int64_t> id = std::nullopt)
{
    const Statements::Held held = Statements::take(statements, kind);
    if (id) {
        sqlite3_bind_int64(held.get(), 1, *id);
    }
    found = false;
    if (sqlite3_step(held.get()) != SQLITE_ROW) {
        return QByteArray();
    }
    found = sqlite3_column_type(held.get(), 0) != SQLITE_NULL;
    return QByteArray(static_cast<const char*>(sqlite3_column_blob(held.get(), 0)),
                      sqlite3_column_bytes(held.get(), 0));
}

} // namespace

int fullTextVarint(const unsigned char* p, int size, uint64_t& value)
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

FullTextPages::Statements::Held FullTextPages::Statements::take(const std::shared_ptr<Statements>& statements,
                                                                Kind kind)
{
    static constexpr const char* kText[Kinds] = {
        "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'fts_videos'",
        "SELECT v FROM fts_videos_config WHERE k = 'version'",
        "SELECT block FROM fts_videos_data WHERE id = ?",
        "SELECT max(id) FROM fts_videos_docsize",
        "SELECT pgno FROM fts_videos_idx WHERE segid = ? AND term <= ? ORDER BY term DESC LIMIT 1",
        "SELECT pgno FROM fts_videos_idx WHERE segid = ? AND term > ? ORDER BY term LIMIT 1",
        "SELECT id, block FROM fts_videos_data WHERE id BETWEEN ? AND ?",
        "SELECT sz FROM fts_videos_docsize WHERE id = ?",
    };
    std::vector<SqliteStatement>& kept = statements->m_kept[kind];
    SqliteStatement statement;
    if (!kept.empty()) {
        statement = std::move(kept.back());
        kept.pop_back();
    } else {
        statement = prepareStatement(statements->m_db, kText[kind]);
        if (!statement) {
            throw Unexpected();
        }
    }
    return Held(statements, kind, std::move(statement));
}

void FullTextPages::Statements::Held::giveBack()
{
    if (m_statement && m_owner) {
        sqlite3_reset(m_statement.get());
        sqlite3_clear_bindings(m_statement.get());
        m_owner->m_kept[m_kind].push_back(std::move(m_statement));
    }
    m_statement.reset();
    m_owner.reset();
}

// One segment's doclist of the key, read page by page. A doclist starts right after its term and
// runs to the next term on the page or the end of the page's data; it goes on at the top of the
// next pages (the segment's leaves are numbered in order) until one of them has a term. On such a
// page the first rowid is written whole, where the page's header points, and the bytes before it end
// the poslist of the row before. A poslist is its size in bytes (times two, plus a delete flag), then
// varints: positions plus two, and 1 before a column number.
struct FullTextPages::Rows::Segment {
    std::shared_ptr<Statements> statements;
    std::stop_token stop;
    Statements::Held pages; // the segment's pages from the first one read, in order
    int id = 0;
    int lastPage = 0;
    int page = 0;
    int pagesRead = 0;
    PageBytes data;
    int leafSize = 0;  // where the page's footer (its terms' offsets) begins
    int pos = 0;       // the next byte of the doclist
    int end = 0;       // where the doclist's bytes on this page end
    bool last = false; // the doclist ends at `end`
    int rowidAt = 0;   // on a page the doclist goes on to, its first rowid (0: none)
    bool whole = true; // the next rowid is written whole, not as the step from the last
    int64_t rowid = 0;
    bool started = false;
    // The present entry, when `has`: a size of 0 is a row deleted in this segment.
    bool has = false;
    int size = 0;
    int instances = 0;
    int64_t reach = 0; // see Row::reach
    bool keepPositions = false;
    std::vector<int64_t> positions; // when kept: column << 32 | offset
    // The instances of each entry are counted only once asked for: a query of several words counts
    // those of the rows every word holds, a small part of a common word's.
    bool countLater = false;
    // When kept or counted later, a poslist on the entry's page is decoded only once asked for (a
    // phrase needs the positions of the rows all its words hold, a small part of a common word's):
    // from `listAt`.
    bool decoded = true;
    int listAt = 0;

    // Page `number`: the first one read, or the one after the last (stepping along the table costs
    // far less than looking each page up).
    void load(int number)
    {
        if (++pagesRead % kPagesPerLook == 0 && stop.stop_requested()) {
            throw QueryInterrupted();
        }
        if (!pages) {
            pages = Statements::take(statements, Statements::PagesBetween);
            sqlite3_bind_int64(pages.get(), 1, pageId(id, number));
            sqlite3_bind_int64(pages.get(), 2, pageId(id, lastPage));
        } else if (number != page + 1) {
            throw Unexpected();
        }
        sqlite3_stmt* read = pages.get();
        if (sqlite3_step(read) != SQLITE_ROW || sqlite3_column_int64(read, 0) != pageId(id, number)) {
            throw Unexpected(); // a page missing, or the table unreadable
        }
        const int bytes = sqlite3_column_bytes(read, 1);
        const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(read, 1));
        if (!blob || bytes < 4 || bytes > kLargestPage) {
            throw Unexpected();
        }
        data = {blob, bytes};
        page = number;
        leafSize = field16(blob, 2);
        if (leafSize < 4 || leafSize > bytes) {
            throw Unexpected();
        }
    }

    bool hasTerms() const { return leafSize < int(data.size()); }

    // The offset of the page's first term; its leaf size when it has none.
    int firstTerm() const
    {
        if (!hasTerms()) {
            return leafSize;
        }
        int at = leafSize;
        const uint64_t offset = varintAt(data.data(), at, int(data.size()));
        if (offset < 4 || offset >= uint64_t(leafSize)) {
            throw Unexpected();
        }
        return int(offset);
    }

    // The next page of the doclist, its bytes from the top to its first term.
    void nextPage()
    {
        if (page >= lastPage) {
            throw Unexpected();
        }
        load(page + 1);
        pos = 4;
        end = firstTerm();
        last = hasTerms() || page == lastPage;
        rowidAt = field16(data.data(), 0);
        if (rowidAt != 0 && (rowidAt < 4 || rowidAt >= end)) {
            throw Unexpected();
        }
    }

    // Goes on at page `number` of the doclist, at its first rowid (written whole), skipping the
    // entries before it.
    void jump(int number)
    {
        pages = Statements::Held(); // read on from there
        load(number);
        pos = 4;
        end = firstTerm();
        last = hasTerms() || page == lastPage;
        rowidAt = field16(data.data(), 0);
        if (rowidAt < 4 || rowidAt >= end) {
            throw Unexpected();
        }
        pos = rowidAt;
        whole = true;
    }

    // Finds the key's doclist on page `number`, where the idx table says it would begin.
    bool seek(int number, const QByteArray& key)
    {
        load(number);
        TermsOnPage terms(data.data(), int(data.size()));
        if (!terms.next()) {
            throw Unexpected();
        }
        const std::string_view wanted = viewOf(key);
        while (terms.term() < wanted) {
            if (!terms.next()) {
                return false;
            }
        }
        if (terms.term() != wanted) {
            return false; // the terms are in order: it is not in this segment
        }
        pos = terms.at();
        end = terms.end();
        last = terms.hasNext() || page == lastPage;
        whole = true;
        return true;
    }

    // Moves to the doclist's next entry; false after its last.
    bool advance()
    {
        while (pos >= end) {
            if (last) {
                return false;
            }
            nextPage();
            if (rowidAt != 0) {
                if (rowidAt != 4) {
                    throw Unexpected(); // the end of a poslist, but none is open
                }
                pos = rowidAt;
                whole = true;
            } else if (end != 4) {
                throw Unexpected();
            }
        }
        const unsigned char* p = data.data();
        const uint64_t value = p[pos] < 0x80 ? p[pos++] : varintAt(p, pos, end);
        if (whole) {
            if (value > uint64_t(INT64_MAX) || (started && int64_t(value) <= rowid)) {
                throw Damaged(); // rowids only ever increase along a doclist
            }
            rowid = int64_t(value);
            whole = false;
        } else {
            if (value == 0) {
                throw Unexpected();
            }
            if (value > uint64_t(INT64_MAX - rowid)) {
                throw Damaged();
            }
            rowid += int64_t(value);
        }
        started = true;
        const uint64_t header = pos < end && p[pos] < 0x80 ? p[pos++] : varintAt(p, pos, end);
        if ((header >> 1) > uint64_t(kLargestPage) * 1024) {
            throw Unexpected();
        }
        size = int(header >> 1);
        if ((keepPositions || countLater) && size <= end - pos) {
            listAt = pos;
            decoded = false;
            pos += size;
            instances = size > 0 ? 1 : 0; // counted when decoded
            reach = 0;
            return true;
        }
        decoded = true;
        if (!keepPositions && size <= end - pos) {
            instances = countOnPage(p + pos, size, reach);
            pos += size;
        } else {
            instances = countPositions(size);
        }
        if (size > 0 && instances == 0) {
            throw Unexpected();
        }
        return true;
    }

    // The present entry's positions, decoded now if they were left on its page.
    const std::vector<int64_t>& positionsHere()
    {
        if (!decoded) {
            const int after = pos;
            pos = listAt;
            instances = countPositions(size);
            pos = after;
            decoded = true;
            if (size > 0 && instances == 0) {
                throw Unexpected();
            }
        }
        return positions;
    }

    // The present entry's instances and reach, counted now if they were left on its page.
    void countHere()
    {
        if (decoded) {
            return;
        }
        if (keepPositions) {
            positionsHere();
            return;
        }
        instances = countOnPage(data.data() + listAt, size, reach);
        decoded = true;
        if (size > 0 && instances == 0) {
            throw Unexpected();
        }
    }

    // The positions of a poslist of `bytes` at `p`, all on this page, and their reach: as
    // countPositions counts them, but for the fewest steps per byte, since a common word's rows hold
    // millions of them.
    static int countOnPage(const unsigned char* p, int bytes, int64_t& reach)
    {
        const unsigned char* const end = p + bytes;
        PoslistSteps steps;
        while (p < end) {
            uint64_t value = *p++;
            if (value >= 0x80) {
                // FTS5 writes no varint with leading zeroes, nor offsets that take nine bytes.
                if (value == 0x80) {
                    throw Unexpected();
                }
                value &= 0x7f;
                int length = 1;
                for (unsigned char more = 0x80; more & 0x80; ++length) {
                    if (p >= end || length == 8) {
                        throw Unexpected();
                    }
                    more = *p++;
                    value = (value << 7) | (more & 0x7f);
                }
            }
            steps.take(value);
        }
        steps.finish();
        reach = steps.reach;
        return steps.counted;
    }

    // Reads a poslist of `bytes`, across pages where it goes on, and answers its positions.
    int countPositions(int bytes)
    {
        int remaining = bytes;
        PoslistSteps steps;
        positions.clear();
        while (remaining > 0) {
            if (pos >= end) {
                if (last) {
                    throw Unexpected();
                }
                nextPage();
                const int through = rowidAt != 0 ? rowidAt : end;
                if (rowidAt != 0 ? through - 4 != remaining : through - 4 > remaining) {
                    throw Unexpected();
                }
                whole = rowidAt != 0;
                continue;
            }
            const int before = pos;
            const uint64_t value = varintAt(data.data(), pos, std::min(end, pos + remaining));
            remaining -= pos - before;
            if (steps.take(value) && keepPositions) {
                positions.push_back(steps.position());
            }
        }
        steps.finish();
        reach = steps.reach;
        return steps.counted;
    }
};

} // namespace Lumbrel

namespace Lumbrel
{

FullTextPages::Rows::Rows() = default;
FullTextPages::Rows::Rows(Rows&&) noexcept = default;
FullTextPages::Rows& FullTextPages::Rows::operator=(Rows&&) noexcept = default;
FullTextPages::Rows::~Rows() = default;

// The segments holding the row last given move past it only at the next call, so that its
// positions can still be read from their pages.
bool FullTextPages::Rows::next(Row& row)
{
    if (m_merging) {
        // A long prefix: the lowest rowid of its terms' rows, with their instances there together.
        for (size_t i = 0; i < m_terms.size(); ++i) {
            if (m_termHas[i] && m_termAt[i].rowid == m_given) {
                m_termHas[i] = m_terms[i].next(m_termAt[i]);
            }
        }
        bool any = false;
        Row lowest;
        for (size_t i = 0; i < m_terms.size(); ++i) {
            if (!m_termHas[i]) {
                continue;
            }
            if (!any || m_termAt[i].rowid < lowest.rowid) {
                lowest = m_termAt[i];
                any = true;
            } else if (m_termAt[i].rowid == lowest.rowid) {
                lowest.instances += m_termAt[i].instances;
                lowest.reach = std::max(lowest.reach, m_termAt[i].reach);
            }
        }
        m_given = lowest.rowid;
        row = lowest;
        return any;
    }
    if (m_segments.size() == 1) {
        // One segment (an optimized index): its entries as they come.
        Segment& segment = *m_segments.front();
        if (m_current) {
            segment.has = segment.advance();
        }
        while (segment.has && segment.size == 0) {
            segment.has = segment.advance();
        }
        m_current = segment.has && segment.rowid <= m_to ? &segment : nullptr;
        if (m_current) {
            row = {segment.rowid, segment.instances, segment.reach};
            check(row);
        }
        return m_current;
    }
    for (;;) {
        if (m_current) {
            const int64_t given = m_current->rowid;
            for (const std::unique_ptr<Segment>& segment : m_segments) {
                if (segment->has && segment->rowid == given) {
                    segment->has = segment->advance();
                }
            }
            m_current = nullptr;
        }
        // The lowest rowid of the segments; of those holding it, the newest says what the row holds.
        Segment* newest = nullptr;
        for (const std::unique_ptr<Segment>& segment : m_segments) {
            if (segment->has && (!newest || segment->rowid < newest->rowid)) {
                newest = segment.get();
            }
        }
        if (!newest || newest->rowid > m_to) {
            return false;
        }
        m_current = newest;
        if (newest->size != 0) {
            row = {newest->rowid, newest->instances, newest->reach};
            check(row);
            return true;
        }
    }
}

void FullTextPages::Rows::count(Row& row)
{
    if (m_merging) {
        row.instances = 0;
        row.reach = 0;
        for (size_t i = 0; i < m_terms.size(); ++i) {
            if (m_termHas[i] && m_termAt[i].rowid == m_given) {
                m_terms[i].count(m_termAt[i]);
                row.instances += m_termAt[i].instances;
                row.reach = std::max(row.reach, m_termAt[i].reach);
            }
        }
        return;
    }
    if (m_current) {
        m_current->countHere();
        row.instances = m_current->instances;
        row.reach = m_current->reach;
    }
}

const std::vector<int64_t>& FullTextPages::Rows::positions()
{
    static const std::vector<int64_t> none;
    return m_current ? m_current->positionsHere() : none;
}

void FullTextPages::Phrase::count(Row& row)
{
    // A phrase of several tokens counts its instances from their positions as it finds its rows.
    if (m_tokens.size() == 1) {
        m_tokens.front().count(row);
    }
}

bool FullTextPages::Phrase::next(Row& row)
{
    if (m_tokens.size() == 1) {
        return m_more && (m_more = m_tokens.front().next(row));
    }
    const size_t tokens = m_tokens.size();
    while (nextInEvery(m_tokens, m_at, m_more)) {
        const int64_t rowid = m_at[0].rowid;
        // Where the first token is followed by the others at the next offsets of its column.
        int instances = 0;
        int64_t reach = 0;
        for (size_t i = 0; i < tokens; ++i) {
            for (const int64_t at : m_tokens[i].positions()) {
                reach = std::max(reach, (at & kMostOffset) + 1);
            }
        }
        for (const int64_t start : m_tokens[0].positions()) {
            bool follows = true;
            for (size_t i = 1; follows && i < tokens; ++i) {
                const std::vector<int64_t>& at = m_tokens[i].positions();
                follows = std::binary_search(at.begin(), at.end(), start + int64_t(i));
            }
            instances += follows ? 1 : 0;
        }
        pastEvery(m_tokens, m_at, m_more);
        if (instances > 0) {
            row = {rowid, instances, reach};
            return true;
        }
    }
    return false;
}

FullTextPages::FullTextPages(FullTextPages&&) noexcept = default;
FullTextPages& FullTextPages::operator=(FullTextPages&&) noexcept = default;
FullTextPages::~FullTextPages() = default;

std::optional<FullTextPages> FullTextPages::open(sqlite3* db, std::stop_token stop,
                                                 std::shared_ptr<Statements> statements)
{
    if (!statements || statements->db() != db) {
        statements = std::make_shared<Statements>(db);
    }
    FullTextPages pages;
    pages.m_statements = statements;
    pages.m_stop = std::move(stop);
    try {
        bool found = false;
        const QByteArray table = singleBlob(statements, Statements::Table, found);
        if (!found || !table.endsWith(FullTextTable::arguments()) ||
            singleInteger(statements, Statements::Version, found) != kFormatVersion || !found) {
            return std::nullopt;
        }
        // The averages: the rows, then each column's tokens. A table never written has none, or an
        // empty record.
        const QByteArray averages = singleBlob(statements, Statements::Block, found, 1);
        const auto* a = reinterpret_cast<const unsigned char*>(averages.constData());
        int at = 0;
        const int size = int(averages.size());
        if (size > 0) {
            pages.m_rows = int64_t(varintAt(a, at, size));
            while (at < size) {
                pages.m_tokens += int64_t(varintAt(a, at, size));
            }
        }
        // The structure: a 4-byte cookie, the levels, the segments and the write counter, then each
        // level's merge state and segments (id, first and last page), oldest first.
        const QByteArray structure = singleBlob(statements, Statements::Block, found, 10);
        if (!found) {
            return std::nullopt;
        }
        const auto* s = reinterpret_cast<const unsigned char*>(structure.constData());
        const int length = int(structure.size());
        at = 4;
        if (length < 4 || (length >= 8 && std::memcmp(s + 4, "\xff\x00\x00\x01", 4) == 0)) {
            return std::nullopt; // the format of tables with tombstones
        }
        const uint64_t levels = varintAt(s, at, length);
        const uint64_t segments = varintAt(s, at, length);
        varintAt(s, at, length); // the write counter
        if (levels > 64 || segments > 64 * 2000) {
            return std::nullopt;
        }
        uint64_t counted = 0;
        std::vector<std::vector<Segment>> byLevel(levels);
        for (std::vector<Segment>& level : byLevel) {
            varintAt(s, at, length); // segments being merged into the next level
            const uint64_t count = varintAt(s, at, length);
            if (count > segments - counted) {
                return std::nullopt;
            }
            counted += count;
            for (uint64_t i = 0; i < count; ++i) {
                Segment segment;
                const uint64_t id = varintAt(s, at, length);
                const uint64_t first = varintAt(s, at, length);
                const uint64_t last = varintAt(s, at, length);
                if (id == 0 || id > 0xffff || first > uint64_t(1) << 31 || last > uint64_t(1) << 31) {
                    return std::nullopt;
                }
                segment.id = int(id);
                segment.firstPage = int(first);
                segment.lastPage = int(last);
                level.push_back(segment);
            }
        }
        if (counted != segments || at != length) {
            return std::nullopt;
        }
        pages.m_structure = structure;
        pages.m_highest = singleInteger(statements, Statements::Highest, found);
        if (!found) {
            pages.m_highest = 0; // no row at all
        }
        // FTS5 takes a rowid from the lowest level first, and within a level from the newest segment.
        for (std::vector<Segment>& level : byLevel) {
            pages.m_segments.insert(pages.m_segments.end(), level.rbegin(), level.rend());
        }
    } catch (const Unexpected&) {
        return std::nullopt;
    }
    return pages;
}

std::optional<QByteArray> FullTextPages::keyOf(const QString& text, bool prefix)
{
    // unicode61 keeps ASCII letters and digits as they are, but for the case of letters, and splits
    // at every other ASCII character; anything beyond ASCII is left to FTS5.
    QByteArray key;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) {
            key.append(char(u));
        } else if (u >= 'A' && u <= 'Z') {
            key.append(char(u - 'A' + 'a'));
        } else {
            return std::nullopt;
        }
    }
    if (key.isEmpty()) {
        return std::nullopt;
    }
    // FTS5 keeps, and looks up, only the first FTS5_MAX_TOKEN_SIZE bytes of a longer token.
    constexpr qsizetype kMostTokenBytes = 32768;
    key.truncate(kMostTokenBytes);
    // The main index's keys begin with '0', those of the prefix index of n characters with '0' + n.
    const bool indexed = prefix && key.size() <= kPrefixes;
    key.prepend(char('0' + (indexed ? key.size() : 0)));
    if (prefix && !indexed) {
        key.append('*');
    }
    return key;
}

std::optional<std::vector<QByteArray>> FullTextPages::keysOf(const SearchPhrase& phrase)
{
    const QStringList& words = phrase.words;
    std::vector<QByteArray> keys;
    for (qsizetype i = 0; i < words.size(); ++i) {
        std::optional<QByteArray> key = keyOf(words[i], phrase.prefix && i + 1 == words.size());
        if (!key || (key->endsWith('*') && words.size() > 1)) {
            return std::nullopt;
        }
        keys.push_back(std::move(*key));
    }
    if (keys.empty()) {
        return std::nullopt;
    }
    return keys;
}

FullTextPages::Phrase FullTextPages::phraseOf(const std::vector<QByteArray>& keys, int64_t from, int64_t to,
                                              bool countLater)
{
    Phrase phrase;
    phrase.m_more = !keys.empty();
    phrase.m_at.resize(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        phrase.m_tokens.push_back(rowsOf(keys[i], keys.size() > 1, from, to, countLater));
        if (keys.size() > 1) {
            phrase.m_more = phrase.m_more && phrase.m_tokens.back().next(phrase.m_at[i]);
        }
    }
    return phrase;
}

FullTextPages::Rows FullTextPages::rowsOf(const QByteArray& key, bool positions, int64_t from, int64_t to,
                                          bool countLater)
{
    Rows rows;
    rows.m_to = to;
    rows.m_highest = m_highest;
    if (key.endsWith('*')) {
        if (positions) {
            throw Unexpected();
        }
        for (const Begun& term : termsBegunBy(key.chopped(1))) {
            rows.m_terms.push_back(rowsOfBegun(term, from, to, countLater));
            rows.m_termAt.emplace_back();
            rows.m_termHas.push_back(rows.m_terms.back().next(rows.m_termAt.back()));
        }
        rows.m_merging = true;
        rows.m_given = INT64_MIN;
        return rows;
    }
    for (const Segment& segment : m_segments) {
        if (segment.firstPage == 0 && segment.lastPage == 0) {
            continue; // emptied by a merge
        }
        addRows(rows, segment, pageOfKey(segment, key), key, positions, from, to, countLater);
    }
    return rows;
}

FullTextPages::Rows FullTextPages::rowsOfBegun(const Begun& term, int64_t from, int64_t to, bool countLater)
{
    // Only the segments the term was found in, from the page it begins on.
    Rows rows;
    rows.m_to = to;
    rows.m_highest = m_highest;
    for (const auto& [segment, page] : term.at) {
        addRows(rows, m_segments[segment], page, term.term, false, from, to, countLater);
    }
    return rows;
}

void FullTextPages::addRows(Rows& rows, const Segment& segment, int page, const QByteArray& key,
                            bool positions, int64_t from, int64_t to, bool countLater)
{
    auto reader = std::make_unique<Rows::Segment>();
    reader->statements = m_statements;
    reader->stop = m_stop;
    reader->id = segment.id;
    reader->lastPage = segment.lastPage;
    reader->keepPositions = positions;
    reader->countLater = countLater && !positions;
    if (!reader->seek(page, key)) {
        return;
    }
    if (from != INT64_MIN && !reader->last) {
        if (const int start = pageAtOrBefore(segment, key, page, from)) {
            reader->jump(start);
        }
    }
    reader->has = reader->advance();
    while (reader->has && reader->rowid < from) {
        reader->has = reader->advance();
    }
    if (reader->has && reader->rowid <= to) {
        rows.m_segments.push_back(std::move(reader));
    }
}

std::optional<QByteArray> FullTextPages::onlyTermAt(const QByteArray& key, int64_t rowid, size_t mostTerms)
{
    if (!key.endsWith('*')) {
        return std::nullopt;
    }
    const std::vector<Begun> terms = termsBegunBy(key.chopped(1));
    if (terms.size() > mostTerms) {
        return std::nullopt;
    }
    std::optional<QByteArray> only;
    for (const Begun& term : terms) {
        Rows rows = rowsOfBegun(term, rowid, rowid, true);
        if (Row row; rows.next(row)) {
            if (only) {
                return std::nullopt;
            }
            only = term.term;
        }
    }
    return only;
}

int64_t FullTextPages::pagesOf(const QByteArray& key)
{
    // A long prefix: from where its first term would begin to past every term it begins, without
    // reading the terms.
    const bool prefix = key.endsWith('*');
    const QByteArray first = prefix ? key.chopped(1) : key;
    const QByteArray past = prefix ? first + QByteArray(1, char(0xff)) : key;
    int64_t pages = 0;
    for (const Segment& segment : m_segments) {
        if (segment.firstPage == 0 && segment.lastPage == 0) {
            continue;
        }
        const int page = pageOfKey(segment, first);
        // A doclist runs at most to the next page that begins a term after the key.
        const Statements::Held afterHeld = take(Statements::PageAfterTerm);
        sqlite3_stmt* after = afterHeld.get();
        sqlite3_bind_int(after, 1, segment.id);
        sqlite3_bind_blob(after, 2, past.constData(), int(past.size()), SQLITE_STATIC);
        int64_t next = segment.lastPage;
        const int rc = sqlite3_step(after);
        if (rc == SQLITE_ROW) {
            next = std::clamp<int64_t>(sqlite3_column_int64(after, 0) >> 1, page, segment.lastPage);
        }
        sqlite3_reset(after);
        sqlite3_clear_bindings(after);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            throw Unexpected();
        }
        pages += next - page + 1;
    }
    return pages;
}

int FullTextPages::pageOfKey(const Segment& segment, const QByteArray& key)
{
    if (segment.firstPage < 1 || segment.lastPage < segment.firstPage) {
        throw Unexpected();
    }
    // Asked again for the same key as a query reads its lists (their bound of pages first).
    for (const auto& [id, known, page] : m_pageOfKey) {
        if (id == segment.id && known == key) {
            return page;
        }
    }
    // The idx table holds, for each leaf page that has a term, a key no greater than its first term
    // and greater than every term before: the key can only begin on the last page keyed at or before
    // it (pages a merge has dropped from the segment's front aside).
    const Statements::Held held = take(Statements::PageOfTerm);
    sqlite3_stmt* pageOfTerm = held.get();
    sqlite3_bind_int(pageOfTerm, 1, segment.id);
    sqlite3_bind_blob(pageOfTerm, 2, key.constData(), int(key.size()), SQLITE_STATIC);
    int page = segment.firstPage;
    const int rc = sqlite3_step(pageOfTerm);
    if (rc == SQLITE_ROW) {
        page = std::max(page, int(std::clamp<sqlite3_int64>(sqlite3_column_int64(pageOfTerm, 0) >> 1, 0,
                                                            sqlite3_int64(1) << 31)));
    }
    sqlite3_reset(pageOfTerm);
    sqlite3_clear_bindings(pageOfTerm);
    if ((rc != SQLITE_ROW && rc != SQLITE_DONE) || page > segment.lastPage) {
        throw Unexpected();
    }
    m_pageOfKey.emplace_back(segment.id, key, page);
    return page;
}

std::vector<FullTextPages::Begun> FullTextPages::termsBegunBy(const QByteArray& prefix)
{
    for (const auto& [begun, terms] : m_begun) {
        if (begun == prefix) {
            return terms;
        }
    }
    std::vector<Begun> terms;
    const Statements::Held readHeld = take(Statements::Block);
    const Statements::Held afterHeld = take(Statements::PageAfterTerm);
    sqlite3_stmt* read = readHeld.get();
    sqlite3_stmt* after = afterHeld.get();
    int pagesRead = 0;
    for (size_t s = 0; s < m_segments.size(); ++s) {
        const Segment& segment = m_segments[s];
        if (segment.firstPage == 0 && segment.lastPage == 0) {
            continue;
        }
        // From the page where the prefix would begin, each page on which a term begins, until a term
        // past those the prefix begins.
        int page = pageOfKey(segment, prefix);
        for (bool past = false; !past;) {
            if (++pagesRead % kPagesPerLook == 0 && m_stop.stop_requested()) {
                throw QueryInterrupted();
            }
            sqlite3_bind_int64(read, 1, pageId(segment.id, page));
            if (sqlite3_step(read) != SQLITE_ROW) {
                sqlite3_reset(read);
                throw Unexpected();
            }
            const int bytes = sqlite3_column_bytes(read, 0);
            const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(read, 0));
            if (!p || bytes < 4 || bytes > kLargestPage) {
                sqlite3_reset(read);
                throw Unexpected();
            }
            std::string lastOnPage;
            try {
                TermsOnPage onPage(p, bytes);
                if (!onPage.next()) {
                    throw Unexpected(); // the idx table keys only pages with terms
                }
                const std::string_view begins = viewOf(prefix);
                do {
                    const std::string_view term = onPage.term();
                    if (term.substr(0, begins.size()) == begins) {
                        terms.push_back({QByteArray(term.data(), qsizetype(term.size())), {{s, page}}});
                    } else if (term > begins) {
                        past = true;
                        break;
                    }
                    if (!onPage.hasNext()) {
                        lastOnPage = term;
                    }
                } while (onPage.next());
            } catch (...) {
                sqlite3_reset(read);
                throw;
            }
            sqlite3_reset(read);
            if (terms.size() > kMostTerms) {
                throw Unexpected();
            }
            if (past) {
                break;
            }
            sqlite3_bind_int(after, 1, segment.id);
            sqlite3_bind_blob(after, 2, lastOnPage.data(), int(lastOnPage.size()), SQLITE_TRANSIENT);
            const int rc = sqlite3_step(after);
            const int next = rc == SQLITE_ROW
                                 ? int(std::clamp<sqlite3_int64>(sqlite3_column_int64(after, 0) >> 1, 0,
                                                                 sqlite3_int64(1) << 31))
                                 : 0;
            sqlite3_reset(after);
            sqlite3_clear_bindings(after);
            if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
                throw Unexpected();
            }
            if (rc == SQLITE_DONE || next > segment.lastPage) {
                break; // the segment's last term
            }
            if (next <= page) {
                throw Unexpected();
            }
            page = next;
        }
    }
    // Each term once, with every segment it is in, newest first.
    std::stable_sort(terms.begin(), terms.end(),
                     [](const Begun& a, const Begun& b) { return a.term < b.term; });
    std::vector<Begun> merged;
    for (Begun& term : terms) {
        if (!merged.empty() && merged.back().term == term.term) {
            merged.back().at.push_back(term.at.front());
        } else {
            merged.push_back(std::move(term));
        }
    }
    m_begun.emplace_back(prefix, merged);
    return merged;
}

int FullTextPages::pageAtOrBefore(const Segment& segment, const QByteArray& key, int first, int64_t rowid)
{
    // The doclist goes on until the next page where a term begins: the first the idx table keys
    // after this term.
    const Statements::Held afterHeld = take(Statements::PageAfterTerm);
    sqlite3_stmt* after = afterHeld.get();
    sqlite3_bind_int(after, 1, segment.id);
    sqlite3_bind_blob(after, 2, key.constData(), int(key.size()), SQLITE_STATIC);
    int last = segment.lastPage;
    const int rc = sqlite3_step(after);
    if (rc == SQLITE_ROW) {
        last = int(std::clamp<sqlite3_int64>(sqlite3_column_int64(after, 0) >> 1, 0, segment.lastPage));
    }
    sqlite3_reset(after);
    sqlite3_clear_bindings(after);
    if ((rc != SQLITE_ROW && rc != SQLITE_DONE) || last < first) {
        throw Unexpected();
    }
    // The first rowid of a page of the doclist, written whole where the header points; none on a
    // page inside one long poslist.
    const Statements::Held pageHeld = take(Statements::Block);
    sqlite3_stmt* page = pageHeld.get();
    const auto firstRowid = [&](int number, int64_t& found) {
        sqlite3_bind_int64(page, 1, pageId(segment.id, number));
        bool has = false;
        if (sqlite3_step(page) == SQLITE_ROW) {
            const int bytes = sqlite3_column_bytes(page, 0);
            const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(page, 0));
            if (!p || bytes < 4 || bytes > kLargestPage) {
                sqlite3_reset(page);
                throw Unexpected();
            }
            int at = field16(p, 0);
            if (at != 0) {
                const int end = std::min(bytes, field16(p, 2));
                found = int64_t(varintAt(p, at, end));
                has = true;
            }
        } else {
            sqlite3_reset(page);
            throw Unexpected();
        }
        sqlite3_reset(page);
        return has;
    };
    // The last page after the first whose first rowid is no greater than `rowid`.
    int best = 0;
    int lo = first + 1;
    int hi = last;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        int at = mid;
        int64_t found = 0;
        while (at <= hi && !firstRowid(at, found)) {
            ++at;
        }
        if (at <= hi && found <= rowid) {
            best = at;
            lo = at + 1;
        } else {
            hi = mid - 1;
        }
    }
    return best;
}

} // namespace Lumbrel
