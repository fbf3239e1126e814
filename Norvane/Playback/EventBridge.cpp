// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/Playback/EventBridge.h"

#include <vlc/vlc.h>

namespace Norvane
{

namespace
{

// Takes libvlc's media-player callbacks, turns each record into a PlayerEvent and hands it to
// broadcasters kept in a heap-allocated context, whose address is the opaque pointer given to
// libvlc. Construction and rebind attach the callback under one mutex. Invalidation detaches first
// and only then finishes the streams. After publishing, the callback updates or reads the flags of
// the end coordinator, which list players also write, to decide whether an EndReached is followed
// by an endReached event.
std::optional<QString> copiedText(const char* text)
{
    // Null stays distinct from an empty string: the audio device event passes that difference on,
    // while the snapshot event folds it into an empty path.
    if (text == nullptr) {
        return std::nullopt;
    }
    // Makes a deep copy, so the event can outlive the libvlc record it came from.
    return QString::fromUtf8(text);
}

Duration milliseconds(libvlc_time_t ms)
{
    return Duration::fromMilliseconds(static_cast<std::int64_t>(ms));
}

// A source never handed out before; never 0, which an event that no bridge tagged keeps.
std::uintptr_t newSource()
{
    static std::atomic<std::uintptr_t> last{0};
    // Relaxed order is enough because only uniqueness matters. fetch_add returns the old value, so
    // the first call gives 0 + 1 = 1.
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

} // namespace

EventBridge::NativeCalls EventBridge::libvlcCalls()
{
    return {&libvlc_event_attach, &libvlc_event_detach};
}

// Must stay in step with the cases of mapLibvlcEvent: a type listed only here would be attached
// and then dropped by the callback, and a case missing here would never be delivered.
const std::vector<int>& EventBridge::bridgedEventTypes()
{
    // By symbolic name: the numbers differ between libvlc generations. Forward, Backward and
    // ScrambledChanged carry nothing the player shows.
    static const std::vector<int> types{
        libvlc_MediaPlayerMediaChanged,
        libvlc_MediaPlayerNothingSpecial,
        libvlc_MediaPlayerOpening,
        libvlc_MediaPlayerBuffering,
        libvlc_MediaPlayerPlaying,
        libvlc_MediaPlayerPaused,
        libvlc_MediaPlayerStopped,
        libvlc_MediaPlayerEndReached,
        libvlc_MediaPlayerEncounteredError,
        libvlc_MediaPlayerTimeChanged,
        libvlc_MediaPlayerPositionChanged,
        libvlc_MediaPlayerSeekableChanged,
        libvlc_MediaPlayerPausableChanged,
        libvlc_MediaPlayerLengthChanged,
        libvlc_MediaPlayerVout,
        libvlc_MediaPlayerESAdded,
        libvlc_MediaPlayerESDeleted,
        libvlc_MediaPlayerESSelected,
        libvlc_MediaPlayerCorked,
        libvlc_MediaPlayerUncorked,
        libvlc_MediaPlayerMuted,
        libvlc_MediaPlayerUnmuted,
        libvlc_MediaPlayerAudioVolume,
        libvlc_MediaPlayerAudioDevice,
        libvlc_MediaPlayerChapterChanged,
        libvlc_MediaPlayerTitleChanged,
        libvlc_MediaPlayerSnapshotTaken,
    };
    return types;
}

// Depends on the record alone. Each case reads only the union member that belongs to its event
// type; another member would give meaningless data.
std::optional<PlayerEvent> EventBridge::mapLibvlcEvent(const libvlc_event_t& e)
{
    using K = PlayerEvent::Kind;
    switch (e.type) {
    case libvlc_MediaPlayerMediaChanged:
        return PlayerEvent::simple(K::mediaChanged);
    case libvlc_MediaPlayerNothingSpecial:
        return PlayerEvent::stateChanged(PlayerState::idle);
    case libvlc_MediaPlayerOpening:
        return PlayerEvent::stateChanged(PlayerState::opening);
    case libvlc_MediaPlayerBuffering:
        // libvlc counts the cache fill in percent, so 45 becomes 0.45.
        return PlayerEvent::bufferingProgress(e.u.media_player_buffering.new_cache / 100.0f);
    case libvlc_MediaPlayerPlaying:
        return PlayerEvent::stateChanged(PlayerState::playing);
    case libvlc_MediaPlayerPaused:
        return PlayerEvent::stateChanged(PlayerState::paused);
    case libvlc_MediaPlayerStopped:
    // Both map to stopped, so a media that ends by itself publishes that state twice: once for
    // EndReached and again for the Stopped after it.
    case libvlc_MediaPlayerEndReached:
        return PlayerEvent::stateChanged(PlayerState::stopped);
    case libvlc_MediaPlayerEncounteredError:
        // Published as an event of its own kind and not as a state change, so subscribers of
        // stateEvents do not see it.
        return PlayerEvent::simple(K::encounteredError);
    case libvlc_MediaPlayerTimeChanged:
        return PlayerEvent::timeChanged(milliseconds(e.u.media_player_time_changed.new_time));
    case libvlc_MediaPlayerPositionChanged:
        return PlayerEvent::positionChanged(e.u.media_player_position_changed.new_position);
    case libvlc_MediaPlayerSeekableChanged:
        return PlayerEvent::seekableChanged(e.u.media_player_seekable_changed.new_seekable != 0);
    case libvlc_MediaPlayerPausableChanged:
        return PlayerEvent::pausableChanged(e.u.media_player_pausable_changed.new_pausable != 0);
    case libvlc_MediaPlayerLengthChanged:
        return PlayerEvent::lengthChanged(milliseconds(e.u.media_player_length_changed.new_length));
    case libvlc_MediaPlayerVout:
        return PlayerEvent::voutChanged(e.u.media_player_vout.new_count);
    // The three track events collapse into one that does not say which track changed; a subscriber
    // has to read the tracks again.
    case libvlc_MediaPlayerESAdded:
    case libvlc_MediaPlayerESDeleted:
    case libvlc_MediaPlayerESSelected:
        return PlayerEvent::simple(K::tracksChanged);
    case libvlc_MediaPlayerCorked:
        return PlayerEvent::simple(K::corked);
    case libvlc_MediaPlayerUncorked:
        return PlayerEvent::simple(K::uncorked);
    case libvlc_MediaPlayerMuted:
        return PlayerEvent::simple(K::muted);
    case libvlc_MediaPlayerUnmuted:
        return PlayerEvent::simple(K::unmuted);
    case libvlc_MediaPlayerAudioVolume:
        return PlayerEvent::volumeChanged(e.u.media_player_audio_volume.volume);
    case libvlc_MediaPlayerAudioDevice:
        return PlayerEvent::audioDeviceChanged(copiedText(e.u.media_player_audio_device.device));
    case libvlc_MediaPlayerChapterChanged:
        return PlayerEvent::chapterChanged(e.u.media_player_chapter_changed.new_chapter);
    case libvlc_MediaPlayerTitleChanged:
        return PlayerEvent::titleSelectionChanged(e.u.media_player_title_changed.new_title);
    case libvlc_MediaPlayerSnapshotTaken:
        // libvlc always names the file; an event without one carries an empty path.
        return PlayerEvent::snapshotTaken(
            copiedText(e.u.media_player_snapshot_taken.psz_filename).value_or(QString()));
    default:
        return std::nullopt;
    }
}

EventBridge::EventBridge(libvlc_event_manager_t* eventManager,
                         std::shared_ptr<PlaybackEndCoordinator> endCoordinator, NativeCalls calls)
    : m_calls(calls), m_context(std::make_unique<Context>(std::move(endCoordinator))),
      m_contextOpaque(m_context.get())
{
    // The tag is stored before attaching because libvlc may call back as soon as the first type is
    // attached, and that event must not carry 0.
    std::lock_guard lock(m_attachmentMutex);
    m_context->source.store(newSource(), std::memory_order_release);
    m_eventManager = eventManager;
    m_attachedEventTypes = attachEvents(eventManager);
}

EventBridge::~EventBridge()
{
    // The context is freed with the members after this body, while libvlc holds its raw address,
    // so the detach has to be finished by then.
    invalidate();
}

// Callers hold m_attachmentMutex. A type that libvlc refuses is left out without an error and the
// rest stay attached: if 2 of 27 fail, the result lists 25, and only those are detached later. A
// null manager gives an empty list.
std::vector<int> EventBridge::attachEvents(libvlc_event_manager_t* eventManager)
{
    std::vector<int> attached;
    if (eventManager == nullptr) {
        return attached;
    }
    for (int type : bridgedEventTypes()) {
        if (m_calls.attach(eventManager, type, &EventBridge::callback, m_contextOpaque) == 0) {
            attached.push_back(type);
        }
    }
    return attached;
}

void EventBridge::detachEvents(libvlc_event_manager_t* eventManager, const std::vector<int>& types)
{
    // Only what was attached: libvlc aborts the process when asked to detach a listener it lacks.
    for (int type : types) {
        // libvlc finds a listener by type, callback and opaque pointer together, so these must
        // equal the values used to attach.
        m_calls.detach(eventManager, type, &EventBridge::callback, m_contextOpaque);
    }
}

void EventBridge::rebind(libvlc_event_manager_t* eventManager)
{
    std::lock_guard lock(m_attachmentMutex);
    // Checked with the attachment mutex held. If invalidate sets its flag after this check, it
    // waits for the mutex and then detaches the new manager; if before, nothing is attached here.
    // invalidate never holds both mutexes at once, so the nesting cannot deadlock with it.
    if (isInvalidated()) {
        return;
    }
    // The old manager must still exist here. Detaching comes before the new tag is stored, or a
    // late event of the old player would carry the tag of the new one.
    detachEvents(m_eventManager, m_attachedEventTypes);
    m_context->source.store(newSource(), std::memory_order_release);
    m_eventManager = eventManager;
    m_attachedEventTypes = attachEvents(eventManager);
}

void EventBridge::invalidate()
{
    {
        std::lock_guard lock(m_invalidatedMutex);
        // The first caller does the work. A second one returns at once, even while the first is
        // still detaching.
        if (m_invalidated) {
            return;
        }
        m_invalidated = true;
    }
    {
        std::lock_guard lock(m_attachmentMutex);
        detachEvents(m_eventManager, m_attachedEventTypes);
        m_attachedEventTypes.clear();
    }
    // libvlc's detach returns only once no callback for it runs, so nothing is broadcast after this:
    // a stream subscribed later would never see an event and ends at once.
    m_context->events.finish();
    m_context->sourcedEvents.finish();
    m_context->stateEvents.finish();
}

bool EventBridge::isInvalidated() const
{
    std::lock_guard lock(m_invalidatedMutex);
    return m_invalidated;
}

std::vector<int> EventBridge::attachedEventTypes() const
{
    std::lock_guard lock(m_attachmentMutex);
    return m_attachedEventTypes;
}

libvlc_event_manager_t* EventBridge::eventManager() const
{
    std::lock_guard lock(m_attachmentMutex);
    return m_eventManager;
}

void EventBridge::Context::publish(const PlayerEvent& event, std::uintptr_t source)
{
    // A number is used up even when nobody subscribes, so nextSequence also counts unseen events:
    // after five events, numbered 0 to 4, it answers 5.
    const std::uint64_t sequence = this->sequence.fetch_add(1, std::memory_order_acq_rel);
    if (sourcedEvents.subscriberCount() > 0) {
        sourcedEvents.broadcast(SourcedPlayerEvent{source, event, sequence});
    }
    if (events.subscriberCount() > 0) {
        events.broadcast(event);
    }
    // The kind is tested first because the dereference below needs an event that holds a state.
    if (event.kind() == PlayerEvent::Kind::stateChanged && stateEvents.subscriberCount() > 0) {
        stateEvents.broadcast(*event.stateChangedValue());
    }
}

// Runs on whichever thread libvlc raises the event. It works only on the context, not on the
// bridge, and takes neither of the bridge's mutexes, so a rebind can hold its mutex while detach
// waits for this to return.
void EventBridge::callback(const libvlc_event_t* event, void* opaque)
{
    if (event == nullptr || opaque == nullptr) {
        return;
    }
    SignpostInterval interval("EventBridge.callback");
    const std::optional<PlayerEvent> mapped = mapLibvlcEvent(*event);
    if (!mapped) {
        return;
    }
    auto* context = static_cast<Context*>(opaque);
    // The bridge is attached to the manager of one native player at a time, the one that sent this.
    const std::uintptr_t source = context->source.load(std::memory_order_acquire);
    context->publish(*mapped, source);

    auto& coordinator = *context->endCoordinator;
    switch (event->type) {
    case libvlc_MediaPlayerEncounteredError:
        // Keeps an EndReached that follows the error from counting as a natural end; the flag
        // stays set until the next Stopped.
        coordinator.withState([](PlaybackEndCoordinator::EndState& s) { s.sawErrorSinceLastPlay = true; });
        break;
    case libvlc_MediaPlayerEndReached: {
        // The media ended by itself, unless the library stopped it, an error ended it, or a list
        // player is in charge. The Stopped that follows clears the flags.
        const bool synthesise = coordinator.withState([](PlaybackEndCoordinator::EndState& s) {
            return !s.libraryStopPending && !s.sawErrorSinceLastPlay && !s.suppressSynthesis;
        });
        // The decision is made inside withState, but publishing waits until it has returned. With
        // all three flags false, one EndReached gives stopped and then endReached, with the same
        // source and separate sequence numbers.
        if (synthesise) {
            context->publish(PlayerEvent::simple(PlayerEvent::Kind::endReached), source);
        }
        break;
    }
    case libvlc_MediaPlayerStopped:
        // suppressSynthesis is left alone: it lasts as long as a list player holds the Player, and
        // MediaListPlayer sets and clears it.
        coordinator.withState([](PlaybackEndCoordinator::EndState& s) {
            s.libraryStopPending = false;
            s.sawErrorSinceLastPlay = false;
        });
        break;
    default:
        break;
    }
}

} // namespace Norvane
