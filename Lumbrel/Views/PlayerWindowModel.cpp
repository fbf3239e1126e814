// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Views/PlayerWindowModel.h"

#include "Lumbrel/Services/SessionManager.h"
#include "Lumbrel/Store/Console.h"
#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/NativeLibraryService.h"
#include "Lumbrel/Store/Records.h"
#include "Lumbrel/Store/TextTrimming.h"
#include "Lumbrel/Views/ScreenSaverInhibitor.h"

#include "Lumbrel/Store/BookmarkEvents.h"
#include "Lumbrel/Store/TimeText.h"
#include "Norvane/Core/VLCInstance.h"
#include "Norvane/Media/Media.h"
#include "Norvane/Media/Thumbnail.h"
#include "Norvane/Playback/Player.h"
#include "Norvane/Playback/PlayerState.h"
#include "Platform/QuitHooks.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QLoggingCategory>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqml.h>

#include <algorithm>
#include <cmath>
#include <mutex>

Q_LOGGING_CATEGORY(lcPlayerWindow, "lumbrel.playerwindow", QtInfoMsg)

namespace Lumbrel
{

namespace
{

std::shared_ptr<Norvane::VLCInstance>& engineOverride()
{
    static std::shared_ptr<Norvane::VLCInstance> engine;
    return engine;
}

} // namespace

std::shared_ptr<Norvane::VLCInstance> PlayerWindowModel::engine()
{
    if (engineOverride()) {
        return engineOverride();
    }
    return Norvane::VLCInstance::shared();
}

void PlayerWindowModel::setEngine(std::shared_ptr<Norvane::VLCInstance> engine)
{
    engineOverride() = std::move(engine);
}

PlayerWindowModel::PlayerWindowModel(QObject* parent)
    : PlayerWindowModel(SessionManager::shared(), NativeLibraryService::shared(),
                        ScreenSaverInhibitor::shared(), BookmarkEvents::shared(), parent)
{
}

PlayerWindowModel::PlayerWindowModel(SessionManager& sessions, NativeLibraryService& library,
                                     ScreenSaverInhibitor& screenSaver, BookmarkEvents& bookmarkEvents,
                                     QObject* parent)
    : QObject(parent), m_sessions(sessions), m_library(library), m_screenSaver(screenSaver),
      m_bookmarkEvents(bookmarkEvents), m_engine(engine()),
      m_player(std::make_unique<Norvane::Player>(m_engine))
{
    using Norvane::Player;
    connect(m_player.get(), &Player::currentTimeChanged, this, &PlayerWindowModel::handleCurrentTimeChange);
    connect(m_player.get(), &Player::audioTracksChanged, this, &PlayerWindowModel::updateAudioOnly);
    connect(m_player.get(), &Player::videoTracksChanged, this, &PlayerWindowModel::updateAudioOnly);
    connect(m_player.get(), &Player::didReachEndChanged, this, &PlayerWindowModel::handleReachedEnd);
    connect(m_player.get(), &Player::stateChanged, this, &PlayerWindowModel::handleStateChange);
    connect(m_player.get(), &Player::stateChanged, this, &PlayerWindowModel::updateKeepAwake);
    connect(m_player.get(), &Player::durationChanged, this, &PlayerWindowModel::timesChanged);
    connect(m_player.get(), &Player::durationChanged, this, &PlayerWindowModel::startTilesWhenReady);
    connect(m_player.get(), &Player::stateChanged, this, &PlayerWindowModel::timesChanged);
    connect(m_player.get(), &Player::didReachEndChanged, this, &PlayerWindowModel::timesChanged);
    connect(m_player.get(), &Player::positionChanged, this, &PlayerWindowModel::knobPositionChanged);
    connect(m_player.get(), &Player::didReachEndChanged, this, &PlayerWindowModel::knobPositionChanged);
    // The time shown at the end is the end's.
    connect(m_player.get(), &Player::didReachEndChanged, this, &PlayerWindowModel::timesChanged);
    connect(m_player.get(), &Player::durationChanged, this, &PlayerWindowModel::knobPositionChanged);
    connect(m_player.get(), &Player::hasVideoOutputChanged, this, [this] {
        if (m_player->hasVideoOutput()) {
            m_sawPicture = true;
        }
    });
    m_silentStart.setSingleShot(true);
    m_silentStart.setInterval(kLongestSilentStart);
    connect(&m_silentStart, &QTimer::timeout, this, [this] {
        if (m_closed || m_loadFailed || m_sawTime || m_sawPicture || durationSeconds() > 0 ||
            m_player->hasVideoOutput()) {
            return;
        }
        // Nothing to show: the native player stops reading (released in the background, as at a close)
        // and the window says it cannot play.
        disconnect(m_player.get(), nullptr, this, nullptr);
        m_player->shutdown();
        setLoadFailed();
        emit timesChanged();
    });
    m_pipController = std::make_unique<Norvane::PiPController>(m_player.get());
    connect(m_pipController.get(), &Norvane::PiPController::isActiveChanged, this,
            &PlayerWindowModel::updateKeepAwake);
    connect(m_pipController.get(), &Norvane::PiPController::transportKeyPressed, this,
            &PlayerWindowModel::smallWindowKeyPressed);
    m_pipController->onRestoreUserInterface =
        [self = QPointer<PlayerWindowModel>(this)](std::function<void(bool)> completion) {
            if (self) {
                emit self->restoreRequested();
            }
            completion(true);
        };
    // At quit the windows go after the library has closed: store where this one is while it still can.
    m_quitHook = Platform::addQuitHook([self = QPointer<PlayerWindowModel>(this)] {
        if (self && !self->m_closed) {
            self->savePlaybackPosition();
        }
    });
}

PlayerWindowModel::~PlayerWindowModel()
{
    Platform::removeQuitHook(m_quitHook);
    // A window torn down without a close still leaves the session list and stores its position.
    if (m_shown && !m_closed) {
        windowClosed();
    }
    m_tilesStop.request_stop();
}

QQuickWindow* PlayerWindowModel::createWindow(QQmlComponent& view, const VideoOpenRequest& request,
                                              QQmlContext* context)
{
    if (!view.isReady()) {
        qCWarning(lcPlayerWindow) << "no player window:" << view.errorString();
        return nullptr;
    }
    auto model = std::make_unique<PlayerWindowModel>();
    model->setRequest(request);
    QObject* object = view.beginCreate(context ? context : view.engine()->rootContext());
    auto* window = qobject_cast<QQuickWindow*>(object);
    if (!window) {
        if (object) {
            view.completeCreate();
        }
        delete object;
        qCWarning(lcPlayerWindow) << "no player window:" << view.errorString();
        return nullptr;
    }
    // The model is the window's from its first binding on, and goes with it.
    PlayerWindowModel* owned = model.release();
    owned->setParent(window);
    QQmlEngine::setObjectOwnership(owned, QQmlEngine::CppOwnership);
    view.setInitialProperties(window, {{QStringLiteral("model"), QVariant::fromValue(owned)}});
    view.completeCreate();
    return window;
}

void PlayerWindowModel::setRequest(const VideoOpenRequest& request)
{
    if (m_request == request) {
        return;
    }
    m_request = request;
    emit requestChanged();
}

QString PlayerWindowModel::title() const
{
    return m_request ? PlayerWindow::windowTitleFor(m_request->url) : QString();
}

QString PlayerWindowModel::failureText() const
{
    return PlayerWindow::loadFailureText(m_request ? m_request->url : QUrl());
}

double PlayerWindowModel::currentTimeSeconds() const
{
    return m_startSeconds > 0 ? m_startSeconds : double(m_player->currentTimeMs()) / 1000.0;
}

double PlayerWindowModel::durationSeconds() const
{
    return m_player->hasDuration() ? double(m_player->durationMs()) / 1000.0 : 0.0;
}

QString PlayerWindowModel::timeLabelText() const
{
    // A clip played to its end keeps its last picture on screen, while libvlc's time goes back to 0.
    if (m_player->didReachEnd() && durationSeconds() > 0) {
        return PlayerWindow::timeLabelText(durationSeconds(), durationSeconds(), true);
    }
    const Norvane::PlayerState state = m_player->state();
    const bool known = !m_loadFailed && (m_sawTime || state == Norvane::PlayerState::playing ||
                                         state == Norvane::PlayerState::paused);
    return PlayerWindow::timeLabelText(currentTimeSeconds(), durationSeconds(), known);
}

double PlayerWindowModel::knobPosition() const
{
    if (m_player->didReachEnd() && durationSeconds() > 0) {
        return 1.0;
    }
    if (m_startSeconds > 0 && durationSeconds() > 0) {
        return std::min(1.0, m_startSeconds / durationSeconds());
    }
    return m_player->position();
}

QList<double> PlayerWindowModel::scrubTileSeconds() const
{
    QList<double> seconds;
    for (const ScrubTile& tile : m_scrubTiles) {
        seconds.append(tile.seconds);
    }
    return seconds;
}

// -- Lifecycle

void PlayerWindowModel::windowShown()
{
    if (m_shown) {
        return;
    }
    m_shown = true;
    // The view declares the model inside its window: the window is up the parent chain.
    for (QObject* object = parent(); object && !m_window; object = object->parent()) {
        if (auto* window = qobject_cast<QWindow*>(object)) {
            m_window = window;
        } else if (auto* item = qobject_cast<QQuickItem*>(object)) {
            m_window = item->window();
        }
    }
    if (m_window) {
        connect(m_window, &QWindow::visibilityChanged, this, &PlayerWindowModel::updateKeepAwake);
    }
    playOnceTheViewIsBound();
    if (m_request) {
        m_sessions.add(*m_request);
    }
    startTilesWhenReady();
}

void PlayerWindowModel::windowClosed()
{
    if (m_closed) {
        return;
    }
    m_closed = true;
    updateKeepAwake();
    m_tilesStop.request_stop();
    savePlaybackPosition();
    // The stop's own time and end reports must not reach the session entry or the library.
    disconnect(m_player.get(), nullptr, this, nullptr);
    if (m_pipController->isActive()) {
        m_pipController->stop();
    }
    // libvlc 3.0 stops and closes the video output synchronously, which would hold up every window:
    // the native player is stopped and released on the background pool instead.
    m_player->shutdown();
    if (m_request && m_shown) {
        m_sessions.remove(m_request->id);
    }
    if (!m_scrubTiles.isEmpty()) {
        m_scrubTiles.clear();
        emit scrubTilesChanged();
    }
}

void PlayerWindowModel::togglePictureInPicture()
{
    // Without a picture there is nothing to show in the small window; one already open may close.
    if (!m_closed && !m_loadFailed && (!m_audioOnly || m_pipController->isActive())) {
        m_pipController->toggle();
    }
}

void PlayerWindowModel::updateAudioOnly()
{
    const bool audioOnly = !m_player->audioTracks().isEmpty() && m_player->videoTracks().isEmpty();
    if (audioOnly != m_audioOnly) {
        m_audioOnly = audioOnly;
        emit isAudioOnlyChanged();
    }
}

bool PlayerWindowModel::shouldKeepAwake() const
{
    if (!m_shown || m_closed || !Norvane::isRunning(m_player->state())) {
        return false;
    }
    if (m_pipController->isActive() || !m_window) {
        return true;
    }
    const QWindow::Visibility visibility = m_window->visibility();
    return visibility != QWindow::Hidden && visibility != QWindow::Minimized;
}

void PlayerWindowModel::updateKeepAwake()
{
    // The session bus is reached only once a window plays.
    const bool keepAwake = shouldKeepAwake();
    if (keepAwake != m_keepsAwake) {
        m_keepsAwake = keepAwake;
        m_screenSaver.setKeepAwake(this, keepAwake);
    }
}

void PlayerWindowModel::setLoadFailed()
{
    if (m_loadFailed) {
        return;
    }
    m_loadFailed = true;
    m_tilesStop.request_stop();
    emit loadFailedChanged();
}

void PlayerWindowModel::playOnceTheViewIsBound()
{
    // A view that claimed the picture binds at its first layout pass. Started before that, on a slow
    // machine the output can open first: libvlc then sends the video to its dummy output, and a view
    // bound later never gets a picture from it.
    if (m_player->drawableOwner() && !m_player->drawable()) {
        const auto playWhenReady = [this] {
            if (m_player->drawable() || !m_player->drawableOwner()) {
                disconnect(m_viewBindWatch);
                disconnect(m_viewOwnerWatch);
                if (!m_closed) {
                    loadAndPlay();
                }
            }
        };
        m_viewBindWatch = connect(m_player.get(), &Norvane::Player::drawableChanged, this, playWhenReady);
        m_viewOwnerWatch =
            connect(m_player.get(), &Norvane::Player::drawableOwnerChanged, this, playWhenReady);
        return;
    }
    loadAndPlay();
}

QCoro::Task<void> PlayerWindowModel::loadAndPlay()
{
    QPointer<PlayerWindowModel> self(this);
    if (!m_request) {
        setLoadFailed();
        co_return;
    }
    const VideoOpenRequest request = *m_request;
    qint64 start = PlayerWindow::startTimeFor(request.startTime, std::nullopt);
    if (!request.startTime && request.videoId) {
        std::optional<Video> stored;
        try {
            stored = co_await m_library.video(*request.videoId);
        } catch (const std::exception& error) {
            qCDebug(lcPlayerWindow) << "stored position not read:" << error.what();
        }
        if (!self || m_closed) {
            co_return;
        }
        start = PlayerWindow::startTimeFor(request.startTime, stored);
    }
    playAddress(request.url, start);
}

void PlayerWindowModel::playAddress(const QUrl& url, qint64 startSeconds)
{
    try {
        auto media = Norvane::Media::fromUrl(url, *m_engine);
        if (const auto option = PlayerWindow::startTimeOption(startSeconds)) {
            media->addOption(*option);
            m_startSeconds = double(std::max<qint64>(0, startSeconds));
        }
        m_player->play(media);
        m_silentStart.start();
    } catch (const Norvane::VLCError& error) {
        qCDebug(lcPlayerWindow) << "cannot play" << url << error.what();
        setLoadFailed();
    }
}

void PlayerWindowModel::handleStateChange()
{
    // libvlc opens a file only once it plays: a file that is gone (an unmounted drive) or unreadable
    // shows as the error state before any time was reported, which is a failed load too.
    if (m_player->state() == Norvane::PlayerState::error && !m_sawTime) {
        setLoadFailed();
    }
}

// -- Watch position

void PlayerWindowModel::handleCurrentTimeChange()
{
    if (m_player->currentTimeMs() > 0) {
        m_sawTime = true;
        m_startSeconds = 0;
    }
    emit timesChanged();
    if (!m_request) {
        return;
    }
    m_sessions.updateStartTime(m_request->id, currentSeconds());
    if (m_saveThrottle.isDue()) {
        savePlaybackPosition();
    }
}

void PlayerWindowModel::savePlaybackPosition()
{
    if (!m_request || !m_request->videoId) {
        return;
    }
    // Without a reported time or after a failed load the position is unknown, not 0: keep the stored one.
    if (!m_sawTime || m_loadFailed) {
        return;
    }
    m_saveThrottle.markSaved();
    persistPlaybackPosition(*m_request->videoId, currentTimeSeconds(), durationSeconds());
}

void PlayerWindowModel::handleReachedEnd()
{
    if (!m_player->didReachEnd()) {
        return;
    }
    // A file that exists but cannot be decoded (no index, not a video at all) "plays" to its end at once,
    // without a picture, a time or a length: that is a failed load, not a video watched to the end.
    if (!m_sawTime && !m_sawPicture && durationSeconds() <= 0 && !m_player->hasVideoOutput()) {
        setLoadFailed();
        return;
    }
    if (!m_request || !m_request->videoId) {
        return;
    }
    m_saveThrottle.markSaved();
    persistPlaybackPosition(*m_request->videoId, 0, durationSeconds());
}

void PlayerWindowModel::persistPlaybackPosition(const QString& videoId, double position, double duration)
{
    const double stored = PlayerWindow::storedWatchPosition(position, duration);
    QFuture<void> write = m_library.storeWatchPosition(videoId, stored);
    QPointer<PlayerWindowModel> self(this);
    write.then(this, [self, stored](QFuture<void> done) {
        try {
            done.waitForFinished();
        } catch (const std::exception& error) {
            qCDebug(lcPlayerWindow) << "watch position not stored:" << error.what();
        }
        if (self) {
            emit self->positionPersisted(stored);
        }
    });
}

// -- Transport

void PlayerWindowModel::togglePlayPause()
{
    m_player->togglePlayPause();
}
void PlayerWindowModel::pause()
{
    m_player->pause();
}
void PlayerWindowModel::resume()
{
    m_player->resume();
}

void PlayerWindowModel::skip(double seconds)
{
    // A move of the user's own: the start asked for no longer stands for the time.
    m_startSeconds = 0;
    if (!std::isfinite(seconds)) {
        return;
    }
    // Played to its end, the clip shows its last picture while libvlc has let go of it: a step back
    // starts it again that far from the end, paused, as a step back from a paused end would.
    const double duration = durationSeconds();
    if (m_player->didReachEnd() && duration > 0 && m_request && !m_closed && !m_loadFailed) {
        if (seconds < 0) {
            playAddress(m_request->url, qint64(std::max(0.0, std::floor(duration + seconds))));
            m_player->pause();
        }
        return;
    }
    m_player->jump(Norvane::Duration::fromSeconds(seconds));
}

void PlayerWindowModel::seekToSeconds(double seconds)
{
    m_startSeconds = 0;
    if (!std::isfinite(seconds) || seconds < 0) {
        return;
    }
    try {
        m_player->seek(Norvane::Duration::fromSeconds(seconds), false);
    } catch (const Norvane::VLCError& error) {
        qCDebug(lcPlayerWindow) << "seek refused:" << error.what();
    }
}

void PlayerWindowModel::seekToEnd()
{
    const double duration = durationSeconds();
    if (duration <= 0) {
        return;
    }
    // Paused, the end itself has no picture to show (libvlc would keep the one before the seek): the
    // window goes to the last picture instead, a tenth of a second before the end.
    if (m_player->state() == Norvane::PlayerState::paused) {
        seekToSeconds(std::max(0.0, duration - kPausedEndMargin));
        return;
    }
    seekToSeconds(duration);
}

void PlayerWindowModel::scrubTo(double fraction)
{
    m_startSeconds = 0;
    m_player->seekToPosition(Norvane::PlaybackPosition(fraction), true);
}

void PlayerWindowModel::finishScrub(double fraction)
{
    m_startSeconds = 0;
    try {
        m_player->seek(Norvane::PlaybackPosition(fraction));
    } catch (const Norvane::VLCError& error) {
        qCDebug(lcPlayerWindow) << "seek refused:" << error.what();
    }
}

void PlayerWindowModel::setRate(double rate)
{
    try {
        m_player->setPlaybackRate(Norvane::PlaybackRate(rate));
    } catch (const Norvane::VLCError& error) {
        qCDebug(lcPlayerWindow) << "rate refused:" << error.what();
    }
}

void PlayerWindowModel::setVolume(double volume)
{
    try {
        m_player->setAudioVolume(Norvane::Volume(volume));
    } catch (const Norvane::VLCError& error) {
        qCDebug(lcPlayerWindow) << "volume refused:" << error.what();
    }
}

void PlayerWindowModel::toggleMute()
{
    m_player->setMuted(!m_player->isMuted());
}

void PlayerWindowModel::stepVolume(int steps)
{
    setVolume(PlayerWindow::steppedVolume(m_player->volume(), steps));
}

void PlayerWindowModel::stepRate(int direction)
{
    setRate(PlayerWindow::neighbouringRate(m_player->rate(), direction));
}

bool PlayerWindowModel::isCurrentRate(double rate) const
{
    return PlayerWindow::isCurrentRate(rate, m_player->rate());
}

// -- Scrub tiles

void PlayerWindowModel::startTilesWhenReady()
{
    if (m_tilesStarted || !m_shown || m_closed || m_loadFailed || !m_request || durationSeconds() <= 0) {
        return;
    }
    m_tilesStarted = true;
    generateScrubTiles();
}

QCoro::Task<void> PlayerWindowModel::generateScrubTiles()
{
    QPointer<PlayerWindowModel> self(this);
    const std::stop_token stop = m_tilesStop.get_token();
    const std::shared_ptr<Norvane::VLCInstance> engine = m_engine;
    std::shared_ptr<Norvane::Media> media;
    try {
        // A media of its own: the playing one is never used for previews.
        media = Norvane::Media::fromUrl(m_request->url, *engine);
    } catch (const Norvane::VLCError& error) {
        qCDebug(lcPlayerWindow) << "no media for previews:" << error.what();
        co_return;
    }
    const QList<double> times = PlayerWindow::scrubTileTimes(durationSeconds());
    for (int i = 0; i < times.size(); ++i) {
        if (stop.stop_requested()) {
            co_return;
        }
        QByteArray png;
        try {
            png = co_await media->thumbnail(
                Norvane::Duration::fromSeconds(times[i]), PlayerWindow::kScrubTileWidth, 0, false,
                Norvane::ThumbnailSeekMode::fast,
                Norvane::Duration::fromSeconds(PlayerWindow::kScrubTileTimeoutSeconds), engine, stop);
        } catch (const Norvane::VLCError& error) {
            qCDebug(lcPlayerWindow) << "preview" << i << "skipped:" << error.what();
            if (!self || stop.stop_requested()) {
                co_return;
            }
            continue;
        }
        if (!self || stop.stop_requested()) {
            co_return;
        }
        QImage image = QImage::fromData(png, "PNG");
        if (image.isNull()) {
            continue;
        }
        m_scrubTiles.append(ScrubTile{i, times[i], std::move(image)});
        std::stable_sort(m_scrubTiles.begin(), m_scrubTiles.end(),
                         [](const ScrubTile& a, const ScrubTile& b) { return a.seconds < b.seconds; });
        emit scrubTilesChanged();
    }
}

QImage PlayerWindowModel::nearestTileImage(double fraction) const
{
    const auto index = PlayerWindow::nearestScrubTile(scrubTileSeconds(), durationSeconds(), fraction);
    return index ? m_scrubTiles[*index].image : QImage();
}

bool PlayerWindowModel::hasNearestTile(double fraction) const
{
    return PlayerWindow::nearestScrubTile(scrubTileSeconds(), durationSeconds(), fraction).has_value();
}

QString PlayerWindowModel::previewTimeText(double fraction) const
{
    const double seconds = durationSeconds() * fraction;
    return formatTime(std::isfinite(seconds) ? seconds : 0);
}

// -- Bookmarks

qint64 PlayerWindowModel::momentSeconds() const
{
    if (m_player->didReachEnd() && durationSeconds() > 0) {
        return PlayerWindow::roundedSeconds(durationSeconds());
    }
    return currentSeconds();
}

void PlayerWindowModel::saveBookmark(const QString& label)
{
    if (!m_request || !m_request->videoId) {
        return;
    }
    createBookmark(
        *m_request->videoId, momentSeconds(),
        PlayerWindow::trimmedBookmarkLabel(withoutControlCharacters(cutToLength(label, kMaxLabelLength))));
}

QCoro::Task<void> PlayerWindowModel::createBookmark(QString videoId, qint64 seconds, QString label)
{
    QPointer<PlayerWindowModel> self(this);
    // The bookmark lists hear of a stored bookmark also when this window has gone meanwhile.
    BookmarkEvents& bookmarkEvents = m_bookmarkEvents;
    const Bookmark bookmark{QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), videoId, label,
                            seconds, iso8601Style(QDateTime::currentDateTimeUtc())};
    bool stored = false;
    int failure = -1;
    try {
        QFuture<void> write = m_library.addBookmark(bookmark);
        co_await write;
        stored = true;
    } catch (const DatabaseError& error) {
        failure = error.code();
        printLine(QStringLiteral("Failed to create bookmark: ") + error.description());
    } catch (const std::exception& error) {
        printLine(QStringLiteral("Failed to create bookmark: ") + QString::fromUtf8(error.what()));
    }
    if (stored) {
        bookmarkEvents.announce(videoId);
    }
    if (self) {
        emit self->bookmarkFinished(stored, stored ? QString() : PlayerWindow::bookmarkFailureText(failure));
    }
}

