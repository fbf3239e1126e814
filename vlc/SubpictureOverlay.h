// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "vlc/SampleBufferDisplay.h"

#include <QPointer>
#include <QQuickPaintedItem>

#include <optional>

namespace Platform
{
class SampleBufferDisplayLayer;
}

namespace Norvane
{

// Draws a subpicture snapshot over the picture of a display layer: the regions are mapped from
// the subpicture's space onto the layer's video rectangle, so they follow its size and aspect.
class SubpictureOverlay : public QQuickPaintedItem
{
    Q_OBJECT

public:
    explicit SubpictureOverlay(Platform::SampleBufferDisplayLayer* layer);

    void setSnapshot(std::optional<SubpictureSnapshot> snapshot);
    const std::optional<SubpictureSnapshot>& snapshot() const { return m_snapshot; }

    void paint(QPainter* painter) override;

private:
    QPointer<Platform::SampleBufferDisplayLayer> m_layer;
    std::optional<SubpictureSnapshot> m_snapshot;
};

} // namespace Norvane
