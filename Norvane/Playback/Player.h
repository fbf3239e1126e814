// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Norvane/Core/Broadcaster.h"
#include "Norvane/Core/EventBufferingPolicy.h"
#include "Norvane/Core/PlaybackValues.h"
#include "Norvane/Core/VLCError.h"
#include "Norvane/Media/Media.h"
#include "Norvane/Media/Track.h"
#include "Norvane/Playback/EventBridge.h"
#include "Norvane/Playback/NativePlayerHandleLifetime.h"
#include "Norvane/Playback/PlaybackEndCoordinator.h"
#include "Norvane/Playback/PlayerEvent.h"
#include "Norvane/Playback/PlayerState.h"
#include "Norvane/Services/AudioOutput.h"
#include "vlc/VlcHandle.h"

#include <QCoroTask>
#include <QFutureWatcher>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QUrl>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct libvlc_media_player_t;
struct libvlc_media_t;
struct libvlc_renderer_item_t;
class QTimer;

namespace Norvane
{

class VLCInstance;
class Logo;
class Marquee;
class VideoAdjustments;
class MediaListPlayer;
class Equalizer;
class DirectPiPVideoCallbackRegistration;
class DirectPiPVideoCallbackSlot;

class PlayerRoleMeta
{
    Q_GADGET
public:
    // libvlc's media-player roles, one to one.
    enum class PlayerRole {
        none,
        music,
        video,
        communication,
        game,
        notification,
        animation,
        production,
        accessibility,
        test
    };
    Q_ENUM(PlayerRole)
};
using PlayerRole = PlayerRoleMeta::PlayerRole;

// The case name: "none", "music", ...
QString toString(PlayerRole role);
// libvlc's role number: 1...9 are the cases, anything else (0, an error, a newer role) is none.
PlayerRole playerRoleFromLibvlc(int role);

// The player: one object per libvlc media player, living on the GUI thread. Its properties follow
// the native player through libvlc's events (see EventBridge) and notify only on a real change.
//
// libvlc 3.0 forgets a few settings with each new input: the player keeps the volume, mute, the
// delays and the subtitle text scale it was given and hands them to libvlc again at every start,
// so that they survive a stop and play. It also never takes the volume or mute from the native
// player, whose headless outputs read 0; only libvlc's volume and mute events change them.
class Player : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Norvane::PlayerState state READ state NOTIFY stateChanged)
    Q_PROPERTY(bool isActive READ isActive NOTIFY isActiveChanged)
    Q_PROPERTY(
        bool isPlaybackRequestedActive READ isPlaybackRequestedActive NOTIFY isPlaybackRequestedActiveChanged)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY isPlayingChanged)
    Q_PROPERTY(qint64 currentTimeMs READ currentTimeMs NOTIFY currentTimeChanged)
    Q_PROPERTY(bool hasDuration READ hasDuration NOTIFY durationChanged)
    Q_PROPERTY(qint64 durationMs READ durationMs NOTIFY durationChanged)
    Q_PROPERTY(bool isSeekable READ isSeekable NOTIFY isSeekableChanged)
    Q_PROPERTY(bool isPausable READ isPausable NOTIFY isPausableChanged)
    Q_PROPERTY(float bufferFill READ bufferFill NOTIFY bufferFillChanged)
    Q_PROPERTY(qint64 activeVideoOutputs READ activeVideoOutputs NOTIFY activeVideoOutputsChanged)
    Q_PROPERTY(bool didReachEnd READ didReachEnd NOTIFY didReachEndChanged)
    Q_PROPERTY(double position READ position NOTIFY positionChanged)
    Q_PROPERTY(float volume READ volume NOTIFY volumeChanged)
    Q_PROPERTY(bool isMuted READ isMuted WRITE setMuted NOTIFY isMutedChanged)
    Q_PROPERTY(float rate READ rate NOTIFY rateChanged)
    Q_PROPERTY(float subtitleTextScale READ subtitleTextScale NOTIFY subtitleTextScaleChanged)
    Q_PROPERTY(qint64 audioDelayUs READ audioDelayUs NOTIFY audioDelayChanged)
    Q_PROPERTY(qint64 subtitleDelayUs READ subtitleDelayUs NOTIFY subtitleDelayChanged)
    Q_PROPERTY(Norvane::PlayerRole role READ role WRITE setRole NOTIFY roleChanged)
    Q_PROPERTY(QVariantList audioTrackList READ audioTrackList NOTIFY audioTracksChanged)
    Q_PROPERTY(QVariantList subtitleTrackList READ subtitleTrackList NOTIFY subtitleTracksChanged)
    Q_PROPERTY(QString selectedAudioTrackId READ selectedAudioTrackId WRITE setSelectedAudioTrackId NOTIFY
                   selectedAudioTrackChanged)
    Q_PROPERTY(QString selectedSubtitleTrackId READ selectedSubtitleTrackId WRITE setSelectedSubtitleTrackId
                   NOTIFY selectedSubtitleTrackChanged)
    Q_PROPERTY(QSizeF videoSize READ videoSizeOrEmpty NOTIFY videoSizeChanged)
    Q_PROPERTY(bool hasVideoOutput READ hasVideoOutput NOTIFY hasVideoOutputChanged)
    Q_PROPERTY(QObject* drawable READ drawable NOTIFY drawableChanged)
    Q_PROPERTY(QObject* drawableOwner READ drawableOwner WRITE setDrawableOwner NOTIFY drawableOwnerChanged)

