// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The inline picture-in-picture views: the drawable a player's display output draws into, the host
// that places it, and the view that ties both to a player and its controller. The other platform's
// video output embeds its own views through messages to the drawable; Norvane's display output
// places its layer inside the drawable item itself, so those messages have no counterpart here.
#include "Norvane/PiP/PiPVideoView.h"

#include "Norvane/Playback/Player.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QQuickWindow>
#include <QSGRectangleNode>
#include <QThread>
#include <QTimer>
#include <QtQml/qqml.h>

namespace Norvane
{

namespace
{

// Builds a chain of three items, a QML view, a host inside it and a drawable inside that, and
// binds the drawable to a player. A player set on the view goes through updateHost() to the host's
// attach() and on to the drawable's attach(); then a controller is built on the drawable's backend
// and published. The host is the owner named to the player, and detach() refuses a call made for
// another owner. A drawable still in use becomes a QObject child of its player and can outlive its
// host, so the links between them are QPointers. Attaching, installing and dismantling abort off
// the GUI thread.
void requireGuiThread()
{
    if (QCoreApplication::instance() && QThread::currentThread() != QCoreApplication::instance()->thread()) {
        qFatal("Picture-in-picture views used off the GUI thread");
    }
}

QSGNode* blackBackground(QQuickItem* item, QSGNode* oldNode)
{
    // The node returned last time comes back as oldNode and is reused. Without a window no node
    // can be created, so the old one is freed and null returned in its place.
    auto* background = static_cast<QSGRectangleNode*>(oldNode);
    if (!item->window()) {
        delete background;
        return nullptr;
    }
    if (!background) {
        background = item->window()->createRectangleNode();
        background->setColor(Qt::black);
    }
    background->setRect(item->boundingRect());
    return background;
}

bool nonEmpty(const QSizeF& size)
{
    return size.width() > 0 && size.height() > 0;
}

// Hosted content may offer a "reshape" slot to lay itself out again.
void reshapeIfOffered(QQuickItem* item)
{
    // Looked up by name at run time, so hosted items need no common base class. The slot is not
    // called at an empty size, where there is nothing to lay out.
    static const QByteArray signature = QMetaObject::normalizedSignature("reshape()");
    if (item->metaObject()->indexOfMethod(signature.constData()) >= 0 && nonEmpty(item->size())) {
        QMetaObject::invokeMethod(item, "reshape", Qt::DirectConnection);
    }
}

} // namespace

bool isLiveVideoOutput(const Player& player)
{
    // One of these is enough whatever the native state, so a player in a state that falls to the
    // default below can still count as live.
    if (player.nativePlayerHasStartedPlayback() || player.nativePlayerHasHostedDrawable() ||
        player.attachedMediaListPlayer() || player.activeVideoOutputs() > 0) {
        return true;
    }
    switch (player.nativeState()) {
    case PlayerState::opening:
    case PlayerState::buffering:
    case PlayerState::playing:
    case PlayerState::paused:
    case PlayerState::stopping:
        return true;
    default:
        return false;
    }
}

// MARK: Drawable view

MacNativePiPDrawableView::MacNativePiPDrawableView()
    : QQuickItem(nullptr), m_backend(MacNativePiPBackend::create())
{
    requireGuiThread();
    // Without this flag the scene graph does not call updatePaintNode(), and the black background
    // would be missing.
    setFlag(ItemHasContents, true);
    setClip(true);
    m_backend->drawableView = this;
}

MacNativePiPDrawableView::~MacNativePiPDrawableView()
{
    // Withdraws only while the player still draws here; a drawable that has since taken this one's
    // place is left alone.
    if (Player* player = m_attachedPlayer.data(); player && player->drawable() == this) {
        player->detachDrawableView(this);
    }
}

bool MacNativePiPDrawableView::attach(Player* player, QObject* owner)
{
    requireGuiThread();
    if (!player) {
        return false;
    }
    // Moving to another player needs a full detach first, and that fails if the earlier player's
    // drawable belongs to a different owner. Nothing has been changed at that point.
    if (m_attachedPlayer && m_attachedPlayer != player && !detach(owner, false)) {
        return false;
    }
    // Skipped when the same player is attached again, so a new host adopting this view changes the
    // owner but leaves the media controller's player as it is.
    if (m_attachedPlayer != player) {
        m_attachedPlayer = player;
        m_backend->mediaController()->setPlayer(player);
        m_backend->updatePossible();
    }
    m_backend->drawableView = this;
    m_attachmentOwner = owner;
    player->setDrawableOwner(owner);
    // The owner is read back after the claim, and the drawable is bound only if the player names
    // this owner. The result is true either way; layout() can bind later.
    if (player->drawable() != this && player->drawableOwner() == owner) {
        player->setDrawable(this);
    }
    return true;
}

bool MacNativePiPDrawableView::detach(QObject* owner, bool preservingLiveOutput)
{
    requireGuiThread();
    Player* player = m_attachedPlayer.data();
    if (!player) {
        return true;
    }
    if (player->drawableOwner() != owner) {
        return false;
    }
    if (preservingLiveOutput && isLiveVideoOutput(*player)) {
        // Stays the player's drawable, so that the output is not torn down.
        player->detachDrawable(owner);
        // Only the owner is forgotten. m_attachedPlayer stays set, which is how the next host's
        // attach() recognises this view as the one carrying the player's output.
        m_attachmentOwner.clear();
        return true;
    }
    player->detachDrawable(owner);
    player->detachDrawableView(this);
    // From here on nothing is preserved: the presenter loses its host and drawable before it is
    // dismissed, then the backend is emptied and marked neither possible nor active.
    MacPrivatePiPPresenter& presenter = m_backend->presenter();
    presenter.hostView.clear();
    presenter.drawableView.clear();
    presenter.dismiss();
    m_backend->hostView.clear();
    m_backend->drawableView.clear();
    m_backend->mediaController()->setPlayer(nullptr);
    m_backend->setIsPossible(false);
    m_backend->setIsActive(false);
    m_attachedPlayer.clear();
    m_attachmentOwner.clear();
    // Back to zero so that layout() treats the next real size after a new attach as the first one.
    m_lastBounds = QSizeF(0, 0);
    return true;
}

void MacNativePiPDrawableView::layout()
{
    Player* player = m_attachedPlayer.data();
    QObject* owner = m_attachmentOwner.data();
    const QSizeF bounds = size();
    if (player && owner && player->drawableOwner() == owner && player->drawable() != this &&
        m_lastBounds.isNull() && nonEmpty(bounds)) {
        // Bound again on the first layout with a real size after an attach that did not bind.
        player->setDrawable(this);
    }
    // Empty sizes are not recorded. With layouts of 0x0, 640x360 and 0x0, the value goes from zero
    // to 640x360 and stays there, so the rebinding above is not tried again until a detach resets
    // it.
    if (nonEmpty(bounds)) {
        m_lastBounds = bounds;
    }
    layoutVoutSubviews();
}

void MacNativePiPDrawableView::layoutVoutSubviews()
{
    for (QQuickItem* child : childItems()) {
        child->setPosition(QPointF(0, 0));
        child->setSize(size());
        // Called after the new size is set, so the slot lays out against the final geometry.
        reshapeIfOffered(child);
        child->update();
    }
}

void MacNativePiPDrawableView::itemChange(ItemChange change, const ItemChangeData& value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemChildAddedChange && value.item) {
        // The new child gets its geometry at once; reshaping it waits for the polish step.
        value.item->setPosition(QPointF(0, 0));
        value.item->setSize(size());
        polish();
    } else if (change == ItemSceneChange && value.window) {
        polish();
        update();
    }
}

