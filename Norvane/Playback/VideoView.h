// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickItem>

namespace Norvane
{

class Player;
class VideoSurface;

// The view that shows a Player's picture: `VideoView { player: somePlayer }` in QML. It hosts one
// VideoSurface, which it hands the player whenever it is updated and lets go of when it goes away.
class VideoView : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(Norvane::Player* player READ player WRITE setPlayer NOTIFY playerChanged)

public:
    explicit VideoView(QQuickItem* parent = nullptr);
    ~VideoView() override;

    Player* player() const { return m_player.data(); }
    void setPlayer(Player* player);
    // Takes the player's picture back after another view claimed it (the last view to claim owns
    // the picture); binds once the surface has a size.
    Q_INVOKABLE void claim();
    VideoSurface* surface() const { return m_surface; }

    // Registers VideoView with QML under the module "Norvane" 1.0.
    static void registerQmlType();

signals:
    void playerChanged();

protected:
    void classBegin() override;
    void componentComplete() override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    // The view was updated: the surface takes the (possibly new) player.
    void updateSurface();
    // The view goes away: the surface gives the player's slot back.
    static void dismantle(VideoSurface* surface);

    QPointer<Player> m_player;
    VideoSurface* m_surface = nullptr;
    bool m_componentComplete = true;
};

} // namespace Norvane
