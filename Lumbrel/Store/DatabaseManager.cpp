// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Store/DatabaseManager.h"

#include "Lumbrel/Store/BookmarkTable.h"
#include "Lumbrel/Store/Console.h"
#include "Lumbrel/Store/FullTextTable.h"
#include "Lumbrel/Store/LibraryConnection.h"
#include "Lumbrel/Store/PassageTable.h"
#include "Lumbrel/Store/Search/LibrarySearch.h"
#include "Lumbrel/Store/TagTable.h"
#include "Lumbrel/Store/TextTrimming.h"
#include "Lumbrel/Store/VideoTable.h"
#include "Platform/QuitHooks.h"

#include "Platform/Background.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace Lumbrel
{

namespace
{

const QString kDomain = QStringLiteral("DatabaseManager");

// SQLite's memory statistics take a lock shared by every connection on each allocation, and the
// parallel ranges of a search spent a fifth to a third of their time waiting for it. Nothing reads
// them. SQLite takes the setting only before its first use in the process and refuses it, harmlessly,
// after.
void turnOffMemoryStatistics()
{
    static const int once = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    (void)once;
}

// Another thread may run a statement of its own on a connection (the search reads the writer's data
// version), and that replaces the connection's error. A call and the reading of its error are therefore
// one hold of the connection's mutex, which SQLite lets the holder take again inside the call.
class HeldConnection
{
public:
    explicit HeldConnection(sqlite3* db) : m_db(db), m_mutex(sqlite3_db_mutex(db))
    {
        sqlite3_mutex_enter(m_mutex);
    }
    ~HeldConnection() { sqlite3_mutex_leave(m_mutex); }
    HeldConnection(const HeldConnection&) = delete;
    HeldConnection& operator=(const HeldConnection&) = delete;

    int code() const { return sqlite3_errcode(m_db); }
    QString message() const { return QString::fromUtf8(sqlite3_errmsg(m_db)); }

private:
    sqlite3* m_db;
    sqlite3_mutex* m_mutex; // null for a connection without one: nothing to hold
};

} // namespace

QByteArray DatabaseSession::boundText(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0) {
        bytes.truncate(nul);
    }
    return bytes;
}

