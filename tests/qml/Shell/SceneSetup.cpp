// Scene tests of the shell: the QML files of the application, loaded from its resources.
#include "Lumbrel/QmlTypes.h"
#include "PrivateHome.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QtQuickTest>

class SceneSetup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        QCoreApplication::setOrganizationName("Lumbrel");
        QCoreApplication::setApplicationName("Lumbrel");
    }
    void qmlEngineAvailable(QQmlEngine* engine) { Lumbrel::prepareQmlEngine(*engine); }

private:
    TestSupport::PrivateHome m_home;
};

QUICK_TEST_MAIN_WITH_SETUP(Shell, SceneSetup)

#include "SceneSetup.moc"
