// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Lumbrel/Store/Records.h"
#include "Lumbrel/Store/SqlRowReader.h"
#include "Lumbrel/Store/SqliteHandles.h"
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

// The search reads the library through its own connections and depends on this header, never the
// other way round.
class LibrarySearch;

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
// The search reads its rows so; the library's tables are read by position (SqlRowReader).
using SqlRow = QHash<QString, QVariant>;
using SqlRows = QList<SqlRow>;

// Readers of rows test a key's presence and its kind.
std::optional<QString> rowText(const SqlRow& row, const QString& key);
std::optional<qint64> rowInteger(const SqlRow& row, const QString& key);
std::optional<double> rowReal(const SqlRow& row, const QString& key);
// A real, or an integer taken as a real.
std::optional<double> rowNumber(const SqlRow& row, const QString& key);

// The connection as seen from inside one turn on the database owner. Only valid during that turn.
class DatabaseSession
{
public:
    void execute(const QString& sql, const SqlParams& params = {});
    SqlRows query(const QString& sql, const SqlParams& params = {});
    // The rows handed to `visit` one at a time as they are stepped, read by position; the reader is
    // valid during the call. The statement must give exactly `columns` columns: another count fails
    // before the first step.
    void eachRow(const QString& sql, const SqlParams& params, int columns,
                 const std::function<void(const SqlRowReader&)>& visit);
    // The rows decoded one by one; a row that `decode` gives nothing for is left out.
    template <class T, class Decode>
    QList<T> rows(const QString& sql, const SqlParams& params, int columns, Decode decode)
    {
        QList<T> out;
        eachRow(sql, params, columns, [&](const SqlRowReader& row) {
            if (std::optional<T> value = decode(row)) {
                out.append(std::move(*value));
            }
        });
        return out;
    }
    // The one integer a statement makes (a count, a pragma): the first row's only column. A statement
    // without a row, or with another value, fails.
    qint64 integerOf(const QString& sql, const SqlParams& params = {});
    // A video's row (its tags and bookmarks go with it) and its full-text rows.
    void deleteVideoRows(const QString& videoId);
    // The library's writes of full-text rows; they and their statements are in PassageTable.cpp.
    void insertPassages(const QString& videoId, const QList<Passage>& passages);
    // Deletes a video's full-text rows: all, its subtitles' (time 0 or more) or its description's
    // (time -1), found through the table of each video's rowids (passage_rows), which every write of
    // full-text rows keeps: insertPassages, this and insertFullTextRow. It also keeps how many rows
    // the index covers, so that rows written past these calls are found, and the index made anew.
    enum class Passages { all, subtitles, description };
    void deletePassages(const QString& videoId, Passages which);
    // One full-text row, as it is given (a description's time is -1).
    void insertFullTextRow(const QString& videoId, qint64 time, const QString& text);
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
    friend class LibrarySearch;
    explicit DatabaseSession(sqlite3* db, DatabaseHealth* health = nullptr) : m_db(db), m_health(health) {}

    SqliteStatement prepare(const QString& sql);
    // Prepares, binds and steps the statement, handing each row to `onRow`; a failed step throws.
    // With `columns` 0 or more, a statement of another column count fails before its first step.
    void stepRows(const QString& sql, const SqlParams& params, int columns,
                  const std::function<void(sqlite3_stmt*)>& onRow);
    void bindParameters(sqlite3_stmt* statement, const SqlParams& params);
    // Text binds up to its first zero character, as a copy that SQLite owns.
    static QByteArray boundText(const QString& text);
    // Steps once: SQLITE_DONE, or SQLITE_ROW where rows may come; anything else throws.
    int step(sqlite3_stmt* statement, bool rowsAllowed);
    DatabaseError makeError(int code, const QString& message) const;
    void rollbackQuietly();

    sqlite3* m_db;
    DatabaseHealth* m_health;
};

// The owner of the library database. Every write and every transaction goes through its one read-write
// connection: operations run one at a time on the owner's own thread, and a caller runs several
// statements, such as a whole transaction, in one uninterrupted turn with `turn` or `transaction`.
// It keeps the file's health and its life (open, move aside, close); the subtitle search reads on
// connections of its own, which the LibrarySearch it owns holds (see search()).
class DatabaseManager
{
public:
    // The process-wide instance over "library.db" in the application folder.
    static DatabaseManager& shared();
    // The application folder: the XDG data folder with "Lumbrel" appended, created on first use.
    static QString appSupportDirectory();

    // Opens (creating when missing), sets up and migrates the database at the path. An open failure
    // prints one line and leaves the instance closed; so does a migration step that fails (damage()
    // names it, and the file stays as it was under its old version). An existing file is first checked read
    // only, without a byte written: a file that is not a database leaves the instance closed, and one whose
    // library tables are damaged stays open read only (see damage()). `searchConnections` read-only
    // connections serve the search (0: one per core, at most 8; see LibrarySearch).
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

    // Finishes the queued operations, writes the whole log back into "library.db" and closes every
    // connection (the search's first, the writer's last), so that the file alone holds the library (a copy of
    // it is a complete backup). Runs by itself when the application is about to quit. Afterwards every
    // operation fails as on a database that could not be opened. Calling it again does nothing.
    void close();

    QFuture<void> execute(const QString& sql, const SqlParams& params = {});
    QFuture<SqlRows> query(const QString& sql, const SqlParams& params = {});
    QFuture<void> renameTag(const QString& from, const QString& to);

    // The library's search: its read-only connections on this file, opened and closed with it.
    LibrarySearch& search() { return *m_search; }
    // Readies the search for the table as it now stands (its rows' lengths, and the copy of them kept
    // for the next start), off the calling thread: after the table's rows were removed or replaced.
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
    void migrateFullText();
    // Reports a migration step that failed. Damage is left to the writer's next turn, which goes on
    // read only (true); anything else leaves the library unopened (false), its file as it was.
    bool failMigration(qint64 version, const char* step, const DatabaseError& error);
    // Opens the search's connections on the file open now, after the writer's first turn.
    void openSearch();
    DatabaseSession& session();

    QString m_dbPath;
    std::unique_ptr<DatabaseHealth> m_health;
    std::atomic<bool> m_open{false};
    int m_quitHook = 0;
    SqliteConnection m_db;
    std::optional<DatabaseSession> m_session;
    Platform::SerialQueue m_owner{QStringLiteral("lumbrel.database.owner")};
    std::unique_ptr<LibrarySearch> m_search;
};

} // namespace Lumbrel