namespace
{

bool isDamageCode(int code)
{
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

QString damagedText(const QString& path, const QString& reason)
{
    return QStringLiteral("The library database is damaged: %1 (%2)").arg(path, reason);
}

// An edit refused while the library is open read only, said as what it is.
QString readOnlyText(const QString& path, const std::optional<DatabaseDamage>& damage)
{
    switch (damage ? damage->kind : DatabaseDamage::Kind::damaged) {
    case DatabaseDamage::Kind::newer:
        return QStringLiteral(
                   "The library database was written by a newer version of Lumbrel, so the library "
                   "is open read only and the change was not saved: %1")
            .arg(path);
    case DatabaseDamage::Kind::readOnly:
        return QStringLiteral("The library database is read only, so the change was not saved: %1").arg(path);
    case DatabaseDamage::Kind::foreign:
        return QStringLiteral("The file is not a Lumbrel library, so the change was not saved: %1").arg(path);
    case DatabaseDamage::Kind::unopened:
        return QStringLiteral("The library database could not be opened, so the change was not saved: %1")
            .arg(path);
    case DatabaseDamage::Kind::damaged:
        break;
    }
    return QStringLiteral(
               "The library database is damaged, so the library is open read only and the change was "
               "not saved: %1")
        .arg(path);
}

// SQLite refused to write where the library was not known to be read only (its access changed while
// it was open): said in words, not as SQLite's message.
QString unwritableText(const QString& path)
{
    return QStringLiteral("The library database cannot be written, so the change was not saved: %1. Allow "
                          "writing to it, to the files beside it whose names end in \u201C-wal\u201D and "
                          "\u201C-shm\u201D, and to its folder, then start Lumbrel again.")
        .arg(path);
}

// What SQLite finds wrong with an open file, reading only: the schema (a garbage header or a damaged
// first page), then the tables the library window lists. The full-text tables, the bulk of a large
// library, are left to the search, whose failure records damage the same way. `readable` tells
// whether the schema could be read at all.
std::optional<QString> findDamage(sqlite3* db, bool& readable, QString& detail)
{
    readable = false;
    QStringList tables;
    {
        const SqliteStatement statement =
            prepareStatement(db, "SELECT name FROM sqlite_schema WHERE type = 'table'");
        sqlite3_stmt* raw = statement.get();
        int rc = raw ? SQLITE_OK : sqlite3_errcode(db);
        if (raw) {
            while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
                tables.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(raw, 0))));
            }
        }
        if (rc != SQLITE_DONE) {
            if (!isDamageCode(sqlite3_errcode(db))) {
                return std::nullopt; // busy or unreadable for another reason: the usual open reports it
            }
            detail = QString::fromUtf8(sqlite3_errmsg(db));
            return detail;
        }
    }
    readable = true;
    for (const char* table : {"videos", "tags", "tag_definitions", "bookmarks"}) {
        if (!tables.contains(QLatin1String(table))) {
            continue;
        }
        const QByteArray sql = QByteArray("PRAGMA quick_check(\"") + table + "\")";
        const SqliteStatement statement = prepareStatement(db, sql.constData());
        sqlite3_stmt* raw = statement.get();
        int rc = raw ? SQLITE_OK : sqlite3_errcode(db);
        if (raw) {
            while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
                const QString row =
                    QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(raw, 0)));
                if (row != QLatin1String("ok")) {
                    detail = row;
                    return QString::fromUtf8(sqlite3_errstr(SQLITE_CORRUPT));
                }
            }
        }
        if (rc != SQLITE_DONE) {
            if (!isDamageCode(sqlite3_errcode(db))) {
                return std::nullopt;
            }
            detail = QString::fromUtf8(sqlite3_errmsg(db));
            return detail;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<DatabaseDamage> DatabaseHealth::damage() const
{
    const std::lock_guard lock(m_mutex);
    return m_damage;
}

void DatabaseHealth::setDamage(std::optional<DatabaseDamage> damage)
{
    const std::lock_guard lock(m_mutex);
    m_damage = std::move(damage);
}

void DatabaseHealth::noteDamage(const QString& reason)
{
    const std::lock_guard lock(m_mutex);
    if (!m_damage) {
        m_damage = DatabaseDamage{m_path, reason, true};
    }
}

bool DatabaseHealth::isReadOnly() const
{
    const std::lock_guard lock(m_mutex);
    return m_readOnly;
}

void DatabaseHealth::setReadOnly(bool readOnly)
{
    const std::lock_guard lock(m_mutex);
    m_readOnly = readOnly;
}

DatabaseError::DatabaseError(QString domain, int code, QString description)
    : m_domain(std::move(domain)), m_code(code), m_description(std::move(description))
{
    m_what = QStringLiteral("%1 error %2: %3").arg(m_domain).arg(m_code).arg(m_description).toUtf8();
}

DatabaseError DatabaseError::notOpened()
{
    return DatabaseError(kDomain, -1, QStringLiteral("The library database could not be opened."));
}

bool DatabaseError::isDamage() const
{
    return m_domain == kDomain && isDamageCode(m_code);
}

std::optional<QString> rowText(const SqlRow& row, const QString& key)
{
    const auto it = row.constFind(key);
    if (it == row.constEnd() || it->typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return it->toString();
}

std::optional<qint64> rowInteger(const SqlRow& row, const QString& key)
{
    const auto it = row.constFind(key);
    if (it == row.constEnd() || it->typeId() != QMetaType::LongLong) {
        return std::nullopt;
    }
    return it->toLongLong();
}

std::optional<double> rowReal(const SqlRow& row, const QString& key)
{
    const auto it = row.constFind(key);
    if (it == row.constEnd() || it->typeId() != QMetaType::Double) {
        return std::nullopt;
    }
    return it->toDouble();
}

std::optional<double> rowNumber(const SqlRow& row, const QString& key)
{
    if (auto real = rowReal(row, key)) {
        return real;
    }
    if (auto integer = rowInteger(row, key)) {
        return double(*integer);
    }
    return std::nullopt;
}

// ---- DatabaseSession ----

DatabaseError DatabaseSession::makeError(int code, const QString& message) const
{
    if (m_health && isDamageCode(code)) {
        // From now on the file is only read; the message names the file, so that the user can act.
        m_health->noteDamage(message);
        return DatabaseError(kDomain, code, damagedText(m_health->path(), message));
    }
    if (m_health && (code & 0xff) == SQLITE_READONLY) {
        return DatabaseError(kDomain, code,
                             m_health->isReadOnly() ? readOnlyText(m_health->path(), m_health->damage())
                                                    : unwritableText(m_health->path()));
    }
    return DatabaseError(kDomain, code, message);
}

SqliteStatement DatabaseSession::prepare(const QString& sql)
{
    if (!m_db) {
        throw DatabaseError::notOpened();
    }
    const QByteArray text = sql.toUtf8();
    SqliteStatement statement;
    int code = SQLITE_OK;
    QString message;
    {
        const HeldConnection held(m_db);
        statement = prepareStatement(m_db, text.constData(), int(text.size()));
        if (!statement && (code = held.code()) != SQLITE_OK) {
            message = held.message();
        }
    }
    if (code != SQLITE_OK) {
        throw makeError(code, message);
    }
    if (!statement) {
        // Only white space or a comment: SQLite compiles nothing, and stepping nothing is a misuse.
        throw DatabaseError(kDomain, SQLITE_MISUSE,
                            QStringLiteral("The statement text holds no SQL statement."));
    }
    return statement;
}

void DatabaseSession::bindParameters(sqlite3_stmt* statement, const SqlParams& params)
{
    for (qsizetype i = 0; i < params.size(); ++i) {
        const int position = int(i + 1);
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, QString>) {
                    const QByteArray bytes = boundText(v);
                    sqlite3_bind_text(statement, position, bytes.constData(), int(bytes.size()),
                                      SQLITE_TRANSIENT);
                } else if constexpr (std::is_same_v<T, qint64>) {
                    sqlite3_bind_int64(statement, position, v);
                } else if constexpr (std::is_same_v<T, double>) {
                    sqlite3_bind_double(statement, position, v);
                } else if constexpr (std::is_same_v<T, QByteArray>) {
                    sqlite3_bind_blob(statement, position, v.constData(), int(v.size()), SQLITE_TRANSIENT);
                } else {
                    sqlite3_bind_null(statement, position);
                }
            },
            params[i].value());
    }
}