public:
    // A pause or resume sent to the native player and not confirmed yet.
    enum class PauseTransition { pausing, resuming };
    // The one pause or resume held back until the native player can take it.
    enum class DeferredPauseCommand { pause, resume };

    // A ready player in state idle with no media. Throws VLCError operationFailed "Create media player"
    // when libvlc cannot create a native player (or gives one without an event manager).
    explicit Player(std::shared_ptr<VLCInstance> instance, QObject* parent = nullptr);
    // Runs on the GUI thread; the native player is stopped and released on the background pool.
    ~Player() override;
    // A shared player whose last owner may let go on any thread: the teardown still runs on the
    // player's own thread.
    static std::shared_ptr<Player> create(std::shared_ptr<VLCInstance> instance);

    // -- Observable state
    PlayerState state() const { return m_state; }
    bool isActive() const { return isRunning(m_state); }
    bool isPlaybackRequestedActive() const { return m_isPlaybackRequestedActive; }
    bool isPlaying() const { return m_isPlaybackRequestedActive; }
    Duration currentTime() const { return m_currentTime; }
    std::optional<Duration> duration() const { return m_duration; }
    bool isSeekable() const { return m_isSeekable; }
    bool isPausable() const { return m_isPausable; }
    float bufferFill() const { return m_bufferFill; }
    qint64 activeVideoOutputs() const { return m_activeVideoOutputs; }
    const std::shared_ptr<Media>& currentMedia() const { return m_currentMedia; }
    bool didReachEnd() const { return m_didReachEnd; }
    const QList<Track>& audioTracks() const { return m_audioTracks; }
    const QList<Track>& videoTracks() const { return m_videoTracks; }
    const QList<Track>& subtitleTracks() const { return m_subtitleTracks; }
    // The fraction as stored, unclamped; playbackPosition() clamps it.
    double position() const { return m_position; }
    PlaybackPosition playbackPosition() const { return PlaybackPosition(m_position); }
    float volume() const { return m_volume; }
    Volume audioVolume() const { return Volume(m_volume); }
    bool isMuted() const { return m_isMuted; }
    void setMuted(bool muted);
    // Read from the native player.
    float rate() const;
    PlaybackRate playbackRate() const { return PlaybackRate(rate()); }
    // libvlc 3.0 has no live subtitle text scale; this is the scale handed to libvlc at each start.
    float subtitleTextScale() const { return m_subtitleTextScale; }
    SubtitleScale subtitleScale() const { return SubtitleScale(m_subtitleTextScale); }
    Duration audioDelay() const { return m_audioDelay; }
    Duration subtitleDelay() const { return m_subtitleDelay; }
    PlayerRole role() const;
    void setRole(PlayerRole role);
    std::optional<Track> selectedAudioTrack() const { return firstSelected(m_audioTracks); }
    std::optional<Track> selectedSubtitleTrack() const { return firstSelected(m_subtitleTracks); }
    // None unselects every track of the kind; a track the native player does not know changes nothing.
    // The lists change when libvlc reports the new selection.
    void setSelectedAudioTrack(const std::optional<Track>& track);
    void setSelectedSubtitleTrack(const std::optional<Track>& track);
    std::optional<QSizeF> videoSize() const;
    bool hasVideoOutput() const { return videoSize().has_value(); }
    std::optional<MediaStatistics> statistics() const;
    AspectRatio aspectRatio() const { return m_aspectRatio; }
    void setAspectRatio(const AspectRatio& ratio);

    std::optional<PauseTransition> pauseTransition() const { return m_pauseTransition; }
    std::optional<DeferredPauseCommand> deferredPauseCommand() const { return m_deferredPauseCommand; }
    bool nativePlayerHasStartedPlayback() const { return m_nativePlayerHasStartedPlayback; }

    // -- Transport
    // Makes `media` current without starting it.
    void load(std::shared_ptr<Media> media);
    // Starts or restarts the current media, also after its end. Throws VLCError::playbackFailed.
    void play();
    void play(std::shared_ptr<Media> media);
    // Throws what Media::fromUrl and play() throw.
    void play(const QUrl& url);
    void pause() { performPause(); }
    void resume() { performResume(); }
    void togglePlayPause();
    void stop();
    // True when a native pause was sent.
    bool performPause();
    // True when the resume was accepted: sent, held back, a held-back pause dropped, or already playing.
    bool performResume();
    bool isPausedOrPausePending() const;

    // -- Seeking
    // Throws invalidState "current media is not seekable" and invalidInput for a negative time or one
    // past the known duration ("time must not exceed current media duration").
    void seek(Duration time, bool fast);
    // Precise; throws invalidState "duration is not known" first.
    void seek(PlaybackPosition position);
    // Lands inside the media: past the end seeks to the end, before the start to 0.
    void seekBy(Duration offset, bool fast);
    // False when nothing is playing or asked to play.
    bool seekToPosition(PlaybackPosition position, bool fast);
    bool jump(Duration offset);

    // -- Settings
    // Throws operationFailed "Set audio volume to 0.5" when libvlc refuses while playing.
    void setAudioVolume(Volume volume);
    // The rate goes to libvlc unclamped. Throws operationFailed "Set rate to 8.0".
    void setRate(float rate);
    void setPlaybackRate(PlaybackRate rate) { setRate(rate.rawValue()); }
    // Throws invalidInput "audioDelay is outside the supported microsecond range", and
    // operationFailed "Set audio delay" when libvlc refuses while a media plays. Without a running
    // media the delay is kept and applied at the next start.
    void setAudioDelay(Duration delay);
    void setSubtitleDelay(Duration delay);
    void setSubtitleScale(SubtitleScale scale);
    // Throws operationFailed "Add external audio track" / "Add external subtitle track".
    void addExternalTrack(const QUrl& url, MediaSlaveType type, bool select);

    // -- Event streams
    // The newest 64 undelivered events.
    EventStream<PlayerEvent> events();
    EventStream<PlayerEvent> events(std::optional<EventBufferingPolicy> policy,
                                    std::function<bool(const PlayerEvent&)> filter = {});
    // Every state the player passes through, in order, none lost.
    EventStream<PlayerState> stateTransitions();
    // Every change of the playback intent.
    EventStream<bool> playbackIntentChanges();

    // -- For the rest of the library
    libvlc_media_player_t* nativePlayer() const { return m_native.get(); }
    const std::shared_ptr<NativePlayerHandleLifetime>& nativeHandleLifetime() const
    {
        return m_nativeHandleLifetime;
    }
    const std::shared_ptr<EventBridge>& eventBridge() const { return m_eventBridge; }
    const std::shared_ptr<PlaybackEndCoordinator>& endCoordinator() const { return m_endCoordinator; }
    const std::shared_ptr<VLCInstance>& instance() const { return m_instance; }
    // libvlc's state, read directly.
    PlayerState nativeState() const;
    void setPlaybackRequestedActive(bool active);
    // Applies one event as if the native player had reported it.
    void handleEvent(const PlayerEvent& event);
    void notifyAllObservables();
    void refreshTracks();
    QList<Track> nativeTracks(TrackType type) const;
    void applyAspectRatio();
    // How libvlc 3.0's picture should fill the view for the current aspect ratio: 1 keeps the whole
    // picture inside, 2 covers the view. The view applies it; libvlc 3.0 has no call for it.
    int displayFit() const { return m_displayFit; }

    // QML forms of the optional and library-typed values.
    qint64 currentTimeMs() const { return m_currentTime.milliseconds(); }
    bool hasDuration() const { return m_duration.has_value(); }
    qint64 durationMs() const { return m_duration ? m_duration->milliseconds() : 0; }
    qint64 audioDelayUs() const { return m_audioDelay.microseconds(); }
    qint64 subtitleDelayUs() const { return m_subtitleDelay.microseconds(); }
    QVariantList audioTrackList() const { return trackList(m_audioTracks); }
    QVariantList subtitleTrackList() const { return trackList(m_subtitleTracks); }
    QString selectedAudioTrackId() const;
    QString selectedSubtitleTrackId() const;
    void setSelectedAudioTrackId(const QString& id);
    void setSelectedSubtitleTrackId(const QString& id);
    QSizeF videoSizeOrEmpty() const { return videoSize().value_or(QSizeF()); }

    // -- Drawable binding (PlayerDrawable.cpp). The drawable is the item libvlc's display output
    // draws into (a VideoSurface); the owner is the view entitled to bind it. GUI thread only.
    // Both slots empty themselves (with their change signal) when their object is destroyed.
    QObject* drawable() const { return m_drawable.data(); }
    QObject* drawableOwner() const { return m_drawableOwner.data(); }
    // Notifies only on a change.
    void setDrawableOwner(QObject* owner);
    // Makes `view` the owner and the drawable.
    void attachDrawable(QObject* view);
    // When `owner` owns the slot: gives it up, and unbinds the drawable when that is the owner too.
    void detachDrawable(QObject* owner);
    // When `view` is the drawable: clears the owner (whoever it was) and unbinds it.
    void detachDrawableView(QObject* view);
    // Hands `view` (or none) to the native player; a replaced drawable the native player may still
    // draw into is kept until that native player is released. Notifies on every write.
    void setDrawable(QObject* view);
    bool nativePlayerHasHostedDrawable() const { return m_nativePlayerHasHostedDrawable; }
    bool nativePlayerNeedsReplacementBeforePlayback() const
    {
        return m_nativePlayerNeedsReplacementBeforePlayback;
    }
    bool needsDrawableRebindForPlayback() const { return m_needsDrawableRebindForPlayback; }
    std::size_t retainedDrawableCount() const { return m_retainedDrawablesUntilNativePlayerRelease.size(); }

    // -- Picture-in-picture frames (PlayerPiPVideoCallbacks.cpp). GUI thread. The registration is
    // held weakly; its callbacks follow the native player across replacements.
    void bindDirectPiPVideoCallbacks(const std::shared_ptr<DirectPiPVideoCallbackRegistration>& registration);
    void
    unbindDirectPiPVideoCallbacks(const std::shared_ptr<DirectPiPVideoCallbackRegistration>& registration);
    std::uint64_t directPiPVideoCallbackGeneration() const { return m_directPiPVideoCallbackGeneration; }
    const std::shared_ptr<DirectPiPVideoCallbackSlot>& directPiPVideoCallbackSlot() const
    {
        return m_directPiPVideoCallbackSlot;
    }

    // -- Teardown (PlayerTeardown.cpp)
    // Stops and waits until the native player reported the stop (or an error), at most 10 s.
    QCoro::Task<void> stopAndWait();
    // Takes the player out of service for good: the native player is released in the background and
    // the player stays idle on a fresh native player that nothing listens to. Once only.
    QCoro::Task<void> shutdown();
    bool isShutdown() const { return m_isShutdown; }

    Q_INVOKABLE void playCurrent();
    Q_INVOKABLE void toggle() { togglePlayPause(); }
    Q_INVOKABLE void requestStop() { stop(); }
    Q_INVOKABLE void setVolumeLevel(float volume) { setAudioVolume(Volume(volume)); }

