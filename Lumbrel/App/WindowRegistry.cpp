// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/App/WindowRegistry.h"

#include "Lumbrel/App/FileDialogs.h"
#include "Lumbrel/App/StartupPreload.h"
#include "Lumbrel/Services/ProcessRunner.h"
#include "Lumbrel/Services/SessionManager.h"
#include "Lumbrel/Services/UpdaterController.h"
#include "Lumbrel/Services/VideoIndexer.h"
#include "Lumbrel/Store/Console.h"
#include "Lumbrel/Store/TextTrimming.h"
#include "Lumbrel/ViewModel/LibraryViewModel.h"
#include "Lumbrel/Views/LibraryWindowLogic.h"
#include "Lumbrel/Views/PlayerWindowModel.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <utility>

namespace Lumbrel
{

Q_LOGGING_CATEGORY(lcWindows, "lumbrel.windows", QtInfoMsg)

// ---- Registry ----

namespace
{
QHash<QQmlEngine*, WindowRegistry*>& registries()
{
    static QHash<QQmlEngine*, WindowRegistry*> map;
    return map;
}
} // namespace

WindowRegistry::WindowRegistry(QQmlEngine& engine, SessionManager& sessions, QObject* parent)
    : QObject(parent), m_engine(engine), m_sessions(sessions),
      m_viewModelFactory([] { return new LibraryViewModel(); })
{
    registries().insert(&engine, this);
    // Building the menus reads the update checker, which makes it if nothing has yet.
    setUpdater(UpdaterController::shared());
    connect(&engine, &QObject::destroyed, this, [engine = &engine] { registries().remove(engine); });
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::focusWindowChanged, this, &WindowRegistry::handleFocusWindowChanged);
        // Whatever ends the event loop, the windows stay until the session has been saved.
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            if (!m_quitting) {
                m_quitting = true;
                emit isQuittingChanged();
            }
            endBackgroundWork();
        });
    }
}

WindowRegistry::~WindowRegistry()
{
    registries().remove(&m_engine);
    m_quitting = true;
    setFocusedViewModel(nullptr);
    // Windows first, then the view models their bindings read.
    for (PlayerEntry& entry : m_playerWindows) {
        delete entry.window.data();
    }
    for (LibraryEntry& entry : m_libraryWindows) {
        delete entry.window.data();
        delete entry.viewModel.data();
    }
    delete m_aboutWindow.data();
    delete m_preferencesWindow.data();
    delete m_updateWindow.data();
    qDeleteAll(m_components);
}

WindowRegistry* WindowRegistry::forEngine(QQmlEngine* engine)
{
    if (WindowRegistry* registry = registries().value(engine)) {
        return registry;
    }
    return new WindowRegistry(*engine, SessionManager::shared(), engine);
}

WindowRegistry* WindowRegistry::create(QQmlEngine* engine, QJSEngine*)
{
    WindowRegistry* registry = forEngine(engine);
    QQmlEngine::setObjectOwnership(registry, QQmlEngine::CppOwnership);
    return registry;
}

LibraryViewModel* WindowRegistry::focusedViewModel() const
{
    return m_focusedViewModel.data();
}

QList<QQuickWindow*> WindowRegistry::libraryWindows() const
{
    QList<QQuickWindow*> windows;
    for (const LibraryEntry& entry : m_libraryWindows) {
        if (entry.window) {
            windows.append(entry.window);
        }
    }
    return windows;
}

QList<QQuickWindow*> WindowRegistry::playerWindows() const
{
    QList<QQuickWindow*> windows;
    for (const PlayerEntry& entry : m_playerWindows) {
        if (entry.window) {
            windows.append(entry.window);
        }
    }
    return windows;
}

LibraryViewModel* WindowRegistry::viewModelOf(const QWindow* window) const
{
    for (const LibraryEntry& entry : m_libraryWindows) {
        if (window && entry.window == window) {
            return entry.viewModel;
        }
    }
    return nullptr;
}