void DatabaseSession::execute(const QString& sql, const SqlParams& params)
{
    const SqliteStatement statement = prepare(sql);
    bindParameters(statement.get(), params);
    step(statement.get(), false);
}

int DatabaseSession::step(sqlite3_stmt* statement, bool rowsAllowed)
{
    int code;
    QString message;
    {
        const HeldConnection held(m_db);
        const int result = sqlite3_step(statement);
        if (result == SQLITE_DONE || (result == SQLITE_ROW && rowsAllowed)) {
            return result;
        }
        code = held.code();
        message = held.message();
    }
    // Built once the connection is let go: a damaged file is noted in the library's health.
    throw makeError(code, message);
}

void DatabaseSession::stepRows(const QString& sql, const SqlParams& params, int columns,
                               const std::function<void(sqlite3_stmt*)>& onRow)
{
    const SqliteStatement statement = prepare(sql);
    if (columns >= 0 && sqlite3_column_count(statement.get()) != columns) {
        // The statement and what reads it disagree: a fault of the program, never of the file.
        throw DatabaseError(kDomain, SQLITE_MISMATCH,
                            QStringLiteral("The statement gives %1 columns where %2 are read: %3")
                                .arg(sqlite3_column_count(statement.get()))
                                .arg(columns)
                                .arg(sql));
    }
    bindParameters(statement.get(), params);
    while (step(statement.get(), true) == SQLITE_ROW) {
        onRow(statement.get());
    }
}

SqlRows DatabaseSession::query(const QString& sql, const SqlParams& params)
{
    SqlRows rows;
    // The names once per statement: every row shares them.
    QList<QString> names;
    stepRows(sql, params, -1, [&](sqlite3_stmt* s) {
        const int columns = sqlite3_column_count(s);
        if (names.isEmpty()) {
            names.reserve(columns);
            for (int c = 0; c < columns; ++c) {
                names.append(QString::fromUtf8(sqlite3_column_name(s, c)));
            }
        }
        SqlRow row;
        row.reserve(columns);
        for (int c = 0; c < columns; ++c) {
            const QString& name = names.at(c);
            switch (sqlite3_column_type(s, c)) {
            case SQLITE_INTEGER:
                row.insert(name, QVariant::fromValue<qint64>(sqlite3_column_int64(s, c)));
                break;
            case SQLITE_FLOAT:
                row.insert(name, sqlite3_column_double(s, c));
                break;
            case SQLITE_TEXT:
                // The UTF-8 bytes up to the first zero byte.
                row.insert(name, QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, c))));
                break;
            case SQLITE_BLOB: {
                const void* data = sqlite3_column_blob(s, c);
                const int size = sqlite3_column_bytes(s, c);
                row.insert(name, QByteArray(static_cast<const char*>(data), size));
                break;
            }
            default:
                // NULL sets nothing: an earlier column of the same name keeps its value.
                break;
            }
        }
        rows.append(std::move(row));
    });
    return rows;
}

