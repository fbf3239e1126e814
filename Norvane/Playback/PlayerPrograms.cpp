// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Programs of multi-program streams, the renderer, the live recast to another renderer, and
// deinterlacing.
#include "Norvane/Playback/Player.h"

#include "Norvane/Core/VLCInstance.h"
#include "vlc/PlayerInput.h"

#include <QCoroTimer>
#include <QElapsedTimer>

#include <vlc/vlc.h>

#include <chrono>
#include <limits>

namespace Norvane
{

namespace
{

// Upper limits for the separate waits in recast(), which follow one another: about 15 seconds in
// the worst case. Running out of time skips no later step by itself.
constexpr auto kPlayingWait = std::chrono::seconds(10);
constexpr auto kSeekableWait = std::chrono::seconds(2);
constexpr auto kTracksWait = std::chrono::seconds(3);
constexpr auto kPoll = std::chrono::milliseconds(50);

Program programFrom(const InputProgram& input, bool scrambled)
{
    Program program;
    program.id = input.id;
    // A stream may give no name; id 3 then shows as "Program 3".
    program.name = input.name.value_or(QStringLiteral("Program ") + QString::number(input.id));
    program.isSelected = input.isSelected;
    // libvlc 3.0 tells only whether the selected program is scrambled.
    program.isScrambled = input.isSelected && scrambled;
    return program;
}

// Finds the saved track again in the list of a restarted input, where ids may differ. The id is
// tried over the whole list first, then the language, then the name, so a weaker match early in
// the list cannot beat a stronger one further down.
std::optional<Track> matchingTrack(const Track& saved, const QList<Track>& tracks)
{
    for (const Track& track : tracks) {
        if (track.id == saved.id) {
            return track;
        }
    }
    // An empty language is skipped, since it would match the first track whose language is empty
    // too. Case is ignored: "EN" matches "en".
    if (saved.language && !saved.language->isEmpty()) {
        const QString language = saved.language->toLower();
        for (const Track& track : tracks) {
            if (track.language && track.language->toLower() == language) {
                return track;
            }
        }
    }
    for (const Track& track : tracks) {
        if (track.name == saved.name) {
            return track;
        }
    }
    return std::nullopt;
}

libvlc_renderer_item_t* held(libvlc_renderer_item_t* item)
{
    // Adds a reference that the receiving handle later releases. Null stands for "no renderer" and
    // has nothing to hold.
    return item ? libvlc_renderer_item_hold(item) : nullptr;
}

// libvlc 3.0's deinterlace modes; it silently ignores any other name.
bool isKnownDeinterlaceMode(const QString& mode)
{
    // Built once, at the first call. The comparison is exact, so "Yadif" is not known although
    // "yadif" is.
    static const QStringList modes{"discard", "blend", "mean",    "bob",      "linear",
                                   "x",       "yadif", "yadif2x", "phosphor", "ivtc"};
    return modes.contains(mode);
}

} // namespace

// -- Programs, from the running input (libvlc 3.0 has no program calls of its own)

QList<Program> Player::programs() const
{
    QList<Program> list;
    const bool scrambled = isProgramScrambled();
    for (const InputProgram& program : inputPrograms(m_native.get())) {
        list.append(programFrom(program, scrambled));
    }
    return list;
}

std::optional<Program> Player::selectedProgram() const
{
    // The scrambled flag is a property of the running player, so one reading serves for whichever
    // program turns out to be selected.
    const bool scrambled = isProgramScrambled();
    for (const InputProgram& program : inputPrograms(m_native.get())) {
        if (program.isSelected) {
            return programFrom(program, scrambled);
        }
    }
    return std::nullopt;
}

bool Player::isProgramScrambled() const
{
    return libvlc_media_player_program_scrambled(m_native.get()) != 0;
}

void Player::selectProgram(std::int64_t id)
{
    // An id outside the int range cannot name a program; cast unchecked, it could wrap to the id
    // of a different one.
    if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::int32_t>::max()) {
        return;
    }
    if (selectInputProgram(m_native.get(), static_cast<int>(id))) {
        // libvlc 3.0 sends no program event: the change is announced here.
        emit programsChanged();
        emit selectedProgramChanged();
        emit isProgramScrambledChanged();
    }
}

// -- Renderer

