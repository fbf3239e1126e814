// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QPointer>
#include <QQuickItem>

namespace Norvane
{

class Player;

// The item a Player's picture is drawn into: it becomes the player's drawable when, and only
// when, it owns the player's drawable slot, makes whatever the display output places inside it
// fill its bounds (and crop the picture to fill them when the player's aspect ratio asks for it),
// and lets go of the player when its view goes away. It never keeps its player
// alive. GUI thread only.
class VideoSurface : public QQuickItem
{
    Q_OBJECT

public:
    explicit VideoSurface(QQuickItem* parent = nullptr);
    ~VideoSurface() override;

    Player* attachedPlayer() const { return m_attachedPlayer.data(); }

    // Claims the player's drawable slot (detaching from a previous, different player first) and
    // binds when it may.
    void attach(Player* player);
    // Gives the slot back (when still the owner) and forgets the player.
    void dismantle();

protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void updatePolish() override;
    QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) override;

private:
    void bindIfOwner();
    void layoutHostedContent();
    void reshapeIfNeeded(QQuickItem* item);
    // Hands the player's display fit to hosted content that can crop (its "cropsToFill").
    void applyDisplayFit(QQuickItem* item);
    void applyDisplayFitToHostedContent();
    bool hasSize() const { return width() > 0 && height() > 0; }

    QPointer<Player> m_attachedPlayer;
    QMetaObject::Connection m_aspectRatioWatch;
};

} // namespace Norvane
