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
// The scene binaries compile this header themselves (it is no part of the TestSupport library).
#include "Lumbrel/App/QmlTypes.h"
#include "PrivateHome.h"

#include <QCoreApplication>
#include <QObject>
#include <QQmlEngine>

namespace TestSupport
{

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