std::optional<VideoOpenRequest> WindowRegistry::requestOf(const QWindow* window) const
{
    for (const PlayerEntry& entry : m_playerWindows) {
        if (window && entry.window == window) {
            return entry.request;
        }
    }
    return std::nullopt;
}

QString WindowRegistry::groupOf(const QWindow* window) const
{
    if (viewModelOf(window)) {
        return kLibraryGroup;
    }
    if (requestOf(window)) {
        return kVideoPlayerGroup;
    }
    return QString();
}

void WindowRegistry::prepareLibraryWindow()
{
    QQmlComponent*& component = m_components[kLibraryWindowUrl];
    if (!component) {
        loadQtQuickPlugins(m_engine);
        component = new QQmlComponent(&m_engine, kLibraryWindowUrl, QQmlComponent::Asynchronous);
    }
}

QQmlComponent* WindowRegistry::component(const QUrl& url)
{
    QQmlComponent*& component = m_components[url];
    if (!component) {
        component = new QQmlComponent(&m_engine, url, QQmlComponent::PreferSynchronous);
    } else if (component->isLoading()) {
        // Begun on the loader thread: waits for the rest of it.
        component->loadUrl(url, QQmlComponent::PreferSynchronous);
    }
    if (component->isError()) {
        qCWarning(lcWindows) << "cannot load" << url << component->errorString();
        return nullptr;
    }
    return component;
}

namespace
{

// The object of the component as a T (a window, an item), owned by the caller; null when it is none.
template <typename T>
T* createAs(QQmlComponent* component, const QVariantMap& properties, QQmlContext* context, const char* kind)
{
    if (!component) {
        return nullptr;
    }
    QObject* object = component->createWithInitialProperties(properties, context);
    auto* made = qobject_cast<T*>(object);
    if (!made) {
        qCWarning(lcWindows) << "not" << kind << component->url() << component->errorString();
        delete object;
        return nullptr;
    }
    QQmlEngine::setObjectOwnership(made, QQmlEngine::CppOwnership);
    return made;
}

} // namespace

QQuickItem* WindowRegistry::createContent(LibraryViewModel* viewModel)
{
    const QVariantMap properties{{QStringLiteral("objectName"), QStringLiteral("contentView")},
                                 {QStringLiteral("viewModel"), QVariant::fromValue(viewModel)},
                                 {QStringLiteral("focus"), true}};
    return createAs<QQuickItem>(component(kLibraryContentUrl), properties, m_engine.rootContext(),
                                "an item:");
}

QQuickWindow* WindowRegistry::create(const QUrl& url, const QVariantMap& properties)
{
    return createAs<QQuickWindow>(component(url), properties, m_engine.rootContext(), "a window:");
}

void WindowRegistry::raise(QWindow* window)
{
    if (window) {
        bringForward(window);
        window->requestActivate();
    }
}

void WindowRegistry::bringForward(QWindow* window)
{
    if (window->visibility() == QWindow::Minimized) {
        window->showNormal();
    } else {
        window->show();
    }
    // The headless platform has no stacking order.
    if (QGuiApplication::platformName() != u"offscreen") {
        window->raise();
    }
}

void WindowRegistry::watchClose(QQuickWindow* window)
{
    // A closed window is gone for good: the next request makes a new one. During quit nothing is
    // forgotten, so that the windows open at quit are the ones saved.
    connect(window, &QWindow::visibleChanged, this, [this, window](bool visible) {
        if (!visible && !m_quitting) {
            // The window goes before the view model its bindings read.
            window->deleteLater();
            forget(window);
        }
    });
    connect(window, &QObject::destroyed, this, [this, window] { forget(window); });
}

