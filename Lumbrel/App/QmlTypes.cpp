#include "Lumbrel/App/QmlTypes.h"

#include "Lumbrel/Views/PlayerWindowModel.h"
#include "Lumbrel/Views/ThumbnailImageProvider.h"

#include "Norvane/PiP/PiPVideoView.h"
#include "Norvane/Playback/VideoView.h"

#include <QQmlEngine>

#include <mutex>

// Generated from the QML_ELEMENT types of LumbrelCore (the module "Lumbrel"). Called by name, so that
// the linker keeps it from the static library.
void qml_register_types_Lumbrel();

namespace Lumbrel
{

BookmarkEvents* BookmarkEventsForeign::create(QQmlEngine*, QJSEngine*)
{
    QQmlEngine::setObjectOwnership(&BookmarkEvents::shared(), QQmlEngine::CppOwnership);
    return &BookmarkEvents::shared();
}

void registerQmlTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Norvane::VideoView::registerQmlType();
        qml_register_types_Lumbrel();
        Norvane::PiPVideoView::registerQmlType();
        registerPlayerQmlTypes();
    });
}

void prepareQmlEngine(QQmlEngine& engine)
{
    registerQmlTypes();
    engine.addImportPath(QStringLiteral("qrc:/qml"));
    engine.addImageProvider(QStringLiteral("thumbnail"),
                            new ThumbnailImageProvider(ThumbnailImageProvider::defaultFolder()));
}

} // namespace Lumbrel
