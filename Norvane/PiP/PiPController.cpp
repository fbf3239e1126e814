// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The picture-in-picture controller: its construction, the platform window, start and stop, the
// frames' binding to the player and the teardown.
#include "Norvane/PiP/PiPController.h"

#include "Norvane/PiP/DirectPiPVideoCallbackSlot.h"
#include "Norvane/PiP/MemoryVideoCallbacks.h"
#include "Norvane/PiP/PiPPlaybackDelegateProxy.h"
#include "Norvane/Playback/Player.h"
#include "vlc/VlcHandle.h"

#include <QCoroTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <vlc/vlc.h>

namespace Norvane
{

Q_LOGGING_CATEGORY(lcPiP, "norvane.pip", QtInfoMsg)

std::atomic<bool> PiPController::s_macNativePiPBackendEnabled{false};

namespace
{

// The selected video track's picture as the memory output will be given it: its visible size and
// sample shape (libvlc shows a source without one as square pixels). None while the media has no
// video track yet.
std::optional<PixelBufferSourceGeometry> selectedVideoGeometry(libvlc_media_player_t* player)
{
    const VlcHandle<libvlc_media_t> media(libvlc_media_player_get_media(player));
    if (!media) {
        return std::nullopt;
    }
    const int selected = libvlc_video_get_track(player);
    std::optional<PixelBufferSourceGeometry> geometry;
    libvlc_media_track_t** items = nullptr;
    const unsigned count = libvlc_media_tracks_get(media.get(), &items);
    const VlcArray<libvlc_media_track_t> tracks(items, count);
    for (unsigned i = 0; i < count && !geometry; ++i) {
        const libvlc_media_track_t* track = tracks[i];
        if (!track || track->i_type != libvlc_track_video || !track->video || track->video->i_width == 0 ||
            track->video->i_height == 0 || (selected >= 0 && track->i_id != selected)) {
            continue;
        }
        const libvlc_video_track_t& video = *track->video;
        const bool hasShape = video.i_sar_num != 0 && video.i_sar_den != 0;
        geometry = PixelBufferSourceGeometry{video.i_width,
                                             video.i_height,
                                             video.i_width,
                                             video.i_height,
                                             0,
                                             0,
                                             hasShape ? video.i_sar_num : 1,
                                             hasShape ? video.i_sar_den : 1,
                                             std::uint32_t(video.i_orientation)};
    }
    return geometry;
}

// The picture's size on screen: libvlc's size of the stored picture, stretched by the track's sample
// aspect along the stored width, and turned when the track is shown turned (a phone's portrait clip
// stored landscape). libvlc may give the size already turned: then only the stretch is applied, across.
std::optional<QSizeF> displayedVideoSize(std::optional<QSizeF> stored,
                                         const std::optional<PixelBufferSourceGeometry>& geometry)
{
    if (!geometry) {
        return stored;
    }
    const double stretch = double(geometry->sarNumerator) / double(geometry->sarDenominator);
    // The orientations from 4 on (left-top to right-bottom) swap the width and the height.
    const bool turned = geometry->sourceOrientationRawValue >= 4 && geometry->sourceOrientationRawValue <= 7;
    const QSizeF track(geometry->visibleWidth, geometry->visibleHeight);
    if (!stored || *stored == track) {
        const QSizeF shown(track.width() * stretch, track.height());
        return turned ? shown.transposed() : shown;
    }
    if (*stored == track.transposed()) {
        return QSizeF(stored->width(), stored->height() * stretch);
    }
    return stored;
}

} // namespace

bool PiPController::isMacNativePiPBackendEnabled()
{
    return s_macNativePiPBackendEnabled.load(std::memory_order_acquire);
}

void PiPController::setMacNativePiPBackendEnabled(bool enabled)
{
    s_macNativePiPBackendEnabled.store(enabled, std::memory_order_release);
}

PlaybackDriver PlaybackDriver::forPlayer(Player* player)
{
    QPointer<Player> p = player;
    PlaybackDriver driver;
    driver.pause = [p] { return p && p->performPause(); };
    driver.resume = [p] { return p && p->performResume(); };
    driver.cancelPendingPause = [p] {
        if (p && p->deferredPauseCommand() == Player::DeferredPauseCommand::pause) {
            p->setDeferredPauseCommand(std::nullopt);
            p->setPlaybackRequestedActive(true);
        }
    };
    driver.shouldResume = [p] { return p && p->isPausedOrPausePending(); };
    driver.seek = [p](Duration time) {
        if (!p) {
            return;
        }
        try {
            p->seek(time, false);
        } catch (const VLCError&) {
            // A seek the player refuses changes nothing.
        }
    };
    return driver;
}

PiPClock PiPClock::steady()
{
    PiPClock clock;
    clock.now = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    clock.sleep = [](std::chrono::milliseconds duration) -> QCoro::Task<void> {
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setSingleShot(true);
        timer.start(duration);
        co_await timer;
    };
    return clock;
}

PiPController::PiPController(Player* player, QObject* parent, PiPClock clock)
    : QObject(parent), m_player(player), m_playbackDriver(PlaybackDriver::forPlayer(player)),
      m_clock(std::move(clock))
{
    m_displayLayer = std::make_unique<Platform::SampleBufferDisplayLayer>();
    m_renderer = std::make_shared<PixelBufferRenderer>(m_displayLayer->renderer(), nullptr,
                                                       PixelBufferDisplayLayerAPI::sampleBufferRenderer());
    m_playbackDelegateProxy = std::make_unique<PiPPlaybackDelegateProxy>();
    m_playbackDelegateProxy->owner = this;
    configureControlTimebase();
    m_callbackRegistration =
        std::make_shared<DirectPiPVideoCallbackRegistration>(m_renderer, DirectPiPVideoCallbackAPI::live());
    configurePictureInPictureController();
    startStateObserver();
    startPlaybackIntentObserver();
}

PiPController::PiPController(Player* player, std::shared_ptr<PiPNativeBackend> nativeBackend,
                             bool startsAutomaticallyFromInline, bool managesAudioSession, QObject* parent)
    : QObject(parent), m_player(player), m_playbackDriver(PlaybackDriver::forPlayer(player)),
      m_clock(PiPClock::steady()), m_nativeBackend(std::move(nativeBackend)),
      m_startsAutomaticallyFromInline(startsAutomaticallyFromInline),
      m_managesAudioSession(managesAudioSession)
{
    m_displayLayer = std::make_unique<Platform::SampleBufferDisplayLayer>();
    m_renderer = std::make_shared<PixelBufferRenderer>(m_displayLayer->renderer(), nullptr,
                                                       PixelBufferDisplayLayerAPI::sampleBufferRenderer());
    m_playbackDelegateProxy = std::make_unique<PiPPlaybackDelegateProxy>();
    m_playbackDelegateProxy->owner = this;
    if (m_nativeBackend) {
        m_nativeBackend->setOwner(this);
        setPossible(m_nativeBackend->isPossible());
        setActive(m_nativeBackend->isActive());
    }
    startStateObserver();
    startPlaybackIntentObserver();
}

PiPController::~PiPController()
{
    // Nothing the player announces while the rest is taken apart reaches this controller.
    if (m_player) {
        QObject::disconnect(m_player, nullptr, this, nullptr);
    }
    m_pipEventBroadcaster.finish();
    cancelDeferredPause();
    m_alive.reset();
    if (m_playerEvents) {
        m_playerEvents->cancel();
    }
    if (m_playbackIntents) {
        m_playbackIntents->cancel();
    }
    if (m_pipWindow) {
        m_pipWindow->disconnect(this);
        m_pipWindow->setDelegate(nullptr);
        m_pipWindow->setPlaybackDelegate(nullptr);
    }
    m_playbackDelegateProxy->owner.clear();
    m_renderer->setDisplayLayer(nullptr);
    m_renderer->setTimebase(nullptr);
    unbindFrames();
    m_pipWindow.reset();
}

std::shared_ptr<PiPController> PiPController::create(Player* player)
{
    return std::shared_ptr<PiPController>(new PiPController(player), [](PiPController* controller) {
        if (QThread::currentThread() == controller->thread()) {
            delete controller;
        } else {
            QMetaObject::invokeMethod(
                controller, [controller] { delete controller; }, Qt::QueuedConnection);
        }
    });
}

EventStream<PiPEvent> PiPController::events()
{
    return m_pipEventBroadcaster.subscribe(EventBufferingPolicy::unbounded());
}

void PiPController::emitEvent(const PiPEvent& event)
{
    m_pipEventBroadcaster.broadcast(event);
}

void PiPController::setPossible(bool value)
{
    if (m_isPossible != value) {
        m_isPossible = value;
        emit isPossibleChanged();
    }
}

void PiPController::setActive(bool value)
{
    if (m_isActive != value) {
        m_isActive = value;
        emit isActiveChanged();
    }
}

void PiPController::configurePictureInPictureController()
{
    if (!Platform::PictureInPictureWindow::isPictureInPictureSupported()) {
        return;
    }
    m_pipWindow = std::make_unique<Platform::PictureInPictureWindow>(m_displayLayer.get(),
                                                                     m_playbackDelegateProxy.get());
    m_pipWindow->setDelegate(this);
    m_pipWindow->setRequiresLinearPlayback(!(m_player && m_player->isSeekable()));
    setPossible(m_pipWindow->isPictureInPicturePossible());
    setActive(m_pipWindow->isPictureInPictureActive());
    // The window's reports land later, in a turn of the GUI thread's own.
    Platform::PictureInPictureWindow* window = m_pipWindow.get();
    connect(window, &Platform::PictureInPictureWindow::isPictureInPicturePossibleChanged, this,
            [this, window] {
                const bool value = window->isPictureInPicturePossible();
                QMetaObject::invokeMethod(
                    this, [this, value] { setPossible(value); }, Qt::QueuedConnection);
            });
    connect(window, &Platform::PictureInPictureWindow::transportKeyPressed, this,
            &PiPController::transportKeyPressed);
    // A window opened before the video's size was known takes its shape once it is.
    if (m_player) {
        connect(m_player.data(), &Player::videoSizeChanged, this, [this] {
            if (!m_pipWindow || !m_player) {
                return;
            }
            const std::optional<PixelBufferSourceGeometry> geometry =
                selectedVideoGeometry(m_player->nativePlayer());
            if (const std::optional<QSizeF> size = displayedVideoSize(m_player->videoSize(), geometry)) {
                m_pipWindow->setVideoSize(*size);
            }
        });
    }
    connect(window, &Platform::PictureInPictureWindow::isPictureInPictureActiveChanged, this, [this, window] {
        const bool value = window->isPictureInPictureActive();
        QMetaObject::invokeMethod(
            this, [this, value] { setActive(value); }, Qt::QueuedConnection);
    });
}

void PiPController::refreshPlaybackState()
{
    if (m_nativeBackend) {
        m_nativeBackend->setPlaying(m_nativeBackend->isMediaPlaying());
    } else if (m_pipWindow) {
        m_pipWindow->invalidatePlaybackState();
    }
}

void PiPController::start()
{
    if (!m_player || !m_player->currentMedia()) {
        return;
    }
    if (m_nativeBackend) {
        m_nativeBackend->start();
        return;
    }
    if (!m_pipWindow) {
        return;
    }
    // The window shows square pixels in the source's exact shape: a source that has no such size
    // would leave it black (the memory output refuses every picture), so the start is refused and
    // the picture stays where it is.
    const std::optional<PixelBufferSourceGeometry> geometry = selectedVideoGeometry(m_player->nativePlayer());
    if (geometry && !exactOutputSize(*geometry)) {
        refuseStart(QStringLiteral("The video's %1x%2 picture at a sample aspect of %3:%4 has no exact size "
                                   "in square pixels")
                        .arg(geometry->visibleWidth)
                        .arg(geometry->visibleHeight)
                        .arg(geometry->sarNumerator)
                        .arg(geometry->sarDenominator));
        return;
    }
    m_pipWindow->setTitle(windowTitleFor(m_player->currentMedia()->mrl().value_or(QString())));
    // The small window opens in the video's shape on screen: a portrait clip opens portrait, and
    // non-square pixels count with their sample aspect.
    if (const std::optional<QSizeF> size = displayedVideoSize(m_player->videoSize(), geometry)) {
        m_pipWindow->setVideoSize(*size);
    }
    // The output about to open asks for pictures of the window's size: known before the window shows.
    const QSize opening = m_pipWindow->expectedRenderSize();
    m_renderer->setRenderSize(RenderSize{std::int32_t(opening.width()), std::int32_t(opening.height())});
    bindFrames();
    m_pipWindow->startPictureInPicture();
}

void PiPController::refuseStart(const QString& why)
{
    qCInfo(lcPiP) << "not starting picture in picture:" << why;
    // Like a start the window refuses: reported after the call that asked for it has returned.
    std::weak_ptr<bool> alive = m_alive;
    auto error = std::make_exception_ptr(Platform::PictureInPictureError(why.toStdString()));
    QTimer::singleShot(0, this, [this, alive, error] {
        if (alive.lock()) {
            failedToStartPictureInPicture(error);
        }
    });
}

void PiPController::stop()
{
    if (!m_pendingStopReason) {
        m_pendingStopReason = PiPStopReason::unknown;
    }
    if (m_nativeBackend) {
        m_nativeBackend->dismiss();
    } else if (m_pipWindow) {
        m_pipWindow->stopPictureInPicture();
    }
}

void PiPController::toggle()
{
    if (m_isActive) {
        stop();
    } else {
        start();
    }
}

void PiPController::syncBackendPossible()
{
    setPossible(m_nativeBackend && m_nativeBackend->isPossible());
}

void PiPController::setBackendActive(bool active)
{
    const bool changed = m_isActive != active;
    setActive(active);
    if (!changed) {
        return;
    }
    if (active) {
        emitEvent(PiPEvent::didStart());
    } else {
        emitEvent(PiPEvent::didStop(PiPStopReason::unknown));
        m_pendingStopReason.reset();
    }
}

// MARK: Frames

void PiPController::bindFrames()
{
    if (!m_player || m_framesBound) {
        return;
    }
    m_framesBound = true;
    m_player->bindDirectPiPVideoCallbacks(m_callbackRegistration);
    reopenVideoOutput();
}

void PiPController::unbindFrames()
{
    if (!m_framesBound) {
        return;
    }
    m_framesBound = false;
    if (!m_player) {
        return;
    }
    m_player->unbindDirectPiPVideoCallbacks(m_callbackRegistration);
    reopenVideoOutput();
}

void PiPController::reopenVideoOutput()
{
    // libvlc 3.0 reads the video callbacks only when an output opens: taking the video track off
    // and selecting it again opens a new output with the callbacks now in force.
    Player* player = m_player.data();
    libvlc_media_player_t* pointer = player->nativePlayer();
    const int track = libvlc_video_get_track(pointer);
    if (track < 0 || !isLive(player->state())) {
        return;
    }
    const MacVideoOutputRecoveryNativeOperations ops = MacVideoOutputRecoveryNativeOperations::live();
    if (player->state() == PlayerState::paused) {
        seekWhenPicturesSettle(pointer);
    }
    ops.unselectVideoTrack(pointer);
    QCoro::Task<void> recovery =
        MacVideoOutputRecovery::recover(player, QString::number(track), player->currentMedia(), pointer, ops);
    Q_UNUSED(recovery);
}

// Paused, a new output does not stand at the player's picture: it shows it, then plays on through the
// pictures its decoder made from the stream read ahead before the track came back, most of a second
// later, and stops at the last. A seek to the player's time once its pictures have stopped puts the
// player's picture back. Each picture and the output's opening put that seek off again; when pictures
// other than the seek's own follow it, it is made once more.
void PiPController::seekWhenPicturesSettle(libvlc_media_player_t* pointer)
{
    // Longer than the pauses between the pictures of a slowed output.
    constexpr int kSettleMs = 400;
    constexpr int kMostSeeks = 3;
    delete m_pausedSettle.data();
    auto* settle = new QTimer(this);
    m_pausedSettle = settle;
    settle->setSingleShot(true);
    settle->setInterval(kSettleMs);
    // Counted as the layer accepts them, not by changes of the shown picture: two that come close
    // together change it only once.
    std::shared_ptr<Platform::SampleBufferRenderer> pictures = m_displayLayer->renderer();
    struct Count {
        int seeks = 0;
        quint64 picturesAtSeek = 0;
    };
    auto count = std::make_shared<Count>();
    Player* player = m_player.data();
    connect(player, &Player::activeVideoOutputsChanged, settle, [settle, player] {
        if (player->activeVideoOutputs() > 0) {
            settle->start();
        }
    });
    connect(m_displayLayer.get(), &Platform::SampleBufferDisplayLayer::frameChanged, settle,
            qOverload<>(&QTimer::start));
    connect(settle, &QTimer::timeout, this, [this, settle, count, pictures, pointer] {
        Player* current = m_player.data();
        const bool paused = current && current->nativePlayer() == pointer &&
                            current->state() == PlayerState::paused && current->isSeekable();
        // A seek's own picture is one; more are the read-ahead ones, still coming after it.
        const quint64 sinceSeek = pictures->enqueuedCount() - count->picturesAtSeek;
        if (!paused || (count->seeks > 0 && sinceSeek <= 1) || count->seeks == kMostSeeks) {
            settle->deleteLater();
            return;
        }
        ++count->seeks;
        count->picturesAtSeek = pictures->enqueuedCount();
        try {
            current->seek(current->currentTime(), false);
        } catch (const VLCError&) {
            // A time the media no longer has: the picture stays as it is.
            settle->deleteLater();
            return;
        }
        settle->start();
    });
    // An output that never opens leaves no seek waiting for a later one.
    QTimer::singleShot(10000, settle, &QObject::deleteLater);
}

void PiPController::followRenderSize()
{
    if (!m_decodeSizeTimer) {
        m_decodeSizeTimer = new QTimer(this);
        m_decodeSizeTimer->setSingleShot(true);
        // A drag of the window's corner sends many sizes; the output reopens once, at the last one.
        m_decodeSizeTimer->setInterval(300);
        connect(m_decodeSizeTimer, &QTimer::timeout, this, &PiPController::adjustDecodeSize);
    }
    m_decodeSizeTimer->start();
}

void PiPController::adjustDecodeSize()
{
    if (!m_framesBound || !m_isActive || !m_player) {
        return;
    }
    const PixelBufferRenderer::State state = m_renderer->state();
    if (!state.decodeSize || !state.exactDecodeSize || !state.renderSize) {
        return;
    }
    const OutputSize wanted = outputSizeNear(
        OutputSize{std::uint32_t(state.exactDecodeSize->width), std::uint32_t(state.exactDecodeSize->height)},
        state.renderSize);
    const auto current = std::uint32_t(state.decodeSize->width);
    // Sharper pictures for a window that grew past them; smaller ones only for one that shrank to
    // under half, so that small changes keep the output (each reopening shows a moment of black).
    if (wanted.width > current || wanted.width * 2 <= current) {
        qCDebug(lcPiP) << "pictures for" << state.renderSize->width << "x" << state.renderSize->height
                       << "now" << wanted.width << "x" << wanted.height;
        reopenVideoOutput();
    }
}

// MARK: Window title

QString windowTitleFor(const QString& mrl)
{
    QUrl url(mrl);
    if (url.isValid() && !url.scheme().isEmpty()) {
        // A user name or password in the address is for the server, not for every other window.
        url.setUserInfo(QString());
        const QString name =
            url.isLocalFile() ? QFileInfo(url.toLocalFile()).fileName() : url.toDisplayString();
        if (!name.isEmpty()) {
            return name;
        }
    }
    return QStringLiteral("Norvane");
}

} // namespace Norvane
