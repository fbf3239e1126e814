// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Norvane/Core/VLCError.h"
#include "Norvane/Playback/PlayerState.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

namespace Norvane
{

// One thing a native media player reported. A plain value, copied freely between threads; the
// strings are the only owned data in it. The payload is a variant whose alternatives stand in the
// order of `Kind`, so the kind is the variant's index.
class PlayerEvent
{
public:
    // In declaration order.
    enum class Kind {
        stateChanged,
        timeChanged,
        positionChanged,
        lengthChanged,
        seekableChanged,
        pausableChanged,
        tracksChanged,
        mediaChanged,
        encounteredError,
        volumeChanged,
        muted,
        unmuted,
        corked,
        uncorked,
        audioDeviceChanged,
        mediaStopping,
        endReached,
        voutChanged,
        bufferingProgress,
        chapterChanged,
        recordingChanged,
        titleListChanged,
        titleSelectionChanged,
        snapshotTaken,
        programAdded,
        programDeleted,
        programSelected,
        programUpdated,
    };

    struct Recording {
        bool isRecording = false;
        std::optional<QString> filePath;
    };
    struct ProgramSelection {
        std::int64_t unselectedId = 0;
        std::int64_t selectedId = 0;
    };

    // A case without payload.
    template <Kind K> struct Bare {
        static constexpr Kind kind = K;
    };
    // A case with a payload of type T.
    template <Kind K, class T> struct With {
        static constexpr Kind kind = K;
        T value; // value-initialised in a default payload
    };

    using Payload =
        std::variant<With<Kind::stateChanged, PlayerState>, With<Kind::timeChanged, Duration>,
                     With<Kind::positionChanged, double>, With<Kind::lengthChanged, Duration>,
                     With<Kind::seekableChanged, bool>, With<Kind::pausableChanged, bool>,
                     Bare<Kind::tracksChanged>, Bare<Kind::mediaChanged>, Bare<Kind::encounteredError>,
                     With<Kind::volumeChanged, float>, Bare<Kind::muted>, Bare<Kind::unmuted>,
                     Bare<Kind::corked>, Bare<Kind::uncorked>,
                     With<Kind::audioDeviceChanged, std::optional<QString>>, Bare<Kind::mediaStopping>,
                     Bare<Kind::endReached>, With<Kind::voutChanged, std::int64_t>,
                     With<Kind::bufferingProgress, float>, With<Kind::chapterChanged, std::int64_t>,
                     With<Kind::recordingChanged, Recording>, Bare<Kind::titleListChanged>,
                     With<Kind::titleSelectionChanged, std::int64_t>, With<Kind::snapshotTaken, QString>,
                     With<Kind::programAdded, std::int64_t>, With<Kind::programDeleted, std::int64_t>,
                     With<Kind::programSelected, ProgramSelection>, With<Kind::programUpdated, std::int64_t>>;

    // The payload type of the case K.
    template <Kind K>
    using ValueOf = decltype(std::variant_alternative_t<static_cast<std::size_t>(K), Payload>::value);

    static PlayerEvent stateChanged(PlayerState state) { return make<Kind::stateChanged>(state); }
    static PlayerEvent timeChanged(Duration time) { return make<Kind::timeChanged>(time); }
    static PlayerEvent positionChanged(double position) { return make<Kind::positionChanged>(position); }
    static PlayerEvent lengthChanged(Duration length) { return make<Kind::lengthChanged>(length); }
    static PlayerEvent seekableChanged(bool seekable) { return make<Kind::seekableChanged>(seekable); }
    static PlayerEvent pausableChanged(bool pausable) { return make<Kind::pausableChanged>(pausable); }
    static PlayerEvent volumeChanged(float volume) { return make<Kind::volumeChanged>(volume); }
    static PlayerEvent audioDeviceChanged(std::optional<QString> device)
    {
        PlayerEvent event = withDefault<Kind::audioDeviceChanged>();
        takeText(event.valueIn<Kind::audioDeviceChanged>(), device);
        return event;
    }
    static PlayerEvent voutChanged(std::int64_t count) { return make<Kind::voutChanged>(count); }
    static PlayerEvent bufferingProgress(float fraction) { return make<Kind::bufferingProgress>(fraction); }
    static PlayerEvent chapterChanged(std::int64_t chapter) { return make<Kind::chapterChanged>(chapter); }
    static PlayerEvent recordingChanged(bool isRecording, std::optional<QString> filePath)
    {
        PlayerEvent event = withDefault<Kind::recordingChanged>();
        Recording& recording = event.valueIn<Kind::recordingChanged>();
        recording.isRecording = isRecording;
        takeText(recording.filePath, filePath);
        return event;
    }
    static PlayerEvent titleSelectionChanged(std::int64_t index)
    {
        return make<Kind::titleSelectionChanged>(index);
    }
    static PlayerEvent snapshotTaken(QString path) { return make<Kind::snapshotTaken>(std::move(path)); }
    static PlayerEvent programAdded(std::int64_t id) { return make<Kind::programAdded>(id); }
    static PlayerEvent programDeleted(std::int64_t id) { return make<Kind::programDeleted>(id); }
    static PlayerEvent programSelected(std::int64_t unselectedId, std::int64_t selectedId)
    {
        return make<Kind::programSelected>(ProgramSelection{unselectedId, selectedId});
    }
    static PlayerEvent programUpdated(std::int64_t id) { return make<Kind::programUpdated>(id); }
    // The cases without payload: tracksChanged, mediaChanged, encounteredError, muted, unmuted, corked,
    // uncorked, mediaStopping, endReached, titleListChanged. A case with payload gets its default one.
    static PlayerEvent simple(Kind kind);