signals:
    void stateChanged();
    void isActiveChanged();
    void isPlaybackRequestedActiveChanged();
    void isPlayingChanged();
    void currentTimeChanged();
    void durationChanged();
    void isSeekableChanged();
    void isPausableChanged();
    void bufferFillChanged();
    void activeVideoOutputsChanged();
    void currentMediaChanged();
    void didReachEndChanged();
    void audioTracksChanged();
    void videoTracksChanged();
    void subtitleTracksChanged();
    void aspectRatioChanged();
    void positionChanged();
    void volumeChanged();
    void isMutedChanged();
    void rateChanged();
    void subtitleTextScaleChanged();
    void audioDelayChanged();
    void subtitleDelayChanged();
    void roleChanged();
    void selectedAudioTrackChanged();
    void selectedSubtitleTrackChanged();
    void videoSizeChanged();
    void hasVideoOutputChanged();
    void pauseTransitionChanged();
    void deferredPauseCommandChanged();
    void nativePlayerHasStartedPlaybackChanged();
    void drawableChanged();
    void drawableOwnerChanged();

private:
    // The picture-in-picture controller's driver drops a held-back pause.
    friend struct PlaybackDriver;

    // -- Event handling
    void startEventTask();
    void pumpEvent();
    void handleSourcedEvent(const SourcedPlayerEvent& event);
    void applyState(PlayerState state);
    void resolvePauseTransition(PlayerState state);
    void followPlaybackIntent(PlayerState state);
    void syncFromNative();
    void applyDeferredPauseCommand();
    void refreshCurrentMedia();
    void resetMediaState();
    // libvlc 3.0 forgets these with each input; handed over again at every start.
    void reapplyPlaybackSettings();
    // libvlc 3.0 takes the subtitle text scale only when an input starts, as an option of its media.
    void applySubtitleScaleOption();

    // -- Drawable and native-player replacement (filled in by the drawable binding)
    void prepareDrawableForPlayback();
    void replaceNativePlayer(bool resumeFirst);
    void replaceNativePlayer(QObject* drawable, bool resumeFirst);
    // How every native player this Player lets go of ends. Its lifetime takes `kept` now; on the
    // background pool `bridge` (when given) stops forwarding its events, the drawable is taken from
    // it when `unbindDrawable`, and it is resumed if paused, stopped (libvlc 3.0's stop waits for
    // the input and output threads: never on the GUI thread) and released.
    static QFuture<void> releaseNativePlayer(VlcHandle<libvlc_media_player_t> native,
                                             std::shared_ptr<NativePlayerHandleLifetime> lifetime,
                                             std::vector<NativePlayerHandleLifetime::RetainedObject> kept,
                                             std::shared_ptr<EventBridge> bridge, bool resumeFirst,
                                             bool unbindDrawable);
    void reapplyVideoState(libvlc_media_player_t* from, libvlc_media_player_t* to);
    // The Linux form of handing libvlc a view: the display output finds the item through the
    // native player. Targets handed over are let go of once that native player is released.
    void bindNativeDrawable(QObject* view);
    // The drawable or the owner was destroyed while in its slot.
    void drawableDestroyed();
    void drawableOwnerDestroyed();

    // Called after a fresh native player exists and before the old one is released.
    void transferDirectPiPVideoCallbacks(const std::shared_ptr<NativePlayerHandleLifetime>& to);
    // Before the native player is released for good.
    void tearDownDirectPiPVideoCallbacks();

    void setPauseTransition(std::optional<PauseTransition> value);
    void setDeferredPauseCommand(std::optional<DeferredPauseCommand> value);
    void setCurrentTime(Duration time);
    void setPositionNotifying(double position);
    void setTrackList(QList<Track>& list, QList<Track> value, void (Player::*signal)());
    void updatePositionFromMilliseconds(std::int64_t ms);
    std::int64_t checkedSeekMilliseconds(Duration target, const QString& name) const;
    bool playbackGateOpen() const;
    void selectTrack(TrackType type, const std::optional<Track>& track);
    // Both present and the same native media.
    static bool isSameNativeMedia(const std::shared_ptr<Media>& media,
                                  const std::shared_ptr<const Media>& held)
    {
        return media && held && media->pointer() == held->pointer();
    }
    static std::optional<Track> firstSelected(const QList<Track>& tracks);
    static QVariantList trackList(const QList<Track>& tracks);

    PlayerState m_state = PlayerState::idle;
    bool m_isPlaybackRequestedActive = false;
    Duration m_currentTime;
    std::optional<Duration> m_duration;
    bool m_isSeekable = false;
    bool m_isPausable = false;
    float m_bufferFill = 0;
    qint64 m_activeVideoOutputs = 0;
    std::shared_ptr<Media> m_currentMedia;
    bool m_didReachEnd = false;
    QList<Track> m_audioTracks;
    QList<Track> m_videoTracks;
    QList<Track> m_subtitleTracks;
    AspectRatio m_aspectRatio;
    int m_displayFit = 1;
    VlcHandle<libvlc_media_player_t> m_native;
    std::shared_ptr<NativePlayerHandleLifetime> m_nativeHandleLifetime;
    std::shared_ptr<PlaybackEndCoordinator> m_endCoordinator;
    std::shared_ptr<EventBridge> m_eventBridge;
    std::shared_ptr<Broadcaster<bool>> m_playbackIntentBridge;
    EventStream<SourcedPlayerEvent> m_eventStream;
    QFutureWatcher<std::optional<SourcedPlayerEvent>>* m_eventWatcher = nullptr;
    double m_position = 0;
    float m_volume = 1.0f;
    bool m_isMuted = false;
    float m_subtitleTextScale = 1.0f;
    // The media and percentage last given as a subtitle scale option, so that each is added once.
    // The media is held, so that no other media can take its native address while it is compared.
    std::shared_ptr<const Media> m_subtitleScaleOptionMedia;
    int m_subtitleScaleOptionPercent = 100;
    Duration m_audioDelay;
    Duration m_subtitleDelay;
    std::optional<PauseTransition> m_pauseTransition;
    std::optional<DeferredPauseCommand> m_deferredPauseCommand;
    // Events numbered below this were raised before the latest start: an ending state among them
    // describes the stop that the start has already replaced.
    std::uint64_t m_startSequence = 0;
    // Events numbered below this were raised before the current media was set.
    std::uint64_t m_mediaSequence = 0;

    // The drawable slots the video view binds (see prepareDrawableForPlayback), each watched for
    // the destruction of its object.
    QPointer<QObject> m_drawable;
    QPointer<QObject> m_drawableOwner;
    QMetaObject::Connection m_drawableWatch;
    QMetaObject::Connection m_drawableOwnerWatch;
    // The native player whose release already lets go of its display targets.
    std::weak_ptr<NativePlayerHandleLifetime> m_drawableReleaseHooked;
    bool m_needsDrawableRebindForPlayback = false;
    bool m_nativePlayerHasHostedDrawable = false;
    bool m_nativePlayerNeedsReplacementBeforePlayback = false;
    std::vector<NativePlayerHandleLifetime::RetainedObject> m_retainedDrawablesUntilNativePlayerRelease;

    std::weak_ptr<DirectPiPVideoCallbackRegistration> m_directPiPVideoCallbackRegistration;
    std::shared_ptr<DirectPiPVideoCallbackSlot> m_directPiPVideoCallbackSlot;
    std::uint64_t m_directPiPVideoCallbackGeneration = 0;

    bool m_nativePlayerHasStartedPlayback = false;
    bool m_isShutdown = false;
    std::shared_ptr<VLCInstance> m_instance;

    // ==== Player extras: audio routing, navigation, programs and renderers, frames, overlays
    // (PlayerAudioRouting.cpp, PlayerNavigation.cpp, PlayerPrograms.cpp, PlayerFrames.cpp,
    // PlayerOverlays.cpp). What a replacement native player must be given again is recorded here
    // and handed over by carryExtrasOver().
    Q_PROPERTY(qint64 currentChapter READ currentChapter WRITE setCurrentChapter NOTIFY currentChapterChanged)
    Q_PROPERTY(qint64 currentTitle READ currentTitle WRITE setCurrentTitle NOTIFY currentTitleChanged)
    Q_PROPERTY(qint64 teletextPage READ teletextPage NOTIFY teletextPageChanged)
    Q_PROPERTY(QString currentAudioDevice READ currentAudioDeviceOrEmpty NOTIFY currentAudioDeviceChanged)

