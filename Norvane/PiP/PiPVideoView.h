// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Norvane/PiP/MacNativePiPMediaController.h"
#include "Norvane/PiP/PiPControllerBindingPublication.h"
#include "Norvane/PiP/PiPVideoViewMacPrivate.h"
#include "Norvane/Playback/Player.h"

#include <QPointer>
#include <QQuickItem>
#include <QSizeF>

#include <memory>

namespace Norvane
{

// Whether a player's video output is live, so that its drawable must be kept when a view goes:
// it has started native playback, has hosted a drawable, a list player drives it, it has video
// outputs, or its native state is opening, buffering, playing, paused or stopping.
bool isLiveVideoOutput(const Player& player);

// The item handed to a player as its drawable: Norvane's display output places its layer inside it,
// and the drawable makes whatever it hosts fill it. It keeps a player's live output across a
// rebuilt view: a view that goes while the output is live leaves it attached to its player (owned by
// the player) for the next host to adopt. GUI thread.
class MacNativePiPDrawableView : public QQuickItem
{
    Q_OBJECT

public:
    MacNativePiPDrawableView();
    ~MacNativePiPDrawableView() override;

    Player* attachedPlayer() const { return m_attachedPlayer.data(); }
    QObject* attachmentOwner() const { return m_attachmentOwner.data(); }
    QSizeF lastBounds() const { return m_lastBounds; }
    const std::shared_ptr<MacNativePiPMediaController>& mediaController() const
    {
        return m_backend->mediaController();
    }
    // Created with the view, never replaced.
    const std::shared_ptr<MacNativePiPBackend>& nativePiPBackend() const { return m_backend; }

    // Serves `player` on behalf of `owner`; false when another player could not be let go of.
    bool attach(Player* player, QObject* owner);
    // False (and nothing changed) when `owner` does not own the player's drawable. With
    // `preservingLiveOutput` and a live output the view stays the player's drawable.
    bool detach(QObject* owner, bool preservingLiveOutput);
    // Makes every hosted item fill the view.
    void layoutVoutSubviews();

protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void updatePolish() override;
    QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) override;

private:
    void layout();

    std::shared_ptr<MacNativePiPBackend> m_backend;
    QPointer<Player> m_attachedPlayer;
    QPointer<QObject> m_attachmentOwner;
    QSizeF m_lastBounds{0, 0};
};

// The inline item that holds one drawable view, filling it. GUI thread.
class MacNativePiPHostView : public QQuickItem
{
    Q_OBJECT

public:
    explicit MacNativePiPHostView(QQuickItem* parent = nullptr);
    ~MacNativePiPHostView() override;

    MacNativePiPDrawableView* drawableView() const { return m_drawableView.data(); }

    // Shows `player`: adopts the drawable view that already carries its output, else attaches its own
    // (or a fresh one when the player's drawable belongs to someone else).
    void attach(Player* player);
    void install(MacNativePiPDrawableView* drawableView);
    // Takes `drawableView` back as a filling child (only the host's own drawable view).
    void restoreDrawableView(MacNativePiPDrawableView* drawableView);
    // The host goes: its drawable view stays with a player whose output is live, else is let go of.
    void dismantle();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) override;

private:
    void fill(MacNativePiPDrawableView* drawableView);
    // Points the drawable's backend and its presenter at this host and the drawable.
    void point(MacNativePiPDrawableView* drawableView);

    QPointer<MacNativePiPDrawableView> m_drawableView;
};

// The view that shows a Player's video inline through a host and its drawable, keeping the player's
// live output when it is rebuilt: `PiPVideoView { player: somePlayer }` in QML. Its controller
// (published as `controller` after the change that made it) moves the drawable itself, with the
// player's own output, into a small window above the others and back; it can do so only while
// PiPController::isMacNativePiPBackendEnabled() is on.
class PiPVideoView : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(Norvane::Player* player READ player WRITE setPlayer NOTIFY playerChanged)
    Q_PROPERTY(bool startsAutomaticallyFromInline READ startsAutomaticallyFromInline WRITE
                   setStartsAutomaticallyFromInline NOTIFY startsAutomaticallyFromInlineChanged)
    Q_PROPERTY(bool managesAudioSession READ managesAudioSession WRITE setManagesAudioSession NOTIFY
                   managesAudioSessionChanged)
    Q_PROPERTY(Norvane::PiPController* controller READ controller NOTIFY controllerChanged)

public:
    explicit PiPVideoView(QQuickItem* parent = nullptr);
    ~PiPVideoView() override;

    Player* player() const { return m_player.data(); }
    void setPlayer(Player* player);
    bool startsAutomaticallyFromInline() const { return m_startsAutomaticallyFromInline; }
    void setStartsAutomaticallyFromInline(bool value);
    bool managesAudioSession() const { return m_managesAudioSession; }
    void setManagesAudioSession(bool value);
    MacNativePiPHostView* hostView() const { return m_hostView; }
    // The controller as published (after the turn in which it was made).
    PiPController* controller() const { return m_publishedController.data(); }
    // The controller the view owns now.
    PiPController* ownedController() const { return m_controller.get(); }

    // Registers PiPVideoView with QML under the module "Norvane" 1.0.
    static void registerQmlType();

signals:
    void playerChanged();
    void startsAutomaticallyFromInlineChanged();
    void managesAudioSessionChanged();
    void controllerChanged();

protected:
    void classBegin() override;
    void componentComplete() override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    // Follows a change of player.
    void updateHost();

    QPointer<Player> m_player;
    // The player the host was last attached for.
    QPointer<Player> m_shownPlayer;
    MacNativePiPHostView* m_hostView = nullptr;
    bool m_startsAutomaticallyFromInline = true;
    bool m_managesAudioSession = true;
    bool m_componentComplete = true;
    std::unique_ptr<PiPController> m_controller;
    PiPControllerBindingPublication m_bindingPublication;
    QPointer<PiPController> m_publishedController;
    void publishController();
};

} // namespace Norvane
