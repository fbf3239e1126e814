// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Lumbrel/App/LibraryCommandStates.h"
#include "Lumbrel/Store/VideoOpenRequest.h"
#include "Platform/WindowActivation.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <optional>

#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

class QQmlComponent;
class QJSEngine;
class QQmlEngine;

namespace Lumbrel
{

class LibraryViewModel;
class SessionManager;
class UpdaterController;

// The application's windows: "library" windows, each with its own LibraryViewModel, and one
// "video-player" window per distinct VideoOpenRequest (an equal request raises the window already
// open). Tracks the focused window, so that the menus act on the focused library window's view model.
// Lives on the GUI thread; QML reaches it as the singleton WindowRegistry of module Lumbrel.
class WindowRegistry : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_MOC_INCLUDE("Lumbrel/ViewModel/LibraryViewModel.h")
    Q_MOC_INCLUDE("Lumbrel/Services/UpdaterController.h")
    Q_PROPERTY(
        Lumbrel::LibraryViewModel* focusedViewModel READ focusedViewModel NOTIFY focusedViewModelChanged)
    Q_PROPERTY(int libraryWindowCount READ libraryWindowCount NOTIFY libraryWindowsChanged)
    Q_PROPERTY(int playerWindowCount READ playerWindowCount NOTIFY playerWindowsChanged)
    Q_PROPERTY(bool isQuitting READ isQuitting NOTIFY isQuittingChanged)
    Q_PROPERTY(bool sessionsRestored READ sessionsRestored NOTIFY sessionsRestoredChanged)
    Q_PROPERTY(bool canAddVideos READ canAddVideos NOTIFY commandStatesChanged)
    Q_PROPERTY(bool canScanVideosFolder READ canScanVideosFolder NOTIFY commandStatesChanged)
    Q_PROPERTY(bool canDownloadFromYouTube READ canDownloadFromYouTube NOTIFY commandStatesChanged)
    Q_PROPERTY(bool canFetchYouTubeMetadata READ canFetchYouTubeMetadata NOTIFY commandStatesChanged)
    Q_PROPERTY(bool canFindInLibrary READ canFindInLibrary NOTIFY commandStatesChanged)
    // The update checker's own state: "Check for Updates…" is disabled until it can check.
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
    // The update checker "Check for Updates…" asks, whose outcome the update window shows.
    Q_PROPERTY(Lumbrel::UpdaterController* updater READ updater NOTIFY updaterChanged)
    // The version About shows: the build's version, "1.0" when it has none.
    Q_PROPERTY(QString aboutVersion READ aboutVersion CONSTANT)

public:
    // Window-group identifiers.
    static inline const QString kLibraryGroup = QStringLiteral("library");
    static inline const QString kVideoPlayerGroup = QStringLiteral("video-player");
    static inline const QUrl kLibraryWindowUrl{QStringLiteral("qrc:/qml/Library/LibraryWindow.qml")};
    static inline const QUrl kLibraryContentUrl{QStringLiteral("qrc:/qml/Library/ContentView.qml")};
    static inline const QUrl kPlayerWindowUrl{QStringLiteral("qrc:/qml/Player/VideoPlayerWindow.qml")};
    static inline const QUrl kAboutWindowUrl{QStringLiteral("qrc:/qml/Shell/AboutWindow.qml")};
    static inline const QUrl kPreferencesWindowUrl{QStringLiteral("qrc:/qml/Shell/PreferencesWindow.qml")};
    static inline const QUrl kUpdateWindowUrl{QStringLiteral("qrc:/qml/Shell/UpdateCheckWindow.qml")};

    using ViewModelFactory = std::function<LibraryViewModel*()>;

    WindowRegistry(QQmlEngine& engine, SessionManager& sessions, QObject* parent = nullptr);
    ~WindowRegistry() override;

