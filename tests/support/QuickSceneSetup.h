// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The set-up every Qt Quick Test scene binary shares: a private home folder made before the
// application (tests never touch the real one), the application's names, and an engine prepared as
// the application prepares its own. A scene binary derives from it, adds what its scenes need in the
// two hooks, and names it in QUICK_TEST_MAIN_WITH_SETUP:
//
//     class SceneSetup : public TestSupport::QuickSceneSetup {
//         void prepareEngine(QQmlEngine& engine) override
//         {
//             engine.rootContext()->setContextProperty("fixtures", &m_fixtures);
//         }
//         Fixtures m_fixtures;
//     };
//     QUICK_TEST_MAIN_WITH_SETUP(Player, SceneSetup)
//
// Player windows are not what the library's scenes look at: every engine's WindowRegistry.play()
// hands its request to `played` (PlayedRequests), which opens its window only when a scene asks.
//
// Every engine's `accessibility` (AccessibleTree) shows a window as assistive tools see it, and its
// `viewModelProbe` (ViewModelProbe) reaches into a library window's view model.
//
// The scene binaries compile this header themselves (it is no part of the TestSupport library).
#include "AccessibleTree.h"
#include "Lumbrel/App/QmlTypes.h"
#include "Lumbrel/App/WindowRegistry.h"
#include "Lumbrel/ViewModel/LibraryViewModel.h"
#include "Lumbrel/ViewModel/QmlValues.h"
#include "PrivateHome.h"

#include <QCoreApplication>
#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QVariantList>

namespace TestSupport
{

// The requests of WindowRegistry.play(), in order (videoOpenRequest values); with `opensWindows`
// each also opens its player window, as the application's play() does. A scene clears them before
// it plays.
class PlayedRequests : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList requests READ requests NOTIFY requestsChanged)
    Q_PROPERTY(bool opensWindows MEMBER m_opensWindows)

public:
    using QObject::QObject;
    QVariantList requests() const { return m_requests; }
    bool opensWindows() const { return m_opensWindows; }
    void add(const Lumbrel::VideoOpenRequest& request)
    {
        m_requests.append(QVariant::fromValue(request));
        emit requestsChanged();
    }
    // Forgets the requests, and opens no more windows.
    Q_INVOKABLE void clear()
    {
        m_requests.clear();
        m_opensWindows = false;
        emit requestsChanged();
    }

signals:
    void requestsChanged();

private:
    QVariantList m_requests;
    bool m_opensWindows = false;
};

// What a scene asks of a library window's view model beyond what its views use, through the view
// model's C++ interface: a video it knows (a `video` value, or null), a selection by id, the sidebar
// row it shows, its tags, and the requests that menus and shortcuts make.
class ViewModelProbe : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    Q_INVOKABLE QVariant video(Lumbrel::LibraryViewModel* viewModel, const QString& id) const
    {
        return Lumbrel::optionalVideo(viewModel->knownVideo(id));
    }
    // An empty or unknown id clears the selection.
    Q_INVOKABLE void select(Lumbrel::LibraryViewModel* viewModel, const QString& id) const
    {
        viewModel->setSelectedVideo(viewModel->knownVideo(id));
    }
    Q_INVOKABLE bool isCurrentSidebarItem(Lumbrel::LibraryViewModel* viewModel, int kind,
                                          const QString& name = QString()) const
    {
        return viewModel->currentSidebarItem() == Lumbrel::LibraryViewModel::sidebarItem(kind, name);
    }
    // The bookmarks of the inspector's video, by id in their order.
    Q_INVOKABLE QStringList bookmarkIds(Lumbrel::LibraryViewModel* viewModel) const
    {
        QStringList ids;
        for (const Lumbrel::Bookmark& bookmark : viewModel->bookmarks().bookmarks()) {
            ids.append(bookmark.id);
        }
        return ids;
    }
    Q_INVOKABLE QStringList allTags(Lumbrel::LibraryViewModel* viewModel) const
    {
        return viewModel->allTags();
    }
    Q_INVOKABLE void requestDeleteVideo(Lumbrel::LibraryViewModel* viewModel, const QString& id) const
    {
        if (const std::optional<Lumbrel::Video> video = viewModel->knownVideo(id)) {
            viewModel->setConfirmDeleteVideo(video);
        }
    }
    Q_INVOKABLE void requestSearchFocus(Lumbrel::LibraryViewModel* viewModel) const
    {
        viewModel->requestSearchFocus();
    }
    Q_INVOKABLE void scheduleSearch(Lumbrel::LibraryViewModel* viewModel, const QString& text) const
    {
        viewModel->scheduleSearch(text);
    }
};

class QuickSceneSetup : public QObject
{
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        QCoreApplication::setOrganizationName("Lumbrel");
        QCoreApplication::setApplicationName("Lumbrel");
        prepareApplication();
    }
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        Lumbrel::prepareQmlEngine(*engine);
        auto* played = new PlayedRequests(engine);
        Lumbrel::WindowRegistry* registry = Lumbrel::WindowRegistry::forEngine(engine);
        registry->setPlayHandler([played, registry](const Lumbrel::VideoOpenRequest& request) {
            played->add(request);
            if (played->opensWindows()) {
                registry->openPlayerWindow(request);
            }
        });
        engine->rootContext()->setContextProperty(QStringLiteral("played"), played);
        engine->rootContext()->setContextProperty(QStringLiteral("accessibility"),
                                                  new AccessibleTree(engine));
        engine->rootContext()->setContextProperty(QStringLiteral("viewModelProbe"),
                                                  new ViewModelProbe(engine));
        prepareEngine(*engine);
    }

protected:
    // Once the application object exists, before any engine.
    virtual void prepareApplication() {}
    // For each scene's engine, once it is prepared as the application's.
    virtual void prepareEngine(QQmlEngine&) {}

private:
    PrivateHome m_home;
};

} // namespace TestSupport