public:
    enum class TeletextKey { red, green, yellow, blue, index };
    static int teletextKeyCode(TeletextKey key);

    // -- Equalizer. Binding hands the equalizer's values to the native player and installs the
    // equalizer's change action (replacing any other), which hands them over again after every
    // change; unbinding or binding another clears that action on the old one and, for none,
    // switches libvlc's equalizer off. The player keeps its own reference; every write notifies.
    std::shared_ptr<Equalizer> equalizer() const { return m_equalizer; }
    void setEqualizer(std::shared_ptr<Equalizer> equalizer);

    // -- Audio routing. Throws operationFailed "Set audio output 'name'".
    void setAudioOutput(const QString& module);
    // Throws operationFailed "Set audio device 'id'", also when the current output has no such
    // device (libvlc 3.0 would ignore it without a word), e.g. before anything played.
    void setAudioDevice(const QString& deviceId);
    QList<AudioDevice> audioDevices() const;
    std::optional<QString> currentAudioDevice() const;
    QString currentAudioDeviceOrEmpty() const { return currentAudioDevice().value_or(QString()); }
    std::optional<QString> audioOutputModule() const { return m_audioOutputModule; }
    std::optional<QString> audioOutputDevice() const { return m_audioOutputDevice; }
    // Read from the native player at each access. libvlc 3.0 has a stereo mode only on the audio
    // output of a playing or paused media, so a write at any other time, or one libvlc refuses,
    // throws operationFailed "Set stereo mode 'mono'" and announces nothing; every write that takes
    // notifies, also of an unchanged mode. A mode that took is kept and given again to each audio
    // output libvlc starts later (it resets the mode then): after a stop and play, a new media or a
    // replacement native player.
    StereoMode stereoMode() const;
    void setStereoMode(StereoMode mode);
    // libvlc 3.0 has no mix mode: it reads unset, writing unset notifies and changes nothing, and
    // any other mode throws operationFailed "Set mix mode '5.1'" before anything is announced.
    MixMode mixMode() const;
    void setMixMode(MixMode mode);

    // -- Navigation, titles, chapters, A-B loop
    void navigate(NavigationAction action);
    std::int64_t chapterCount() const;
    std::int64_t currentChapter() const;
    void setCurrentChapter(std::int64_t chapter);
    void nextChapter();
    void previousChapter();
    std::int64_t titleCount() const;
    std::int64_t currentTitle() const;
    void setCurrentTitle(std::int64_t title);
    QList<Title> titles() const;
    QList<Chapter> chapters(std::int64_t forTitle) const;
    // libvlc 3.0 has no A-B loop: the player keeps A and B and returns to A whenever the playback
    // reaches B. Throws invalidInput "a must be non-negative", "A-B loop requires a < b", ..., and
    // operationFailed "Set A-B loop by time" without a running, seekable media. The loop ends with
    // the input it was set on: a stop, the end, an error or another media.
    void setABLoop(Duration a, Duration b);
    void setABLoop(PlaybackPosition a, PlaybackPosition b);
    void resetABLoop();
    ABLoopState abLoopState() const;

    // -- Programs, renderer, recast, deinterlacing
    QList<Program> programs() const;
    std::optional<Program> selectedProgram() const;
    bool isProgramScrambled() const;
    void selectProgram(std::int64_t id);
    // The renderer is a native renderer item (none: local output); the player holds a reference
    // to it. Throws invalidState while busy or after the first play on this native player, and
    // operationFailed "Set renderer".
    void setRenderer(libvlc_renderer_item_t* renderer);
    libvlc_renderer_item_t* selectedRenderer() const { return m_selectedRenderer.get(); }
    // Moves a playing media to another renderer on a new native player, keeping time, tracks and
    // the paused or playing intent.
    QCoro::Task<void> recast(libvlc_renderer_item_t* renderer);
    // state -1 (auto), 0 (off) or 1 (on); libvlc 3.0 cannot ask for automatic deinterlacing and
    // ignores modes it does not know, so both are refused here (operationFailed "Set deinterlace").
    void setDeinterlace(int state, const std::optional<QString>& mode);
    std::optional<int> deinterlaceState() const { return m_deinterlaceState; }
    std::optional<QString> deinterlaceMode() const { return m_deinterlaceMode; }

    // -- Frames, snapshots, recording
    // Shows the next picture of a paused media and moves currentTime on by one frame (libvlc 3.0's
    // time stands still while stepping); a first step while playing pauses.
    void nextFrame();
    // Throws invalidInput "width must be in 0...4294967295", then invalidInput "width must be 0 or
    // in 16...8192" (likewise for height) for a size libvlc would silently not write, and
    // operationFailed "Take snapshot" without a video output or a writable folder for the file.
    void takeSnapshot(const QString& path, std::int64_t width, std::int64_t height);
    // libvlc 3.0 records through its input's "record" variable; nothing is reported. Without a
    // directory the recording goes to libvlc's default folder (the videos folder), every time.
    void startRecording(const std::optional<QString>& directory);
    void stopRecording();

    // -- Overlays, teletext, viewpoint (the value types are in Logo.h, Marquee.h, VideoAdjustments.h)
    Logo logo();
    Marquee marquee();
    VideoAdjustments adjustments();
    template <class F> auto withLogo(F&& body);
    template <class F> auto withMarquee(F&& body);
    template <class F> auto withAdjustments(F&& body);
    std::int64_t teletextPage() const;
    // Throws invalidInput "teletext page must be 0 or in 1...999".
    void setTeletextPage(std::int64_t page);
    void sendTeletextKey(TeletextKey key);
    // Throws operationFailed "Allocate viewpoint" / "Update viewpoint".
    void updateViewpoint(const Viewpoint& viewpoint, bool absolute);
    std::optional<Viewpoint> viewpoint() const { return m_viewpoint; }
    std::optional<QString> logoFile() const { return m_logoFile; }
    QString marqueeText() const { return m_marqueeText; }
    std::optional<std::int32_t> recordedTeletextPage() const { return m_teletextPage; }
    bool hasPendingMarqueeRestore() const;

    // -- The list player that drives this player, if any
    MediaListPlayer* attachedMediaListPlayer() const;
    void setAttachedMediaListPlayer(MediaListPlayer* listPlayer);