    // The registry of an engine; made over the shared session list on first use.
    static WindowRegistry* forEngine(QQmlEngine* engine);
    // The QML singleton: the engine's registry, which the engine does not delete on its own.
    static WindowRegistry* create(QQmlEngine* engine, QJSEngine*);

    // Library windows get their view model from here (tests give one over a private library).
    void setViewModelFactory(ViewModelFactory factory) { m_viewModelFactory = std::move(factory); }
    // The update checker to use instead of the shared one (tests read a feed of their own).
    void setUpdater(UpdaterController& updater);
    // The files "Add Videos…" imports, in place of the file dialog (tests choose without one).
    void setVideoChooser(std::function<QList<QUrl>()> chooser) { m_videoChooser = std::move(chooser); }
    // The folder "Add Folder…" imports, in place of the folder dialog; an empty address is a cancel.
    void setFolderChooser(std::function<QUrl()> chooser) { m_folderChooser = std::move(chooser); }
    // What play() does with its request in place of opening a window (scenes keep the requests).
    void setPlayHandler(std::function<void(const VideoOpenRequest&)> handler)
    {
        m_playHandler = std::move(handler);
    }
    UpdaterController* updater() const { return m_updater; }

    LibraryViewModel* focusedViewModel() const;
    int libraryWindowCount() const { return int(m_libraryWindows.size()); }
    int playerWindowCount() const { return int(m_playerWindows.size()); }
    bool isQuitting() const { return m_quitting; }
    bool sessionsRestored() const { return m_sessionsRestored; }
    LibraryCommandStates commandStates() const { return m_commandStates; }
    bool canAddVideos() const { return m_commandStates.addVideos; }
    bool canScanVideosFolder() const { return m_commandStates.scanVideosFolder; }
    bool canDownloadFromYouTube() const { return m_commandStates.downloadFromYouTube; }
    bool canFetchYouTubeMetadata() const { return m_commandStates.fetchYouTubeMetadata; }
    bool canFindInLibrary() const { return m_commandStates.findInLibrary; }
    bool canCheckForUpdates() const;
    static QString aboutVersion();
    static QString versionText(const QString& applicationVersion);

    QList<QQuickWindow*> libraryWindows() const;
    QList<QQuickWindow*> playerWindows() const;
    LibraryViewModel* viewModelOf(const QWindow* window) const;
    // The request a player window shows, none for other windows.
    std::optional<VideoOpenRequest> requestOf(const QWindow* window) const;
    // "library", "video-player" or "" for a window of neither group.
    QString groupOf(const QWindow* window) const;

    // Opens a new library window with a view model of its own.
    Q_INVOKABLE QQuickWindow* openLibraryWindow();
    // Starts reading the library window's QML on the engine's loader thread, so that the first
    // openLibraryWindow() finds it (partly) read while this thread did other work.
    void prepareLibraryWindow();
    // Opens the player window of the request, with the model the window shows, or raises the one
    // showing an equal request.
    Q_INVOKABLE QQuickWindow* openPlayerWindow(const Lumbrel::VideoOpenRequest& request);
    // A new request (fresh id) for a file; `startTime` is a number of seconds or null, `videoId` may be "".
    static VideoOpenRequest makeRequest(const QString& filepath, const QVariant& startTime = QVariant(),
                                        const QString& videoId = QString());
    // What the views call to play a video: opens a player window for a new request of the file (or
    // hands the request to the play handler, where one is set; then there is no window).
    Q_INVOKABLE QQuickWindow* play(const QString& filepath, const QVariant& startTime = QVariant(),
                                   const QString& videoId = QString());
    // Brings a library window to the front: the last active one, else any, else a new one.
    Q_INVOKABLE void showLibraryWindow() { showLibraryWindow(QString()); }
    // The same for a later start, with its launcher's activation token (Wayland raises a window only
    // with one); says how the window was brought forward.
    Platform::WindowActivation showLibraryWindow(const QString& activationToken);
    // Reopens the player windows of the last session; only the first call of the process does anything.
    // Only requests for existing local files are opened (the others are dropped), at most
    // kMostRestoredWindows of them; the rest are named in one line and stay in the session for a later
    // start. Returns how many windows it opened.
    Q_INVOKABLE int restoreSessions();
    static constexpr int kMostRestoredWindows = 12;

