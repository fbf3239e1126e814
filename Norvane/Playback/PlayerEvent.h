#pragma once

#include "Norvane/Core/VLCError.h"
#include "Norvane/Playback/PlayerState.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace Norvane
{

// One thing a native media player reported. A plain value, copied freely between threads; the
// strings are the only owned data in it.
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
    static constexpr int kindCount = 28;

    struct Recording {
        bool isRecording = false;
        std::optional<QString> filePath;
    };
    struct ProgramSelection {
        std::int64_t unselectedId = 0;
        std::int64_t selectedId = 0;
    };

    static PlayerEvent stateChanged(PlayerState state);
    static PlayerEvent timeChanged(Duration time);
    static PlayerEvent positionChanged(double position);
    static PlayerEvent lengthChanged(Duration length);
    static PlayerEvent seekableChanged(bool seekable);
    static PlayerEvent pausableChanged(bool pausable);
    static PlayerEvent volumeChanged(float volume);
    static PlayerEvent audioDeviceChanged(std::optional<QString> device);
    static PlayerEvent voutChanged(std::int64_t count);
    static PlayerEvent bufferingProgress(float fraction);
    static PlayerEvent chapterChanged(std::int64_t chapter);
    static PlayerEvent recordingChanged(bool isRecording, std::optional<QString> filePath);
    static PlayerEvent titleSelectionChanged(std::int64_t index);
    static PlayerEvent snapshotTaken(QString path);
    static PlayerEvent programAdded(std::int64_t id);
    static PlayerEvent programDeleted(std::int64_t id);
    static PlayerEvent programSelected(std::int64_t unselectedId, std::int64_t selectedId);
    static PlayerEvent programUpdated(std::int64_t id);
    // The cases without payload: tracksChanged, mediaChanged, encounteredError, muted, unmuted, corked,
    // uncorked, mediaStopping, endReached, titleListChanged.
    static PlayerEvent simple(Kind kind);

    Kind kind() const { return m_kind; }
    bool is(Kind kind) const { return m_kind == kind; }

    // The payload of each case, present only when the event is that case.
    std::optional<PlayerState> stateChangedValue() const;
    std::optional<Duration> timeChangedValue() const;
    std::optional<double> positionChangedValue() const;
    std::optional<Duration> lengthChangedValue() const;
    std::optional<bool> seekableChangedValue() const;
    std::optional<bool> pausableChangedValue() const;
    std::optional<float> volumeChangedValue() const;
    // Present for audioDeviceChanged; the inner value is none when libvlc named no device.
    std::optional<std::optional<QString>> audioDeviceChangedValue() const;
    std::optional<std::int64_t> voutChangedValue() const;
    std::optional<float> bufferingProgressValue() const;
    std::optional<std::int64_t> chapterChangedValue() const;
    std::optional<Recording> recordingChangedValue() const;
    std::optional<std::int64_t> titleSelectionChangedValue() const;
    std::optional<QString> snapshotTakenValue() const;
    std::optional<std::int64_t> programAddedValue() const;
    std::optional<std::int64_t> programDeletedValue() const;
    std::optional<ProgramSelection> programSelectedValue() const;
    std::optional<std::int64_t> programUpdatedValue() const;

    // "stateChanged(playing)", "timeChanged(1:05)", "programSelected(unselectedId: -1, selectedId: 4)".
    QString description() const;

private:
    explicit PlayerEvent(Kind kind) : m_kind(kind) {}
    std::optional<std::int64_t> integerIf(Kind kind) const;

    Kind m_kind;
    PlayerState m_state = PlayerState::idle;
    Duration m_duration;
    double m_double = 0;
    float m_float = 0;
    bool m_bool = false;
    std::int64_t m_integer = 0;
    std::int64_t m_secondInteger = 0;
    std::optional<QString> m_text;
};

QString toString(PlayerEvent::Kind kind);

// An event tagged with the native player that sent it. `source` is that player's address and is only
// ever compared with the address of a player's current native player. `sequence` numbers the events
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