void Player::setSelectedRendererItem(libvlc_renderer_item_t* renderer)
{
    if (m_selectedRenderer.get() == renderer) {
        return;
    }
    // The new item is held before reset() lets go of the old one. The handle keeps its own
    // reference, so the caller may release theirs.
    m_selectedRenderer.reset(held(renderer));
    emit selectedRendererChanged();
}

void Player::setRenderer(libvlc_renderer_item_t* renderer)
{
    if (m_state != PlayerState::idle && m_state != PlayerState::stopped && m_state != PlayerState::error) {
        throw VLCError::invalidState(
            QStringLiteral("setRenderer requires idle, stopped, or error state; current state is ") +
            toString(m_state));
    }
    // A separate test, because a player that has played and stopped passes the state test above
    // and must still be refused.
    if (m_nativePlayerHasStartedPlayback) {
        throw VLCError::invalidState(
            QStringLiteral("setRenderer must be called before the first play() on this Player"));
    }
    if (libvlc_media_player_set_renderer(m_native.get(), renderer) != 0) {
        throw VLCError::operationFailed(QStringLiteral("Set renderer"));
    }
    // Recorded after libvlc has accepted it, so a failure leaves the earlier selection in place.
    setSelectedRendererItem(renderer);
}

// Moves a running playback to another renderer by starting it again there, then restores time,
// tracks and pause. Only a failure of play() or setRenderer() is thrown; what cannot be restored
// afterwards is left as the new playback has it.
QCoro::Task<void> Player::recast(libvlc_renderer_item_t* renderer)
{
    // A player that has not started can still take a renderer directly, so nothing needs saving or
    // restarting.
    if (!m_nativePlayerHasStartedPlayback && m_state != PlayerState::opening &&
        m_state != PlayerState::buffering && m_state != PlayerState::playing) {
        setRenderer(renderer);
        co_return;
    }
    // The player may be destroyed during any co_await below. This pointer turns null then, and
    // each wait is followed by a test of it before a member is touched.
    QPointer<Player> self(this);
    const Duration savedTime = m_currentTime;
    const bool savedIntent = m_isPlaybackRequestedActive;
    // Its own reference: setSelectedRendererItem() below drops the player's, and the old item must
    // still be alive if play() fails.
    VlcHandle<libvlc_renderer_item_t> savedRenderer(held(m_selectedRenderer.get()));
    // The native player is known by its lifetime, which this holds: a replacement's native player may
    // reuse the freed one's address.
    const std::shared_ptr<NativePlayerHandleLifetime> savedLifetime = m_nativeHandleLifetime;
    const bool savedNeedsReplacement = m_nativePlayerNeedsReplacementBeforePlayback;
    const bool savedNeedsRebind = m_needsDrawableRebindForPlayback;
    const std::optional<Track> savedSubtitle = selectedSubtitleTrack();
    const std::optional<Track> savedAudio = selectedAudioTrack();

    setSelectedRendererItem(renderer);
    // setRenderer() refuses a player that has started, so the change is asked for through this
    // flag, which has to be set before play().
    m_nativePlayerNeedsReplacementBeforePlayback = true;
    // Subscribed before play(), so that the first transitions it causes are in the stream.
    EventStream<PlayerState> transitions = stateTransitions();

    try {
        play();
    } catch (const VLCError&) {
        // The old values belong to the old native player. If play() failed after replacing it,
        // they would be wrong for the new one and are not put back.
        if (m_nativeHandleLifetime == savedLifetime) {
            setSelectedRendererItem(savedRenderer.get());
            m_nativePlayerNeedsReplacementBeforePlayback = savedNeedsReplacement;
            m_needsDrawableRebindForPlayback = savedNeedsRebind;
        }
        throw;
    }

    // Every transition is read, so a short visit to playing is not missed.
    QElapsedTimer clock;
    clock.start();
    // Ends at playing, at an error or when the time is up; the steps below run in each case and
    // check for themselves what is possible.
    for (bool done = false; !done && clock.elapsed() < std::chrono::milliseconds(kPlayingWait).count();) {
        while (std::optional<PlayerState> state = transitions.tryNext()) {
            if (*state == PlayerState::playing || *state == PlayerState::error) {
                done = true;
                break;
            }
        }
        if (!done) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(10));
            if (!self) {
                co_return;
            }
        }
    }
    // The stream has an unbounded buffer, so it is closed as soon as it is no longer read.
    transitions.cancel();

    // A playback saved at zero already starts in the right place and skips the wait for a seekable
    // input.
    if (savedTime > Duration()) {
        clock.restart();
        while (!m_isSeekable && clock.elapsed() < std::chrono::milliseconds(kSeekableWait).count()) {
            co_await QCoro::sleepFor(kPoll);
            if (!self) {
                co_return;
            }
        }
        if (m_isSeekable) {
            // The new output is already running here, so a failed seek leaves it at its own
            // position and does not fail the recast.
            try {
                seek(savedTime, false);
            } catch (const VLCError&) {
            }
        }
    }

    clock.restart();
    const auto tracksReady = [&] {
        // Waits only for the kinds that had a selection: without a saved subtitle an empty
        // subtitle list does not delay anything.
        return (!savedAudio || !m_audioTracks.isEmpty()) && (!savedSubtitle || !m_subtitleTracks.isEmpty());
    };
    while (!tracksReady() && clock.elapsed() < std::chrono::milliseconds(kTracksWait).count()) {
        co_await QCoro::sleepFor(kPoll);
        if (!self) {
            co_return;
        }
    }
    if (savedAudio) {
        const std::optional<Track> match = matchingTrack(*savedAudio, m_audioTracks);
        const std::optional<Track> selected = selectedAudioTrack();
        // A match that is already selected is left alone, because setting it again would pass
        // through libvlc and send a signal for no change.
        if (match && (!selected || selected->id != match->id)) {
            setSelectedAudioTrack(match);
        }
    }
    if (savedSubtitle) {
        const std::optional<Track> match = matchingTrack(*savedSubtitle, m_subtitleTracks);
        const std::optional<Track> selected = selectedSubtitleTrack();
        if (match && (!selected || selected->id != match->id)) {
            setSelectedSubtitleTrack(match);
        }
    }
    // The restart needs a running playback to seek and list tracks, so one that was not meant to
    // be playing is paused as the last step.
    if (!savedIntent) {
        performPause();
    }
}

