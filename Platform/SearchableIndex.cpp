#include "Platform/SearchableIndex.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace Platform {

namespace {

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

} // namespace

SearchableIndex::SearchableIndex(QString folder)
    : m_storePath(QDir(folder).filePath(QStringLiteral("searchable-index.json")))
{
}

void SearchableIndex::loadIfNeeded()
{
    if (m_loaded) {
        return;
    }
    m_loaded = true;
    QFile file(m_storePath);
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    // A damaged store starts empty and is replaced at the next request.
    for (const QJsonValue& v : QJsonDocument::fromJson(file.readAll()).array()) {
        m_items.append(fromJson(v.toObject()));
    }
}

std::optional<QString> SearchableIndex::save()
{
    QJsonArray list;
    for (const SearchableItem& item : m_items) {
        list.append(toJson(item));
    }
    QDir().mkpath(QFileInfo(m_storePath).absolutePath());
    QSaveFile file(m_storePath);
    if (!file.open(QIODevice::WriteOnly)) {
        return file.errorString();
    }
    file.write(QJsonDocument(list).toJson(QJsonDocument::Compact));
    if (!file.commit()) {
        return file.errorString();
    }
    return std::nullopt;
}

void SearchableIndex::indexSearchableItems(const QList<SearchableItem>& items, Completion completion)
{
    m_queue.async([this, items, completion = std::move(completion)] {
        loadIfNeeded();
        ++m_requests;
        for (const SearchableItem& item : items) {
            auto same = [&](const SearchableItem& existing) {
                return existing.uniqueIdentifier == item.uniqueIdentifier &&
                       existing.domainIdentifier == item.domainIdentifier;
            };
            m_items.removeIf(same);
            m_items.append(item);
        }
        const auto error = save();
        if (completion) {
            completion(error);
        }
    });
}

void SearchableIndex::deleteSearchableItems(const QStringList& identifiers, Completion completion)
{
    m_queue.async([this, identifiers, completion = std::move(completion)] {
        loadIfNeeded();
        ++m_requests;
        m_items.removeIf([&](const SearchableItem& item) { return identifiers.contains(item.uniqueIdentifier); });
        const auto error = save();
        if (completion) {
            completion(error);
        }
    });
}

QList<SearchableItem> SearchableIndex::items()
{
    return m_queue.sync([this] {
        loadIfNeeded();
        return m_items;
    });
}

int SearchableIndex::requestCount()
{
    return m_queue.sync([this] { return m_requests; });
}

} // namespace Platform
