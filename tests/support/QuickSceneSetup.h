// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The set-up every Qt Quick Test scene binary shares: a private home folder made before the
// application (tests never touch the real one), the application's names, and an engine prepared as
// the application prepares its own. A scene binary derives from it, adds what its scenes need in the
// two hooks, and names it in QUICK_TEST_MAIN_WITH_SETUP:
//
//     class SceneSetup : public TestSupport::QuickSceneSetup {
//         void prepareEngine(QQmlEngine& engine) override
//         {
//             engine.rootContext()->setContextProperty("fixtures", &m_fixtures);
//         }
//         Fixtures m_fixtures;
//     };
//     QUICK_TEST_MAIN_WITH_SETUP(Player, SceneSetup)
//
// Player windows are not what the library's scenes look at: every engine's WindowRegistry.play()
// hands its request to `played` (PlayedRequests), which opens its window only when a scene asks.
//
// Every engine's `accessibility` (AccessibleTree) shows a window as assistive tools see it.
//
// The scene binaries compile this header themselves (it is no part of the TestSupport library).
#include "AccessibleTree.h"
#include "Lumbrel/App/QmlTypes.h"
#include "Lumbrel/App/WindowRegistry.h"
#include "PrivateHome.h"

#include <QCoreApplication>
#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QVariantList>

namespace TestSupport
{

// The requests of WindowRegistry.play(), in order (videoOpenRequest values); with `opensWindows`
// each also opens its player window, as the application's play() does. A scene clears them before
// it plays.
class PlayedRequests : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList requests READ requests NOTIFY requestsChanged)
    Q_PROPERTY(bool opensWindows MEMBER m_opensWindows)

public:
    using QObject::QObject;
    QVariantList requests() const { return m_requests; }
    bool opensWindows() const { return m_opensWindows; }
    void add(const Lumbrel::VideoOpenRequest& request)
    {
        m_requests.append(QVariant::fromValue(request));
        emit requestsChanged();
    }
    // Forgets the requests, and opens no more windows.
    Q_INVOKABLE void clear()
    {
        m_requests.clear();
        m_opensWindows = false;
        emit requestsChanged();
    }

signals:
    void requestsChanged();

private:
    QVariantList m_requests;
    bool m_opensWindows = false;
};

class QuickSceneSetup : public QObject
{
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        QCoreApplication::setOrganizationName("Lumbrel");
        QCoreApplication::setApplicationName("Lumbrel");
        prepareApplication();
    }
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        Lumbrel::prepareQmlEngine(*engine);
        auto* played = new PlayedRequests(engine);
        Lumbrel::WindowRegistry* registry = Lumbrel::WindowRegistry::forEngine(engine);
        registry->setPlayHandler([played, registry](const Lumbrel::VideoOpenRequest& request) {
            played->add(request);
            if (played->opensWindows()) {
                registry->openPlayerWindow(request);
            }
        });
        engine->rootContext()->setContextProperty(QStringLiteral("played"), played);
        engine->rootContext()->setContextProperty(QStringLiteral("accessibility"),
                                                  new AccessibleTree(engine));
        prepareEngine(*engine);
    }

protected:
    // Once the application object exists, before any engine.
    virtual void prepareApplication() {}
    // For each scene's engine, once it is prepared as the application's.
    virtual void prepareEngine(QQmlEngine&) {}

private:
    PrivateHome m_home;
};

} // namespace TestSupport