void MacNativePiPDrawableView::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // A move alone changes nothing for the children, whose positions are relative to this item.
    if (newGeometry.size() != oldGeometry.size()) {
        for (QQuickItem* child : childItems()) {
            child->setSize(newGeometry.size());
        }
        polish();
    }
}

void MacNativePiPDrawableView::updatePolish()
{
    QQuickItem::updatePolish();
    // Several polish requests before a frame end in one layout.
    layout();
}

QSGNode* MacNativePiPDrawableView::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*)
{
    return blackBackground(this, oldNode);
}

// MARK: Host view

MacNativePiPHostView::MacNativePiPHostView(QQuickItem* parent) : QQuickItem(parent)
{
    requireGuiThread();
    setFlag(ItemHasContents, true);
    setClip(true);
    auto* drawable = new MacNativePiPDrawableView();
    // The QObject parent decides who deletes the drawable, the parent item where it is shown. They
    // are set separately because the two can differ later.
    drawable->setParent(this);
    m_drawableView = drawable;
    point(drawable);
    fill(drawable);
}

void MacNativePiPHostView::point(MacNativePiPDrawableView* drawableView)
{
    MacNativePiPBackend& backend = *drawableView->nativePiPBackend();
    backend.hostView = this;
    backend.drawableView = drawableView;
    backend.presenter().hostView = this;
    backend.presenter().drawableView = drawableView;
}

