#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/App/LumbrelApp.h"
#include "Platform/Background.h"
#include "Platform/FreedMemory.h"

#include <QApplication>

int main(int argc, char** argv)
{
    Platform::tuneAllocatorForPictures();
    // QApplication, not QGuiApplication: the file and folder dialogs are widgets.
    QApplication app(argc, argv);
    Lumbrel::LumbrelApp::configure();

    // Another instance runs on this library: it shows its window, and this start ends.
    switch (Lumbrel::LumbrelApp::claimInstance()) {
    case Lumbrel::LumbrelApp::Claim::primary:
        break;
    case Lumbrel::LumbrelApp::Claim::handedOver:
        return 0;
    case Lumbrel::LumbrelApp::Claim::busy:
        qWarning("Lumbrel is already running on this library and does not answer.");
        return 1;
    }

    // Opening the library early makes a broken library folder visible at once.
    Lumbrel::DatabaseManager::shared();

    int status = 0;
    {
        Lumbrel::LumbrelApp shell;
        if (!shell.start()) {
            return 1;
        }
        status = app.exec();
    }
    // The windows' native players are released on the background pool; that ends before the
    // application object and the statics go.
    Platform::waitForBackgroundWork();
    return status;
}
