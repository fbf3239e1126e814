#pragma once

#include "Platform/SerialQueue.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace Platform {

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
// kept in a file of our own, replaced atomically after each request. Requests return at once; the
// completion runs later on the index's own thread, with an error text or none.
class SearchableIndex {
public:
    using Completion = std::function<void(const std::optional<QString>& error)>;

    // Keeps its items in "searchable-index.json" inside the folder.
    explicit SearchableIndex(QString folder);

    // Adds the items, replacing those with the same domain and unique identifier.
    void indexSearchableItems(const QList<SearchableItem>& items, Completion completion = {});
    void deleteSearchableItems(const QStringList& identifiers, Completion completion = {});

    // The published items, read after every request queued so far has finished.
    QList<SearchableItem> items();
    // Number of requests handled so far (also empty ones).
    int requestCount();
    const QString& storePath() const { return m_storePath; }

private:
    void loadIfNeeded();
    std::optional<QString> save();

    QString m_storePath;
    bool m_loaded = false;
    int m_requests = 0;
    QList<SearchableItem> m_items;
    SerialQueue m_queue{QStringLiteral("platform.searchable-index")};
};

} // namespace Platform