MacNativePiPHostView::~MacNativePiPHostView()
{
    // Must come before the base destructor, which deletes QObject children and would take a
    // drawable the player still uses. A second call finds no drawable and returns.
    dismantle();
}

void MacNativePiPHostView::attach(Player* player)
{
    requireGuiThread();
    if (!player) {
        return;
    }
    MacNativePiPDrawableView* current = m_drawableView.data();
    if (current && current->attachedPlayer() && current->attachedPlayer() != player) {
        // A drawable serves one player at a time, so a change of player retires this one and
        // starts with a fresh one.
        current->detach(this, false);
        install(new MacNativePiPDrawableView());
    }
    auto* carrying = qobject_cast<MacNativePiPDrawableView*>(player->drawable());
    if (carrying && carrying->attachedPlayer() == player && carrying->mediaController()->player() == player) {
        // Adopt the drawable that already carries this player's output.
        install(carrying);
    }
    if (!m_drawableView) {
        install(new MacNativePiPDrawableView());
    }
    // Repeated even for the drawable already held, to take back its ownership, backend links and
    // geometry.
    install(m_drawableView.data());
    // Refusal means the drawable could not leave an earlier player. A fresh one has no earlier
    // player, so the second attempt cannot fail for that reason.
    if (!m_drawableView->attach(player, this)) {
        install(new MacNativePiPDrawableView());
        m_drawableView->attach(player, this);
    }
}

void MacNativePiPHostView::install(MacNativePiPDrawableView* drawableView)
{
    requireGuiThread();
    if (!drawableView) {
        return;
    }
    MacNativePiPDrawableView* current = m_drawableView.data();
    if (drawableView != current) {
        if (current) {
            current->nativePiPBackend()->forget(this, current);
            if (current->parentItem() == this) {
                current->setParentItem(nullptr);
            }
            Player* player = current->attachedPlayer();
            if (player && player->drawable() == current) {
                // Still drawn into: it lives on with its player.
                current->setParent(player);
            } else if (current->parent() == this) {
                // Deferred to the event loop, so calls still running on the old drawable can
                // finish.
                current->deleteLater();
            }
        }
        m_drawableView = drawableView;
    }
    // For an adopted drawable this takes ownership back from the player.
    drawableView->setParent(this);
    point(drawableView);
    // While picture in picture shows it, the drawable stays in the window.
    if (!drawableView->nativePiPBackend()->isActive()) {
        restoreDrawableView(drawableView);
    }
}

void MacNativePiPHostView::restoreDrawableView(MacNativePiPDrawableView* drawableView)
{
    requireGuiThread();
    // Ignores a request for a drawable this host has since replaced.
    if (!drawableView || drawableView != m_drawableView) {
        return;
    }
    fill(drawableView);
    drawableView->layoutVoutSubviews();
    // Once more on the next turn, when the scene has settled.
    QPointer<MacNativePiPHostView> host(this);
    QPointer<MacNativePiPDrawableView> drawable(drawableView);
    // With the host as context the call is dropped if the host is destroyed first. The parent test
    // skips a drawable that has moved elsewhere by then.
    QTimer::singleShot(0, this, [host, drawable] {
        if (host && drawable && drawable->parentItem() == host) {
            drawable->setPosition(QPointF(0, 0));
            drawable->setSize(host->size());
            drawable->layoutVoutSubviews();
        }
    });
}

void MacNativePiPHostView::dismantle()
{
    requireGuiThread();
    MacNativePiPDrawableView* drawable = m_drawableView.data();
    if (!drawable) {
        return;
    }
    // With a live output the drawable keeps its attached player, and the test further down hands
    // it over. After a full detach that player is null, and the drawable is deleted.
    drawable->detach(this, true);
    if (drawable->parentItem() == this) {
        drawable->setParentItem(nullptr);
    }
    m_drawableView.clear();
    Player* player = drawable->attachedPlayer();
    if (player && player->drawable() == drawable) {
        drawable->setParent(player);
    } else if (drawable->parent() == this) {
        drawable->setParent(nullptr);
        delete drawable;
    }
}

