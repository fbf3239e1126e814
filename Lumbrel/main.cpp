#include "Lumbrel/DatabaseManager.h"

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
    engine.load(QUrl(QStringLiteral("qrc:/Lumbrel/qml/Main.qml")));
    if (engine.rootObjects().isEmpty()) {
        return 1;
    }
    return app.exec();
}