void WindowRegistry::forget(QObject* window)
{
    if (m_quitting) {
        return;
    }
    for (qsizetype i = 0; i < m_libraryWindows.size(); ++i) {
        if (m_libraryWindows.at(i).window == window || !m_libraryWindows.at(i).window) {
            LibraryViewModel* viewModel = m_libraryWindows.at(i).viewModel;
            if (viewModel) {
                // Its tools end now, not whenever the deferred deletion comes.
                viewModel->cancelBackgroundWork();
            }
            if (viewModel && viewModel == m_focusedViewModel) {
                setFocusedViewModel(nullptr);
            }
            m_libraryWindows.removeAt(i);
            if (viewModel) {
                viewModel->deleteLater();
            }
            emit libraryWindowsChanged();
            return;
        }
    }
    for (qsizetype i = 0; i < m_playerWindows.size(); ++i) {
        if (m_playerWindows.at(i).window == window || !m_playerWindows.at(i).window) {
            m_playerWindows.removeAt(i);
            emit playerWindowsChanged();
            return;
        }
    }
}

QQuickWindow* WindowRegistry::openLibraryWindow()
{
    // The window's QML is read on the loader thread while this one makes the view model and starts
    // the render loop.
    prepareLibraryWindow();
    LibraryViewModel* viewModel = m_viewModelFactory();
    QQmlEngine::setObjectOwnership(viewModel, QQmlEngine::CppOwnership);
    // The first list is read while the window is made: making a first window (the OpenGL driver loads)
    // takes as long as reading a large library, and its first frame can then carry the grid.
    viewModel->loadBeforeShowing();
    QVariantMap properties{{QStringLiteral("viewModel"), QVariant::fromValue(viewModel)}};
    // The first size fits the screen the window opens on. The headless platform's screen is a fixed
    // stand-in, not a desktop: there the window keeps its own size.
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen && QGuiApplication::platformName() != u"offscreen") {
        const WindowSizes sizes =
            fittedWindowSizes(kLibraryWindowSize, kLibraryWindowMinimum, screen->availableGeometry().size());
        properties.insert(QStringLiteral("width"), sizes.size.width());
        properties.insert(QStringLiteral("height"), sizes.size.height());
        properties.insert(QStringLiteral("minimumWidth"), sizes.minimum.width());
        properties.insert(QStringLiteral("minimumHeight"), sizes.minimum.height());
    }
    // The content is made before the window, while the driver loads; the window takes it in.
    RenderLoopStart renderLoop;
    QQuickItem* content = createContent(viewModel);
    renderLoop.finish();
    if (!content) {
        delete viewModel;
        return nullptr;
    }
    properties.insert(QStringLiteral("content"), QVariant::fromValue(content));
    QQuickWindow* window = create(kLibraryWindowUrl, properties);
    if (!window) {
        delete content;
        delete viewModel;
        return nullptr;
    }
    content->setParent(window);
    // What one window changes in the library, every other one shows.
    connect(viewModel, &LibraryViewModel::libraryEdited, this, [this, viewModel] {
        for (const LibraryEntry& entry : std::as_const(m_libraryWindows)) {
            if (entry.viewModel && entry.viewModel != viewModel) {
                entry.viewModel->followLibraryChange();
            }
        }
    });
    m_libraryWindows.append({window, viewModel});
    m_lastLibraryWindow = window;
    watchClose(window);
    emit libraryWindowsChanged();
    raise(window);
    qCDebug(lcWindows) << "opened a library window of" << window->size();
    return window;
}

