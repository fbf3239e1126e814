#include "Lumbrel/DatabaseManager.h"
#include "Lumbrel/QmlTypes.h"
#include "Lumbrel/SessionManager.h"
#include "Lumbrel/WindowRegistry.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Lumbrel");
    QApplication::setApplicationName("Lumbrel");
    QQuickStyle::setStyle(QStringLiteral("Fusion"));

    // Opening the library early makes a broken library folder visible at once.
    Lumbrel::DatabaseManager::shared();

    QQmlApplicationEngine engine;
    Lumbrel::prepareQmlEngine(engine);
    Lumbrel::WindowRegistry registry(engine, Lumbrel::SessionManager::shared());
    if (!registry.openLibraryWindow()) {
        return 1;
    }
    return app.exec();
}