// -- Tile painting

ScrubTileImage::ScrubTileImage(QQuickItem* parent) : QQuickPaintedItem(parent) {}

void ScrubTileImage::setImage(const QImage& image)
{
    if (image.cacheKey() == m_image.cacheKey()) {
        return;
    }
    m_image = image;
    emit imageChanged();
    update();
}

void ScrubTileImage::paint(QPainter* painter)
{
    if (m_image.isNull() || width() <= 0 || height() <= 0) {
        return;
    }
    // Fill the frame, keeping the picture's aspect: cut what sticks out.
    const QSizeF frame(width(), height());
    QSizeF source = QSizeF(m_image.size()).scaled(frame, Qt::KeepAspectRatioByExpanding);
    const double scale = source.width() / m_image.width();
    const QSizeF cut(frame.width() / scale, frame.height() / scale);
    const QRectF from((m_image.width() - cut.width()) / 2, (m_image.height() - cut.height()) / 2, cut.width(),
                      cut.height());
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(QRectF(QPointF(0, 0), frame), m_image, from);
}

void registerPlayerQmlTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qmlRegisterUncreatableType<Norvane::Player>("Norvane", 1, 0, "Player",
                                                    QStringLiteral("a player belongs to its window"));
        qmlRegisterUncreatableType<Norvane::PiPController>(
            "Norvane", 1, 0, "PiPController",
            QStringLiteral("a picture-in-picture controller belongs to its window"));
        qmlRegisterUncreatableMetaObject(Norvane::PlayerStateMeta::staticMetaObject, "Norvane", 1, 0,
                                         "PlayerState", QStringLiteral("an enumeration"));
    });
}

} // namespace Lumbrel
