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

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace Platform
{

namespace
{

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

// Items are the same when their domain and unique identifier are.
QString keyOf(const SearchableItem& item)
{
    return item.domainIdentifier + QChar(0x1F) + item.uniqueIdentifier;
}

} // namespace

SearchableIndex::SearchableIndex(QString folder, std::chrono::milliseconds writeDelay)
    : m_storePath(QDir(folder).filePath(QStringLiteral("searchable-index.json"))), m_writeDelay(writeDelay)
{
    m_thread = std::thread([this] { run(); });
    m_quitHook = addQuitHook([this] { flush(); });
}

SearchableIndex::~SearchableIndex()
{
    removeQuitHook(m_quitHook);
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void SearchableIndex::run()
{
    // Reading and rewriting the store is background work: on a busy machine it yields to the windows
    // (a program's start reads and rewrites the whole library's items). The nice value is per thread.
    ::setpriority(PRIO_PROCESS, ::gettid(), 10);
    std::unique_lock lock(m_mutex);
    for (;;) {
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
            lock.unlock();
            const QList<SearchableItem> stored = readStore();
            lock.lock();
            for (const SearchableItem& item : stored) {
                const QString key = keyOf(item);
                m_items.insert(key, Entry{m_nextOrder++, item});
                m_keysById[item.uniqueIdentifier].insert(key);
            }
            m_loaded = true;
            m_changed.notify_all();
        }
        m_loadWanted = false;
        if (m_pending.empty() && m_unwritten.empty()) {
            continue;
        }
        applyPending();
        const QList<SearchableItem> snapshot = orderedItems();
        std::vector<Completion> completions;
        completions.swap(m_unwritten);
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
            QJsonArray list;
            for (const SearchableItem& item : snapshot) {
                list.append(toJson(item));
            }
            QDir().mkpath(QFileInfo(m_storePath).absolutePath());
            error = writeFileAtomically(m_storePath, QJsonDocument(list).toJson(QJsonDocument::Compact));
            if (error && sideFileProblem(m_storePath)) {
                m_leftAlone = error;
                m_leftAloneReported = true;
            }
        }
        for (const Completion& completion : completions) {
            if (completion) {
                completion(error);
            }
        }

        lock.lock();
        ++m_writes;
        m_written = covered;
        m_changed.notify_all();
    }
}

QList<SearchableItem> SearchableIndex::readStore()
{
    // A damaged, oversized or missing store starts empty and is replaced at the next rewrite; what is no
    // file of ours is left alone.
    QList<SearchableItem> stored;
    const SideFileRead file = readSideFile(m_storePath, kMaxStoreSize);
    if (file.outcome == SideFileRead::Outcome::leftAlone) {
        m_leftAlone = QStringLiteral("\u201C%1\u201D %2; it is left alone.").arg(m_storePath, file.error);
    }
    for (const QJsonValue& v : QJsonDocument::fromJson(file.bytes).array()) {
        stored.append(fromJson(v.toObject()));
    }
    return stored;
}

void SearchableIndex::waitUntilLoaded(std::unique_lock<std::mutex>& lock)
{
    if (!m_loaded) {
        m_loadWanted = true;
        m_wake.notify_all();
    }
    m_changed.wait(lock, [this] { return m_loaded; });
}

void SearchableIndex::applyPending()
{
    if (!m_loaded) {
        return;
    }
    while (!m_pending.empty()) {
        Request request = std::move(m_pending.front());
        m_pending.pop_front();
        for (const SearchableItem& item : request.items) {
            const QString key = keyOf(item);
            m_items.insert(key, Entry{m_nextOrder++, item}); // a replaced item moves to the end
            m_keysById[item.uniqueIdentifier].insert(key);
        }
        for (const QString& id : request.deletedIdentifiers) {
            const auto keys = m_keysById.constFind(id);
            if (keys == m_keysById.constEnd()) {
                continue;
            }
            for (const QString& key : *keys) {
                m_items.remove(key);
            }
            m_keysById.erase(keys);
        }
        ++m_applied;
        m_unwritten.push_back(std::move(request.completion));
    }
}

QList<SearchableItem> SearchableIndex::orderedItems() const
{
    std::vector<const Entry*> entries;
    entries.reserve(size_t(m_items.size()));
    for (const Entry& entry : m_items) {
        entries.push_back(&entry);
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry* a, const Entry* b) { return a->order < b->order; });
    QList<SearchableItem> list;
    list.reserve(qsizetype(entries.size()));
    for (const Entry* entry : entries) {
        list.append(entry->item);
    }
    return list;
}

void SearchableIndex::submit(Request request)
{
    {
        std::lock_guard lock(m_mutex);
        m_pending.push_back(std::move(request));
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
