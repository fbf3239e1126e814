// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Closing a playing player window does not hold up the GUI thread: libvlc 3.0 stops a player and
// closes its video output synchronously, so every stop and release of a native player has to run
// elsewhere. The test starts its own X server and closes a real window playing a generated clip
// while a timer ticks on the GUI thread. libvlc's stop and release are wrapped here (this binary's
// definitions come before libvlc's), so the test sees the thread of each call and holds every call
// made off the GUI thread until the GUI thread has ticked on: a GUI thread that waited for one of
// them would never tick, and the call would show it.
// This binary runs under a QGuiApplication: with the widget overloads QtTest's helpers would take
// qApp for a QApplication.
#undef QT_WIDGETS_LIB
#include "Lumbrel/App/QmlTypes.h"
#include "Lumbrel/Store/VideoOpenRequest.h"
#include "Lumbrel/Views/PlayerWindowModel.h"
#include "Norvane/Core/VLCInstance.h"
#include "Norvane/MediaClips.h"
#include "Norvane/Playback/Player.h"
#include "Platform/SampleBufferDisplayLayer.h"
#include "support/TestSupport.h"
#include "support/VirtualDisplay.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <gtest/gtest.h>

#include <vlc/vlc.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace
{

// The native calls made while a window closes, and the GUI thread's ticks meanwhile.
class NativeCallWatch
{
public:
    enum class Kind { stop, release };
    struct Call {
        Kind kind;
        bool onGuiThread;
        long long ticksBefore; // GUI ticks when the call came
        long long ticksAfter;  // GUI ticks when libvlc returned
        bool letGo = false;    // released by the end of the watch before the GUI thread ticked twice
    };

    static NativeCallWatch& shared()
    {
        static NativeCallWatch* watch = new NativeCallWatch;
        return *watch;
    }

    void arm(QThread* guiThread)
    {
        std::lock_guard lock(m_mutex);
        m_guiThread = guiThread;
        m_calls.clear();
        m_ticks = 0;
        m_armed = true;
    }
    void disarm()
    {
        std::lock_guard lock(m_mutex);
        m_armed = false;
        m_changed.notify_all();
    }
    void tick()
    {
        std::lock_guard lock(m_mutex);
        ++m_ticks;
        m_changed.notify_all();
    }
    std::vector<Call> calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    std::size_t finished(Kind kind) const
    {
        std::lock_guard lock(m_mutex);
        return std::size_t(std::count_if(m_calls.begin(), m_calls.end(),
                                         [&](const Call& c) { return c.kind == kind && c.ticksAfter >= 0; }));
    }

    // Runs the real call, noted; off the GUI thread it first waits (bounded) until the GUI thread
    // has ticked twice since the call came.
    template <class Real> void run(Kind kind, Real&& real)
    {
        std::unique_lock lock(m_mutex);
        if (!m_armed) {
            lock.unlock();
            real();
            return;
        }
        const bool onGui = QThread::currentThread() == m_guiThread;
        const std::size_t index = m_calls.size();
        m_calls.push_back(Call{kind, onGui, m_ticks, -1});
        if (!onGui) {
            const long long until = m_ticks + 2;
            m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return !m_armed || m_ticks >= until; });
            m_calls[index].letGo = !m_armed && m_ticks < until;
        }
        lock.unlock();
        real();
        lock.lock();
        m_calls[index].ticksAfter = m_ticks;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    QThread* m_guiThread = nullptr;
    bool m_armed = false;
    long long m_ticks = 0;
    std::vector<Call> m_calls;
};