QQuickWindow* WindowRegistry::openPlayerWindow(const VideoOpenRequest& request)
{
    for (const PlayerEntry& entry : m_playerWindows) {
        if (entry.window && entry.request == request) {
            raise(entry.window);
            return entry.window;
        }
    }
    QQmlComponent* view = component(kPlayerWindowUrl);
    QQuickWindow* window =
        view ? PlayerWindowModel::createWindow(*view, request, m_engine.rootContext()) : nullptr;
    if (!window) {
        return nullptr;
    }
    QQmlEngine::setObjectOwnership(window, QQmlEngine::CppOwnership);
    // Its first size fits the screen's free area, as the library window's does (a large scale factor
    // makes a screen small).
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (screen && QGuiApplication::platformName() != u"offscreen") {
        const WindowSizes sizes =
            fittedWindowSizes(kPlayerWindowSize, kPlayerWindowMinimum, screen->availableGeometry().size());
        window->setMinimumSize(sizes.minimum);
        window->resize(sizes.size);
    }
    // A stored watch position reaches the video's cell (its progress bar) in every library window:
    // each one stored while it plays, and the last one, written as the window closes (its answer
    // comes after the window, and its model, are gone; the library's reads come after its writes).
    if (request.videoId) {
        const auto refresh = [this, id = *request.videoId] {
            for (const LibraryEntry& entry : std::as_const(m_libraryWindows)) {
                if (entry.viewModel) {
                    entry.viewModel->refreshVideo(id);
                }
            }
        };
        if (auto* model = window->findChild<PlayerWindowModel*>()) {
            connect(model, &PlayerWindowModel::positionPersisted, this, refresh);
        }
        connect(window, &QWindow::visibleChanged, this, [refresh](bool visible) {
            if (!visible) {
                refresh();
            }
        });
    }
    m_playerWindows.append({request, window});
    watchClose(window);
    emit playerWindowsChanged();
    raise(window);
    qCDebug(lcWindows) << "opened a player window for" << request.url;
    return window;
}

VideoOpenRequest WindowRegistry::makeRequest(const QString& filepath, const QVariant& startTime,
                                             const QString& videoId)
{
    VideoOpenRequest request;
    request.id = QUuid::createUuid();
    request.url = QUrl::fromLocalFile(filepath);
    if (startTime.isValid() && !startTime.isNull() && startTime.canConvert<double>()) {
        const double seconds = startTime.toDouble();
        if (std::isfinite(seconds) && std::abs(seconds) < 9.0e15) {
            request.startTime = qint64(seconds);
        }
    }
    if (!videoId.isEmpty()) {
        request.videoId = videoId;
    }
    return request;
}

QQuickWindow* WindowRegistry::play(const QString& filepath, const QVariant& startTime, const QString& videoId)
{
    const VideoOpenRequest request = makeRequest(filepath, startTime, videoId);
    if (m_playHandler) {
        m_playHandler(request);
        return nullptr;
    }
    return openPlayerWindow(request);
}

Platform::WindowActivation WindowRegistry::showLibraryWindow(const QString& activationToken)
{
    QQuickWindow* window = m_lastLibraryWindow;
    if (!window) {
        const QList<QQuickWindow*> windows = libraryWindows();
        window = windows.isEmpty() ? nullptr : windows.last();
    }
    if (window) {
        bringForward(window);
    } else if (!(window = openLibraryWindow())) {
        return Platform::WindowActivation::requested;
    }
    return Platform::activateWindow(window, activationToken);
}

