// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The player object: creation, destruction, the derived properties and the handling of libvlc's
// events on the GUI thread.
#include "Norvane/Playback/Player.h"

#include "Norvane/Core/VLCInstance.h"
#include "Platform/Background.h"
#include "Platform/FreedMemory.h"
#include "vlc/DisplayDrawable.h"
#include "vlc/MediaPlayerExtensions.h"
#include "vlc/SampleBufferDisplay.h"
#include "vlc/VlcHandle.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QQuickItem>
#include <QThread>

#include <vlc/vlc.h>

#include <cmath>

// Mirrors a libvlc media player in Qt properties and keeps the user's wish to play apart from what
// libvlc reports. Events come from the bridge through an unbounded stream, are taken one per turn
// of the event loop, filtered by source and sequence number, and then sent to a handler that
// updates fields and emits signals. State events also settle a pause or resume under way and carry
// out a command that had to wait for it. Destruction first cuts the event path, then hands the
// native player over to be released in the background.
Q_LOGGING_CATEGORY(lcPlayer, "norvane.player", QtInfoMsg)

namespace Norvane
{

QString toString(PlayerRole role)
{
    switch (role) {
    case PlayerRole::none:
        return QStringLiteral("none");
    case PlayerRole::music:
        return QStringLiteral("music");
    case PlayerRole::video:
        return QStringLiteral("video");
    case PlayerRole::communication:
        return QStringLiteral("communication");
    case PlayerRole::game:
        return QStringLiteral("game");
    case PlayerRole::notification:
        return QStringLiteral("notification");
    case PlayerRole::animation:
        return QStringLiteral("animation");
    case PlayerRole::production:
        return QStringLiteral("production");
    case PlayerRole::accessibility:
        return QStringLiteral("accessibility");
    case PlayerRole::test:
        return QStringLiteral("test");
    }
    // Reached only by a value outside the enum, which gives a null string.
    return {};
}

// The cast relies on PlayerRole using libvlc's numbers. Anything outside the range from Music to
// Test, a negative number included, becomes none.
PlayerRole playerRoleFromLibvlc(int role)
{
    if (role >= libvlc_role_Music && role <= libvlc_role_Test) {
        return static_cast<PlayerRole>(role);
    }
    return PlayerRole::none;
}

Player::Player(std::shared_ptr<VLCInstance> instance, QObject* parent)
    : QObject(parent), m_endCoordinator(std::make_shared<PlaybackEndCoordinator>()),
      m_instance(std::move(instance))
{
    m_native.reset(norvane_libvlc_media_player_new(m_instance->pointer()));
    libvlc_event_manager_t* eventManager =
        m_native ? libvlc_media_player_event_manager(m_native.get()) : nullptr;
    if (eventManager == nullptr) {
        // Nothing has been attached yet: the native player (if any) goes with the owner.
        throw VLCError::operationFailed(QStringLiteral("Create media player"));
    }
    // Created only after the check above, with one share that belongs to this player; the
    // destructor passes it on for release.
    m_nativeHandleLifetime = NativePlayerHandleLifetime::create(m_native.get());
    m_eventBridge = std::make_shared<EventBridge>(eventManager, m_endCoordinator);
    m_playbackIntentBridge = std::make_shared<Broadcaster<bool>>(16);
    // Comes last because it subscribes to the event bridge made above.
    startEventTask();
}

Player::~Player()
{
    // The watcher and the Qt connections belong to the object's thread. The check is skipped when
    // no application object is left.
    if (QCoreApplication::instance() != nullptr && QThread::currentThread() != thread()) {
        qFatal("Player: destroyed off its own thread; use deleteLater()");
    }
    // Goes first, so that no finished event can call a handler while the members are being torn
    // down.
    delete m_eventWatcher;
    m_eventWatcher = nullptr;
    m_eventStream.cancel();
    m_playbackIntentBridge->finish();

    tearDownDirectPiPVideoCallbacks();
    // libvlc lets go of the view before it stops; the view, and every view it may still draw into,
    // stays reachable until the native player is released.
    QObject::disconnect(m_drawableWatch);
    QObject::disconnect(m_drawableOwnerWatch);
    setDisplayDrawable(m_native.get(), nullptr);
    std::vector<NativePlayerHandleLifetime::RetainedObject> kept;
    if (NativePlayerHandleLifetime::RetainedObject target =
            DisplayTarget::of(qobject_cast<QQuickItem*>(m_drawable.data()))) {
        kept.push_back(std::move(target));
    }
    for (auto& object : m_retainedDrawablesUntilNativePlayerRelease) {
        kept.push_back(std::move(object));
    }
    m_retainedDrawablesUntilNativePlayerRelease.clear();
    // Must be read while m_native is still held, since nativeState() asks the native player and
    // the call below moves it away. A pause still under way counts as paused, because libvlc may
    // not have reported it yet.
    const bool resumeFirst =
        m_pauseTransition == PauseTransition::pausing || nativeState() == PlayerState::paused;

    // Stopping waits for libvlc's threads; the GUI thread does not wait for it.
    releaseNativePlayer(std::move(m_native), m_nativeHandleLifetime, std::move(kept), m_eventBridge,
                        resumeFirst, false);
}

std::shared_ptr<Player> Player::create(std::shared_ptr<VLCInstance> instance)
{
    // The last owner may be on any thread, but the destructor aborts off the player's own. From
    // elsewhere the deletion is queued, which needs that thread's event loop to be running.
    return std::shared_ptr<Player>(new Player(std::move(instance)), [](Player* player) {
        if (QThread::currentThread() == player->thread()) {
            delete player;
        } else {
            QMetaObject::invokeMethod(
                player, [player] { delete player; }, Qt::QueuedConnection);
        }
    });
}

// -- Derived and native-read properties

float Player::rate() const
{
    return libvlc_media_player_get_rate(m_native.get());
}

PlayerRole Player::role() const
{
    return playerRoleFromLibvlc(libvlc_media_player_get_role(m_native.get()));
}

void Player::setRole(PlayerRole role)
{
    libvlc_media_player_set_role(m_native.get(), static_cast<unsigned>(role));
    // role() reads from libvlc and no field holds the old value, so the signal goes out on every
    // call without a comparison.
    emit roleChanged();
}

std::optional<QSizeF> Player::videoSize() const
{
    unsigned width = 0;
    unsigned height = 0;
    // Asks for the first video output. A size with a zero side counts as no size, so a caller
    // never gets an empty one.
    if (libvlc_video_get_size(m_native.get(), 0, &width, &height) != 0 || width == 0 || height == 0) {
        return std::nullopt;
    }
    return QSizeF(width, height);
}

std::optional<MediaStatistics> Player::statistics() const
{
    if (!m_currentMedia) {
        return std::nullopt;
    }
    return m_currentMedia->statistics();
}

// Asks libvlc directly. m_state follows the queued events and can lag behind this answer.
PlayerState Player::nativeState() const
{
    return playerStateFromLibvlc(libvlc_media_player_get_state(m_native.get()));
}

std::optional<Track> Player::firstSelected(const QList<Track>& tracks)
{
    for (const Track& track : tracks) {
        if (track.isSelected) {
            return track;
        }
    }
    return std::nullopt;
}

QVariantList Player::trackList(const QList<Track>& tracks)
{
    QVariantList list;
    for (const Track& track : tracks) {
        QVariantMap entry;
        entry.insert(QStringLiteral("id"), track.id);
        entry.insert(QStringLiteral("name"), track.name);
        // A track without a language gets an empty string, so each entry has the same four keys.
        entry.insert(QStringLiteral("language"), track.language.value_or(QString()));
        entry.insert(QStringLiteral("isSelected"), track.isSelected);
        list.append(entry);
    }
    return list;
}

// For callers that cannot take an exception: a VLCError is logged and goes no further, and other
// exceptions still pass through.
void Player::playCurrent()
{
    try {
        play();
    } catch (const VLCError& error) {
        qCWarning(lcPlayer) << "play failed:" << error.description();
    }
}

// -- Small writers that notify only on a change

void Player::setPauseTransition(std::optional<PauseTransition> value)
{
    if (m_pauseTransition != value) {
        // Stored before the signal, so a slot that reads the property sees the new value.
        m_pauseTransition = value;
        emit pauseTransitionChanged();
    }
}

void Player::setDeferredPauseCommand(std::optional<DeferredPauseCommand> value)
{
    if (m_deferredPauseCommand != value) {
        m_deferredPauseCommand = value;
        emit deferredPauseCommandChanged();
    }
}

void Player::setCurrentTime(Duration time)
{
    // Cleared even when the time is unchanged: from here on the value counts as a regular time and
    // no longer as one from frame steps.
    m_currentTimeFromFrameSteps = false;
    if (m_currentTime != time) {
        m_currentTime = time;
        emit currentTimeChanged();
    }
}

void Player::setPositionNotifying(double position)
{
    // Position observers hear of every update, also an unchanged one.
    m_position = position;
    emit positionChanged();
}

void Player::setTrackList(QList<Track>& list, QList<Track> value, void (Player::*signal)())
{
    // Tracks compare by id, so an unchanged list of ids does not notify; the selection flags are
    // taken over all the same.
    const bool changed = list != value;
    // The comparison above has to come before this move, which replaces the old list.
    list = std::move(value);
    if (changed) {
        emit(this->*signal)();
    }
}

void Player::setPlaybackRequestedActive(bool active)
{
    // An unchanged wish stops here, so repeated events such as buffering and then playing do not
    // notify or broadcast again.
    if (m_isPlaybackRequestedActive == active) {
        return;
    }
    m_isPlaybackRequestedActive = active;
    emit isPlaybackRequestedActiveChanged();
    emit isPlayingChanged();
    m_playbackIntentBridge->broadcast(active);
}

EventStream<bool> Player::playbackIntentChanges()
{
    return m_playbackIntentBridge->subscribe();
}

// -- The event task

void Player::startEventTask()
{
    // Unbounded, because a dropped state change would leave the mirrored fields wrong until a
    // later event corrects them.
    m_eventStream = m_eventBridge->sourcedEvents().subscribe(EventBufferingPolicy::unbounded());
    m_eventWatcher = new QFutureWatcher<std::optional<SourcedPlayerEvent>>(this);
    // Connected before the first future is set, so that one that is already finished is not
    // missed.
    connect(m_eventWatcher, &QFutureWatcherBase::finished, this, [this] {
        const QFuture<std::optional<SourcedPlayerEvent>> future = m_eventWatcher->future();
        // A cancelled future finishes without a result, and asking it for one is not allowed.
        if (future.resultCount() == 0) {
            return;
        }
        const std::optional<SourcedPlayerEvent> event = future.result();
        if (!event) {
            return; // the bridge was invalidated
        }
        handleSourcedEvent(*event);
        // One event per turn of the GUI thread's loop, so that a burst never holds up the interface.
        QMetaObject::invokeMethod(this, &Player::pumpEvent, Qt::QueuedConnection);
    });
    pumpEvent();
}

// One future is outstanding at a time. Its completion handles the event and queues the next call
// here, which keeps the events in order.
void Player::pumpEvent()
{
    if (m_eventWatcher != nullptr) {
        m_eventWatcher->setFuture(m_eventStream.nextFuture());
    }
}

void Player::handleSourcedEvent(const SourcedPlayerEvent& sourced)
{
    const bool fromCurrentNativePlayer = sourced.source == m_eventBridge->source();
    qCDebug(lcPlayer) << "event" << sourced.sequence << sourced.event.description()
                      << (fromCurrentNativePlayer ? "" : "(other player)");
    // Events of a replaced native player, even ones queued before the replacement, are not ours.
    if (!fromCurrentNativePlayer) {
        return;
    }
    // Raised before the current media was set: it describes the media before, on the same native
    // player (libvlc 3.0 reuses it), and would carry that media's time and length into this one.
    if (sourced.sequence < m_mediaSequence) {
        return;
    }
    // An ending raised before the latest start belongs to the run that start replaced (libvlc 3.0
    // reports a stop synchronously): applying it now would drop a pause asked for after the start.
    if (sourced.sequence < m_startSequence) {
        const std::optional<PlayerState> state = sourced.event.stateChangedValue();
        // Only endings are dropped here. With a start at sequence 40, a stopped event numbered 38
        // is ignored, while a length event numbered 38 still passes if it is not older than the
        // media.
        if ((state && isEnding(*state)) || sourced.event.is(PlayerEvent::Kind::encounteredError)) {
            return;
        }
    }
    handleEvent(sourced.event);
}

void Player::applyState(PlayerState state)
{
    if (m_state != state) {
        m_state = state;
        emit stateChanged();
    }
    // Sent even when the state is the same, so observers of isActive must cope with a notification
    // without a change.
    emit isActiveChanged();
}

// A transition ends only with the state it was heading for: playing does not end a pause under
// way, since it may have been reported before the pause took hold. An ending state drops both the
// transition and the waiting command, as there is nothing left to pause or resume.
void Player::resolvePauseTransition(PlayerState state)
{
    switch (state) {
    case PlayerState::idle:
    case PlayerState::stopped:
    case PlayerState::stopping:
    case PlayerState::error:
        setPauseTransition(std::nullopt);
        setDeferredPauseCommand(std::nullopt);
        break;
    case PlayerState::playing:
        if (m_pauseTransition == PauseTransition::resuming) {
            setPauseTransition(std::nullopt);
            applyDeferredPauseCommand();
        }
        break;
    case PlayerState::paused:
        if (m_pauseTransition == PauseTransition::pausing) {
            // Cleared first, because applyDeferredPauseCommand() does nothing while a transition
            // is set. Example: a resume asked for while pausing waits until paused arrives, then
            // runs from here.
            setPauseTransition(std::nullopt);
            applyDeferredPauseCommand();
        }
        break;
    case PlayerState::opening:
    case PlayerState::buffering:
        break;
    }
}

// Derives the wish to play from reported states, but lets a newer command win over an older
// report.
void Player::followPlaybackIntent(PlayerState state)
{
    switch (state) {
    case PlayerState::idle:
    case PlayerState::stopped:
    case PlayerState::stopping:
    case PlayerState::error:
        setPlaybackRequestedActive(false);
        break;
    case PlayerState::opening:
    case PlayerState::buffering:
    case PlayerState::playing:
        // While a pause is under way or waiting, a playing report must not turn the wish back on.
        if (m_pauseTransition != PauseTransition::pausing &&
            m_deferredPauseCommand != DeferredPauseCommand::pause) {
            setPlaybackRequestedActive(true);
        }
        break;
    case PlayerState::paused:
        // The mirror case: a paused report does not cancel a resume under way or waiting.
        if (m_pauseTransition != PauseTransition::resuming &&
            m_deferredPauseCommand != DeferredPauseCommand::resume) {
            setPlaybackRequestedActive(false);
        }
        break;
    }
}

void Player::syncFromNative()
{
    // Asked for only while the length is unknown. Zero or a negative answer means libvlc has none
    // yet, and the duration stays unset.
    if (!m_duration) {
        const libvlc_time_t length = libvlc_media_player_get_length(m_native.get());
        if (length > 0) {
            m_duration = Duration::fromMilliseconds(length);
            emit durationChanged();
        }
    }
    const bool seekable = libvlc_media_player_is_seekable(m_native.get()) != 0;
    if (m_isSeekable != seekable) {
        m_isSeekable = seekable;
        emit isSeekableChanged();
    }
    const bool pausable = libvlc_media_player_can_pause(m_native.get()) != 0;
    if (m_isPausable != pausable) {
        m_isPausable = pausable;
        emit isPausableChanged();
    }
    // Volume and mute are not read back: libvlc 3.0's headless and file outputs read 0 while playing,
    // which would silently turn the player's volume down to nothing. Their events carry the truth.
}

void Player::applyDeferredPauseCommand()
{
    // Without a waiting command, or with a transition still under way, nothing happens. State,
    // time and pausable events call here again, so a waiting command gets further chances.
    if (m_pauseTransition || !m_deferredPauseCommand) {
        return;
    }
    const DeferredPauseCommand command = *m_deferredPauseCommand;
    // Taken out before it is carried out, so that a new command stored by performResume() or
    // performPause() is not wiped afterwards.
    setDeferredPauseCommand(std::nullopt);
    if (command == DeferredPauseCommand::resume) {
        performResume();
    } else {
        performPause();
    }
}

void Player::refreshCurrentMedia()
{
    // libvlc returns a reference that the caller owns, and it is passed on to the Media object.
    // Null means no media and clears the current one.
    libvlc_media_t* native = libvlc_media_player_get_media(m_native.get());
    m_currentMedia = native != nullptr ? Media::adopting(native) : nullptr;
    emit currentMediaChanged();
}

// Returns the per-media fields to their starting values and signals only those that differ, except
// for the position, which is always announced. Volume and mute are left alone, as they belong to
// the player and carry over to the next media.
void Player::resetMediaState()
{
    // Both are dropped first, so a pause meant for the old media cannot act on the new one.
    setPauseTransition(std::nullopt);
    setDeferredPauseCommand(std::nullopt);
    setPlaybackRequestedActive(false);
    setCurrentTime(Duration());
    if (m_duration) {
        m_duration.reset();
        emit durationChanged();
    }
    if (m_isSeekable) {
        m_isSeekable = false;
        emit isSeekableChanged();
    }
    if (m_isPausable) {
        m_isPausable = false;
        emit isPausableChanged();
    }
    if (m_bufferFill != 0) {
        m_bufferFill = 0;
        emit bufferFillChanged();
    }
    if (m_activeVideoOutputs != 0) {
        m_activeVideoOutputs = 0;
        emit activeVideoOutputsChanged();
    }
    if (m_didReachEnd) {
        m_didReachEnd = false;
        emit didReachEndChanged();
    }
    setPositionNotifying(0);
}

// Emits without comparing. Rate and role, for instance, are read from libvlc on demand, so there
// is no old value here to compare with.
void Player::notifyAllObservables()
{
    emit rateChanged();
    emit audioDelayChanged();
    emit subtitleDelayChanged();
    emit subtitleTextScaleChanged();
    emit roleChanged();
    notifyExtrasObservables();
    emit selectedAudioTrackChanged();
    emit selectedSubtitleTrackChanged();
    emit videoSizeChanged();
    emit hasVideoOutputChanged();
}

void Player::handleEvent(const PlayerEvent& event)
{
    SignpostInterval interval("Player.handleEvent");
    using K = PlayerEvent::Kind;
    // The accessors are dereferenced without a check, which relies on each kind carrying its own
    // value.
    switch (event.kind()) {
    case K::stateChanged:
        handleStateChanged(*event.stateChangedValue());
        break;
    case K::timeChanged:
        handleTimeChanged(*event.timeChangedValue());
        break;
    case K::positionChanged:
        setPositionNotifying(*event.positionChangedValue());
        break;
    case K::lengthChanged:
        handleLengthChanged(*event.lengthChangedValue());
        break;
    case K::seekableChanged:
        handleSeekableChanged(*event.seekableChangedValue());
        break;
    case K::pausableChanged:
        handlePausableChanged(*event.pausableChangedValue());
        break;
    case K::volumeChanged:
        handleVolumeChanged(*event.volumeChangedValue());
        break;
    case K::muted:
    case K::unmuted:
        handleMutedChanged(event.is(K::muted));
        break;
    case K::voutChanged:
        handleVideoOutputsChanged(*event.voutChangedValue());
        break;
    case K::bufferingProgress:
        handleBufferingProgress(*event.bufferingProgressValue());
        break;
    case K::tracksChanged:
        refreshTracks();
        // The size is read from libvlc on demand, and a new set of tracks can change the answer.
        emit videoSizeChanged();
        emit hasVideoOutputChanged();
        break;
    case K::mediaChanged:
        handleMediaChanged();
        break;
    case K::encounteredError:
        handleEncounteredError();
        break;
    case K::endReached:
        handleEndReached();
        break;
    default:
        break;
    }
    // Runs for every kind, those handled above included, and after the main fields are up to date.
    handleExtrasEvent(event);
}

void Player::handleStateChanged(PlayerState state)
{
    applyState(state);
    resolvePauseTransition(state);
    followPlaybackIntent(state);
    // Only stopped rewinds time, position and buffer fill. The duration stays, since the media is
    // still loaded.
    if (state == PlayerState::stopped) {
        setCurrentTime(Duration());
        if (m_bufferFill != 0) {
            m_bufferFill = 0;
            emit bufferFillChanged();
        }
        setPositionNotifying(0);
    }
    syncFromNative();
    // Needed besides the calls in resolvePauseTransition(), which tries a waiting command only
    // when a transition has just ended and not, for example, on opening.
    applyDeferredPauseCommand();
}

void Player::handleTimeChanged(Duration time)
{
    setCurrentTime(time);
    // Asks libvlc only while something is missing. For a stream that cannot seek this stays true,
    // so each time event reads the native values again.
    if (!m_duration || !m_isSeekable || !m_isPausable) {
        syncFromNative();
    }
    applyDeferredPauseCommand();
}

void Player::handleLengthChanged(Duration length)
{
    // An unset duration differs from every length, so the first one reported is announced, even if
    // it is zero.
    if (m_duration != length) {
        m_duration = length;
        emit durationChanged();
    }
}

void Player::handleSeekableChanged(bool seekable)
{
    if (m_isSeekable != seekable) {
        m_isSeekable = seekable;
        emit isSeekableChanged();
    }
}

void Player::handlePausableChanged(bool pausable)
{
    if (m_isPausable != pausable) {
        m_isPausable = pausable;
        emit isPausableChanged();
    }
    // Tried even when the flag did not change, as this event is one of the moments at which a
    // waiting command can go through.
    applyDeferredPauseCommand();
}

void Player::handleVolumeChanged(float volume)
{
    // libvlc reports -1 when the output goes away; that says nothing about the wanted volume.
    if (volume >= 0 && std::fabs(m_volume - volume) > 0.001f) {
        m_volume = volume;
    }
    // Sent in every case. Going from 0.5 to 0.5004 is within the tolerance and leaves the stored
    // volume alone, yet observers are still notified.
    emit volumeChanged();
}

void Player::handleMutedChanged(bool muted)
{
    if (m_isMuted != muted) {
        m_isMuted = muted;
    }
    emit isMutedChanged();
}

void Player::handleVideoOutputsChanged(qint64 count)
{
    if (m_activeVideoOutputs != count) {
        m_activeVideoOutputs = count;
        emit activeVideoOutputsChanged();
    }
    // Announced even when the count is the same, because the picture size can change while the
    // number of outputs does not.
    emit videoSizeChanged();
    emit hasVideoOutputChanged();
}

void Player::handleBufferingProgress(float fill)
{
    if (m_bufferFill != fill) {
        m_bufferFill = fill;
        emit bufferFillChanged();
    }
    // Only a player that has not started yet moves to buffering here. Refilling during playback
    // changes the fill but leaves the state at playing.
    if (m_state == PlayerState::idle || m_state == PlayerState::opening) {
        applyState(PlayerState::buffering);
        followPlaybackIntent(PlayerState::buffering);
    }
}

void Player::handleMediaChanged()
{
    // load() and play() have already made their media current and reset the per-media state;
    // doing it again for the same native media would drop a pause asked for in between and
    // give the media a second object.
    const VlcHandle<libvlc_media_t> native(libvlc_media_player_get_media(m_native.get()));
    // Compares native pointers, not contents. Without a native media this is false, so the current
    // media is cleared and the state reset.
    const bool ours = native && m_currentMedia && m_currentMedia->pointer() == native.get();
    if (!ours) {
        refreshCurrentMedia();
        resetMediaState();
    }
    // Done for our own media too, since load() and play() coming first does not mean the tracks
    // were known by then.
    refreshTracks();
    notifyAllObservables();
}

// Makes the same clean-up as an error state, without waiting for a state event. Time and position
// keep their last values.
void Player::handleEncounteredError()
{
    applyState(PlayerState::error);
    setPauseTransition(std::nullopt);
    setDeferredPauseCommand(std::nullopt);
    setPlaybackRequestedActive(false);
}

void Player::handleEndReached()
{
    // Counts as an end only while playback is not wanted, as after a stopped state has withdrawn
    // the wish. If playback has been asked for again, the flag stays down. resetMediaState()
    // lowers it for the next media.
    if (!m_isPlaybackRequestedActive && !m_didReachEnd) {
        m_didReachEnd = true;
        emit didReachEndChanged();
    }
}

} // namespace Norvane
