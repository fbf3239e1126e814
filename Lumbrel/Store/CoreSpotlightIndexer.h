// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Lumbrel/Store/Records.h"
#include "Platform/SearchableIndex.h"

#include <QList>
#include <QString>

namespace Lumbrel
{

// Publishes library videos to the desktop's searchable index, one item per video keyed by its id.
// Fire and forget: every call returns at once and failures are only printed.
class CoreSpotlightIndexer
{
public:
    static const QString kBundleIdentifier;

    static CoreSpotlightIndexer& shared();
    explicit CoreSpotlightIndexer(Platform::SearchableIndex& index);

    const QString& domainIdentifier() const { return m_domainIdentifier; }

    void index(const Video& video);
    void indexBatch(const QList<Video>& videos);
    void remove(const QString& videoId);

    static Platform::SearchableItemAttributeSet makeAttributeSet(const Video& video);

private:
    Platform::SearchableItem makeItem(const Video& video) const;

    Platform::SearchableIndex& m_index;
    QString m_domainIdentifier;
};

} // namespace Lumbrel