// -- Deinterlacing

void Player::setDeinterlace(int state, const std::optional<QString>& mode)
{
    if (state != -1 && state != 0 && state != 1) {
        throw VLCError::invalidInput(QStringLiteral("state must be -1 (auto), 0 (off), or 1 (on)"));
    }
    switch (m_state) {
    case PlayerState::opening:
    case PlayerState::buffering:
    case PlayerState::playing:
    case PlayerState::paused:
    case PlayerState::stopping: {
        // Only an instance that decodes in software may change this during playback: one with
        // video off, or with avcodec but not videotoolbox among its codecs. A set holding both is
        // refused.
        const QSet<QString> codecs = m_instance->optionValueSet(QStringLiteral("codec"));
        const bool software =
            m_instance->hasOption(QStringLiteral("no-video")) ||
            (codecs.contains(QStringLiteral("avcodec")) && !codecs.contains(QStringLiteral("videotoolbox")));
        if (!software) {
            throw VLCError::invalidState(QStringLiteral("Changing deinterlace during active macOS playback "
                                                        "requires a software-decoding VLCInstance."));
        }
        break;
    }
    case PlayerState::idle:
    case PlayerState::stopped:
    case PlayerState::error:
        break;
    }
    // libvlc 3.0 switches deinterlacing on with a mode and off without one; it has no automatic
    // state and drops unknown modes without a word, so neither is reported as done.
    if (state == -1 || (state == 1 && mode && !isKnownDeinterlaceMode(*mode))) {
        throw VLCError::operationFailed(QStringLiteral("Set deinterlace"));
    }
    if (state == 0) {
        libvlc_video_set_deinterlace(m_native.get(), nullptr);
    } else {
        // The mode passed in comes first, then the recorded one, then "blend". The bytes get a
        // name because the pointer from constData() must outlive this line.
        const QByteArray name = mode.value_or(m_deinterlaceMode.value_or(QStringLiteral("blend"))).toUtf8();
        libvlc_video_set_deinterlace(m_native.get(), name.constData());
    }
    // Reached only after every check has passed. State and mode are compared apart, so a change of
    // mode alone sends one signal.
    if (m_deinterlaceState != state) {
        m_deinterlaceState = state;
        emit deinterlaceStateChanged();
    }
    if (m_deinterlaceMode != mode) {
        m_deinterlaceMode = mode;
        emit deinterlaceModeChanged();
    }
}

} // namespace Norvane
