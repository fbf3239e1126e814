/*
 * Registers the QML types once per process, however many engines are prepared, and lets each
 * prepared engine import modules from the resources.
 */
#include "Lumbrel/QmlTypes.h"

#include "Lumbrel/PlayerWindowModel.h"

#include "Norvane/Player.h"
#include "Norvane/PiPVideoView.h"
#include "Norvane/VideoView.h"

#include <QQmlEngine>

#include <mutex>

namespace Lumbrel {

void registerQmlTypes()
{
    static std::once_flag once;
    // A concurrent caller waits here until the registration is done.
    std::call_once(once, [] {
        Norvane::VideoView::registerQmlType();
        Norvane::PiPVideoView::registerQmlType();
        registerPlayerQmlTypes();
    });
}

void prepareQmlEngine(QQmlEngine& engine)
{
    registerQmlTypes();
    engine.addImportPath(QStringLiteral("qrc:/qml"));
}

} // namespace Lumbrel
