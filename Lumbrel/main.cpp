#include "Lumbrel/DatabaseManager.h"
#include "Lumbrel/LumbrelApp.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // QApplication, not QGuiApplication: the file and folder dialogs are widgets.
    QApplication app(argc, argv);
    Lumbrel::LumbrelApp::configure();

    // Another instance runs on this library: it shows its window, and this start ends.
    if (Lumbrel::LumbrelApp::handOverToRunningInstance()) {
        return 0;
    }

    // Opening the library early makes a broken library folder visible at once.
    Lumbrel::DatabaseManager::shared();

    Lumbrel::LumbrelApp shell;
    if (!shell.start()) {
        return 1;
    }
    return app.exec();
}