void MacNativePiPHostView::fill(MacNativePiPDrawableView* drawableView)
{
    if (drawableView->parentItem() != this) {
        drawableView->setParentItem(this);
    }
    drawableView->setPosition(QPointF(0, 0));
    drawableView->setSize(size());
}

void MacNativePiPHostView::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // A drawable shown under another parent keeps the size it has there.
    if (MacNativePiPDrawableView* drawable = m_drawableView.data();
        drawable && drawable->parentItem() == this) {
        drawable->setSize(newGeometry.size());
    }
}

QSGNode* MacNativePiPHostView::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*)
{
    return blackBackground(this, oldNode);
}

// MARK: PiPVideoView

PiPVideoView::PiPVideoView(QQuickItem* parent) : QQuickItem(parent)
{
    m_hostView = new MacNativePiPHostView(this);
}

PiPVideoView::~PiPVideoView()
{
    // Done by hand so that the drawable is let go of before the controller is destroyed; as a
    // QObject child the host would otherwise go after the members. The published controller is
    // withdrawn last.
    m_hostView->dismantle();
    m_controller.reset();
    m_bindingPublication.publish(nullptr, std::nullopt);
}

void PiPVideoView::publishController()
{
    // The binding may be used after the view is gone; get then answers null and set does nothing.
    QPointer<PiPVideoView> self(this);
    PiPControllerBinding binding;
    binding.get = [self]() -> PiPController* { return self ? self->m_publishedController.data() : nullptr; };
    binding.set = [self](PiPController* controller) {
        if (self && self->m_publishedController != controller) {
            self->m_publishedController = controller;
            emit self->controllerChanged();
        }
    };
    m_bindingPublication.publish(m_controller.get(), binding);
}

void PiPVideoView::setPlayer(Player* player)
{
    if (m_player == player) {
        return;
    }
    m_player = player;
    emit playerChanged();
    // While QML is still creating the view, the player is only stored, so the order in which
    // properties are assigned does not matter.
    if (m_componentComplete) {
        updateHost();
    }
}

void PiPVideoView::setStartsAutomaticallyFromInline(bool value)
{
    if (m_startsAutomaticallyFromInline != value) {
        // Read when updateHost() builds a controller, so a change reaches the next controller and
        // not the present one. The same holds for managesAudioSession.
        m_startsAutomaticallyFromInline = value;
        emit startsAutomaticallyFromInlineChanged();
    }
}

void PiPVideoView::setManagesAudioSession(bool value)
{
    if (m_managesAudioSession != value) {
        m_managesAudioSession = value;
        emit managesAudioSessionChanged();
    }
}

void PiPVideoView::classBegin()
{
    // The flag starts out true, so a view built in C++ follows setPlayer() at once; only QML
    // creation passes through here and waits for componentComplete().
    m_componentComplete = false;
}

void PiPVideoView::componentComplete()
{
    QQuickItem::componentComplete();
    m_componentComplete = true;
    updateHost();
}

void PiPVideoView::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    m_hostView->setSize(newGeometry.size());
}

void PiPVideoView::updateHost()
{
    // A null player does not return here: a view completed without one still gets a fresh drawable
    // and publishes that it has no controller.
    if (m_shownPlayer && m_shownPlayer == m_player) {
        return;
    }
    m_shownPlayer = m_player;
    if (m_player) {
        // Attaching can replace the drawable, so it comes before the controller is given that
        // drawable's backend. The previous controller is destroyed only once the new one has been
        // built.
        m_hostView->attach(m_player.data());
        m_controller =
            std::make_unique<PiPController>(m_player.data(), m_hostView->drawableView()->nativePiPBackend(),
                                            m_startsAutomaticallyFromInline, m_managesAudioSession);
    } else {
        m_hostView->dismantle();
        // Leaves the host with a drawable that has no player, ready for the next attach.
        m_hostView->install(new MacNativePiPDrawableView());
        m_controller.reset();
    }
    publishController();
}

void PiPVideoView::registerQmlType()
{
    // Has to run before QML that imports this module is loaded.
    qmlRegisterType<PiPVideoView>("Norvane", 1, 0, "PiPVideoView");
}

} // namespace Norvane
