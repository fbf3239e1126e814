// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Platform/SearchableIndex.h"

#include "Platform/AtomicFile.h"
#include "Platform/QuitHooks.h"
#include "Platform/SideFile.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <optional>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace Platform
{

namespace
{

// An optional attribute gets a key only when it is set, so fromJson() can tell an absent artist
// from an empty one by the key alone. Both functions must agree on the key names, and readStore()
// looks up the two identifiers by the same names.
QJsonObject toJson(const SearchableItem& item)
{
    QJsonObject attributes;
    attributes.insert("contentType", item.attributeSet.contentType);
    attributes.insert("title", item.attributeSet.title);
    attributes.insert("keywords", QJsonArray::fromStringList(item.attributeSet.keywords));
    attributes.insert("contentDescription", item.attributeSet.contentDescription);
    if (item.attributeSet.artist) {
        attributes.insert("artist", *item.attributeSet.artist);
    }
    if (item.attributeSet.duration) {
        attributes.insert("duration", *item.attributeSet.duration);
    }
    QJsonObject o;
    o.insert("uniqueIdentifier", item.uniqueIdentifier);
    o.insert("domainIdentifier", item.domainIdentifier);
    o.insert("attributeSet", attributes);
    return o;
}

// Tolerant of gaps: a missing key or one of another type gives an empty string or list rather than
// an error, so an item with few fields still loads.
SearchableItem fromJson(const QJsonObject& o)
{
    SearchableItem item;
    item.uniqueIdentifier = o.value("uniqueIdentifier").toString();
    item.domainIdentifier = o.value("domainIdentifier").toString();
    const QJsonObject a = o.value("attributeSet").toObject();
    item.attributeSet.contentType = a.value("contentType").toString();
    item.attributeSet.title = a.value("title").toString();
    for (const QJsonValue& k : a.value("keywords").toArray()) {
        item.attributeSet.keywords.append(k.toString());
    }
    item.attributeSet.contentDescription = a.value("contentDescription").toString();
    if (a.contains("artist")) {
        item.attributeSet.artist = a.value("artist").toString();
    }
    if (a.contains("duration")) {
        item.attributeSet.duration = a.value("duration").toDouble();
    }
    return item;
}

// The text made here is both what memory holds and what a rewrite puts in the file, so an item is
// serialised once, when its request is applied.
QByteArray storedText(const SearchableItem& item)
{
    return QJsonDocument(toJson(item)).toJson(QJsonDocument::Compact);
}

bool isSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// The parts of a JSON array's elements, found without building the document: strings (with their
// escapes) are skipped whole, and an element ends where its brackets close. None when the text is no
// array; each element is checked when it is read.
std::optional<std::vector<std::pair<qsizetype, qsizetype>>> arrayElements(QByteArrayView text)
{
    std::vector<std::pair<qsizetype, qsizetype>> elements;
    const qsizetype size = text.size();
    qsizetype i = 0;
    const auto skipSpace = [&] {
        while (i < size && isSpace(text[i])) {
            ++i;
        }
    };
    skipSpace();
    if (i == size || text[i] != '[') {
        return std::nullopt;
    }
    ++i;
    skipSpace();
    // An empty array is valid and gives an empty list, which is different from the null result for
    // text that is no array.
    if (i < size && text[i] == ']') {
        ++i;
    } else {
        for (;;) {
            const qsizetype start = i;
            int depth = 0;
            while (i < size) {
                const char c = text[i];
                if (c == '"') {
                    for (++i; i < size && text[i] != '"'; ++i) {
                        // The character after a backslash is skipped, so an escaped quote does not
                        // end the string. A backslash at the very end can carry i past size, which
                        // is why the check below uses >= and not ==.
                        if (text[i] == '\\') {
                            ++i;
                        }
                    }
                    if (i >= size) {
                        return std::nullopt;
                    }
                } else if (c == '{' || c == '[') {
                    ++depth;
                } else if (c == '}' || c == ']') {
                    // At depth 0 a closing bracket belongs to the outer array and ends the
                    // element. Kinds of bracket are not told apart here; a mismatch inside an
                    // element shows up when that element is parsed.
                    if (depth == 0) {
                        break;
                    }
                    --depth;
                } else if (c == ',' && depth == 0) {
                    break;
                }
                ++i;
            }
            if (i >= size || depth != 0) {
                return std::nullopt;
            }
            qsizetype end = i;
            while (end > start && isSpace(text[end - 1])) {
                --end;
            }
            // An element without text means a stray comma, as in [1,] or [,1], and the whole text
            // is refused.
            if (end == start) {
                return std::nullopt;
            }
            elements.emplace_back(start, end - start);
            if (text[i] == ']') {
                ++i;
                break;
            }
            // Only a closing brace at depth 0 can get here, as the scan stops at nothing else.
            if (text[i] != ',') {
                return std::nullopt;
            }
            ++i;
            skipSpace();
        }
    }
    skipSpace();
    // Anything but white space after the closing bracket also refuses the text.
    if (i != size) {
        return std::nullopt;
    }
    return elements;
}

} // namespace

SearchableIndex::SearchableIndex(QString folder, std::chrono::milliseconds writeDelay)
    : m_storePath(QDir(folder).filePath(QStringLiteral("searchable-index.json"))), m_writeDelay(writeDelay)
{
    // The thread starts in the body, when the path, the delay and the mutex it uses are already
    // constructed. It sleeps until a request or a reader arrives, so an index that nobody uses
    // does not read its store.
    m_thread = std::thread([this] { run(); });
    m_quitHook = addQuitHook([this] { flush(); });
}

SearchableIndex::~SearchableIndex()
{
    // The hook goes first because it calls flush() on this object. The flag is then set under the
    // mutex, so the thread cannot miss it between testing its condition and falling asleep. The
    // join waits for the last rewrite and its completions.
    removeQuitHook(m_quitHook);
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

// The items read from the store, before they join the index.
struct SearchableIndex::Loaded {
    QByteArray bytes;
    QHash<QString, Entries> items;
    qsizetype inUse = 0;
    quint64 count = 0;
};

void SearchableIndex::run()
{
    // Reading and rewriting the store is background work: on a busy machine it yields to the windows
    // (a program's start reads and rewrites the whole library's items). The nice value is per thread.
    ::setpriority(PRIO_PROCESS, ::gettid(), 10);
    std::unique_lock lock(m_mutex);
    for (;;) {
        // m_unwritten counts as work too: items() or requestCount() may have applied the pending
        // requests already, which leaves m_pending empty while the file is still behind.
        m_wake.wait(lock, [this] {
            return m_stopping || m_loadWanted || !m_pending.empty() || !m_unwritten.empty();
        });
        if (m_pending.empty() && m_unwritten.empty() && !m_loadWanted) {
            break; // stopping with nothing left to write
        }
        if (!m_loadWanted) {
            // Let a burst of requests gather into one rewrite, unless someone waits for it.
            m_wake.wait_for(lock, m_writeDelay,
                            [this] { return m_stopping || m_loadWanted || m_flushWaiters > 0; });
        }
        // The store is read only now, not when the index is made: at a program's start its parsing
        // (megabytes for a large library) would compete with the first window for the allocator and
        // the address space. Nothing is written before it is read.
        if (!m_loaded) {
            // The lock is open during the slow read, so submit() does not block. Requests only
            // queue up meanwhile, because applyPending() does nothing until m_loaded is set.
            lock.unlock();
            Loaded stored = readStore();
            lock.lock();
            // Nothing joins the index before it is read.
            m_items = std::move(stored.items);
            m_stored = std::move(stored.bytes);
            m_storedInUse = stored.inUse;
            // New items continue the numbering of the stored ones: after three stored elements,
            // numbered 0 to 2, the next item gets 3 and sorts behind them.
            m_nextOrder = stored.count;
            // With no entry using the bytes, release() would not be called for them and they would
            // stay in memory for good.
            if (m_storedInUse == 0) {
                m_stored.clear();
            }
            m_loaded = true;
            m_changed.notify_all();
        }
        m_loadWanted = false;
        // Only a reader wanted the store, so there is nothing to rewrite.
        if (m_pending.empty() && m_unwritten.empty()) {
            continue;
        }
        applyPending();
        // What is written: the items' texts, held (shared, not copied) while the lock is open again.
        const QByteArray stored = m_stored;
        std::vector<QByteArray> texts;
        QList<QByteArrayView> parts;
        if (!m_leftAlone) {
            const std::vector<const Entry*> entries = orderedEntries();
            parts.reserve(qsizetype(entries.size()) * 2 + 2);
            parts.append("[");
            for (const Entry* entry : entries) {
                // An entry with its own text may be replaced or deleted once the lock is open. The
                // copy in texts shares the same data and keeps the view in parts valid; for
                // entries inside the store's bytes, the local `stored` does this.
                if (entry->offset < 0) {
                    texts.push_back(entry->text);
                }
                if (parts.size() > 1) {
                    parts.append(",");
                }
                parts.append(textOf(*entry));
            }
            parts.append("]");
        }
        std::vector<Completion> completions;
        completions.swap(m_unwritten);
        // Taken under the same lock as the completions, so the number matches them exactly.
        // Requests that a reader applies during the write fall to the next round.
        const quint64 covered = m_applied;
        lock.unlock();

        std::optional<QString> error;
        if (m_leftAlone) {
            // Said once, with the first rewrite that could not be made; the items stay in memory.
            if (!m_leftAloneReported) {
                error = m_leftAlone;
                m_leftAloneReported = true;
            }
        } else {
            QDir().mkpath(QFileInfo(m_storePath).absolutePath());
            error = writeFileAtomically(m_storePath, parts);
            // These completions already receive the error, so it is marked as reported, and later
            // rounds write nothing. After any other failure m_leftAlone stays unset, and the next
            // round tries again with all items.
            if (error && sideFileProblem(m_storePath)) {
                m_leftAlone = error;
                m_leftAloneReported = true;
            }
        }
        // Completions run without the lock, so they may submit requests or read items. They must
        // not call flush(): m_written only advances after this loop, on this same thread, so the
        // wait would not end.
        for (const Completion& completion : completions) {
            if (completion) {
                completion(error);
            }
        }

        // Dropped before locking, so that freeing the texts of replaced items does not hold up
        // callers.
        texts.clear();
        parts.clear();
        lock.lock();
        ++m_writes;
        // Set after the completions have run, which is what lets flush() promise that they have.
        // It advances after a failed write too, so flush() returns even when the file cannot be
        // written.
        m_written = covered;
        m_changed.notify_all();
    }
}

SearchableIndex::Loaded SearchableIndex::readStore()
{
    // A damaged, oversized or missing store starts empty and is replaced at the next rewrite; what is no
    // file of ours is left alone.
    Loaded loaded;
    SideFileRead file = readSideFile(m_storePath, kMaxStoreSize);
    if (file.outcome == SideFileRead::Outcome::leftAlone) {
        m_leftAlone = QStringLiteral("\u201C%1\u201D %2; it is left alone.").arg(m_storePath, file.error);
    }
    const auto elements = arrayElements(file.bytes);
    if (!elements) {
        return loaded;
    }
    loaded.bytes = std::move(file.bytes);
    loaded.items.reserve(qsizetype(elements->size()));
    QSet<QString> domains;
    for (const auto& [offset, length] : *elements) {
        // Each item is checked on its own, and kept as it is stored.
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray::fromRawData(loaded.bytes.constData() + offset, length));
        if (!document.isObject()) {
            continue;
        }
        const QJsonObject object = document.object();
        const QString id = object.value(QLatin1String("uniqueIdentifier")).toString();
        QString domain = object.value(QLatin1String("domainIdentifier")).toString();
        // Each parse makes a new string, so the first copy of a domain's name is reused and its
        // data shared by all items that carry it.
        if (const auto known = domains.constFind(domain); known != domains.constEnd()) {
            domain = *known;
        } else {
            domains.insert(domain);
        }
        Entries& entries = loaded.items[id];
        auto same = std::find_if(entries.begin(), entries.end(),
                                 [&](const Entry& entry) { return entry.domain == domain; });
        if (same == entries.end()) {
            entries.append(Entry{domain, 0, 0, 0, {}});
            same = entries.end() - 1;
        } else {
            // A repeated item with the same identifier and domain takes the later position and
            // text. The count goes down here and up again below, so the entry is counted once and
            // release() can still reach zero.
            --loaded.inUse;
        }
        same->order = loaded.count++;
        same->offset = offset;
        same->length = length;
        ++loaded.inUse;
    }
    // Room was reserved for one identifier per element; skipped elements and shared identifiers
    // leave some of it unused.
    loaded.items.squeeze();
    return loaded;
}

// The caller holds the lock, which is open while this waits. Setting m_loadWanted also cuts short
// the delay before a rewrite. A missing or damaged store still sets m_loaded, so the wait ends
// then as well.
void SearchableIndex::waitUntilLoaded(std::unique_lock<std::mutex>& lock)
{
    if (!m_loaded) {
        m_loadWanted = true;
        m_wake.notify_all();
    }
    m_changed.wait(lock, [this] { return m_loaded; });
}

// The view points into m_stored or into the entry itself, so it holds only under the lock, unless
// the caller keeps a copy of the bytes as run() does.
QByteArrayView SearchableIndex::textOf(const Entry& entry) const
{
    if (entry.offset >= 0) {
        return QByteArrayView(m_stored.constData() + entry.offset, entry.length);
    }
    return QByteArrayView(entry.text);
}

// Call it exactly once for an entry that is replaced or removed, and before its offset is
// overwritten, since the offset tells whether it counts. With two entries in use, replacing one
// leaves 1 and deleting the other frees the bytes.
void SearchableIndex::release(const Entry& entry)
{
    // The store's bytes go once no item uses a part of them.
    if (entry.offset >= 0 && --m_storedInUse == 0) {
        m_stored.clear();
    }
}

// The same identifier in another domain is a separate entry, added beside the existing ones.
void SearchableIndex::put(const QString& id, const QString& domain, QByteArray text)
{
    Entries& entries = m_items[id];
    for (Entry& entry : entries) {
        if (entry.domain == domain) {
            release(entry);
            entry.order = m_nextOrder++; // a replaced item moves to the end
            entry.offset = -1;
            entry.length = 0;
            entry.text = std::move(text);
            return;
        }
    }
    QString shared = domain;
    if (const auto known = m_domains.constFind(domain); known != m_domains.constEnd()) {
        shared = *known;
    } else {
        m_domains.insert(domain);
    }
    entries.append(Entry{shared, m_nextOrder++, -1, 0, std::move(text)});
}

// Needs the lock. Both the index's thread and readers call it, so items() shows a request at once,
// before it is written.
void SearchableIndex::applyPending()
{
    if (!m_loaded) {
        return;
    }
    while (!m_pending.empty()) {
        Request request = std::move(m_pending.front());
        m_pending.pop_front();
        for (const SearchableItem& item : request.items) {
            put(item.uniqueIdentifier, item.domainIdentifier, storedText(item));
        }
        for (const QString& id : request.deletedIdentifiers) {
            const auto found = m_items.find(id);
            if (found == m_items.end()) {
                continue;
            }
            // Deletion goes by identifier alone and removes its entries in every domain; an
            // unknown identifier is passed over.
            for (const Entry& entry : *found) {
                release(entry);
            }
            m_items.erase(found);
        }
        ++m_applied;
        // Pushed even when the completion is empty, because a non-empty m_unwritten is what makes
        // run() rewrite the file.
        m_unwritten.push_back(std::move(request.completion));
    }
}

// The hash has no order of its own, so entries are sorted by their unique order numbers. The
// pointers hold only until m_items changes, so use them under the lock.
std::vector<const SearchableIndex::Entry*> SearchableIndex::orderedEntries() const
{
    std::vector<const Entry*> entries;
    entries.reserve(size_t(m_items.size()));
    for (const Entries& ofId : m_items) {
        for (const Entry& entry : ofId) {
            entries.push_back(&entry);
        }
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry* a, const Entry* b) { return a->order < b->order; });
    return entries;
}

