// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Store/CoreSpotlightIndexer.h"

#include "Lumbrel/Store/DatabaseManager.h"

#include "Lumbrel/Store/Console.h"

namespace Lumbrel
{

// Turns library videos into search items and hands them to the platform's index. Single and batch
// calls build their items the same way, with the video's id as key, which removal uses again. The
// index reports back through a callback, where an error is printed and goes no further.
const QString CoreSpotlightIndexer::kBundleIdentifier = QStringLiteral("org.lumbrel.Lumbrel");

CoreSpotlightIndexer& CoreSpotlightIndexer::shared()
{
    // Neither object is ever deleted, so the reference the indexer holds stays valid until the
    // process ends.
    static Platform::SearchableIndex* index =
        new Platform::SearchableIndex(DatabaseManager::appSupportDirectory());
    static CoreSpotlightIndexer* instance = new CoreSpotlightIndexer(*index);
    return *instance;
}

// `index` is not owned and must outlive this object.
CoreSpotlightIndexer::CoreSpotlightIndexer(Platform::SearchableIndex& index)
    : m_index(index), m_domainIdentifier(kBundleIdentifier + QStringLiteral(".library"))
{
}

Platform::SearchableItemAttributeSet CoreSpotlightIndexer::makeAttributeSet(const Video& video)
{
    Platform::SearchableItemAttributeSet set;
    set.contentType = QStringLiteral("public.movie");
    set.title = video.title;
    set.keywords = video.tags;
    // The category stands in only when the video has no description.
    set.contentDescription = video.videoDescription ? *video.videoDescription : video.category;
    set.artist = video.channel;
    // A duration of zero or less is left unset, not published as a length.
    if (video.duration > 0) {
        set.duration = video.duration;
    }
    return set;
}

Platform::SearchableItem CoreSpotlightIndexer::makeItem(const Video& video) const
{
    return Platform::SearchableItem{video.id, m_domainIdentifier, makeAttributeSet(video)};
}

void CoreSpotlightIndexer::index(const Video& video)
{
    const QString id = video.id;
    // The callback holds its own copy of the id and nothing of this object or the video, so it
    // does not matter if it runs after this call has returned.
    m_index.indexSearchableItems({makeItem(video)}, [id](const std::optional<QString>& error) {
        if (error) {
            printLine(QStringLiteral("CoreSpotlightIndexer: Error indexing video %1: %2").arg(id, *error));
        }
    });
}

void CoreSpotlightIndexer::indexBatch(const QList<Video>& videos)
{
    QList<Platform::SearchableItem> items;
    items.reserve(videos.size());
    for (const Video& video : videos) {
        items.append(makeItem(video));
    }
    // The batch goes out as one request with one error for all of it, so the message can name no
    // single video.
    m_index.indexSearchableItems(items, [](const std::optional<QString>& error) {
        if (error) {
            printLine(QStringLiteral("CoreSpotlightIndexer: Error performing batch index: ") + *error);
        }
    });
}

void CoreSpotlightIndexer::remove(const QString& videoId)
{
    m_index.deleteSearchableItems({videoId}, [videoId](const std::optional<QString>& error) {
        if (error) {
            printLine(
                QStringLiteral("CoreSpotlightIndexer: Error removing item %1: %2").arg(videoId, *error));
        }
    });
}

} // namespace Lumbrel
