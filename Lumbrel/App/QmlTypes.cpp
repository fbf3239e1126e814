#include "Lumbrel/App/QmlTypes.h"

#include "Lumbrel/App/AppSettings.h"
#include "Lumbrel/Views/DownloadSheetLogic.h"
#include "Lumbrel/Views/FileManager.h"
#include "Lumbrel/Views/FlowLayout.h"
#include "Lumbrel/Views/InspectorLogic.h"
#include "Lumbrel/ViewModel/LibraryListModels.h"
#include "Lumbrel/Views/LibraryWindowLogic.h"
#include "Lumbrel/ViewModel/LibraryViewModel.h"
#include "Lumbrel/Views/ThumbnailImageProvider.h"
#include "Lumbrel/App/WindowRegistry.h"
#include "Lumbrel/Views/PlayerWindowModel.h"

#include "Norvane/Playback/Player.h"
#include "Norvane/PiP/PiPVideoView.h"
#include "Norvane/Playback/VideoView.h"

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