    Kind kind() const { return static_cast<Kind>(m_payload.index()); }
    bool is(Kind kind) const { return this->kind() == kind; }
    const Payload& payload() const { return m_payload; }

    // The payload of each case, present only when the event is that case.
    std::optional<PlayerState> stateChangedValue() const { return valueOf<Kind::stateChanged>(); }
    std::optional<Duration> timeChangedValue() const { return valueOf<Kind::timeChanged>(); }
    std::optional<double> positionChangedValue() const { return valueOf<Kind::positionChanged>(); }
    std::optional<Duration> lengthChangedValue() const { return valueOf<Kind::lengthChanged>(); }
    std::optional<bool> seekableChangedValue() const { return valueOf<Kind::seekableChanged>(); }
    std::optional<bool> pausableChangedValue() const { return valueOf<Kind::pausableChanged>(); }
    std::optional<float> volumeChangedValue() const { return valueOf<Kind::volumeChanged>(); }
    // Present for audioDeviceChanged; the inner value is none when libvlc named no device.
    std::optional<std::optional<QString>> audioDeviceChangedValue() const
    {
        return valueOf<Kind::audioDeviceChanged>();
    }
    std::optional<std::int64_t> voutChangedValue() const { return valueOf<Kind::voutChanged>(); }
    std::optional<float> bufferingProgressValue() const { return valueOf<Kind::bufferingProgress>(); }
    std::optional<std::int64_t> chapterChangedValue() const { return valueOf<Kind::chapterChanged>(); }
    std::optional<Recording> recordingChangedValue() const { return valueOf<Kind::recordingChanged>(); }
    std::optional<std::int64_t> titleSelectionChangedValue() const
    {
        return valueOf<Kind::titleSelectionChanged>();
    }
    std::optional<QString> snapshotTakenValue() const { return valueOf<Kind::snapshotTaken>(); }
    std::optional<std::int64_t> programAddedValue() const { return valueOf<Kind::programAdded>(); }
    std::optional<std::int64_t> programDeletedValue() const { return valueOf<Kind::programDeleted>(); }
    std::optional<ProgramSelection> programSelectedValue() const { return valueOf<Kind::programSelected>(); }
    std::optional<std::int64_t> programUpdatedValue() const { return valueOf<Kind::programUpdated>(); }

    // "stateChanged(playing)", "timeChanged(1:05)", "programSelected(unselectedId: -1, selectedId: 4)".
    QString description() const;

private:
    explicit PlayerEvent(Payload payload) : m_payload(std::move(payload)) {}

    template <Kind K, class T> static PlayerEvent make(T&& value)
    {
        using Case = std::variant_alternative_t<static_cast<std::size_t>(K), Payload>;
        static_assert(Case::kind == K);
        return PlayerEvent(
            Payload(std::in_place_index<static_cast<std::size_t>(K)>, Case{std::forward<T>(value)}));
    }

    // The case K with its default payload.
    template <Kind K> static PlayerEvent withDefault()
    {
        return PlayerEvent(Payload(std::in_place_index<static_cast<std::size_t>(K)>));
    }
    template <Kind K> ValueOf<K>& valueIn() { return std::get<static_cast<std::size_t>(K)>(m_payload).value; }
    // Moves the text in only when there is one: GCC 12 takes a move of an empty optional<QString> for a
    // read of its uninitialised string under the sanitizers (-Wmaybe-uninitialized).
    static void takeText(std::optional<QString>& into, std::optional<QString>& text)
    {
        if (text) {
            into.emplace(std::move(*text));
        }
    }

    template <Kind K> std::optional<ValueOf<K>> valueOf() const
    {
        const auto* held = std::get_if<static_cast<std::size_t>(K)>(&m_payload);
        return held ? std::optional<ValueOf<K>>(held->value) : std::nullopt;
    }

    Payload m_payload;
};

QString toString(PlayerEvent::Kind kind);

// An event tagged with the native player that sent it. `source` is the number its bridge gave that
// native player (EventBridge::source), never that of another one, and is only ever compared with the
// source of a player's current native player. `sequence` numbers the events
// of one bridge in the order they were raised, so that a player can tell which of them were raised
// before a request it made.
struct SourcedPlayerEvent {
    std::uintptr_t source = 0;
    PlayerEvent event = PlayerEvent::simple(PlayerEvent::Kind::mediaChanged);
    std::uint64_t sequence = 0;
};

// The shortest decimal text that reads back as the same number, with ".0" for whole numbers
// ("0.5", "1.0", "1e+20").
QString shortestNumberText(double value);
QString shortestNumberText(float value);

} // namespace Norvane
