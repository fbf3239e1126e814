#include "Lumbrel/Store/DatabaseManager.h"

#include "Lumbrel/Store/Console.h"
#include "Lumbrel/Store/FullTextRank.h"
#include "Lumbrel/Store/TextTrimming.h"
#include "Platform/QuitHooks.h"

#include "Platform/Background.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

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

struct Finalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalizer>;

// Text binds up to its first zero character, as a copy that SQLite owns.
QByteArray textUpToNul(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0) {
        bytes.truncate(nul);
    }
    return bytes;
}

// Runs a set-up statement whose outcome is not checked.
void runUnchecked(sqlite3* db, const char* sql)
{
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return;
    }
    Statement statement(raw);
    sqlite3_step(statement.get());
}

bool isDamageCode(int code)
{
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

QString damagedText(const QString& path, const QString& reason)
{
    return QStringLiteral("The library database is damaged: %1 (%2)").arg(path, reason);
}

QString readOnlyText(const QString& path)
{
    return QStringLiteral(
               "The library database is damaged, so the library is open read only and the change was "
               "not saved: %1")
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
        sqlite3_stmt* raw = nullptr;
        int rc =
            sqlite3_prepare_v2(db, "SELECT name FROM sqlite_schema WHERE type = 'table'", -1, &raw, nullptr);
        Statement statement(raw);
        if (rc == SQLITE_OK) {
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
        sqlite3_stmt* raw = nullptr;
        int rc = sqlite3_prepare_v2(db, sql.constData(), -1, &raw, nullptr);
        Statement statement(raw);
        if (rc == SQLITE_OK) {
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

// ---- SqlRowView ----

int SqlRowView::column(const QString& key) const
{
    const auto it = m_columns.constFind(key);
    if (it == m_columns.constEnd()) {
        return -1;
    }
    for (qsizetype i = it->size() - 1; i >= 0; --i) {
        if (sqlite3_column_type(m_statement, it->at(i)) != SQLITE_NULL) {
            return it->at(i);
        }
    }
    return -1;
}

std::optional<QString> SqlRowView::text(const QString& key) const
{
    const int c = column(key);
    if (c < 0 || sqlite3_column_type(m_statement, c) != SQLITE_TEXT) {
        return std::nullopt;
    }
    // The UTF-8 bytes up to the first zero byte, as a copied row holds them.
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(m_statement, c)));
}

std::optional<qint64> SqlRowView::integer(const QString& key) const
{
    const int c = column(key);
    if (c < 0 || sqlite3_column_type(m_statement, c) != SQLITE_INTEGER) {
        return std::nullopt;
    }
    return sqlite3_column_int64(m_statement, c);
}

std::optional<double> SqlRowView::real(const QString& key) const
{
    const int c = column(key);
    if (c < 0 || sqlite3_column_type(m_statement, c) != SQLITE_FLOAT) {
        return std::nullopt;
    }
    return sqlite3_column_double(m_statement, c);
}

std::optional<double> SqlRowView::number(const QString& key) const
{
    if (auto value = real(key)) {
        return value;
    }
    if (auto value = integer(key)) {
        return double(*value);
    }
    return std::nullopt;
}

// ---- DatabaseSession ----

DatabaseError DatabaseSession::makeError() const
{
    const int code = sqlite3_errcode(m_db);
    const QString message = QString::fromUtf8(sqlite3_errmsg(m_db));
    if (m_health && isDamageCode(code)) {
        // From now on the file is only read; the message names the file, so that the user can act.
        m_health->noteDamage(message);
        return DatabaseError(kDomain, code, damagedText(m_health->path(), message));
    }
    if (m_health && (code & 0xff) == SQLITE_READONLY && m_health->isReadOnly()) {
        return DatabaseError(kDomain, code, readOnlyText(m_health->path()));
    }
    return DatabaseError(kDomain, code, message);
}

sqlite3_stmt* DatabaseSession::prepare(const QString& sql)
{
    if (!m_db) {
        throw DatabaseError::notOpened();
    }
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(m_db, text.constData(), int(text.size()), &statement, nullptr) != SQLITE_OK) {
        DatabaseError error = makeError();
        sqlite3_finalize(statement);
        throw error;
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
                    const QByteArray bytes = textUpToNul(v);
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
    Statement statement(prepare(sql));
    bindParameters(statement.get(), params);
    if (sqlite3_step(statement.get()) != SQLITE_DONE) {
        throw makeError();
    }
}

void DatabaseSession::stepRows(const QString& sql, const SqlParams& params,
                               const std::function<void(sqlite3_stmt*)>& onRow)
{
    Statement statement(prepare(sql));
    bindParameters(statement.get(), params);
    int result;
    while ((result = sqlite3_step(statement.get())) == SQLITE_ROW) {
        onRow(statement.get());
    }
    if (result != SQLITE_DONE) {
        throw makeError();
    }
}

SqlRows DatabaseSession::query(const QString& sql, const SqlParams& params)
{
    SqlRows rows;
    // The names once per statement: every row shares them.
    QList<QString> names;
    stepRows(sql, params, [&](sqlite3_stmt* s) {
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

void DatabaseSession::eachRow(const QString& sql, const SqlParams& params,
                              const std::function<void(const SqlRowView&)>& visit)
{
    // The columns by name once per statement.
    QHash<QString, QList<int>> columns;
    stepRows(sql, params, [&](sqlite3_stmt* s) {
        if (columns.isEmpty()) {
            for (int c = 0, count = sqlite3_column_count(s); c < count; ++c) {
                columns[QString::fromUtf8(sqlite3_column_name(s, c))].append(c);
            }
        }
        visit(SqlRowView(s, columns));
    });
}

void DatabaseSession::insertPassages(const QString& videoId, const QList<Passage>& passages)
{
    Statement statement(
        prepare(QStringLiteral("INSERT INTO fts_videos (video_id, time, content) VALUES (?, ?, ?)")));
    sqlite3_stmt* s = statement.get();
    const QByteArray id = textUpToNul(videoId);
    for (const Passage& passage : passages) {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        sqlite3_bind_text(s, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
        // Subtitle times are 0 or more and fit 32 bits; -1 marks description rows, so never store it here.
        const qint64 time = std::clamp<qint64>(passage.time, 0, INT_MAX);
        sqlite3_bind_int(s, 2, int(time));
        const QByteArray text = textUpToNul(passage.text);
        sqlite3_bind_text(s, 3, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(s) != SQLITE_DONE) {
            throw makeError();
        }
    }
}

void DatabaseSession::deleteVideoRows(const QString& videoId)
{
    execute(QStringLiteral("DELETE FROM videos WHERE id = ?"), {videoId});
    execute(QStringLiteral("DELETE FROM fts_videos WHERE video_id = ?"), {videoId});
}

void DatabaseSession::renameTag(const QString& from, const QString& to)
{
    const QString name = trimHorizontalSpace(withoutControlCharacters(to));
    if (name.isEmpty() || name == from) {
        return;
    }
    transaction([&](DatabaseSession& s) {
        s.execute(QStringLiteral("INSERT OR IGNORE INTO tag_definitions (name) VALUES (?)"), {name});
        s.execute(QStringLiteral("DELETE FROM tag_definitions WHERE name = ?"), {from});
        s.execute(
            QStringLiteral(
                "INSERT OR IGNORE INTO tags (video_id, tag) SELECT video_id, ? FROM tags WHERE tag = ?"),
            {name, from});
        s.execute(QStringLiteral("DELETE FROM tags WHERE tag = ?"), {from});
    });
}

void DatabaseSession::deleteTag(const QString& name)
{
    execute(QStringLiteral("DELETE FROM tag_definitions WHERE name = ?"), {name});
    execute(QStringLiteral("DELETE FROM tags WHERE tag = ?"), {name});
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

void DatabaseManager::Closer::operator()(sqlite3* db) const
{
    sqlite3_close_v2(db);
}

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
    : m_dbPath(dbPath), m_health(std::make_unique<DatabaseHealth>(dbPath))
{
    turnOffMemoryStatistics();
    m_owner.sync([this] { open(); });
    // The search connections' queues exist for the instance's whole life, also while it is closed, so
    // that a new library can open them again without the list changing under a search.
    const int count =
        searchConnections > 0 ? searchConnections : std::clamp(QThread::idealThreadCount(), 1, 8);
    m_readers.resize(size_t(count));
    for (Reader& reader : m_readers) {
        reader.queue = std::make_unique<Platform::SerialQueue>(QStringLiteral("lumbrel.database.search"));
    }
    m_preparer = std::make_unique<Platform::SerialQueue>(QStringLiteral("lumbrel.database.lengths"));
    openReaders();
    m_open = m_db != nullptr;
    // Last, so that what others write at quit (positions of open player windows) still lands.
    m_quitHook = Platform::addQuitHook([this] { close(); }, Platform::QuitHookOrder::last);
}

void DatabaseManager::openReaders()
{
    if (!m_db) {
        return;
    }
    if (!isReadOnly()) {
        // The rebuild of the full-text table can take a while on a large library: it runs as the
        // owner's first turn, so every later statement of the writer comes after it, while searches
        // read the old table from their snapshots until it commits, and nobody else waits at creation.
        m_owner.async([this] { addPrefixIndex(); });
    }
    for (Reader& reader : m_readers) {
        reader.queue->sync([this, &reader] { openReader(reader); });
    }
    // After the owner's first turn, which may rebuild the full-text table.
    m_owner.async([this] { prepareSearch(); });
}

QFuture<QString> DatabaseManager::moveAsideAndStartNew()
{
    return Platform::runInBackground([this]() -> QString {
        for (Reader& reader : m_readers) {
            reader.queue->sync([&reader] { reader.db.reset(); });
        }
        // The lengths and their connection belong to the file that goes aside.
        m_preparer->sync([this] {
            m_preparerDb.reset();
            std::lock_guard lock(m_lengthsMutex);
            m_lengths.reset();
        });
        std::optional<DatabaseError> failure;
        QString moved;
        m_owner.sync([this, &failure, &moved] {
            m_open = false;
            m_session.reset();
            if (m_db) {
                // A damaged file is not written, not even by the checkpoint of a closing connection.
                sqlite3_db_config(m_db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            }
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
            QFile::remove(m_dbPath + QStringLiteral("-lengths"));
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
            openReaders();
            throw *failure;
        }
        openReaders();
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
    {
        std::lock_guard lock(m_lengthsMutex);
        m_closing = true;
    }
    for (Reader& reader : m_readers) {
        reader.queue->sync([&reader] { reader.db.reset(); });
    }
    if (m_preparer) {
        m_preparer->sync([this] {
            m_preparerDb.reset();
            std::lock_guard lock(m_lengthsMutex);
            m_lengths.reset();
        });
    }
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
        m_db.reset();
        const QByteArray path = QFile::encodeName(m_dbPath);
        sqlite3* raw = nullptr;
        const int rc = sqlite3_open_v2(path.constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
        std::unique_ptr<sqlite3, Closer> db(raw);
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
    std::unique_ptr<sqlite3, Closer> db(raw);
    if (rc != SQLITE_OK) {
        return true; // the usual open says why
    }
    sqlite3_busy_timeout(db.get(), 5000);
    bool readable = false;
    QString detail;
    const std::optional<QString> reason = findDamage(db.get(), readable, detail);
    if (!reason) {
        return true;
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

void DatabaseManager::open()
{
    const QByteArray path = QFile::encodeName(m_dbPath);
    // An existing file is checked before anything is written to it; something else in its place (a
    // folder) is no library at all.
    struct stat info {
    };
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
    }
    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2(path.constData(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    std::unique_ptr<sqlite3, Closer> db(raw);
    if (rc != SQLITE_OK) {
        printLine(QStringLiteral("DatabaseManager: Error opening database: ") +
                  QString::fromUtf8(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
        return;
    }

    sqlite3_busy_timeout(db.get(), 5000);
    runUnchecked(db.get(), "PRAGMA journal_mode=WAL;");
    runUnchecked(db.get(), "PRAGMA synchronous=NORMAL;");
    // Several readers cache the same pages, and the system's file cache serves a search as fast as a
    // larger cache of their own (measured on a 1.5 million row table): 8 MiB each.
    runUnchecked(db.get(), "PRAGMA cache_size=-8192;");
    runUnchecked(db.get(), "PRAGMA foreign_keys=ON;");

    runUnchecked(db.get(), "CREATE TABLE IF NOT EXISTS videos (\n"
                           "    id TEXT PRIMARY KEY,\n"
                           "    title TEXT,\n"
                           "    category TEXT,\n"
                           "    duration REAL DEFAULT 0,\n"
                           "    filepath TEXT,\n"
                           "    thumbnail_path TEXT,\n"
                           "    date_added TEXT,\n"
                           "    youtube_id TEXT,\n"
                           "    channel TEXT,\n"
                           "    video_description TEXT,\n"
                           "    upload_date TEXT\n"
                           ")");
    runUnchecked(db.get(),
                 "CREATE TABLE IF NOT EXISTS tags (video_id TEXT, tag TEXT, PRIMARY KEY(video_id, tag), "
                 "FOREIGN KEY(video_id) REFERENCES videos(id) ON DELETE CASCADE)");
    runUnchecked(db.get(), "CREATE TABLE IF NOT EXISTS tag_definitions (name TEXT PRIMARY KEY)");
    runUnchecked(db.get(),
                 "CREATE TABLE IF NOT EXISTS bookmarks (id TEXT PRIMARY KEY, video_id TEXT, label TEXT, "
                 "time INTEGER, created_at TEXT, FOREIGN KEY(video_id) REFERENCES videos(id) ON DELETE "
                 "CASCADE)");
    runUnchecked(db.get(),
                 "CREATE VIRTUAL TABLE IF NOT EXISTS fts_videos USING fts5(video_id UNINDEXED, time "
                 "UNINDEXED, content, tokenize='unicode61');");

    int version = 0;
    {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(db.get(), "PRAGMA user_version", -1, &raw, nullptr) == SQLITE_OK) {
            Statement statement(raw);
            if (sqlite3_step(statement.get()) == SQLITE_ROW) {
                version = sqlite3_column_int(statement.get(), 0);
            }
        } else {
            sqlite3_finalize(raw);
        }
    }

    // Each migration statement runs by itself: on a database created just now the columns of step 1
    // exist already, and that step fails harmlessly.
    if (version <= 0) {
        runUnchecked(db.get(), "ALTER TABLE videos ADD COLUMN youtube_id TEXT;");
        runUnchecked(db.get(), "ALTER TABLE videos ADD COLUMN channel TEXT;");
        runUnchecked(db.get(), "ALTER TABLE videos ADD COLUMN video_description TEXT;");
        runUnchecked(db.get(), "ALTER TABLE videos ADD COLUMN upload_date TEXT;");
        runUnchecked(db.get(), "PRAGMA user_version = 1;");
    }
    if (version <= 1) {
        runUnchecked(db.get(), "ALTER TABLE videos ADD COLUMN last_position REAL DEFAULT 0;");
        runUnchecked(db.get(), "ALTER TABLE videos ADD COLUMN last_watched TEXT;");
        runUnchecked(db.get(), "DELETE FROM tags WHERE tag = '_currently_watching';");
        runUnchecked(db.get(), "PRAGMA user_version = 2;");
    }
    watchRemovals(db.get());
    m_db = std::move(db);
}

void DatabaseManager::watchRemovals(sqlite3* db)
{
    // What the last connection had not settled (it closed inside a transaction) cannot land any more.
    m_removalsSettled += std::exchange(m_removalsPending, 0);
    const auto settle = [](void* self) {
        auto* manager = static_cast<DatabaseManager*>(self);
        manager->m_removalsSettled += std::exchange(manager->m_removalsPending, 0);
    };
    sqlite3_update_hook(
        db,
        [](void* self, int op, const char*, const char* table, sqlite3_int64) {
            // FTS5 deletes a row's docsize and content rows when the row is deleted or rewritten.
            if (op != SQLITE_INSERT && (std::strcmp(table, "fts_videos_docsize") == 0 ||
                                        std::strcmp(table, "fts_videos_content") == 0)) {
                auto* manager = static_cast<DatabaseManager*>(self);
                ++manager->m_removalsBegun;
                ++manager->m_removalsPending;
            }
        },
        this);
    // After a commit, once every reader that starts can see it.
    sqlite3_wal_hook(
        db,
        [](void* self, sqlite3* connection, const char* name, int pages) {
            static_cast<DatabaseManager*>(self)->m_removalsSettled +=
                std::exchange(static_cast<DatabaseManager*>(self)->m_removalsPending, 0);
            // SQLite's automatic checkpoint, which this hook takes the place of.
            if (pages >= 1000) {
                sqlite3_wal_checkpoint(connection, name);
            }
            return SQLITE_OK;
        },
        this);
    sqlite3_rollback_hook(db, settle, this);
}

// Versions 3 to 5: the full-text table gains prefix indexes of one, two, (since 4) three and (since 5)
// four characters, so that the first letters typed, and a common word of up to four letters searched
// as a prefix, each read one list instead of merging the lists of every word they begin (for a common
// four-letter word that merge cost more than ranking its rows). FTS5 takes that option only at
// creation, so the table is rebuilt, once from any older version: in one transaction, with every row
// kept under its own rowid. On any failure nothing changes and the next opening tries again.
void DatabaseManager::addPrefixIndex()
{
    if (!m_db) {
        return;
    }
    DatabaseSession& s = session();
    try {
        if (s.query(QStringLiteral("PRAGMA user_version"))
                .value(0)
                .value(QStringLiteral("user_version"))
                .toLongLong() >= 5) {
            return;
        }
        // The table is replaced: its copied lengths are copied anew.
        ++m_removalsBegun;
        ++m_removalsPending;
        s.transaction([](DatabaseSession& t) {
            const auto count = [&t] {
                return t.query(QStringLiteral("SELECT count(*) AS n FROM fts_videos"))
                    .value(0)
                    .value(QStringLiteral("n"));
            };
            const QVariant before = count();
            t.execute(
                QStringLiteral("CREATE VIRTUAL TABLE fts_videos_rebuilt USING fts5(video_id UNINDEXED, time "
                               "UNINDEXED, content, tokenize='unicode61', prefix='1 2 3 4')"));
            t.execute(QStringLiteral(
                "INSERT INTO fts_videos_rebuilt (rowid, video_id, time, content) SELECT rowid, "
                "video_id, time, content FROM fts_videos"));
            t.execute(QStringLiteral("DROP TABLE fts_videos"));
            t.execute(QStringLiteral("ALTER TABLE fts_videos_rebuilt RENAME TO fts_videos"));
            // One segment, as a freshly built index reads fastest.
            t.execute(QStringLiteral("INSERT INTO fts_videos(fts_videos) VALUES('optimize')"));
            if (count() != before) {
                throw DatabaseError(kDomain, SQLITE_CORRUPT,
                                    QStringLiteral("The full-text rows changed in the rebuild."));
            }
            t.execute(QStringLiteral("PRAGMA user_version = 5"));
        });
    } catch (const DatabaseError&) {
        // Like the other migration steps, a failure is silent; the table stays as it was.
    }
}

void DatabaseManager::openReader(Reader& reader)
{
    const QByteArray path = QFile::encodeName(m_dbPath);
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
    std::unique_ptr<sqlite3, Closer> db(raw);
    if (rc != SQLITE_OK) {
        printLine(QStringLiteral("DatabaseManager: Error opening database: ") +
                  QString::fromUtf8(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
        return;
    }
    // The settings that matter to a reader; the journal mode belongs to the file and is set already.
    sqlite3_busy_timeout(db.get(), 5000);
    // Several readers cache the same pages, and the system's file cache serves a search as fast as a
    // larger cache of their own (measured on a 1.5 million row table): 8 MiB each.
    runUnchecked(db.get(), "PRAGMA cache_size=-8192;");
    runUnchecked(db.get(), "PRAGMA foreign_keys=ON;");
    // The search's ranking; without it (no FTS5) the search statement fails and says so.
    addFullTextRank(db.get(), reader.tally);
    reader.db = std::move(db);
}

template <class Result, class Read>
QFuture<Result> DatabaseManager::searchRead(int connection, std::stop_token stop, Read read)
{
    if (m_readers.empty()) {
        return QtFuture::makeExceptionalFuture<Result>(std::make_exception_ptr(DatabaseError::notOpened()));
    }
    Reader& reader = m_readers[size_t(std::abs(connection) % int(m_readers.size()))];
    return reader.queue->submit([this, &reader, stop, read = std::move(read)]() -> Result {
        if (stop.stop_requested()) {
            throw QueryInterrupted();
        }
        sqlite3* db = reader.db.get();
        if (!db) {
            throw DatabaseError::notOpened();
        }
        // The handler sees only this read's token and is removed before the next read starts, so a
        // stop can only ever end the read it was meant for.
        sqlite3_progress_handler(
            db, 1000,
            [](void* token) { return static_cast<const std::stop_token*>(token)->stop_requested() ? 1 : 0; },
            const_cast<std::stop_token*>(&stop));
        struct Unhook {
            sqlite3* db;
            ~Unhook() { sqlite3_progress_handler(db, 0, nullptr, nullptr); }
        } unhook{db};
        try {
            DatabaseSession session(db, m_health.get());
            return read(session, reader);
        } catch (const DatabaseError& error) {
            if (error.code() == SQLITE_INTERRUPT && stop.stop_requested()) {
                throw QueryInterrupted();
            }
            throw;
        }
    });
}

QFuture<SqlRows> DatabaseManager::searchQuery(const QString& sql, const SqlParams& params,
                                              std::stop_token stop, int connection)
{
    return searchRead<SqlRows>(connection, stop, [sql, params](DatabaseSession& session, Reader&) {
        return session.query(sql, params);
    });
}

QFuture<DatabaseManager::RankedRows> DatabaseManager::searchRanked(const QString& sql,
                                                                   const SqlParams& params,
                                                                   std::stop_token stop, int connection)
{
    return searchRead<RankedRows>(connection, stop, [sql, params](DatabaseSession& session, Reader& reader) {
        reader.tally = FullTextTally();
        RankedRows ranked;
        ranked.rows = session.query(sql, params);
        ranked.tally = reader.tally;
        return ranked;
    });
}

namespace
{

// Copies the lengths of the full-text rows `first` to `last`, as the docsize table holds them, into
// `tokens` (one per rowid from `first`, `unknown` where no row is). Answers the rows read.
qint64 copyLengthsInto(sqlite3* db, qint64 first, qint64 last, uint16_t* tokens)
{
    qint64 read = 0;
    std::fill(tokens, tokens + (last - first + 1), FullTextLengths::unknown);
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db, "SELECT id, sz FROM fts_videos_docsize WHERE id BETWEEN ? AND ?", -1,
                                &raw, nullptr);
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
    if (rc == SQLITE_OK) {
        sqlite3_bind_int64(raw, 1, first);
        sqlite3_bind_int64(raw, 2, last);
        while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
            const sqlite3_int64 id = sqlite3_column_int64(raw, 0);
            ++read;
            const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(raw, 1));
            int64_t length = 0;
            if (id >= first && id <= last && lengthOfSizeBlob(blob, sqlite3_column_bytes(raw, 1), length) &&
                length < FullTextLengths::unknown) {
                tokens[id - first] = uint16_t(length);
            }
        }
    }
    if (rc != SQLITE_DONE) {
        throw DatabaseError(QStringLiteral("DatabaseManager"), sqlite3_errcode(db),
                            QString::fromUtf8(sqlite3_errmsg(db)));
    }
    return read;
}

FullTextLengths copyLengths(sqlite3* db, QByteArray index, qint64 first, qint64 last)
{
    FullTextLengths lengths;
    lengths.index = std::move(index);
    lengths.first = first;
    lengths.last = last;
    lengths.tokens.resize(size_t(last - first + 1));
    copyLengthsInto(db, first, last, lengths.tokens.data());
    return lengths;
}

// The index's structure record, which every write to the full-text table rewrites in its transaction.
QByteArray fullTextStructure(DatabaseSession& session)
{
    const SqlRows structure =
        session.query(QStringLiteral("SELECT block FROM fts_videos_data WHERE id = 10"));
    return structure.isEmpty() ? QByteArray()
                               : structure.first().value(QStringLiteral("block")).toByteArray();
}

// The index's averages record: the table's row count and its columns' total tokens, as varints.
QByteArray fullTextAverages(DatabaseSession& session)
{
    const SqlRows averages = session.query(QStringLiteral("SELECT block FROM fts_videos_data WHERE id = 1"));
    return averages.isEmpty() ? QByteArray() : averages.first().value(QStringLiteral("block")).toByteArray();
}

// The table's row count from its averages record (the first varint); -1 when unreadable.
qint64 rowsOfAverages(const QByteArray& block)
{
    quint64 value = 0;
    for (qsizetype i = 0; i < block.size() && i < 9; ++i) {
        const auto byte = quint8(block[i]);
        if (i == 8) {
            return qint64((value << 8) | byte);
        }
        value = (value << 7) | (byte & 0x7f);
        if ((byte & 0x80) == 0) {
            return qint64(value);
        }
    }
    return -1;
}

// The lengths last copied are kept in a file beside the library, so that the next opening need not
// copy them again: they hold while the index's structure record, its averages record and the table's
// definition are those they were copied under (`key`). Anything else in the file is ignored.
constexpr char kLengthsMagic[16] = "lumbrel-lengths";
constexpr qint64 kMostLengths = qint64(1) << 26;

QByteArray lengthsKey(const QByteArray& index, const QByteArray& averages, const QByteArray& schema)
{
    QByteArray key;
    for (const QByteArray* part : {&index, &averages, &schema}) {
        const auto size = quint32(part->size());
        key.append(reinterpret_cast<const char*>(&size), sizeof size);
        key.append(*part);
    }
    return key;
}

void saveLengths(const QString& path, const FullTextLengths& lengths, const QByteArray& key)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return;
    }
    const auto keySize = quint32(key.size());
    const qint64 ends[] = {lengths.first, lengths.last};
    file.write(kLengthsMagic, sizeof kLengthsMagic);
    file.write(reinterpret_cast<const char*>(&keySize), sizeof keySize);
    file.write(key);
    file.write(reinterpret_cast<const char*>(ends), sizeof ends);
    file.write(reinterpret_cast<const char*>(lengths.tokens.data()),
               qint64(lengths.tokens.size() * sizeof(uint16_t)));
    file.commit(); // replaces the old file whole, or leaves it
}

std::shared_ptr<FullTextLengths> loadLengths(const QString& path, const QByteArray& key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return nullptr;
    }
    char magic[sizeof kLengthsMagic] = {};
    quint32 keySize = 0;
    qint64 ends[2] = {0, -1};
    if (file.read(magic, sizeof magic) != qint64(sizeof magic) ||
        std::memcmp(magic, kLengthsMagic, sizeof magic) != 0 ||
        file.read(reinterpret_cast<char*>(&keySize), sizeof keySize) != qint64(sizeof keySize) ||
        keySize != quint32(key.size()) || file.read(keySize) != key ||
        file.read(reinterpret_cast<char*>(ends), sizeof ends) != qint64(sizeof ends) || ends[1] < ends[0] ||
        ends[1] - ends[0] >= kMostLengths ||
        file.bytesAvailable() != (ends[1] - ends[0] + 1) * qint64(sizeof(uint16_t))) {
        return nullptr;
    }
    auto lengths = std::make_shared<FullTextLengths>();
    lengths->first = ends[0];
    lengths->last = ends[1];
    lengths->tokens.resize(size_t(ends[1] - ends[0] + 1));
    const qint64 bytes = qint64(lengths->tokens.size() * sizeof(uint16_t));
    if (file.read(reinterpret_cast<char*>(lengths->tokens.data()), bytes) != bytes) {
        return nullptr;
    }
    return lengths;
}

// A copy for a range far beyond any table's would not pay for itself; the docsize blob or FTS5 then
// gives each length.
bool worthCopying(const QByteArray& index, qint64 first, qint64 last)
{
    return !index.isEmpty() && last >= first && last - first < kMostLengths;
}

// Begins a read transaction, so that the check of the lengths and the statements read one snapshot,
// and ends it whatever happens: one left open would pin this snapshot for good.
struct ReadTransaction {
    sqlite3* db;
    FullTextTally& tally;
    ReadTransaction(DatabaseSession& session, FullTextTally& tally) : db(session.connection()), tally(tally)
    {
        session.execute(QStringLiteral("BEGIN"));
    }
    ~ReadTransaction()
    {
        tally.lengths = nullptr;
        tally.stop = {};
        sqlite3_progress_handler(db, 0, nullptr, nullptr);
        if (!sqlite3_get_autocommit(db)) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
};

} // namespace

std::shared_ptr<const FullTextLengths> DatabaseManager::currentLengths()
{
    std::lock_guard lock(m_lengthsMutex);
    return m_lengths;
}

std::shared_ptr<const FullTextLengths> DatabaseManager::lengthsFor(const QByteArray& index)
{
    if (index.isEmpty()) {
        return nullptr;
    }
    std::shared_ptr<const FullTextLengths> lengths = currentLengths();
    if (lengths && lengths->index == index) {
        return lengths;
    }
    QFuture<void> underWay;
    {
        std::lock_guard lock(m_lengthsMutex);
        underWay = m_prepared;
    }
    if (underWay.isValid() && !underWay.isFinished()) {
        // A copy is being made (the library has just opened, or an import ended): one copy for every
        // connection, so waiting for it costs less than reading the lengths here.
        underWay.waitForFinished();
        lengths = currentLengths();
        if (lengths && lengths->index == index) {
            return lengths;
        }
    }
    // Out of date with nothing under way: a write landed since. The next search finds a copy.
    prepareSearch();
    return nullptr;
}

QFuture<void> DatabaseManager::prepareSearch()
{
    std::lock_guard lock(m_lengthsMutex);
    if (!m_preparer || m_closing) {
        return QtFuture::makeReadyFuture();
    }
    if (m_prepareQueued) {
        // The queued copy has not started yet, so it will see every commit made so far.
        return m_prepared;
    }
    m_prepareQueued = true;
    m_prepared = m_preparer->submit([this] {
        {
            std::lock_guard lock(m_lengthsMutex);
            m_prepareQueued = false;
        }
        prepareLengths();
    });
    return m_prepared;
}

void DatabaseManager::prepareLengths()
{
    {
        std::lock_guard lock(m_lengthsMutex);
        if (m_closing) {
            return;
        }
    }
    if (!m_preparerDb) {
        sqlite3* raw = nullptr;
        const int rc =
            sqlite3_open_v2(QFile::encodeName(m_dbPath).constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
        m_preparerDb.reset(raw);
        if (rc != SQLITE_OK) {
            m_preparerDb.reset();
            return;
        }
        sqlite3_busy_timeout(raw, 5000);
    }
    sqlite3* db = m_preparerDb.get();
    FullTextTally unused;
    try {
        // Read before the snapshot begins, so that no removal it lacks is counted (see m_removalsBegun).
        const uint64_t settledBefore = m_removalsSettled.load();
        DatabaseSession session(db);
        const ReadTransaction read(session, unused);
        const QByteArray index = fullTextStructure(session);
        const uint64_t begunAfter = m_removalsBegun.load();
        const auto kept = currentLengths();
        if (kept && kept->index == index) {
            return;
        }
        const QByteArray averages = fullTextAverages(session);
        const qint64 rows = rowsOfAverages(averages);
        const SqlRows schema = session.query(
            QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'fts_videos'"));
        const QByteArray key = lengthsKey(
            index, averages,
            schema.isEmpty() ? QByteArray() : schema.first().value(QStringLiteral("sql")).toByteArray());
        const QString saved = m_dbPath + QStringLiteral("-lengths");
        const auto publish = [&](std::shared_ptr<FullTextLengths> lengths, bool save) {
            lengths->index = index;
            lengths->rows = rows;
            lengths->removalsSettled = settledBefore;
            {
                std::lock_guard lock(m_lengthsMutex);
                m_lengths = lengths;
            }
            if (save && !isReadOnly()) {
                saveLengths(saved, *lengths, key);
            }
        };
        if (!kept && !index.isEmpty()) {
            // The library has just opened: the lengths kept from the last time, if they still hold.
            if (auto loaded = loadLengths(saved, key)) {
                publish(std::move(loaded), false);
                return;
            }
        }
        if (kept && begunAfter == kept->removalsSettled) {
            // Only rows added since the last copy (an import): those are all that need reading.
            if (auto extended = extendedLengths(session, *kept, index, rows)) {
                publish(std::move(extended), true);
                return;
            }
        }
        const SqlRows ends =
            session.query(QStringLiteral("SELECT min(id) AS lo, max(id) AS hi FROM fts_videos_docsize"));
        const qint64 first = ends.isEmpty() ? 0 : ends.first().value(QStringLiteral("lo")).toLongLong();
        const qint64 last = ends.isEmpty() ? -1 : ends.first().value(QStringLiteral("hi")).toLongLong();
        if (!worthCopying(index, first, last)) {
            return;
        }
        auto lengths = std::make_shared<FullTextLengths>();
        lengths->first = first;
        lengths->last = last;
        lengths->tokens.resize(size_t(last - first + 1));
        // A large table is copied in parts at once, each on a connection of its own, whose snapshot
        // must show the same index: a write landing in between leaves the copy to the next call.
        constexpr qint64 kRowsPerPart = 200000;
        const int parts = int(std::clamp<qint64>((last - first + 1) / kRowsPerPart, 1,
                                                 std::clamp(QThread::idealThreadCount(), 1, 8)));
        std::atomic<bool> sameSnapshot = true;
        std::vector<std::thread> others;
        const QByteArray path = QFile::encodeName(m_dbPath);
        const auto part = [&](int i) { return first + (last - first + 1) * i / parts; };
        for (int i = 1; i < parts; ++i) {
            others.emplace_back([&, i] {
                sqlite3* raw = nullptr;
                const int rc = sqlite3_open_v2(path.constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
                const std::unique_ptr<sqlite3, Closer> other(raw);
                try {
                    if (rc != SQLITE_OK) {
                        throw DatabaseError::notOpened();
                    }
                    sqlite3_busy_timeout(raw, 5000);
                    DatabaseSession otherSession(raw);
                    FullTextTally none;
                    const ReadTransaction otherRead(otherSession, none);
                    if (fullTextStructure(otherSession) != index) {
                        sameSnapshot = false;
                        return;
                    }
                    copyLengthsInto(raw, part(i), part(i + 1) - 1,
                                    lengths->tokens.data() + (part(i) - first));
                } catch (const DatabaseError&) {
                    sameSnapshot = false;
                }
            });
        }
        try {
            copyLengthsInto(db, first, part(1) - 1, lengths->tokens.data());
        } catch (const DatabaseError&) {
            sameSnapshot = false;
        }
        for (std::thread& other : others) {
            other.join();
        }
        if (!sameSnapshot) {
            return;
        }
        publish(std::move(lengths), true);
    } catch (const DatabaseError&) {
        // No full-text table yet, or the file cannot be read: the searches read the lengths themselves.
    }
}

std::shared_ptr<FullTextLengths> DatabaseManager::extendedLengths(DatabaseSession& session,
                                                                  const FullTextLengths& kept,
                                                                  const QByteArray& index, qint64 rows)
{
    // With no removal since the kept copy, every row it holds is unchanged and every new row has a
    // rowid above its last (a new row takes the highest rowid plus one).
    const SqlRows ends = session.query(QStringLiteral("SELECT max(id) AS hi FROM fts_videos_docsize"));
    const qint64 hi = ends.isEmpty() ? -1 : ends.first().value(QStringLiteral("hi")).toLongLong();
    const qint64 last = std::max<qint64>(kept.last, hi);
    if (kept.rows < 0 || rows < 0 || !worthCopying(index, kept.first, last)) {
        return nullptr;
    }
    auto lengths = std::make_shared<FullTextLengths>();
    lengths->first = kept.first;
    lengths->last = last;
    lengths->tokens.reserve(size_t(last - kept.first + 1));
    lengths->tokens = kept.tokens;
    lengths->tokens.resize(size_t(last - kept.first + 1), FullTextLengths::unknown);
    const qint64 added = last > kept.last
                             ? copyLengthsInto(session.connection(), kept.last + 1, last,
                                               lengths->tokens.data() + (kept.last + 1 - kept.first))
                             : 0;
    // The table's own count agrees, or something else changed it (another program): copied in full.
    if (kept.rows + added != rows) {
        return nullptr;
    }
    return lengths;
}

QFuture<DatabaseManager::RankedRows> DatabaseManager::searchRankedRange(const QString& sql,
                                                                        const SqlParams& params, qint64 first,
                                                                        qint64 last, std::stop_token stop,
                                                                        int connection)
{
    return searchRead<RankedRows>(
        connection, stop, [this, sql, params, first, last](DatabaseSession& session, Reader& reader) {
            sqlite3* db = session.connection();
            const ReadTransaction read(session, reader.tally);
            const QByteArray index = fullTextStructure(session);
            const std::shared_ptr<const FullTextLengths> shared = lengthsFor(index);
            FullTextLengths& lengths = reader.lengths;
            const bool copied = !shared && worthCopying(index, first, last);
            if (shared) {
                // The shared copy is in use again: the range's own would only hold memory.
                lengths = FullTextLengths();
            } else if (copied && (lengths.index != index || lengths.first != first || lengths.last != last)) {
                lengths = FullTextLengths();
                lengths = copyLengths(db, index, first, last);
            }
            reader.tally = FullTextTally();
            reader.tally.lengths = shared ? shared.get() : copied ? &lengths : nullptr;
            RankedRows ranked;
            ranked.rows = session.query(sql, params);
            ranked.tally = reader.tally;
            ranked.tally.lengths = nullptr;
            return ranked;
        });
}

QFuture<DatabaseManager::RankedRows>
DatabaseManager::searchRankedTop(const QString& topSql, const QString& rowSql, const QString& fallbackSql,
                                 const QString& expression, std::stop_token stop, int connection)
{
    return searchRead<RankedRows>(
        connection, stop,
        [this, topSql, rowSql, fallbackSql, expression, stop](DatabaseSession& session, Reader& reader) {
            const ReadTransaction read(session, reader.tally);
            const std::shared_ptr<const FullTextLengths> shared = lengthsFor(fullTextStructure(session));
            RankedRows ranked;
            if (shared) {
                reader.tally = FullTextTally();
                reader.tally.lengths = shared.get();
                reader.tally.stop = stop;
                const SqlRows counted = session.query(topSql, sqlParams(expression));
                ranked.tally = reader.tally;
                ranked.tally.lengths = nullptr;
                ranked.tally.stop = {};
                if (!counted.isEmpty() && !rowInteger(counted.first(), QStringLiteral("matches"))) {
                    // Not a query of one phrase after all.
                    ranked.tally = FullTextTally();
                } else {
                    for (const FullTextTally::Ranked& best : std::as_const(ranked.tally.top)) {
                        SqlRows row = session.query(rowSql, sqlParams(expression, qint64(best.rowid)));
                        if (!row.isEmpty()) {
                            row.first().insert(QStringLiteral("rank"), best.rank);
                            ranked.rows.append(std::move(row.first()));
                        }
                    }
                    ranked.tally.top.clear();
                    return ranked;
                }
            }
            reader.tally = FullTextTally();
            ranked.rows = session.query(fallbackSql, sqlParams(expression));
            ranked.tally = reader.tally;
            ranked.tally.lengths = nullptr;
            return ranked;
        });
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
    return turn([from, to](DatabaseSession& s) { s.renameTag(from, to); });
}

} // namespace Lumbrel
