#include "Lumbrel/DatabaseManager.h"
#include "Lumbrel/QmlTypes.h"

#include <QApplication>
#include <QQmlApplicationEngine>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Lumbrel");
    QApplication::setApplicationName("Lumbrel");

    // Opening the library early makes a broken library folder visible at once.
    Lumbrel::DatabaseManager::shared();

    QQmlApplicationEngine engine;
    Lumbrel::prepareQmlEngine(engine);
    engine.load(QUrl(QStringLiteral("qrc:/qml/Shell/Main.qml")));
    if (engine.rootObjects().isEmpty()) {
        return 1;
    }
    return app.exec();
}
