// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The full-text rows' lengths that the search shares: copied from the docsize table, kept beside the
// library, and brought up to date after the writer's changes.
#include "Lumbrel/Store/Console.h"
#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/Search/FullTextInternals.h"
#include "Lumbrel/Store/Search/FullTextSearch.h"
#include "Lumbrel/Store/SqliteHandles.h"
#include "Platform/AtomicFile.h"
#include "Platform/SerialQueue.h"
#include "Platform/SideFile.h"

#include <QCryptographicHash>
#include <QFile>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Lumbrel
{

bool lengthOfSizeBlob(const unsigned char* blob, int size, int64_t& length)
{
    int64_t sum = 0;
    int offset = 0;
    while (offset < size) {
        uint64_t value = 0;
        const int read = fullTextVarint(blob + offset, size - offset, value);
        if (read == 0) {
            return false;
        }
        offset += read;
        sum += int64_t(value);
    }
    length = sum;
    return size > 0;
}

void FullTextSearch::noteRemoval()
{
    ++m_removalsBegun;
    ++m_removalsPending;
}

void FullTextSearch::watchRemovals(sqlite3* db)
{
    {
        std::lock_guard lock(m_writerMutex);
        m_writer = db;
    }
    if (!db) {
        return;
    }
    // What the last connection had not settled (it closed inside a transaction) cannot land any more.
    m_removalsSettled += std::exchange(m_removalsPending, 0);
    const auto settle = [](void* self) {
        auto* manager = static_cast<FullTextSearch*>(self);
        manager->m_removalsSettled += std::exchange(manager->m_removalsPending, 0);
    };
    sqlite3_update_hook(
        db,
        [](void* self, int op, const char*, const char* table, sqlite3_int64) {
            // FTS5 deletes a row's docsize and content rows when the row is deleted or rewritten.
            if (op != SQLITE_INSERT && (std::strcmp(table, "fts_videos_docsize") == 0 ||
                                        std::strcmp(table, "fts_videos_content") == 0)) {
                auto* manager = static_cast<FullTextSearch*>(self);
                ++manager->m_removalsBegun;
                ++manager->m_removalsPending;
            }
        },
        this);
    // After a commit, once every reader that starts can see it.
    sqlite3_wal_hook(
        db,
        [](void* self, sqlite3* connection, const char* name, int pages) {
            static_cast<FullTextSearch*>(self)->m_removalsSettled +=
                std::exchange(static_cast<FullTextSearch*>(self)->m_removalsPending, 0);
            // SQLite's automatic checkpoint, which this hook takes the place of.
            if (pages >= 1000) {
                sqlite3_wal_checkpoint(connection, name);
            }
            return SQLITE_OK;
        },
        this);
    sqlite3_rollback_hook(db, settle, this);
}

std::optional<int64_t> FullTextSearch::othersWrites()
{
    std::lock_guard lock(m_writerMutex);
    sqlite3_mutex* const mutex = m_writer ? sqlite3_db_mutex(m_writer) : nullptr;
    if (!mutex) {
        return std::nullopt;
    }
    // Held across both calls, so that the writer's own thread cannot begin a transaction in between.
    sqlite3_mutex_enter(mutex);
    std::optional<int64_t> version;
    // In a write transaction no other commit can land, and the pragma sees every one before it; in a
    // read transaction one may have landed since it began, unseen until it ends.
    if (sqlite3_txn_state(m_writer, "main") != SQLITE_TXN_READ) {
        if (const SqliteStatement pragma = prepareStatement(m_writer, "PRAGMA data_version");
            pragma && sqlite3_step(pragma.get()) == SQLITE_ROW) {
            version = sqlite3_column_int64(pragma.get(), 0);
        }
    }
    sqlite3_mutex_leave(mutex);
    return version;
}

namespace
{

// Copies the lengths of the full-text rows `first` to `last`, as the docsize table holds them, into
// `tokens` (one per rowid from `first`, `unknown` where no row is). Answers the rows read.
qint64 copyLengthsInto(sqlite3* db, qint64 first, qint64 last, uint16_t* tokens)
{
    qint64 read = 0;
    std::fill(tokens, tokens + (last - first + 1), FullTextLengths::unknown);
    const SqliteStatement statement =
        prepareStatement(db, "SELECT id, sz FROM fts_videos_docsize WHERE id BETWEEN ? AND ?");
    sqlite3_stmt* raw = statement.get();
    int rc = statement ? SQLITE_OK : sqlite3_errcode(db);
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
// definition are those they were copied under (`key`). A checksum of everything before it ends the file:
// a file that is damaged, cut short or of another form is not used, and the lengths are copied again.
// Since "lumbrel-length3" no copy is extended over another connection's writes: older files may hold
// lengths of rows whose rowids other rows took, and are copied anew.
constexpr char kLengthsMagic[16] = "lumbrel-length3";
constexpr qint64 kMostLengths = qint64(1) << 26;
constexpr qint64 kMostLengthsKey = qint64(16) << 20;
constexpr auto kLengthsChecksum = QCryptographicHash::Blake2b_256;
constexpr qint64 kLengthsChecksumSize = 32;
constexpr qint64 kMostLengthsFile =
    qint64(sizeof kLengthsMagic) + 4 + kMostLengthsKey + 16 + kMostLengths * 2 + kLengthsChecksumSize;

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

// Writes the file, or says why it could not be written.
std::optional<QString> saveLengths(const QString& path, const FullTextLengths& lengths, const QByteArray& key)
{
    if (key.size() > kMostLengthsKey) {
        return std::nullopt; // not worth keeping: copied again at the next opening
    }
    const auto keySize = quint32(key.size());
    const qint64 ends[] = {lengths.first, lengths.last};
    const QList<QByteArrayView> parts = {
        QByteArrayView(kLengthsMagic, sizeof kLengthsMagic),
        QByteArrayView(reinterpret_cast<const char*>(&keySize), sizeof keySize),
        QByteArrayView(key),
        QByteArrayView(reinterpret_cast<const char*>(ends), sizeof ends),
        QByteArrayView(reinterpret_cast<const char*>(lengths.tokens.data()),
                       qsizetype(lengths.tokens.size() * sizeof(uint16_t))),
    };
    QCryptographicHash checksum(kLengthsChecksum);
    for (const QByteArrayView part : parts) {
        checksum.addData(part);
    }
    const QByteArray sum = checksum.result();
    QList<QByteArrayView> all = parts;
    all.append(QByteArrayView(sum));
    // Replaces the old file whole, or leaves it; never through a link.
    return Platform::writeFileAtomically(path, all);
}

struct LoadedLengths {
    std::shared_ptr<FullTextLengths> lengths;
    // Why the file's name is left alone, when it is no file of ours.
    std::optional<QString> leftAlone;
};

LoadedLengths loadLengths(const QString& path, const QByteArray& key)
{
    // Opened without blocking and only when it is a regular file of this user, of a size it can have.
    const Platform::SideFileRead file = Platform::readSideFile(path, kMostLengthsFile);
    if (file.outcome == Platform::SideFileRead::Outcome::leftAlone) {
        return {nullptr, file.error};
    }
    const QByteArray& bytes = file.bytes;
    if (file.outcome != Platform::SideFileRead::Outcome::read || bytes.size() < kLengthsChecksumSize) {
        return {};
    }
    const qsizetype body = bytes.size() - qsizetype(kLengthsChecksumSize);
    if (QCryptographicHash::hash(QByteArrayView(bytes).first(body), kLengthsChecksum) !=
        QByteArrayView(bytes).sliced(body)) {
        return {};
    }
    qsizetype at = 0;
    const auto take = [&](void* into, qsizetype size) {
        if (body - at < size) {
            return false;
        }
        std::memcpy(into, bytes.constData() + at, size_t(size));
        at += size;
        return true;
    };
    char magic[sizeof kLengthsMagic] = {};
    quint32 keySize = 0;
    qint64 ends[2] = {0, -1};
    if (!take(magic, sizeof magic) || std::memcmp(magic, kLengthsMagic, sizeof magic) != 0 ||
        !take(&keySize, sizeof keySize) || keySize != quint32(key.size()) || body - at < qsizetype(keySize) ||
        QByteArrayView(bytes).sliced(at, qsizetype(keySize)) != QByteArrayView(key)) {
        return {};
    }
    at += qsizetype(keySize);
    if (!take(ends, sizeof ends) || ends[1] < ends[0] || ends[1] - ends[0] >= kMostLengths ||
        body - at != (ends[1] - ends[0] + 1) * qint64(sizeof(uint16_t))) {
        return {};
    }
    auto lengths = std::make_shared<FullTextLengths>();
    lengths->first = ends[0];
    lengths->last = ends[1];
    lengths->tokens.resize(size_t(ends[1] - ends[0] + 1));
    std::memcpy(lengths->tokens.data(), bytes.constData() + at, size_t(body - at));
    return {std::move(lengths), std::nullopt};
}

QString keptLengthsPath(const QString& dbPath)
{
    return dbPath + QStringLiteral("-lengths");
}

// The write counter of an index structure record (after its 4-byte cookie, the levels and the
// segments): it grows with every segment written, so of two records the one with the larger is
// newer.
std::optional<uint64_t> writeCounterOf(const QByteArray& index)
{
    const auto* p = reinterpret_cast<const unsigned char*>(index.constData());
    const int size = int(index.size());
    int at = 4;
    uint64_t value = 0;
    for (int field = 0; field < 3; ++field) {
        const int read = at < size ? fullTextVarint(p + at, size - at, value) : 0;
        if (read == 0) {
            return std::nullopt;
        }
        at += read;
    }
    return value;
}

} // namespace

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

// A copy for a range far beyond any table's would not pay for itself; the docsize blob or FTS5 then
// gives each length.
bool worthCopying(const QByteArray& index, qint64 first, qint64 last)
{
    return !index.isEmpty() && last >= first && last - first < kMostLengths;
}

std::shared_ptr<const FullTextLengths> FullTextSearch::currentLengths()
{
    std::lock_guard lock(m_lengthsMutex);
    return m_lengths;
}

std::shared_ptr<const FullTextLengths> FullTextSearch::lengthsFor(const QByteArray& index)
{
    if (index.isEmpty()) {
        return nullptr;
    }
    std::shared_ptr<const FullTextLengths> lengths = currentLengths();
    if (lengths && lengths->index == index) {
        return lengths;
    }
    // An older copy still holds for every row it has, when this snapshot is newer than the copy's and
    // no row was removed since the copy's began (this snapshot began before this look), nor anything
    // written by another connection, whose removals no hook of ours sees: then the rows
    // added since, all above the copy's last, are the only ones it lacks, and their lengths come from
    // the docsize table. So searches during an import keep their fast reads, without waiting for each
    // copy that takes the import's rows in (and writes the lengths file).
    const auto stillHolds = [&](const std::shared_ptr<const FullTextLengths>& copy) {
        const std::optional<uint64_t> ours = writeCounterOf(index);
        const std::optional<uint64_t> copied = copy ? writeCounterOf(copy->index) : std::nullopt;
        return ours && copied && *copied < *ours && m_removalsBegun.load() == copy->removalsSettled &&
               copy->othersWrites && othersWrites() == copy->othersWrites;
    };
    if (stillHolds(lengths)) {
        prepare(); // the next search finds a copy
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
    prepare();
    return stillHolds(lengths) ? lengths : nullptr;
}

QFuture<void> FullTextSearch::prepare()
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

void FullTextSearch::lengthsFileLeftAlone(const QString& why)
{
    if (!m_lengthsFileLeftAlone) {
        m_lengthsFileLeftAlone = true;
        printLine(QStringLiteral("Search: the index's row lengths are not kept: ") + why);
    }
}

void FullTextSearch::prepareLengths()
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
        const std::optional<int64_t> othersBefore = othersWrites();
        DatabaseSession session(db);
        const ReadTransaction read(session, unused);
        const QByteArray index = fullTextStructure(session);
        const uint64_t begunAfter = m_removalsBegun.load();
        // Read after the snapshot began: unchanged since the kept copy's, nobody else wrote in between.
        const std::optional<int64_t> othersAfter = othersWrites();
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
        const QString saved = keptLengthsPath(m_dbPath);
        const auto publish = [&](std::shared_ptr<FullTextLengths> lengths, bool save) {
            lengths->index = index;
            lengths->rows = rows;
            lengths->removalsSettled = settledBefore;
            lengths->othersWrites = othersBefore;
            {
                std::lock_guard lock(m_lengthsMutex);
                m_lengths = lengths;
            }
            if (save && !m_health.isReadOnly() && !m_lengthsFileLeftAlone) {
                if (const auto error = saveLengths(saved, *lengths, key);
                    error && Platform::sideFileProblem(saved)) {
                    lengthsFileLeftAlone(*error);
                }
            }
        };
        if (!kept && !index.isEmpty() && !m_lengthsFileLeftAlone) {
            // The library has just opened: the lengths kept from the last time, if they still hold.
            LoadedLengths loaded = loadLengths(saved, key);
            if (loaded.leftAlone) {
                lengthsFileLeftAlone(
                    QStringLiteral("\u201C%1\u201D %2; it is left alone.").arg(saved, *loaded.leftAlone));
            }
            if (loaded.lengths) {
                publish(std::move(loaded.lengths), false);
                return;
            }
        }
        if (kept && begunAfter == kept->removalsSettled && kept->othersWrites &&
            othersAfter == kept->othersWrites) {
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
                const SqliteConnection other(raw);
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

std::shared_ptr<FullTextLengths> FullTextSearch::extendedLengths(DatabaseSession& session,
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

void FullTextSearch::removeKeptLengths(const QString& dbPath)
{
    // Only a file of ours goes; whatever else holds the name is left alone.
    if (!Platform::sideFileProblem(keptLengthsPath(dbPath))) {
        QFile::remove(keptLengthsPath(dbPath));
    }
}

} // namespace Lumbrel
