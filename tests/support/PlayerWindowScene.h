// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The player window in a scene on the private X server (see runScenesOnVirtualDisplay in
// VirtualDisplay.h): the application's VideoPlayerWindow.qml in an engine prepared as the
// application prepares its own, over libvlc without sound, with the clips and library rows the
// scenes play. For binaries that link the application's code (LumbrelCore).
//
//     TEST(MyWindowsScene, First)
//     {
//         if (!TestSupport::inScene(kChild)) {
//             return;
//         }
//         TestSupport::PlayerWindowScene scene;
//         ASSERT_TRUE(scene.isReady()) << scene.errorString();
//         const QString path = TestSupport::sceneClip("forty.mp4", 40);
//         const QString id = TestSupport::addSceneVideo(path, 40);
//         std::unique_ptr<QObject> root = scene.open({QUuid::createUuid(), QUrl::fromLocalFile(path),
//         std::nullopt, id}); ASSERT_TRUE(root); QQuickWindow* window =
//         TestSupport::PlayerWindowScene::window(root.get()); Lumbrel::PlayerWindowModel* model =
//         TestSupport::PlayerWindowScene::model(root.get());
//         ...
//     }
#include "Lumbrel/App/QmlTypes.h"
#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/VideoOpenRequest.h"
#include "Lumbrel/VideoRows.h"
#include "Lumbrel/Views/PlayerWindowModel.h"
#include "Norvane/Core/VLCInstance.h"
#include "Norvane/MediaClips.h"
#include "Platform/SampleBufferDisplayLayer.h"
#include "TestSupport.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace TestSupport
{

class PlayerWindowScene
{
public:
    // Gives the player windows a libvlc made with `vlcOptions` and loads the window's QML.
    explicit PlayerWindowScene(const QStringList& vlcOptions = MediaClips::drawingOptions())
    {
        Lumbrel::PlayerWindowModel::setEngine(Norvane::VLCInstance::create(vlcOptions));
        Lumbrel::prepareQmlEngine(m_engine);
        m_component =
            std::make_unique<QQmlComponent>(&m_engine, QUrl("qrc:/qml/Player/VideoPlayerWindow.qml"));
    }
    PlayerWindowScene(const PlayerWindowScene&) = delete;
    PlayerWindowScene& operator=(const PlayerWindowScene&) = delete;

    bool isReady() const { return m_component->isReady(); }
    std::string errorString() const { return m_component->errorString().toStdString(); }
    QQmlEngine& engine() { return m_engine; }

    // A player window for `request`, made but not shown; null (with a failure) when it cannot be made.
    std::unique_ptr<QObject> create(const Lumbrel::VideoOpenRequest& request)
    {
        std::unique_ptr<QObject> root(Lumbrel::PlayerWindowModel::createWindow(*m_component, request));
        if (!root || !window(root.get()) || !model(root.get())) {
            ADD_FAILURE() << "no player window: " << errorString();
            return nullptr;
        }
        return root;
    }
    // Shows a window made by create() and waits until it is on the screen; false (with a failure)
    // when it does not get there.
    static bool show(QObject* root)
    {
        QQuickWindow* shown = window(root);
        shown->show();
        if (!waitUntil([&] { return shown->isExposed(); }, 20000)) {
            ADD_FAILURE() << "the player window never came on the screen";
            return false;
        }
        return true;
    }
    // create() and show() in one.
    std::unique_ptr<QObject> open(const Lumbrel::VideoOpenRequest& request)
    {
        std::unique_ptr<QObject> root = create(request);
        if (root && !show(root.get())) {
            return nullptr;
        }
        return root;
    }

    static QQuickWindow* window(QObject* root) { return qobject_cast<QQuickWindow*>(root); }
    static Lumbrel::PlayerWindowModel* model(QObject* root)
    {
        return root ? root->property("model").value<Lumbrel::PlayerWindowModel*>() : nullptr;
    }
    // The layer that shows the picture in the window itself, once there is one.
    static Platform::SampleBufferDisplayLayer* inlineLayer(QObject* root)
    {
        auto* view = root ? root->findChild<QQuickItem*>("videoView") : nullptr;
        return view ? view->findChild<Platform::SampleBufferDisplayLayer*>() : nullptr;
    }

private:
    QQmlEngine m_engine;
    std::unique_ptr<QQmlComponent> m_component;
};

// A 25 fps H.264 clip of the test picture in the home folder's clips/, made once; its path.
inline QString sceneClip(const QString& name, int seconds, const QString& size = "640x360")
{
    const QString path = homeFolder() + "/clips/" + name;
    makeClip(path, {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25", "-t", QString::number(seconds),
                    "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p"});
    return path;
}

// A library row for the file at `path`; its id.
inline QString addSceneVideo(const QString& path, double duration, double lastPosition = 0)
{
    return VideoRows::insertVideo(Lumbrel::DatabaseManager::shared(),
                                  {.filepath = path, .duration = duration, .lastPosition = lastPosition});
}

// The video's stored watch position; -1 without its row.
inline double storedScenePosition(const QString& id)
{
    const auto rows = Lumbrel::DatabaseManager::shared()
                          .query("SELECT last_position FROM videos WHERE id = ?", Lumbrel::sqlParams(id))
                          .result();
    return rows.isEmpty() ? -1 : Lumbrel::rowNumber(rows.first(), "last_position").value_or(-1);
}

// Frames keep arriving at the layer that `layer` gives (from now on), within `timeoutMs`. Counted on
// the layer that shows them: a new video output (playing again after the end, the picture moving
// to another window) brings a new layer, whose count starts again from nothing.
inline bool framesArrive(const std::function<Platform::SampleBufferDisplayLayer*()>& layer,
                         int timeoutMs = 60000)
{
    QPointer<Platform::SampleBufferDisplayLayer> counted;
    bool first = true;
    quint64 start = 0;
    return waitUntil(
        [&] {
            Platform::SampleBufferDisplayLayer* current = layer();
            if (!current) {
                return false;
            }
            if (current != counted) {
                start = first ? current->renderer()->shownCount() : 0;
                first = false;
                counted = current;
            }
            return current->renderer()->shownCount() > start + 5;
        },
        timeoutMs);
}

} // namespace TestSupport