template <class F> F realFunction(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" void libvlc_media_player_stop(libvlc_media_player_t* player)
{
    static const auto real = realFunction<void (*)(libvlc_media_player_t*)>("libvlc_media_player_stop");
    NativeCallWatch::shared().run(NativeCallWatch::Kind::stop, [&] { real(player); });
}

extern "C" void libvlc_media_player_release(libvlc_media_player_t* player)
{
    static const auto real = realFunction<void (*)(libvlc_media_player_t*)>("libvlc_media_player_release");
    NativeCallWatch::shared().run(NativeCallWatch::Kind::release, [&] { real(player); });
}

namespace
{

using namespace Lumbrel;

constexpr const char* kChildVariable = "LUMBREL_PLAYER_CLOSE_CHILD";

TEST(PlayerWindowClose, ClosingAPlayingWindowLeavesTheGuiThreadFree)
{
    TestSupport::runScenesOnVirtualDisplay(kChildVariable, "PlayerWindowCloseScene", 1);
}

// Runs only inside the child, on the X server.
TEST(PlayerWindowCloseScene, StopAndReleaseRunOffTheGuiThreadWhileItTicksOn)
{
    if (!TestSupport::inScene(kChildVariable)) {
        return;
    }
    PlayerWindowModel::setEngine(Norvane::VLCInstance::create(MediaClips::drawingOptions()));
    QQmlEngine qml;
    prepareQmlEngine(qml);
    QQmlComponent component(&qml, QUrl("qrc:/qml/Player/VideoPlayerWindow.qml"));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();

    const QString path = TestSupport::homeFolder() + "/clips/closing.mp4";
    TestSupport::makeClip(path, {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25", "-t", "60", "-c:v",
                                 "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p"});
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        VideoOpenRequest request{QUuid::createUuid(), QUrl::fromLocalFile(path), std::nullopt, std::nullopt};
        std::unique_ptr<QObject> root(PlayerWindowModel::createWindow(component, request));
        ASSERT_TRUE(root) << component.errorString().toStdString();
        auto* window = qobject_cast<QQuickWindow*>(root.get());
        ASSERT_NE(window, nullptr);
        window->show();
        auto* model = root->property("model").value<PlayerWindowModel*>();
        ASSERT_NE(model, nullptr);
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] {
                auto* view = root->findChild<QQuickItem*>("videoView");
                auto* layer = view ? view->findChild<Platform::SampleBufferDisplayLayer*>() : nullptr;
                return layer && layer->renderer()->shownCount() > 10 && model->currentTimeSeconds() > 1;
            },
            30000))
            << "plays with picture";

        // The GUI thread's pulse, from just before the close until every native player it had is gone.
        NativeCallWatch& watch = NativeCallWatch::shared();
        QElapsedTimer sinceTick;
        qint64 longestGapMs = 0;
        QTimer pulse;
        pulse.setTimerType(Qt::PreciseTimer);
        pulse.setInterval(5);
        QObject::connect(&pulse, &QTimer::timeout, [&] {
            longestGapMs = std::max(longestGapMs, sinceTick.restart());
            watch.tick();
        });
        watch.arm(QThread::currentThread());
        sinceTick.start();
        pulse.start();

        // As the close button closes it, then the window goes as the registry deletes it.
        QElapsedTimer closing;
        closing.start();
        window->close();
        const qint64 closeMs = closing.restart();
        EXPECT_TRUE(model->isClosed());
        root.reset();
        const qint64 deleteMs = closing.elapsed();
        // The player it stopped and the fresh one its teardown left: both stopped and released.
        const bool gone = TestSupport::waitUntil(
            [&] {
                return watch.finished(NativeCallWatch::Kind::stop) >= 2 &&
                       watch.finished(NativeCallWatch::Kind::release) >= 2;
            },
            60000);
        pulse.stop();
        watch.disarm();
        EXPECT_TRUE(gone) << "the closed window's native players were not released";
        const std::vector<NativeCallWatch::Call> calls = watch.calls();
        for (const NativeCallWatch::Call& call : calls) {
            const char* what = call.kind == NativeCallWatch::Kind::stop ? "a stop" : "a release";
            EXPECT_FALSE(call.onGuiThread) << what << " ran on the GUI thread";
            // One that came after the pulse stopped (a preview's player, say) was let go without ticks.
            if (!call.onGuiThread && call.ticksAfter >= 0 && !call.letGo) {
                EXPECT_GE(call.ticksAfter - call.ticksBefore, 2)
                    << what << " held until the GUI thread ticked on, which it did not: it was waiting";
            }
        }
        // What the pulse saw, for the record: under a loaded machine the scheduler alone can miss it.
        std::printf(
            "round %d: longest gap between GUI ticks while closing: %lld ms (%zu native calls; the close "
            "took %lld ms, the window's deletion %lld ms)\n",
            round, static_cast<long long>(longestGapMs), calls.size(), static_cast<long long>(closeMs),
            static_cast<long long>(deleteMs));
        RecordProperty("longest_gui_gap_ms_round_" + std::to_string(round), int(longestGapMs));
    }
}

} // namespace
