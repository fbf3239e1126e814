#include "Lumbrel/QmlTypes.h"

#include "Lumbrel/AppSettings.h"
#include "Lumbrel/DownloadSheetLogic.h"
#include "Lumbrel/FileManager.h"
#include "Lumbrel/FlowLayout.h"
#include "Lumbrel/InspectorLogic.h"
#include "Lumbrel/LibraryListModels.h"
#include "Lumbrel/LibraryWindowLogic.h"
#include "Lumbrel/LibraryViewModel.h"
#include "Lumbrel/ThumbnailImageProvider.h"
#include "Lumbrel/WindowRegistry.h"
#include "Lumbrel/PlayerWindowModel.h"

#include "Norvane/Player.h"
#include "Norvane/PiPVideoView.h"
#include "Norvane/VideoView.h"

#include <QQmlEngine>

#include <mutex>

namespace Lumbrel {

namespace {

void registerLumbrelTypes()
{
    const char* uri = "Lumbrel";
    qmlRegisterType<LibraryViewModel>(uri, 1, 0, "LibraryViewModel");
    qmlRegisterUncreatableMetaObject(SidebarItem::staticMetaObject, uri, 1, 0, "SidebarItem",
                                     QStringLiteral("Sidebar rows come from LibraryViewModel.sidebarItem()"));
    qmlRegisterType<VideoListModel>(uri, 1, 0, "VideoListModel");
    qmlRegisterType<SearchResultListModel>(uri, 1, 0, "SearchResultListModel");
    qmlRegisterType<TagListModel>(uri, 1, 0, "TagListModel");
    qmlRegisterType<BookmarkListModel>(uri, 1, 0, "BookmarkListModel");
    qmlRegisterSingletonType<WindowRegistry>(uri, 1, 0, "WindowRegistry", [](QQmlEngine* engine, QJSEngine*) {
        WindowRegistry* registry = WindowRegistry::forEngine(engine);
        QQmlEngine::setObjectOwnership(registry, QQmlEngine::CppOwnership);
        return registry;
    });
    qmlRegisterSingletonType<LibraryWindowLogic>(uri, 1, 0, "LibraryWindowLogic",
                                                 [](QQmlEngine*, QJSEngine*) { return new LibraryWindowLogic; });
    qmlRegisterSingletonType<DownloadSheetFunctions>(uri, 1, 0, "DownloadSheetLogic", [](QQmlEngine*, QJSEngine*) { return new DownloadSheetFunctions; });
    qmlRegisterSingletonType<InspectorFunctions>(uri, 1, 0, "InspectorLogic", [](QQmlEngine*, QJSEngine*) { return new InspectorFunctions; });
    qmlRegisterType<DownloadDuplicateLookup>(uri, 1, 0, "DownloadDuplicateLookup");
    qmlRegisterSingletonType<BookmarkEvents>(uri, 1, 0, "BookmarkEvents", [](QQmlEngine*, QJSEngine*) {
        QQmlEngine::setObjectOwnership(&BookmarkEvents::shared(), QQmlEngine::CppOwnership);
        return &BookmarkEvents::shared();
    });
    qmlRegisterSingletonType<FileManager>(uri, 1, 0, "FileManager", [](QQmlEngine*, QJSEngine*) {
        FileManager* manager = &FileManager::shared();
        QQmlEngine::setObjectOwnership(manager, QQmlEngine::CppOwnership);
        return manager;
    });
    qmlRegisterSingletonType<FlowLayout>(uri, 1, 0, "FlowLayoutRows", [](QQmlEngine*, QJSEngine*) -> QObject* {
        return new FlowLayout();
    });
    qmlRegisterSingletonType<AppSettings>(uri, 1, 0, "AppSettings", [](QQmlEngine*, QJSEngine*) {
        AppSettings* settings = &AppSettings::shared();
        QQmlEngine::setObjectOwnership(settings, QQmlEngine::CppOwnership);
        return settings;
    });
}

} // namespace

void registerQmlTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Norvane::VideoView::registerQmlType();
        registerLumbrelTypes();
        Norvane::PiPVideoView::registerQmlType();
        registerPlayerQmlTypes();
    });
}

void prepareQmlEngine(QQmlEngine& engine)
{
    registerQmlTypes();
    engine.addImportPath(QStringLiteral("qrc:/qml"));
    engine.addImageProvider(QStringLiteral("thumbnail"), new ThumbnailImageProvider(ThumbnailImageProvider::defaultFolder()));
}

} // namespace Lumbrel