int WindowRegistry::restoreSessions()
{
    if (m_sessionsRestored) {
        return 0;
    }
    m_sessionsRestored = true;
    emit sessionsRestoredChanged();
    int opened = 0;
    constexpr int kSkipsShown = 5;
    int skipped = 0;
    // Beyond these, the windows of a session are not reopened: each costs a player and its memory. Their
    // entries stay in the session, for a start after some of the windows were closed.
    QStringList beyond;
    // A copy: opening a window may change the list.
    const QList<VideoOpenRequest> sessions = m_sessions.activeSessions();
    for (const VideoOpenRequest& request : sessions) {
        if (opened >= kMostRestoredWindows) {
            beyond.append(QStringLiteral("\u201C%1\u201D")
                              .arg(cappedMessage(QFileInfo(request.url.toLocalFile()).fileName(), 1, 100)));
            continue;
        }
        // The file is outside input: only what the program itself saves is opened.
        if (const auto problem = SessionManager::restoreProblem(request)) {
            // A line each for the first few, so that a flood of them stays a few lines.
            if (++skipped <= kSkipsShown) {
                printLine(QStringLiteral("Not restoring the window of \u201C%1\u201D: %2.")
                              .arg(cappedMessage(request.url.toDisplayString(), 1, 300), *problem));
            }
            // Dropped, so that it does not come back at every start.
            m_sessions.remove(request.id);
            continue;
        }
        // Its window is open already: one opened before the restore came, whose start the session
        // has followed since. A second window would play the same session twice.
        const bool alreadyOpen = std::any_of(
            m_playerWindows.cbegin(), m_playerWindows.cend(),
            [&request](const PlayerEntry& entry) { return entry.window && entry.request.id == request.id; });
        if (!alreadyOpen && openPlayerWindow(request)) {
            ++opened;
        }
    }
    if (skipped > kSkipsShown) {
        printLine(QStringLiteral("Not restoring %1 more windows.").arg(skipped - kSkipsShown));
    }
    if (!beyond.isEmpty()) {
        // One line for all of them, naming the first few.
        constexpr qsizetype kNamed = 5;
        QString names = QStringList(beyond.mid(0, kNamed)).join(QStringLiteral(", "));
        if (beyond.size() > kNamed) {
            names += QStringLiteral(" and %1 more").arg(beyond.size() - kNamed);
        }
        printLine(QStringLiteral("Not restoring %1 more windows; at most %2 are reopened at a start, the "
                                 "others stay in the session for a later one: %3.")
                      .arg(beyond.size())
                      .arg(kMostRestoredWindows)
                      .arg(names));
    }
    return opened;
}

void WindowRegistry::quit()
{
    if (!m_quitting) {
        m_quitting = true;
        emit isQuittingChanged();
    }
    endBackgroundWork();
    // exit(), unlike quit(), does not close the windows before the event loop ends.
    QCoreApplication::exit(0);
}

void WindowRegistry::endBackgroundWork()
{
    // A download or fetch still running would hold the program until its tool ends: the tools get a
    // short grace, also those that a closed window is stopping already.
    ProcessRunner::beginQuit();
    for (const LibraryEntry& entry : m_libraryWindows) {
        if (entry.viewModel) {
            entry.viewModel->cancelBackgroundWork();
        }
    }
}

QQuickWindow* WindowRegistry::showSingleWindow(QPointer<QQuickWindow>& slot, const QUrl& url)
{
    if (!slot) {
        slot = create(url, {});
        if (!slot) {
            return nullptr;
        }
        QQuickWindow* window = slot;
        connect(window, &QWindow::visibleChanged, this, [window](bool visible) {
            if (!visible) {
                window->deleteLater();
            }
        });
    }
    raise(slot);
    return slot;
}

void WindowRegistry::setUpdater(UpdaterController& updater)
{
    if (m_updater == &updater) {
        return;
    }
    const bool could = m_updater && canCheckForUpdates();
    disconnect(m_updaterConnection);
    m_updater = &updater;
    m_updaterConnection = connect(m_updater, &UpdaterController::canCheckForUpdatesChanged, this,
                                  &WindowRegistry::canCheckForUpdatesChanged);
    emit updaterChanged();
    if (could != canCheckForUpdates()) {
        emit canCheckForUpdatesChanged();
    }
}

bool WindowRegistry::canCheckForUpdates() const
{
    return m_updater->canCheckForUpdates();
}

void WindowRegistry::checkForUpdates()
{
    if (!canCheckForUpdates()) {
        return;
    }
    m_updater->checkForUpdates();
    showSingleWindow(m_updateWindow, kUpdateWindowUrl);
}

QString WindowRegistry::versionText(const QString& applicationVersion)
{
    return applicationVersion.isEmpty() ? QStringLiteral("1.0") : applicationVersion;
}

QString WindowRegistry::aboutVersion()
{
    return versionText(QCoreApplication::applicationVersion());
}

QQuickWindow* WindowRegistry::showAbout()
{
    return showSingleWindow(m_aboutWindow, kAboutWindowUrl);
}
QQuickWindow* WindowRegistry::showPreferences()
{
    return showSingleWindow(m_preferencesWindow, kPreferencesWindowUrl);
}

// ---- Focus and commands ----

