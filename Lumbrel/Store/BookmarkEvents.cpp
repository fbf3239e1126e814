// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Store/BookmarkEvents.h"

namespace Lumbrel
{

// Stores each new bookmark's announcement and then signals it, so that readers who are told
// already find the new value.
BookmarkEvents& BookmarkEvents::shared()
{
    static BookmarkEvents* instance = new BookmarkEvents;
    return *instance;
}

void BookmarkEvents::setLastChange(const std::optional<Change>& change)
{
    if (m_lastChange == change) {
        return;
    }
    m_lastChange = change;
    emit lastChangeChanged();
}

void BookmarkEvents::announce(const QString& videoId)
{
    // The fresh id makes two announcements for the same video differ; without it the second would
    // be dropped as unchanged.
    setLastChange(Change{QUuid::createUuid(), videoId});
}

} // namespace Lumbrel
