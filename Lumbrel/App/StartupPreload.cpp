// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/App/StartupPreload.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QOpenGLContext>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QUrl>

#include <utility>

namespace Lumbrel
{

// Loads the OpenGL driver on a helper thread, which finish() joins before it makes the process's
// one probe window.
RenderLoopStart::RenderLoopStart()
{
    // The headless platform has no driver to load.
    if (!started && QGuiApplication::platformName() == u"xcb") {
        m_driverLoad = std::thread([] {
            QOpenGLContext context;
            context.create();
        });
    }
}

void RenderLoopStart::finish()
{
    // Nothing to join on other platforms, once started, or when the destructor calls this again.
    if (m_driverLoad.joinable()) {
        m_driverLoad.join();
    }
    if (!std::exchange(started, true)) {
        QQuickWindow probe;
    }
}

void loadQtQuickPlugins(QQmlEngine& engine)
{
    QQmlComponent imports(&engine, QUrl(QStringLiteral("qrc:/qml/Library/QuickImports.qml")));
    // Called for its side effect: listing the formats loads the image plugins; the result is
    // dropped.
    QImageReader::supportedImageFormats();
}

} // namespace Lumbrel
