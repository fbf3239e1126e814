// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVarLengthArray>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace Platform
{

// What a published item says about itself.
struct SearchableItemAttributeSet {
    QString contentType;
    QString title;
    QStringList keywords;
    QString contentDescription;
    std::optional<QString> artist;
    std::optional<double> duration;

    bool operator==(const SearchableItemAttributeSet&) const = default;
};

struct SearchableItem {
    QString uniqueIdentifier;
    QString domainIdentifier;
    SearchableItemAttributeSet attributeSet;

    bool operator==(const SearchableItem&) const = default;
};

// The desktop's searchable index of published items. Linux has no system-wide one, so the items are
// kept in a file of our own. Requests take effect in memory at once and return; the file is rewritten
// (atomically, so that a crash always leaves a readable store) once changes have been quiet for a short
// while, so a burst of requests costs one rewrite. Each completion runs on the index's own thread after
// the rewrite that holds its request, with the rewrite's error text or none. A store's name that holds
// no file of ours (a link, a FIFO, a device) is left alone: the first rewrite's completions say so, and
// the items are kept in memory only. Items are kept as their stored text (those read from the store as
// parts of the file's own bytes), so that a large store costs little more than its size in memory, and
// a rewrite writes those parts without building the document again.
class SearchableIndex
{
public:
    using Completion = std::function<void(const std::optional<QString>& error)>;

    // Keeps its items in "searchable-index.json" inside the folder; `writeDelay` is the quiet time
    // before a rewrite.
    explicit SearchableIndex(QString folder,
                             std::chrono::milliseconds writeDelay = std::chrono::milliseconds(500));
    // Writes what is still unwritten (one rewrite at most) and ends; also done at application quit.
    ~SearchableIndex();

    SearchableIndex(const SearchableIndex&) = delete;
    SearchableIndex& operator=(const SearchableIndex&) = delete;

    // Adds the items, replacing those with the same domain and unique identifier.
    void indexSearchableItems(const QList<SearchableItem>& items, Completion completion = {});
    void deleteSearchableItems(const QStringList& identifiers, Completion completion = {});

    // The published items, in the order they were last published, with every request made so far.
    QList<SearchableItem> items();
    // Number of requests handled so far (also empty ones).
    int requestCount();
    // Waits until every request made so far is in the file and its completion has run.
    void flush();
    // Number of times the file has been rewritten.
    int writeCount();
    const QString& storePath() const { return m_storePath; }
    // The largest store that is read: tens of thousands of items. A larger one starts empty.
    static constexpr qint64 kMaxStoreSize = 64 * 1024 * 1024;

private:
    struct Request {
        QList<SearchableItem> items;
        QStringList deletedIdentifiers;
        Completion completion;
    };
    // One published item of a unique identifier: its domain and its stored text, either a part of the
    // store's bytes as read (`offset` >= 0) or text of its own.
    struct Entry {
        QString domain;
        quint64 order = 0;
        qsizetype offset = -1;
        qsizetype length = 0;
        QByteArray text;
    };
    using Entries = QVarLengthArray<Entry, 1>;
    struct Loaded;

    void run();
    Loaded readStore();
    void waitUntilLoaded(std::unique_lock<std::mutex>& lock);
    void applyPending();
    QList<SearchableItem> orderedItems() const;
    // The entries in the order they were last published.
    std::vector<const Entry*> orderedEntries() const;
    QByteArrayView textOf(const Entry& entry) const;
    void put(const QString& id, const QString& domain, QByteArray text);
    void release(const Entry& entry);
    void submit(Request request);

    QString m_storePath;
    std::chrono::milliseconds m_writeDelay;
    int m_quitHook = 0;
    // Why the store's name is left alone (it is no file of ours); only the index's thread uses these.
    std::optional<QString> m_leftAlone;
    bool m_leftAloneReported = false;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_changed;
    bool m_loaded = false;
    // A reader waits for the store to be read.
    bool m_loadWanted = false;
    bool m_stopping = false;
    int m_flushWaiters = 0;
    std::deque<Request> m_pending;
    std::vector<Completion> m_unwritten;
    quint64 m_submitted = 0;
    quint64 m_applied = 0;
    quint64 m_written = 0;
    int m_writes = 0;
    quint64 m_nextOrder = 0;
    // By unique identifier: one entry per domain.
    QHash<QString, Entries> m_items;
    // The store's bytes as read, while an entry still uses a part of them.
    QByteArray m_stored;
    qsizetype m_storedInUse = 0;
    // One copy of each domain's name, shared by its items.
    QSet<QString> m_domains;
    std::thread m_thread;
};

} // namespace Platform