signals:
    void currentChapterChanged();
    void currentTitleChanged();
    void abLoopStateChanged();
    void programsChanged();
    void selectedProgramChanged();
    void isProgramScrambledChanged();
    void selectedRendererChanged();
    void deinterlaceStateChanged();
    void deinterlaceModeChanged();
    void equalizerChanged();
    void audioOutputModuleChanged();
    void audioOutputDeviceChanged();
    void currentAudioDeviceChanged();
    void stereoModeChanged();
    void mixModeChanged();
    void teletextPageChanged();
    void viewpointChanged();
    void marqueeRestoreTaskChanged();
    void attachedMediaListPlayerChanged();

private:
    friend class Logo;
    friend class Marquee;
    friend class VideoAdjustments;
    // Called from the event handling and the replacement of the native player.
    // handleEvent's parts, one per kind of event.
    void handleStateChanged(PlayerState state);
    void handleTimeChanged(Duration time);
    void handleLengthChanged(Duration length);
    void handleSeekableChanged(bool seekable);
    void handlePausableChanged(bool pausable);
    void handleVolumeChanged(float volume);
    void handleMutedChanged(bool muted);
    void handleVideoOutputsChanged(qint64 count);
    void handleBufferingProgress(float fill);
    void handleMediaChanged();
    void handleEncounteredError();
    void handleEndReached();
    void handleExtrasEvent(const PlayerEvent& event);
    void reapplyOverlaysToVideoOutputs();
    void notifyExtrasObservables();
    void carryExtrasOver(libvlc_media_player_t* from);
    void detachFromMediaListPlayer();
    void checkABLoop(Duration time);
    // A or B in milliseconds; none for a loop by position while the duration is unknown.
    std::optional<std::int64_t> abLoopPointMilliseconds(bool b) const;
    void returnToABLoopStart();
    void stopABLoopTimer();
    // The input the loop was set on has ended.
    void endABLoop();
    void reapplyStereoMode();
    void setSelectedRendererItem(libvlc_renderer_item_t* renderer);
    void refreshMarquee();

    // The emulated A-B loop, in milliseconds or as positions.
    struct ABLoop {
        bool byPosition = false;
        std::int64_t aMs = 0;
        std::int64_t bMs = 0;
        double aPosition = 0;
        double bPosition = 0;
    };
    std::optional<ABLoop> m_abLoop;
    // The media the loop was set for; another media has no loop. Held, as the subtitle scale's.
    std::shared_ptr<const Media> m_abLoopMedia;
    // A return to A was asked for and libvlc has not reported a time before B since.
    bool m_abLoopReturning = false;
    // Fires when the playback reaches B between two of libvlc's time reports.
    QTimer* m_abLoopTimer = nullptr;
    // currentTime was moved on by frame steps, which libvlc 3.0's own time does not follow; any
    // other change of currentTime clears it.
    bool m_currentTimeFromFrameSteps = false;
    std::shared_ptr<Equalizer> m_equalizer;
    // The stereo mode last set successfully; none until then.
    std::optional<StereoMode> m_stereoMode;
    std::optional<QString> m_audioOutputModule;
    std::optional<QString> m_audioOutputDevice;
    VlcHandle<libvlc_renderer_item_t> m_selectedRenderer;
    std::optional<int> m_deinterlaceState;
    std::optional<QString> m_deinterlaceMode;
    std::optional<QString> m_logoFile;
    QString m_marqueeText;
    QTimer* m_marqueeRestoreTimer = nullptr;
    std::optional<std::int32_t> m_teletextPage;
    std::optional<Viewpoint> m_viewpoint;
    // libvlc 3.0 switches logo, marquee and adjustments on only on an existing video output and
    // reads them back as off without one: the wanted states are kept and given to each new output.
    bool m_logoEnabled = false;
    bool m_marqueeEnabled = false;
    bool m_adjustmentsEnabled = false;
    QPointer<MediaListPlayer> m_attachedMediaListPlayer;
    // ==== End of the player extras
};