void WindowRegistry::handleFocusWindowChanged(QWindow* window)
{
    LibraryViewModel* viewModel = viewModelOf(window);
    if (viewModel) {
        for (const LibraryEntry& entry : m_libraryWindows) {
            if (entry.window == window) {
                m_lastLibraryWindow = entry.window;
            }
        }
    }
    setFocusedViewModel(viewModel);
}

void WindowRegistry::setFocusedViewModel(LibraryViewModel* viewModel)
{
    if (m_focusedViewModel == viewModel) {
        return;
    }
    for (const auto& connection : m_viewModelConnections) {
        disconnect(connection);
    }
    m_viewModelConnections.clear();
    m_focusedViewModel = viewModel;
    if (viewModel) {
        m_viewModelConnections.append(connect(&viewModel->imports(), &LibraryImports::isImportingChanged,
                                              this, &WindowRegistry::updateCommandStates));
        for (auto signal : {&LibraryYouTube::isDownloadingChanged, &LibraryYouTube::isEnrichingChanged}) {
            m_viewModelConnections.append(
                connect(&viewModel->youTube(), signal, this, &WindowRegistry::updateCommandStates));
        }
        m_viewModelConnections.append(connect(viewModel, &QObject::destroyed, this, [this] {
            m_focusedViewModel = nullptr;
            updateCommandStates();
            emit focusedViewModelChanged();
        }));
    }
    updateCommandStates();
    emit focusedViewModelChanged();
}

void WindowRegistry::updateCommandStates()
{
    const LibraryCommandStates states = LibraryCommandStates::of(m_focusedViewModel.data());
    if (states == m_commandStates) {
        return;
    }
    m_commandStates = states;
    emit commandStatesChanged();
}

void WindowRegistry::addVideos()
{
    addVideosTo(m_focusedViewModel);
}

void WindowRegistry::addVideosTo(LibraryViewModel* target)
{
    QPointer<LibraryViewModel> viewModel = target;
    if (!viewModel || viewModel->imports().isImporting()) {
        return;
    }
    // The dialog answers later: the window may have gone meanwhile.
    const auto add = [viewModel](const QList<QUrl>& chosen) {
        if (viewModel && !chosen.isEmpty()) {
            viewModel->imports().addVideos(chosen);
        }
    };
    if (m_videoChooser) {
        add(m_videoChooser());
        return;
    }
    askForVideos(videosFolderURL(), viewModel, add);
}

void WindowRegistry::addFolder()
{
    QPointer<LibraryViewModel> viewModel = m_focusedViewModel;
    if (!viewModel || viewModel->imports().isImporting()) {
        return;
    }
    const auto add = [viewModel](const QUrl& chosen) {
        if (viewModel && !chosen.isEmpty()) {
            viewModel->imports().addVideos({chosen});
        }
    };
    if (m_folderChooser) {
        add(m_folderChooser());
        return;
    }
    askForFolder(QStringLiteral("Add Folder"), videosFolderURL(), viewModel, add);
}

void WindowRegistry::scanVideosFolder()
{
    if (m_focusedViewModel && !m_focusedViewModel->imports().isImporting()) {
        m_focusedViewModel->imports().importFromVideosFolder();
    }
}

void WindowRegistry::downloadFromYouTube()
{
    if (m_focusedViewModel && !m_focusedViewModel->youTube().isDownloading()) {
        m_focusedViewModel->youTube().setShowDownloadSheet(true);
    }
}

void WindowRegistry::fetchYouTubeMetadata()
{
    // Checked again here: a fetch never starts while another one runs, even if the menu lags behind.
    if (!m_focusedViewModel || m_focusedViewModel->youTube().isEnriching()) {
        return;
    }
    m_focusedViewModel->youTube().startEnrichYouTubeMetadata();
}

void WindowRegistry::findInLibrary()
{
    if (m_focusedViewModel) {
        m_focusedViewModel->requestSearchFocus();
    }
}

} // namespace Lumbrel
