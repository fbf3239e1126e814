// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "vlc/SubpictureOverlay.h"

#include "Platform/SampleBufferDisplayLayer.h"

#include <QPainter>

namespace Norvane
{

// Paints the latest subpicture snapshot in a child item of the display layer, stacked at z 1. The
// item takes the layer's size at construction and again on each width or height change, while a
// new snapshot or video rectangle only schedules a repaint. Painting then reads both afresh, and
// draws nothing while either is missing or empty.
SubpictureOverlay::SubpictureOverlay(Platform::SampleBufferDisplayLayer* layer)
    : QQuickPaintedItem(layer), m_layer(layer)
{
    setObjectName(QString::fromLatin1(SampleBufferDisplay::kSubpictureObjectName));
    setZ(1);
    auto fill = [this] {
        if (m_layer) {
            setSize(m_layer->size());
        }
    };
    fill();
    connect(layer, &QQuickItem::widthChanged, this, fill);
    connect(layer, &QQuickItem::heightChanged, this, fill);
    connect(layer, &Platform::SampleBufferDisplayLayer::videoRectChanged, this, [this] { update(); });
}

void SubpictureOverlay::setSnapshot(std::optional<SubpictureSnapshot> snapshot)
{
    m_snapshot = std::move(snapshot);
    update();
}

void SubpictureOverlay::paint(QPainter* painter)
{
    // An empty area would make the scales below divide by zero.
    if (!m_snapshot || !m_layer || m_snapshot->videoArea.isEmpty()) {
        return;
    }
    const QRectF video = m_layer->videoRect();
    if (video.isEmpty()) {
        return;
    }
    const QRect area = m_snapshot->videoArea;
    // An area 1920 wide at x 0, shown in a video rectangle 960 wide at x 100, gives sx 0.5, so a
    // region at x 400 lands at 300.
    const qreal sx = video.width() / area.width();
    const qreal sy = video.height() / area.height();
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    for (const SubpictureRegion& region : m_snapshot->regions) {
        const QRectF target(video.x() + (region.frame.x() - area.x()) * sx,
                            video.y() + (region.frame.y() - area.y()) * sy, region.frame.width() * sx,
                            region.frame.height() * sy);
        painter->setOpacity(region.alpha);
        painter->drawImage(target, region.image);
    }
    painter->setOpacity(1.0);
}

} // namespace Norvane