// Brings a player's video output back after its drawable moved into another window: the caller
// has unselected the video track; this waits (10 ms at a time, at most 50 times) until libvlc let
// go of it and selects the same track again, but only while the same media still plays on the same
// native player and nobody chose another track meanwhile. GUI thread; reports nothing.
struct MacVideoOutputRecovery {
    QString expectedTrackID;
    int maximumDeselectionPolls = 50;
    std::function<bool()> playbackIsCurrent;
    std::function<PlayerState()> playbackState;
    std::function<std::optional<QString>()> selectedTrackID;
    std::function<QCoro::Task<void>()> waitForDeselection;
    std::function<void(const QString&)> reselectTrack;

    QCoro::Task<void> run() const;

    static QCoro::Task<void> recover(QPointer<Player> player, QString expectedTrackID,
                                     std::weak_ptr<Media> media, libvlc_media_player_t* pointer,
                                     const struct MacVideoOutputRecoveryNativeOperations& operations);
};

// The libvlc calls the recovery needs, each taking the native player first (libvlc 3.0's video
// track calls: a track id is the decimal form of libvlc's integer id).
struct MacVideoOutputRecoveryNativeOperations {
    std::function<std::optional<QString>(libvlc_media_player_t*)> selectedTrackID;
    std::function<void(libvlc_media_player_t*)> unselectVideoTrack;
    std::function<void(libvlc_media_player_t*, const QString&)> reselectVideoTrack;
    std::function<QCoro::Task<void>()> waitForDeselection;

    static MacVideoOutputRecoveryNativeOperations live();
};

} // namespace Norvane
