// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/Playback/VideoSurface.h"

#include "Norvane/Playback/Player.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMetaProperty>
#include <QQuickWindow>
#include <QSGRectangleNode>
#include <QThread>

namespace Norvane
{

namespace
{

// Ends the program on a wrong thread. Without an application object there is no GUI thread to
// compare with, and the check passes.
void requireGuiThread()
{
    if (QCoreApplication::instance() && QThread::currentThread() != QCoreApplication::instance()->thread()) {
        qFatal("VideoSurface used off the GUI thread");
    }
}

// The hosted items may offer a "reshape" slot to lay out their content again.
const QByteArray& reshapeSignature()
{
    // indexOfMethod() finds only normalized signatures; the static keeps the result for later
    // calls.
    static const QByteArray signature = QMetaObject::normalizedSignature("reshape()");
    return signature;
}

} // namespace

VideoSurface::VideoSurface(QQuickItem* parent) : QQuickItem(parent)
{
    requireGuiThread();
    // Without this flag the scene graph would not call updatePaintNode().
    setFlag(ItemHasContents, true);
    // Hosted content never draws outside the surface.
    setClip(true);
}

VideoSurface::~VideoSurface()
{
    requireGuiThread();
    dismantle();
}

// Attaching null is the same as dismantle(). Attaching the same player again skips the rewiring
// but renews the claim, so a surface can take the picture back from another one.
void VideoSurface::attach(Player* player)
{
    requireGuiThread();
    if (!player) {
        dismantle();
        return;
    }
    if (m_attachedPlayer != player) {
        if (m_attachedPlayer) {
            // The former player must let go of this surface before the pointer to it is
            // overwritten.
            m_attachedPlayer->detachDrawable(static_cast<QObject*>(this));
        }
        QObject::disconnect(m_aspectRatioWatch);
        m_attachedPlayer = player;
        m_aspectRatioWatch =
            connect(player, &Player::aspectRatioChanged, this, &VideoSurface::applyDisplayFitToHostedContent);
        // The connection reports only later changes, so the present fit is applied by hand.
        applyDisplayFitToHostedContent();
    }
    // The claim: the last surface to claim owns the picture. Binding needs a size (or a window).
    player->setDrawableOwner(this);
    // Without a size the binding is left to the layout pass or to entering a window.
    if (hasSize()) {
        bindIfOwner();
    }
}

void VideoSurface::dismantle()
{
    requireGuiThread();
    if (Player* player = m_attachedPlayer.data()) {
        player->detachDrawable(static_cast<QObject*>(this));
    }
    QObject::disconnect(m_aspectRatioWatch);
    m_attachedPlayer.clear();
}

// May be called repeatedly: it does nothing once this surface is the drawable, or when another
// surface holds the claim.
void VideoSurface::bindIfOwner()
{
    Player* player = m_attachedPlayer.data();
    if (!player || player->drawableOwner() != this || player->drawable() == this) {
        return;
    }
    player->setDrawable(this);
    layoutHostedContent();
}

void VideoSurface::layoutHostedContent()
{
    if (!hasSize()) {
        return;
    }
    const QList<QQuickItem*> children = childItems();
    for (QQuickItem* child : children) {
        // Checked again for each child, since fitting and reshaping run the children's own code,
        // which may change this surface's size.
        if (!hasSize()) {
            return;
        }
        child->setPosition(QPointF(0, 0));
        child->setSize(size());
        applyDisplayFit(child);
        reshapeIfNeeded(child);
    }
}

void VideoSurface::applyDisplayFit(QQuickItem* item)
{
    Player* player = m_attachedPlayer.data();
    if (!item || !player) {
        return;
    }
    // The property is optional and found by name; items without it are left as they are.
    const int index = item->metaObject()->indexOfProperty("cropsToFill");
    if (index >= 0) {
        item->metaObject()->property(index).write(item, player->displayFit() == 2);
    }
}

void VideoSurface::applyDisplayFitToHostedContent()
{
    for (QQuickItem* child : childItems()) {
        applyDisplayFit(child);
    }
}

void VideoSurface::reshapeIfNeeded(QQuickItem* item)
{
    if (item && item->metaObject()->indexOfMethod(reshapeSignature().constData()) >= 0 && item->width() > 0 &&
        item->height() > 0) {
        // A direct call, so the content has been laid out again by the time this returns.
        QMetaObject::invokeMethod(item, "reshape", Qt::DirectConnection);
    }
}

void VideoSurface::itemChange(ItemChange change, const ItemChangeData& value)
{
    QQuickItem::itemChange(change, value);
    requireGuiThread();
    if (change == ItemChildAddedChange && value.item) {
        // Content placed inside the surface (the display output's layer) fills it and follows it.
        value.item->setPosition(QPointF(0, 0));
        value.item->setSize(size());
        applyDisplayFit(value.item);
        reshapeIfNeeded(value.item);
        // The item is still being constructed: its own properties are set in the layout pass.
        polish();
    } else if (change == ItemSceneChange && value.window) {
        // Entering a window is enough to bind, even while the surface has no size.
        bindIfOwner();
        polish();
        update();
    }
}

void VideoSurface::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) {
        // Hosted content follows the size at once; binding waits for the layout pass.
        for (QQuickItem* child : childItems()) {
            // Only the size is set here; fit and reshape follow in updatePolish().
            child->setSize(newGeometry.size());
        }
        polish();
    }
}

void VideoSurface::updatePolish()
{
    QQuickItem::updatePolish();
    if (hasSize()) {
        bindIfOwner();
        layoutHostedContent();
    }
}

// Draws the black background behind the hosted content. The node is reused between frames, so its
// colour is set once and its rectangle each time.
QSGNode* VideoSurface::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*)
{
    auto* background = static_cast<QSGRectangleNode*>(oldNode);
    if (!window()) {
        // The scene graph must not keep a deleted node, so null is returned with it.
        delete background;
        return nullptr;
    }
    if (!background) {
        background = window()->createRectangleNode();
        background->setColor(Qt::black);
    }
    background->setRect(boundingRect());
    return background;
}

} // namespace Norvane
