// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/Playback/VideoView.h"

#include "Norvane/Playback/Player.h"
#include "Norvane/Playback/VideoSurface.h"

#include <QtQml/qqml.h>

namespace Norvane
{

// Keeps one child surface the size of the view and ties it to the view's player. A new player, a
// claim and the end of QML setup all lead to updateSurface(), which attaches the surface or lets
// go of its player. While QML is still building the view, a player is only recorded.
VideoView::VideoView(QQuickItem* parent) : QQuickItem(parent)
{
    // The surface starts with a zero frame and no player; it is black and clips what it hosts.
    m_surface = new VideoSurface(this);
    m_surface->setSize(QSizeF(0, 0));
}

VideoView::~VideoView()
{
    // This must run here, because the surface is a child object and is deleted later, by the base
    // destructor.
    dismantle(m_surface);
}

void VideoView::setPlayer(Player* player)
{
    if (m_player == player) {
        return;
    }
    m_player = player;
    emit playerChanged();
    if (m_componentComplete) {
        updateSurface();
    }
}

void VideoView::claim()
{
    if (m_componentComplete) {
        updateSurface();
    }
}

void VideoView::classBegin()
{
    // The flag starts out true, so a view built in C++ without classBegin() attaches at once.
    m_componentComplete = false;
}

void VideoView::componentComplete()
{
    QQuickItem::componentComplete();
    m_componentComplete = true;
    updateSurface();
}

void VideoView::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    m_surface->setSize(newGeometry.size());
}

void VideoView::updateSurface()
{
    // A destroyed player reads as null through the QPointer.
    if (m_player) {
        m_surface->attach(m_player.data());
    } else {
        dismantle(m_surface);
    }
}

void VideoView::dismantle(VideoSurface* surface)
{
    if (surface && surface->attachedPlayer()) {
        surface->dismantle();
    }
}

void VideoView::registerQmlType()
{
    qmlRegisterType<VideoView>("Norvane", 1, 0, "VideoView");
}

} // namespace Norvane