// Every call parses each item's text again, so its cost grows with the whole index.
QList<SearchableItem> SearchableIndex::orderedItems() const
{
    const std::vector<const Entry*> entries = orderedEntries();
    QList<SearchableItem> list;
    list.reserve(qsizetype(entries.size()));
    for (const Entry* entry : entries) {
        const QByteArrayView text = textOf(*entry);
        list.append(
            fromJson(QJsonDocument::fromJson(QByteArray::fromRawData(text.data(), text.size())).object()));
    }
    return list;
}

void SearchableIndex::submit(Request request)
{
    {
        std::lock_guard lock(m_mutex);
        m_pending.push_back(std::move(request));
        // Counted together with the push, so that m_submitted, m_applied and m_written number the
        // same requests and flush() can compare them.
        ++m_submitted;
    }
    m_wake.notify_all();
}

void SearchableIndex::indexSearchableItems(const QList<SearchableItem>& items, Completion completion)
{
    submit(Request{items, {}, std::move(completion)});
}

void SearchableIndex::deleteSearchableItems(const QStringList& identifiers, Completion completion)
{
    submit(Request{{}, identifiers, std::move(completion)});
}

QList<SearchableItem> SearchableIndex::items()
{
    std::unique_lock lock(m_mutex);
    waitUntilLoaded(lock);
    applyPending();
    return orderedItems();
}

int SearchableIndex::requestCount()
{
    std::unique_lock lock(m_mutex);
    waitUntilLoaded(lock);
    applyPending();
    return int(m_applied);
}

void SearchableIndex::flush()
{
    std::unique_lock lock(m_mutex);
    // Requests made after this point do not lengthen the wait. With none made at all, the target
    // is 0 and the call returns without reading the store.
    const quint64 target = m_submitted;
    ++m_flushWaiters;
    m_wake.notify_all();
    m_changed.wait(lock, [&] { return m_written >= target; });
    --m_flushWaiters;
}

int SearchableIndex::writeCount()
{
    std::lock_guard lock(m_mutex);
    return m_writes;
}

} // namespace Platform