void DatabaseSession::eachRow(const QString& sql, const SqlParams& params, int columns,
                              const std::function<void(const SqlRowReader&)>& visit)
{
    stepRows(sql, params, columns, [&](sqlite3_stmt* s) { visit(SqlRowReader(s, columns)); });
}

qint64 DatabaseSession::integerOf(const QString& sql, const SqlParams& params)
{
    std::optional<qint64> value;
    stepRows(sql, params, 1, [&](sqlite3_stmt* s) {
        if (!value) {
            value = SqlRowReader(s, 1).requiredInteger(0);
        }
    });
    if (!value) {
        throw DatabaseError(kDomain, SQLITE_MISMATCH, QStringLiteral("The statement gave no row: ") + sql);
    }
    return *value;
}

void DatabaseSession::deleteVideoRows(const QString& videoId)
{
    execute(VideoTable::remove(), {videoId});
    deletePassages(videoId, Passages::all);
}

void DatabaseSession::rollbackQuietly()
{
    try {
        execute(QStringLiteral("ROLLBACK"));
    } catch (...) {
        // The first error is the one that matters.
    }
}

// ---- DatabaseManager ----

QString DatabaseManager::appSupportDirectory()
{
    static const QString folder = [] {
        const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                             QStringLiteral("/Lumbrel");
        QDir().mkpath(path); // a failure shows when the database cannot be opened
        return path;
    }();
    return folder;
}

DatabaseManager& DatabaseManager::shared()
{
    static DatabaseManager* instance =
        new DatabaseManager(appSupportDirectory() + QStringLiteral("/library.db"));
    return *instance;
}

DatabaseManager::DatabaseManager(const QString& dbPath, int searchConnections)
    : m_dbPath(dbPath), m_health(std::make_unique<DatabaseHealth>(dbPath)),
      m_search(std::make_unique<LibrarySearch>(dbPath, *m_health, searchConnections))
{
    turnOffMemoryStatistics();
    m_owner.sync([this] {
        open();
        m_open = m_db != nullptr;
    });
    openSearch();
    // Last, so that what others write at quit (positions of open player windows) still lands.
    m_quitHook = Platform::addQuitHook([this] { close(); }, Platform::QuitHookOrder::last);
}

void DatabaseManager::openSearch()
{
    if (!m_db) {
        return;
    }
    if (!isReadOnly()) {
        // The rebuild of the full-text table can take a while on a large library: it runs as the
        // owner's first turn, so every later statement of the writer comes after it, while searches
        // read the old table from their snapshots until it commits, and nobody else waits at creation.
        m_owner.async([this] { migrateFullText(); });
    }
    m_search->open(m_open);
    // After the owner's first turn, which may rebuild the full-text table.
    m_owner.async([this] {
        if (m_open) {
            m_search->prepare();
        }
    });
}