    // Quits without closing the windows first, so that the list of open player windows saved at quit
    // is the list of this moment.
    Q_INVOKABLE void quit();
    // The About and Settings windows: one each, raised when already open.
    Q_INVOKABLE QQuickWindow* showAbout();
    Q_INVOKABLE QQuickWindow* showPreferences();
    // Starts a check and shows the update window, which tells its outcome.
    Q_INVOKABLE void checkForUpdates();
    // The update window while it is open.
    Q_INVOKABLE QQuickWindow* updateWindow() const { return m_updateWindow; }

    // The library commands on the focused view model; each does nothing when its command is disabled.
    // "Add Videos…" and "Add Folder…" open their dialog (in the videos folder) and return at once; the
    // files picked are imported when the user answers.
    Q_INVOKABLE void addVideos();
    // The same for a whole folder, walked as a scan walks the videos folder.
    Q_INVOKABLE void addFolder();
    Q_INVOKABLE void scanVideosFolder();
    Q_INVOKABLE void downloadFromYouTube();
    Q_INVOKABLE void fetchYouTubeMetadata();
    Q_INVOKABLE void findInLibrary();
    // "Add Videos…" for one library window's view model (its own add button).
    Q_INVOKABLE void addVideosTo(Lumbrel::LibraryViewModel* viewModel);

signals:
    void focusedViewModelChanged();
    void libraryWindowsChanged();
    void playerWindowsChanged();
    void isQuittingChanged();
    void sessionsRestoredChanged();
    void commandStatesChanged();
    void canCheckForUpdatesChanged();
    void updaterChanged();

private:
    struct PlayerEntry {
        VideoOpenRequest request;
        QPointer<QQuickWindow> window;
    };
    struct LibraryEntry {
        QPointer<QQuickWindow> window;
        QPointer<LibraryViewModel> viewModel;
    };

    QQmlComponent* component(const QUrl& url);
    // The library window's content, made before its window.
    QQuickItem* createContent(LibraryViewModel* viewModel);
    QQuickWindow* create(const QUrl& url, const QVariantMap& properties);
    QQuickWindow* showSingleWindow(QPointer<QQuickWindow>& slot, const QUrl& url);
    void watchClose(QQuickWindow* window);
    void forget(QObject* window);
    void handleFocusWindowChanged(QWindow* window);
    void setFocusedViewModel(LibraryViewModel* viewModel);
    void updateCommandStates();
    void endBackgroundWork();
    static void raise(QWindow* window);
    // Shows the window (out of its minimised state) and puts it above the others, where it may.
    static void bringForward(QWindow* window);

    QQmlEngine& m_engine;
    SessionManager& m_sessions;
    ViewModelFactory m_viewModelFactory;
    QHash<QUrl, QQmlComponent*> m_components;
    QList<LibraryEntry> m_libraryWindows;
    QList<PlayerEntry> m_playerWindows;
    QPointer<QQuickWindow> m_aboutWindow;
    QPointer<QQuickWindow> m_preferencesWindow;
    QPointer<QQuickWindow> m_updateWindow;
    UpdaterController* m_updater = nullptr;
    QMetaObject::Connection m_updaterConnection;
    std::function<QList<QUrl>()> m_videoChooser;
    std::function<QUrl()> m_folderChooser;
    std::function<void(const VideoOpenRequest&)> m_playHandler;
    QPointer<QQuickWindow> m_lastLibraryWindow;
    QPointer<LibraryViewModel> m_focusedViewModel;
    QList<QMetaObject::Connection> m_viewModelConnections;
    LibraryCommandStates m_commandStates;
    bool m_quitting = false;
    bool m_sessionsRestored = false;
};

} // namespace Lumbrel
