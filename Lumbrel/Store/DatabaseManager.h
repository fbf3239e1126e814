// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Lumbrel/Store/FullTextSearch.h"
#include "Lumbrel/Store/Records.h"
#include "Platform/SerialQueue.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace Lumbrel
{

// The error of the application's data services: a domain ("DatabaseManager", "NativeLibraryService",
// "VideoIndexer"), an integer code and a readable description.
class DatabaseError : public std::exception
{
public:
    DatabaseError(QString domain, int code, QString description);

    const QString& domain() const { return m_domain; }
    int code() const { return m_code; }
    const QString& description() const { return m_description; }
    const char* what() const noexcept override { return m_what.constData(); }

    // The error of a database that could not be opened.
    static DatabaseError notOpened();
    // SQLite found the file damaged (a malformed page, or no database at all).
    bool isDamage() const;

private:
    QString m_domain;
    int m_code;
    QString m_description;
    QByteArray m_what;
};

// A read stopped because the caller no longer wants its answer (a newer search superseded it).
// Not a failure: nobody reports it.
class QueryInterrupted : public std::exception
{
public:
    const char* what() const noexcept override { return "query interrupted"; }
};

// One statement parameter. Only text, 64-bit integers, doubles and byte buffers bind as values;
// any other kind (a truth value, a single-precision number, a 32-bit integer) binds as NULL.
class SqlValue
{
public:
    struct Unsupported {
        bool operator==(const Unsupported&) const = default;
    };

    SqlValue() = default;
    SqlValue(std::nullopt_t) {}
    SqlValue(const QString& text) : m_value(text) {}
    SqlValue(const char* text) : m_value(QString::fromUtf8(text)) {}
    SqlValue(qint64 integer) : m_value(integer) {}
    SqlValue(long integer) : m_value(qint64(integer)) {}
    SqlValue(double real) : m_value(real) {}
    SqlValue(const QByteArray& blob) : m_value(blob) {}
    SqlValue(bool) : m_value(Unsupported{}) {}
    SqlValue(float) : m_value(Unsupported{}) {}
    SqlValue(qint32) : m_value(Unsupported{}) {}
    template <class T> SqlValue(const std::optional<T>& value)
    {
        if (value) {
            *this = SqlValue(*value);
        }
    }

    const auto& value() const { return m_value; }

private:
    std::variant<std::monostate, QString, qint64, double, QByteArray, Unsupported> m_value;
};

using SqlParams = QList<SqlValue>;

// What is wrong with a library database file found damaged.
struct DatabaseDamage {
    QString path;
    // SQLite's words for what it found.
    QString reason;
    // Open read only: whatever SQLite can still read is shown, and nothing is written.
    bool readable = false;
    // Not damaged but not to be written: a library of a newer version (read only), a database of another
    // program (not read), a file that could not be opened at all.
    // A library in a read-only file or folder is shown read only too.
    enum class Kind { damaged, newer, foreign, unopened, readOnly } kind = Kind::damaged;
};

// The state of the file that the writer and the search connections share: damage seen on any of them
// is recorded once, and turns the writer read only.
class DatabaseHealth
{
public:
    explicit DatabaseHealth(QString path) : m_path(std::move(path)) {}
    const QString& path() const { return m_path; }
    std::optional<DatabaseDamage> damage() const;
    void setDamage(std::optional<DatabaseDamage> damage);
    // Records damage found by a statement; the first finding is kept.
    void noteDamage(const QString& reason);
    bool isReadOnly() const;
    void setReadOnly(bool readOnly);

private:
    const QString m_path;
    mutable std::mutex m_mutex;
    std::optional<DatabaseDamage> m_damage;
    bool m_readOnly = false;
};

// Builds a parameter list. Inside coroutines use this instead of a braced list: GCC 12 cannot keep a
// braced initializer list alive across a co_await.
template <class... Args> SqlParams sqlParams(Args&&... args)
{
    SqlParams params;
    params.reserve(sizeof...(Args));
    (params.append(SqlValue(std::forward<Args>(args))), ...);
    return params;
}
// A result row: column name to value (qint64, double, QString or QByteArray); NULL leaves the key out.
using SqlRow = QHash<QString, QVariant>;
using SqlRows = QList<SqlRow>;

// Readers of rows test a key's presence and its kind.
std::optional<QString> rowText(const SqlRow& row, const QString& key);
std::optional<qint64> rowInteger(const SqlRow& row, const QString& key);
std::optional<double> rowReal(const SqlRow& row, const QString& key);
// A real, or an integer taken as a real.
std::optional<double> rowNumber(const SqlRow& row, const QString& key);

// A row of a statement while it is stepped, read in place with the readers of SqlRow: for long lists
// decoded straight into records, without a copy of every column of every row.
class SqlRowView
{
public:
    std::optional<QString> text(const QString& key) const;
    std::optional<qint64> integer(const QString& key) const;
    std::optional<double> real(const QString& key) const;
    std::optional<double> number(const QString& key) const;

private:
    friend class DatabaseSession;
    SqlRowView(sqlite3_stmt* statement, const QHash<QString, QList<int>>& columns)
        : m_statement(statement), m_columns(columns)
    {
    }
    // The last column of that name whose value is not NULL, as in SqlRow; -1 when none.
    int column(const QString& key) const;

    sqlite3_stmt* m_statement;
    const QHash<QString, QList<int>>& m_columns;
};

// The connection as seen from inside one turn on the database owner. Only valid during that turn.
class DatabaseSession
{
public:
    void execute(const QString& sql, const SqlParams& params = {});
    SqlRows query(const QString& sql, const SqlParams& params = {});
    // The same rows handed to `visit` one at a time as they are stepped; the view is valid during the call.
    void eachRow(const QString& sql, const SqlParams& params,
                 const std::function<void(const SqlRowView&)>& visit);
    void insertPassages(const QString& videoId, const QList<Passage>& passages);
    void deleteVideoRows(const QString& videoId);
    // Deletes a video's full-text rows: all, its subtitles' (time 0 or more) or its description's
    // (time -1), found through the table of each video's rowids (passage_rows), which every write of
    // full-text rows keeps: insertPassages, this and insertFullTextRow. It also keeps how many rows
    // the index covers, so that rows written past these calls are found, and the index made anew.
    enum class Passages { all, subtitles, description };
    void deletePassages(const QString& videoId, Passages which);
    // One full-text row, as it is given (a description's time is -1).
    void insertFullTextRow(const QString& videoId, qint64 time, const QString& text);
    void renameTag(const QString& from, const QString& to);
    void deleteTag(const QString& name);
    // The C handle, for the rare caller that needs SQLite's own interface (a test watching statements).
    sqlite3* connection() const { return m_db; }

    // "BEGIN TRANSACTION", the body, "COMMIT". After a failure "ROLLBACK" runs (its own failure
    // ignored) and the first error is passed on; a failing BEGIN runs nothing else.
    template <class F> auto transaction(F&& body) -> std::invoke_result_t<F, DatabaseSession&>
    {
        using R = std::invoke_result_t<F, DatabaseSession&>;
        execute(QStringLiteral("BEGIN TRANSACTION"));
        try {
            if constexpr (std::is_void_v<R>) {
                body(*this);
                execute(QStringLiteral("COMMIT"));
            } else {
                R result = body(*this);
                execute(QStringLiteral("COMMIT"));
                return result;
            }
        } catch (...) {
            rollbackQuietly();
            throw;
        }
    }

private:
    friend class DatabaseManager;
    friend class FullTextSearch;
    explicit DatabaseSession(sqlite3* db, DatabaseHealth* health = nullptr) : m_db(db), m_health(health) {}

    sqlite3_stmt* prepare(const QString& sql);
    // Prepares, binds and steps the statement, handing each row to `onRow`; a failed step throws.
    void stepRows(const QString& sql, const SqlParams& params,
                  const std::function<void(sqlite3_stmt*)>& onRow);
    void bindParameters(sqlite3_stmt* statement, const SqlParams& params);
    bool hasPassageIndex();
    // The index of each video's full-text rowids made from the table, and the rows it covers moved on.
    void mapPassagesAnew();
    void coverPassages(qint64 change);
    DatabaseError makeError() const;
    // The error of damage found by reading the file's pages directly, recorded as SQLite's own is.
    DatabaseError damageFound() const;
    void rollbackQuietly();

    sqlite3* m_db;
    DatabaseHealth* m_health;
};

// The owner of the library database. Every write and every transaction goes through its one read-write
// connection: operations run one at a time on the owner's own thread, and a caller runs several
// statements, such as a whole transaction, in one uninterrupted turn with `turn` or `transaction`.
// A small pool of connections, opened read-only on the same file, serves only the subtitle search: in
// WAL mode each reads its own committed snapshot beside the writer, so a long search never holds up a
// write, and one search can read parts of the full-text table on several of them at once.
class DatabaseManager
{
public:
    // The process-wide instance over "library.db" in the application folder.
    static DatabaseManager& shared();
    // The application folder: the XDG data folder with "Lumbrel" appended, created on first use.
    static QString appSupportDirectory();

    // Opens (creating when missing), sets up and migrates the database at the path. An open failure
    // prints one line and leaves the instance closed. An existing file is first checked read only,
    // without a byte written: a file that is not a database leaves the instance closed, and one whose
    // library tables are damaged stays open read only (see damage()). `searchConnections` read-only
    // connections serve the search (0: one per core, at most 8).
    explicit DatabaseManager(const QString& dbPath, int searchConnections = 0);
    ~DatabaseManager();

    DatabaseManager(const DatabaseManager&) = delete;
    DatabaseManager& operator=(const DatabaseManager&) = delete;

    const QString& dbPath() const { return m_dbPath; }
    bool isOpen() const { return m_open.load(); }
    // The damage found at opening or by a later statement; none while the file is sound. A damaged
    // file is never written: its writes fail with a message that says so.
    std::optional<DatabaseDamage> damage() const { return m_health->damage(); }
    bool isReadOnly() const { return m_health->isReadOnly(); }

    // Moves the damaged file aside, as "library.db.damaged-<date>" beside it (with its log), and
    // opens a new, empty library in its place. The future carries the path the old file now has,
    // or a DatabaseError when it could not be moved (the instance then stays as it was).
    QFuture<QString> moveAsideAndStartNew();

    // Finishes the queued operations, writes the whole log back into "library.db" and closes both
    // connections, so that the file alone holds the library (a copy of it is a complete backup).
    // Runs by itself when the application is about to quit. Afterwards every operation fails as on a
    // database that could not be opened. Calling it again does nothing.
    void close();

    QFuture<void> execute(const QString& sql, const SqlParams& params = {});
    QFuture<SqlRows> query(const QString& sql, const SqlParams& params = {});
    QFuture<void> renameTag(const QString& from, const QString& to);

    // A read on search connection `connection` (modulo the pool's size). Reads on one connection run
    // one at a time, in order, beside the writes; reads on different connections run at once. When
    // `stop` is requested before or while the read runs, the read stops and the future fails with
    // QueryInterrupted; the connection stays usable.
    QFuture<SqlRows> searchQuery(const QString& sql, const SqlParams& params = {}, std::stop_token stop = {},
                                 int connection = 0);
    // A search read as above that ranks with lumbrel_bm25_best, with what it left to finish (see
    // FullTextSearch for the reads themselves).
    using RankedRows = FullTextRows;
    QFuture<RankedRows> searchRanked(const QString& sql, const SqlParams& params = {},
                                     std::stop_token stop = {}, int connection = 0);
    // The same for a statement over the full-text rowids `first` to `last` only: the connection keeps
    // those rows' lengths, copied again whenever the full-text table has changed, and the statement's
    // lumbrel_bm25_best takes them from there, so that it need not join the docsize table.
    QFuture<RankedRows> searchRankedRange(const QString& sql, const SqlParams& params, qint64 first,
                                          qint64 last, std::stop_token stop = {}, int connection = 0);
    // The same for a query of one phrase, ranked by `topSql` (a lumbrel_bm25_top statement with the
    // expression as its one parameter) in one pass inside FTS5: the best rows' columns are then read
    // by `rowSql` (the expression and a rowid), each row with its unweighted rank as "rank". Without
    // the prepared lengths of this snapshot (a write has just landed) `fallbackSql` ranks instead.
    // All in one read transaction, which `alsoRead` (when given) reads in too, after the rows.
    using AlsoRead = std::function<void(DatabaseSession&, const RankedRows&)>;
    QFuture<RankedRows> searchRankedTop(const QString& topSql, const QString& rowSql,
                                        const QString& fallbackSql, const QString& expression,
                                        std::stop_token stop = {}, int connection = 0,
                                        AlsoRead alsoRead = {});
    // Runs `read` in one read transaction on search connection `connection`, as the reads above; the
    // future carries the state of the full-text table it saw (FullTextSearch::stateOf).
    QFuture<QByteArray> searchLookup(std::function<void(DatabaseSession&)> read, std::stop_token stop = {},
                                     int connection = 0);
    // The same for a query of plain words read from the full-text index's pages (see
    // FullTextSearch::rankedFromPages): nothing when the pages cannot answer it.
    // With `manyRows`, a query that may match that many rows or more is left unread, with `many` set.
    QFuture<std::optional<RankedRows>> searchFromPages(const QString& rowSql, const QString& expression,
                                                       std::stop_token stop = {}, int connection = 0,
                                                       qint64 manyRows = 0);
    // A query read from the pages by one read per range (the full-text rowids of each, in order) at
    // once, on connections 1 to the number of ranges, all in one state of the table (see
    // FullTextSearch::rankedPagesTogether): their rows, one after the other, are the best, best first.
    // Each future has nothing when the reads could not begin on one state or the pages cannot answer.
    QList<QFuture<std::optional<RankedRows>>>
    searchPagesTogether(const QString& rowSql, const QString& expression,
                        const QList<std::pair<qint64, qint64>>& ranges, std::stop_token stop,
                        AlsoRead alsoRead = {});
    int searchConnections() const { return int(m_readers.size()); }

    // Copies the full-text rows' lengths, for every search connection to share, off the caller's thread;
    // the copy is made again only once the full-text table has changed. Runs by itself when the
    // library opens; an import calls it when it ends, so that the first search after it need not wait
    // for the copy. A search that finds the copy out of date waits for a copy under way, or reads the
    // lengths itself. The future ends when the copy is ready (or could not be made).
    QFuture<void> prepareSearch();

    // Runs `body(DatabaseSession&)` in one turn; no other statement runs until it returns.
    template <class F> auto turn(F&& body) -> QFuture<std::invoke_result_t<F, DatabaseSession&>>
    {
        return m_owner.submit([this, body = std::forward<F>(body)]() mutable { return body(session()); });
    }

    // Runs `body(DatabaseSession&)` inside a transaction, in one turn.
    template <class F> auto transaction(F&& body) -> QFuture<std::invoke_result_t<F, DatabaseSession&>>
    {
        return turn(
            [body = std::forward<F>(body)](DatabaseSession& s) mutable { return s.transaction(body); });
    }

    // The blocking forms, for code that already runs on a background thread.
    template <class F> auto turnBlocking(F&& body) -> std::invoke_result_t<F, DatabaseSession&>
    {
        return m_owner.sync([this, &body]() { return body(session()); });
    }
    template <class F> auto transactionBlocking(F&& body) -> std::invoke_result_t<F, DatabaseSession&>
    {
        return turnBlocking([&body](DatabaseSession& s) { return s.transaction(body); });
    }

private:
    void open();
    // Checks an existing file read only. False when it is damaged: the instance is then set up
    // read only over it, or closed when nothing can be read.
    bool openChecked(const QByteArray& path);
    // Whether the file is a library this version may write: none of another program, none newer.
    bool checkOwnership(sqlite3* db);
    void addPrefixIndex();
    void addPassageIndex();
    void openReaders();
    DatabaseSession& session();

    struct Closer {
        void operator()(sqlite3* db) const;
    };
    struct Reader;
    void openReader(Reader& reader);
    template <class Result, class Read>
    QFuture<Result> searchRead(int connection, std::stop_token stop, Read read);

    QString m_dbPath;
    std::unique_ptr<DatabaseHealth> m_health;
    std::atomic<bool> m_open{false};
    int m_quitHook = 0;
    std::unique_ptr<sqlite3, Closer> m_db;
    std::optional<DatabaseSession> m_session;
    Platform::SerialQueue m_owner{QStringLiteral("lumbrel.database.owner")};
    struct Reader {
        std::unique_ptr<sqlite3, Closer> db;
        std::unique_ptr<Platform::SerialQueue> queue;
        // Only ever touched on the queue.
        FullTextTally tally;
        FullTextLengths lengths;
        FullTextSearch::PagesStatements pages;
    };
    std::vector<Reader> m_readers;
    // Held while the reads of one search that wait for each other are queued, so that every
    // connection queues two searches' reads in the same order.
    std::mutex m_queueingTogether;

    // The full-text index's internals: the lengths shared by the search connections, and the reads.
    std::unique_ptr<FullTextSearch> m_fullText;
};

} // namespace Lumbrel