QFuture<QString> DatabaseManager::moveAsideAndStartNew()
{
    return Platform::runInBackground([this]() -> QString {
        // The lengths and their connection belong to the file that goes aside.
        m_search->closeConnections();
        m_search->forget();
        std::optional<DatabaseError> failure;
        QString moved;
        m_owner.sync([this, &failure, &moved] {
            m_open = false;
            m_session.reset();
            if (m_db) {
                // A damaged file is not written, not even by the checkpoint of a closing connection.
                sqlite3_db_config(m_db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            }
            m_search->watchRemovals(nullptr);
            m_db.reset();
            const QString date = QDate::currentDate().toString(Qt::ISODate);
            moved = m_dbPath + QStringLiteral(".damaged-") + date;
            for (int n = 2; QFileInfo::exists(moved) || QFileInfo(moved).isSymLink(); ++n) {
                moved = m_dbPath + QStringLiteral(".damaged-") + date + QLatin1Char('-') + QString::number(n);
            }
            const QByteArray from = QFile::encodeName(m_dbPath);
            const QByteArray to = QFile::encodeName(moved);
            if (::rename(from.constData(), to.constData()) != 0) {
                const int error = errno;
                failure =
                    DatabaseError(kDomain, error,
                                  QStringLiteral("The library database could not be moved aside: %1 (%2)")
                                      .arg(m_dbPath, QString::fromLocal8Bit(std::strerror(error))));
                open(); // as it was: checked and, when damaged, read only again
                m_open = m_db != nullptr;
                return;
            }
            // Its log and index go with it: left behind, SQLite would replay the old log into the new file.
            // The lengths kept for the search belong to the old file.
            FullTextSearch::removeKeptLengths(m_dbPath);
            for (const char* suffix : {"-wal", "-shm", "-journal"}) {
                const QByteArray part = from + suffix;
                struct stat info {
                };
                if (::lstat(part.constData(), &info) == 0) {
                    ::rename(part.constData(), (to + suffix).constData());
                }
            }
            m_health->setDamage(std::nullopt);
            m_health->setReadOnly(false);
            open();
            m_open = m_db != nullptr;
        });
        if (failure) {
            openSearch();
            throw *failure;
        }
        openSearch();
        return moved;
    });
}

DatabaseManager::~DatabaseManager()
{
    Platform::removeQuitHook(m_quitHook);
    close();
}

void DatabaseManager::close()
{
    // Queued operations finish first; the reader goes before the writer, so that the writer's close is
    // the last one, which folds the log into the file and removes it. No copy of the lengths starts
    // from here on.
    m_search->stopPreparing();
    m_search->closeConnections();
    m_search->forget();
    m_owner.sync([this] {
        if (m_db) {
            m_open = false;
            if (isReadOnly()) {
                sqlite3_db_config(m_db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            } else {
                sqlite3_wal_checkpoint_v2(m_db.get(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
            }
        }
        m_session.reset();
        m_search->watchRemovals(nullptr);
        m_db.reset();
    });
}

DatabaseSession& DatabaseManager::session()
{
    // Damage that a statement met: the writer goes on read only, so that nothing more is written into
    // the damaged file (a failed transaction has rolled back already).
    if (m_db && !isReadOnly() && m_health->damage()) {
        m_session.reset();
        if (!sqlite3_get_autocommit(m_db.get())) {
            sqlite3_exec(m_db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        }
        sqlite3_db_config(m_db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        m_search->watchRemovals(nullptr);
        m_db.reset();
        const QByteArray path = QFile::encodeName(m_dbPath);
        sqlite3* raw = nullptr;
        const int rc = sqlite3_open_v2(path.constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
        SqliteConnection db(raw);
        m_health->setReadOnly(true);
        if (rc == SQLITE_OK) {
            sqlite3_busy_timeout(db.get(), 5000);
            m_db = std::move(db);
        } else {
            m_open = false;
        }
    }
    if (!m_session) {
        m_session.emplace(DatabaseSession(m_db.get(), m_health.get()));
    }
    return *m_session;
}

bool DatabaseManager::openChecked(const QByteArray& path)
{
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
    SqliteConnection db(raw);
    if (rc != SQLITE_OK) {
        return true; // the usual open says why
    }
    sqlite3_busy_timeout(db.get(), 5000);
    bool readable = false;
    QString detail;
    const std::optional<QString> reason = findDamage(db.get(), readable, detail);
    if (!reason) {
        if (checkOwnership(db.get())) {
            return true;
        }
        if (m_health->isReadOnly() && m_health->damage() && m_health->damage()->readable) {
            m_db = std::move(db);
        }
        return false;
    }
    m_health->setDamage(DatabaseDamage{m_dbPath, *reason, readable});
    m_health->setReadOnly(true);
    // One line: SQLite's check may report several pages.
    printLine(QStringLiteral("DatabaseManager: Error opening database: ") + m_dbPath + QStringLiteral(": ") +
              detail.split(QLatin1Char('\n'), Qt::SkipEmptyParts).join(QStringLiteral("; ")));
    if (readable) {
        m_db = std::move(db);
    }
    return false;
}

namespace
{

// The newest layout this version writes (the full-text table with its prefix indexes and the index of
// each video's passages); the last migration below leaves it.
constexpr qint64 kNewestVersion = 6;

// The columns of a table; empty when there is none of that name.
QStringList columnsOf(sqlite3* db, const char* table)
{
    QStringList columns;
    const QByteArray sql = QByteArray("PRAGMA table_info(\"") + table + "\")";
    if (const SqliteStatement statement = prepareStatement(db, sql.constData())) {
        while (sqlite3_step(statement.get()) == SQLITE_ROW) {
            columns.append(
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 1))));
        }
    }
    return columns;
}

// The layout version the library file records, which each migration step reads before it runs.
qint64 userVersion(DatabaseSession& session)
{
    return session.integerOf(QStringLiteral("PRAGMA user_version"));
}

// One step of the library's layout: the version it reaches, its name in the error that stops the open
// when it fails, and its statements. Each step runs in one transaction with the version it writes, so
// that a file is never left part changed under a version that claims the step.
struct Migration {
    qint64 version;
    const char* name;
    void (*run)(DatabaseSession&);
};

// A step that failed, with SQLite's error.
struct MigrationFailed {
    const Migration& step;
    DatabaseError error;
};

// Adds the columns that the table of videos lacks, in the order given. A library created by this
// version has the columns of the first step already.
void addVideoColumns(DatabaseSession& session,
                     std::initializer_list<std::pair<const char*, const char*>> added)
{
    const QStringList existing = columnsOf(session.connection(), "videos");
    for (const auto& [name, definition] : added) {
        if (!existing.contains(QLatin1String(name))) {
            session.execute(QStringLiteral("ALTER TABLE videos ADD COLUMN %1 %2;")
                                .arg(QLatin1String(name), QLatin1String(definition)));
        }
    }
}

void runMigration(DatabaseSession& session, const Migration& step)
{
    try {
        session.transaction([&step](DatabaseSession& t) {
            step.run(t);
            t.execute(QStringLiteral("PRAGMA user_version = %1;").arg(step.version));
        });
    } catch (const DatabaseError& error) {
        throw MigrationFailed{step, error};
    }
}

// The steps that run as the file opens: small ones, of a few statements each.
const Migration kYouTubeColumns{1, "the YouTube columns of the videos", [](DatabaseSession& s) {
                                    addVideoColumns(s, {{"youtube_id", "TEXT"},
                                                        {"channel", "TEXT"},
                                                        {"video_description", "TEXT"},
                                                        {"upload_date", "TEXT"}});
                                }};
const Migration kWatchPosition{
    2, "the watch position of the videos", [](DatabaseSession& s) {
        addVideoColumns(s, {{"last_position", "REAL DEFAULT 0"}, {"last_watched", "TEXT"}});
        s.execute(QStringLiteral("DELETE FROM tags WHERE tag = '_currently_watching';"));
    }};

} // namespace

bool DatabaseManager::checkOwnership(sqlite3* db)
{
    qint64 version = 0;
    qint64 tables = 0;
    if (const SqliteStatement statement =
            prepareStatement(db, "SELECT (SELECT user_version FROM pragma_user_version), (SELECT count(*) "
                                 "FROM sqlite_schema WHERE type = 'table')");
        statement && sqlite3_step(statement.get()) == SQLITE_ROW) {
        version = sqlite3_column_int64(statement.get(), 0);
        tables = sqlite3_column_int64(statement.get(), 1);
    }
    if (tables == 0 && version == 0) {
        return true; // an empty database: the library's tables are made in it
    }
    // Another program's database: its tables are not ours to add to.
    const auto foreign = [&](const QString& reason) {
        m_health->setDamage(DatabaseDamage{m_dbPath, reason, false, DatabaseDamage::Kind::foreign});
        m_health->setReadOnly(true);
        printLine(QStringLiteral("DatabaseManager: Error opening database: ") + m_dbPath +
                  QStringLiteral(": ") + reason);
        return false;
    };
    const QStringList videos = columnsOf(db, "videos");
    if (videos.isEmpty()) {
        return foreign(QStringLiteral("it has no table of videos"));
    }
    for (const char* column : {"id", "title", "category", "filepath", "thumbnail_path", "date_added"}) {
        if (!videos.contains(QLatin1String(column))) {
            return foreign(QStringLiteral("its table of videos has no column \u201C%1\u201D").arg(column));
        }
    }
    for (const auto& [table, column] : {std::pair{"tags", "tag"}, std::pair{"bookmarks", "label"}}) {
        const QStringList columns = columnsOf(db, table);
        if (!columns.isEmpty() && !columns.contains(QLatin1String(column))) {
            return foreign(QStringLiteral("its table of %1 has no column \u201C%2\u201D").arg(table, column));
        }
    }
    if (version > kNewestVersion) {
        // Written by a newer version: shown, never written, so that nothing it relies on changes.
        const QString reason = QStringLiteral("its version is %1; this version of Lumbrel writes up to %2")
                                   .arg(version)
                                   .arg(kNewestVersion);
        m_health->setDamage(DatabaseDamage{m_dbPath, reason, true, DatabaseDamage::Kind::newer});
        m_health->setReadOnly(true);
        printLine(QStringLiteral("DatabaseManager: Opening database read only: ") + m_dbPath +
                  QStringLiteral(": ") + reason);
        return false;
    }
    return true;
}

void DatabaseManager::open()
{
    const QByteArray path = QFile::encodeName(m_dbPath);
    // An existing file is checked before anything is written to it; something else in its place (a
    // folder) is no library at all.
    struct stat info {
    };
    // A link that leads nowhere: SQLite would make a new library wherever it points.
    if (::lstat(path.constData(), &info) == 0 && S_ISLNK(info.st_mode) &&
        ::stat(path.constData(), &info) != 0) {
        const QString reason =
            QStringLiteral("it could not be opened: it is a link to \u201C%1\u201D: %2")
                .arg(QFile::symLinkTarget(m_dbPath), QString::fromLocal8Bit(std::strerror(errno)));
        m_health->setDamage(DatabaseDamage{m_dbPath, reason, false, DatabaseDamage::Kind::unopened});
        m_health->setReadOnly(true);
        printLine(QStringLiteral("DatabaseManager: Error opening database: ") + m_dbPath +
                  QStringLiteral(": ") + reason);
        return;
    }
    if (::stat(path.constData(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) {
            const QString reason = QStringLiteral("it is not a file");
            m_health->setDamage(DatabaseDamage{m_dbPath, reason, false});
            m_health->setReadOnly(true);
            printLine(QStringLiteral("DatabaseManager: Error opening database: ") + m_dbPath +
                      QStringLiteral(": ") + reason);
            return;
        }
        if (info.st_size > 0 && !openChecked(path)) {
            return;
        }
        // Read only, said up front: not as "attempt to write a readonly database" at the first edit.
        const QString folder = QFileInfo(m_dbPath).absolutePath();
        const bool fileWritable = ::access(path.constData(), W_OK) == 0;
        const bool folderWritable = ::access(QFile::encodeName(folder).constData(), W_OK) == 0;
        // SQLite's files beside it: one it cannot write (a read-only opening leaves its "-shm" with the
        // file's own access) fails the first edit as the file itself would.
        QString sideFile;
        for (const char* suffix : {"-wal", "-shm"}) {
            const QByteArray side = path + suffix;
            if (::access(side.constData(), F_OK) == 0 && ::access(side.constData(), W_OK) != 0) {
                sideFile = m_dbPath + QLatin1String(suffix);
                break;
            }
        }
        if (!fileWritable || !folderWritable || !sideFile.isEmpty()) {
            const QString reason =
                !fileWritable ? QStringLiteral("the file is read only")
                : !folderWritable
                    ? QStringLiteral("its folder \u201C%1\u201D is read only").arg(folder)
                    : QStringLiteral("the file beside it \u201C%1\u201D is read only").arg(sideFile);
            sqlite3* raw = nullptr;
            const int rc = openReadOnly(m_dbPath, &raw);
            SqliteConnection db(raw);
            m_health->setDamage(
                DatabaseDamage{m_dbPath, reason, rc == SQLITE_OK, DatabaseDamage::Kind::readOnly});
            m_health->setReadOnly(true);
            printLine(QStringLiteral("DatabaseManager: Opening database read only: ") + m_dbPath +
                      QStringLiteral(": ") + reason);
            if (rc == SQLITE_OK) {
                sqlite3_busy_timeout(db.get(), 5000);
                m_db = std::move(db);
            }
            return;
        }
    }
    SqliteConnection db = openLibraryConnection(m_dbPath, ConnectionUse::writer);
    if (!db) {
        return;
    }

    runUnchecked(db.get(), VideoTable::kCreate);
    runUnchecked(db.get(), TagTable::kCreateTags);
    runUnchecked(db.get(), TagTable::kCreateDefinitions);
    runUnchecked(db.get(), BookmarkTable::kCreate);
    // As the first version made it: the migrations below bring it up to date.
    runUnchecked(
        db.get(),
        ("CREATE VIRTUAL TABLE IF NOT EXISTS fts_videos " + FullTextTable::arguments(false)).constData());

    // The full-text table's steps are left to the owner's first turn (see openSearch).
    try {
        DatabaseSession setUp(db.get(), m_health.get());
        for (const Migration* step : {&kYouTubeColumns, &kWatchPosition}) {
            if (userVersion(setUp) < step->version) {
                runMigration(setUp, *step);
            }
        }
    } catch (const DatabaseError& error) {
        if (!failMigration(0, "reading the version", error)) {
            return;
        }
    } catch (const MigrationFailed& failure) {
        if (!failMigration(failure.step.version, failure.step.name, failure.error)) {
            return;
        }
    }
    m_search->watchRemovals(db.get());
    m_db = std::move(db);
}

namespace
{

// Versions 3 to 5: the full-text table gains prefix indexes of one, two, (since 4) three and (since 5)
// four characters, so that the first letters typed, and a common word of up to four letters searched
// as a prefix, each read one list instead of merging the lists of every word they begin (for a common
// four-letter word that merge cost more than ranking its rows). FTS5 takes that option only at
// creation, so the table is rebuilt, once from any older version, with every row kept under its own
// rowid.
const Migration kPrefixIndexes{
    5, "the prefix indexes of the full-text table", [](DatabaseSession& t) {
        const auto count = [&t] { return t.integerOf(QStringLiteral("SELECT count(*) FROM fts_videos")); };
        const qint64 before = count();
        t.execute(QStringLiteral("CREATE VIRTUAL TABLE fts_videos_rebuilt ") +
                  QString::fromLatin1(FullTextTable::arguments()));
        t.execute(
            QStringLiteral("INSERT INTO fts_videos_rebuilt (rowid, video_id, time, content) SELECT rowid, "
                           "video_id, time, content FROM fts_videos"));
        t.execute(QStringLiteral("DROP TABLE fts_videos"));
        t.execute(QStringLiteral("ALTER TABLE fts_videos_rebuilt RENAME TO fts_videos"));
        // One segment, as a freshly built index reads fastest.
        t.execute(QStringLiteral("INSERT INTO fts_videos(fts_videos) VALUES('optimize')"));
        if (count() != before) {
            throw DatabaseError(kDomain, SQLITE_CORRUPT,
                                QStringLiteral("The full-text rows changed in the rebuild."));
        }
    }};

// Version 6: each video's full-text rowids, in a table of their own, so that a video's passages are
// found without a scan of the whole full-text table (its video_id column is not indexed). Every write
// of full-text rows keeps it in the same transaction (see PassageTable). Triggers on the full-text
// content table would keep it by themselves, but any trigger there made each insert of a passage some
// ten times slower.
const Migration kPassageIndex{6, "the index of each video's passages", [](DatabaseSession& t) {
                                  t.execute(QString::fromUtf8(PassageTable::kCreateRows));
                                  t.execute(QString::fromUtf8(PassageTable::kCreateCovered));
                                  PassageTable::mapAnew(t);
                              }};

static_assert(kNewestVersion == 6, "the last step reaches the newest version");

} // namespace

// The full-text table's steps, as the owner's first turn: the rebuild can take a while on a large
// library, and nobody waits for it at creation.
void DatabaseManager::migrateFullText()
{
    if (!m_db) {
        return;
    }
    DatabaseSession& s = session();
    try {
        if (userVersion(s) < kPrefixIndexes.version) {
            // The table is replaced: its copied lengths are copied anew.
            m_search->noteRemoval();
            runMigration(s, kPrefixIndexes);
        }
        if (userVersion(s) < kPassageIndex.version) {
            runMigration(s, kPassageIndex);
        }
        return;
    } catch (const DatabaseError& error) {
        if (failMigration(0, "reading the version", error)) {
            return;
        }
    } catch (const MigrationFailed& failure) {
        if (failMigration(failure.step.version, failure.step.name, failure.error)) {
            return;
        }
    }
    // Closed as a library that could not be opened: its search connections too, on their own queues
    // (a connection still opening sees the instance closed and closes again).
    m_open = false;
    m_session.reset();
    m_search->watchRemovals(nullptr);
    m_db.reset();
    m_search->closeConnectionsSoon();
}

bool DatabaseManager::failMigration(qint64 version, const char* step, const DatabaseError& error)
{
    const QString reason =
        version > 0 ? QStringLiteral("its migration to version %1 (%2) failed: %3")
                          .arg(version)
                          .arg(QString::fromUtf8(step), error.description())
                    : QStringLiteral("%1 failed: %2").arg(QString::fromUtf8(step), error.description());
    printLine(QStringLiteral("DatabaseManager: Error opening database: ") + m_dbPath + QStringLiteral(": ") +
              reason);
    if (error.isDamage()) {
        // Recorded as the damage it is: the writer turns read only at its next turn, and nothing more is
        // written to the file.
        return true;
    }
    // The step has rolled back: the file is as it was, under its old version, and the next opening
    // tries again.
    m_health->setDamage(DatabaseDamage{m_dbPath, reason, false, DatabaseDamage::Kind::unopened});
    m_health->setReadOnly(true);
    return false;
}

QFuture<void> DatabaseManager::execute(const QString& sql, const SqlParams& params)
{
    return turn([sql, params](DatabaseSession& s) { s.execute(sql, params); });
}

QFuture<SqlRows> DatabaseManager::query(const QString& sql, const SqlParams& params)
{
    return turn([sql, params](DatabaseSession& s) { return s.query(sql, params); });
}

QFuture<void> DatabaseManager::renameTag(const QString& from, const QString& to)
{
    return turn([from, to](DatabaseSession& s) { TagTable::rename(s, from, to); });
}

QFuture<void> DatabaseManager::prepareSearch()
{
    return m_search->prepare();
}

} // namespace Lumbrel
