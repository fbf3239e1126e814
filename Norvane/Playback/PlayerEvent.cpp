#include "Norvane/Playback/PlayerEvent.h"

#include <vlc/vlc.h>

#include <charconv>
#include <cmath>
#include <utility>

namespace Norvane
{

PlayerState playerStateFromLibvlc(int libvlcState)
{
    switch (libvlcState) {
    case libvlc_NothingSpecial:
        return PlayerState::idle;
    case libvlc_Opening:
        return PlayerState::opening;
    case libvlc_Buffering:
        return PlayerState::buffering;
    case libvlc_Playing:
        return PlayerState::playing;
    case libvlc_Paused:
        return PlayerState::paused;
    case libvlc_Stopped:
    case libvlc_Ended:
        return PlayerState::stopped;
    case libvlc_Error:
        return PlayerState::error;
    default:
        return PlayerState::idle;
    }
}

QString toString(PlayerState state)
{
    switch (state) {
    case PlayerState::idle:
        return QStringLiteral("idle");
    case PlayerState::opening:
        return QStringLiteral("opening");
    case PlayerState::buffering:
        return QStringLiteral("buffering");
    case PlayerState::playing:
        return QStringLiteral("playing");
    case PlayerState::paused:
        return QStringLiteral("paused");
    case PlayerState::stopped:
        return QStringLiteral("stopped");
    case PlayerState::stopping:
        return QStringLiteral("stopping");
    case PlayerState::error:
        return QStringLiteral("error");
    }
    return {};
}

namespace
{

template <class T> QString shortestText(T value, T exponentFrom)
{
    if (std::isnan(value)) {
        return QStringLiteral("nan");
    }
    if (std::isinf(value)) {
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    }
    char buffer[64];
    const T magnitude = std::fabs(value);
    const bool scientific = magnitude != 0 && (magnitude >= exponentFrom || magnitude < T(1e-4));
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      scientific ? std::chars_format::scientific : std::chars_format::fixed);
    QString text = QString::fromLatin1(buffer, static_cast<qsizetype>(result.ptr - buffer));
    if (!scientific && !text.contains(u'.')) {
        text += QStringLiteral(".0");
    }
    return text;
}

QString boolText(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

QString shortestNumberText(double value)
{
    return shortestText(value, 1e16);
}
QString shortestNumberText(float value)
{
    return shortestText(value, 16777216.0f);
}

PlayerEvent PlayerEvent::stateChanged(PlayerState state)
{
    PlayerEvent e(Kind::stateChanged);
    e.m_state = state;
    return e;
}

PlayerEvent PlayerEvent::timeChanged(Duration time)
{
    PlayerEvent e(Kind::timeChanged);
    e.m_duration = time;
    return e;
}

PlayerEvent PlayerEvent::positionChanged(double position)
{
    PlayerEvent e(Kind::positionChanged);
    e.m_double = position;
    return e;
}

PlayerEvent PlayerEvent::lengthChanged(Duration length)
{
    PlayerEvent e(Kind::lengthChanged);
    e.m_duration = length;
    return e;
}

PlayerEvent PlayerEvent::seekableChanged(bool seekable)
{
    PlayerEvent e(Kind::seekableChanged);
    e.m_bool = seekable;
    return e;
}

PlayerEvent PlayerEvent::pausableChanged(bool pausable)
{
    PlayerEvent e(Kind::pausableChanged);
    e.m_bool = pausable;
    return e;
}

PlayerEvent PlayerEvent::volumeChanged(float volume)
{
    PlayerEvent e(Kind::volumeChanged);
    e.m_float = volume;
    return e;
}

PlayerEvent PlayerEvent::audioDeviceChanged(std::optional<QString> device)
{
    PlayerEvent e(Kind::audioDeviceChanged);
    e.m_text = std::move(device);
    return e;
}

PlayerEvent PlayerEvent::voutChanged(std::int64_t count)
{
    PlayerEvent e(Kind::voutChanged);
    e.m_integer = count;
    return e;
}

PlayerEvent PlayerEvent::bufferingProgress(float fraction)
{
    PlayerEvent e(Kind::bufferingProgress);
    e.m_float = fraction;
    return e;
}

PlayerEvent PlayerEvent::chapterChanged(std::int64_t chapter)
{
    PlayerEvent e(Kind::chapterChanged);
    e.m_integer = chapter;
    return e;
}

PlayerEvent PlayerEvent::recordingChanged(bool isRecording, std::optional<QString> filePath)
{
    PlayerEvent e(Kind::recordingChanged);
    e.m_bool = isRecording;
    e.m_text = std::move(filePath);
    return e;
}

PlayerEvent PlayerEvent::titleSelectionChanged(std::int64_t index)
{
    PlayerEvent e(Kind::titleSelectionChanged);
    e.m_integer = index;
    return e;
}

PlayerEvent PlayerEvent::snapshotTaken(QString path)
{
    PlayerEvent e(Kind::snapshotTaken);
    e.m_text = std::move(path);
    return e;
}

PlayerEvent PlayerEvent::programAdded(std::int64_t id)
{
    PlayerEvent e(Kind::programAdded);
    e.m_integer = id;
    return e;
}

PlayerEvent PlayerEvent::programDeleted(std::int64_t id)
{
    PlayerEvent e(Kind::programDeleted);
    e.m_integer = id;
    return e;
}

PlayerEvent PlayerEvent::programSelected(std::int64_t unselectedId, std::int64_t selectedId)
{
    PlayerEvent e(Kind::programSelected);
    e.m_integer = unselectedId;
    e.m_secondInteger = selectedId;
    return e;
}

PlayerEvent PlayerEvent::programUpdated(std::int64_t id)
{
    PlayerEvent e(Kind::programUpdated);
    e.m_integer = id;
    return e;
}

PlayerEvent PlayerEvent::simple(Kind kind)
{
    return PlayerEvent(kind);
}

std::optional<std::int64_t> PlayerEvent::integerIf(Kind kind) const
{
    return m_kind == kind ? std::optional<std::int64_t>(m_integer) : std::nullopt;
}

std::optional<PlayerState> PlayerEvent::stateChangedValue() const
{
    return m_kind == Kind::stateChanged ? std::optional<PlayerState>(m_state) : std::nullopt;
}
std::optional<Duration> PlayerEvent::timeChangedValue() const
{
    return m_kind == Kind::timeChanged ? std::optional<Duration>(m_duration) : std::nullopt;
}
std::optional<double> PlayerEvent::positionChangedValue() const
{
    return m_kind == Kind::positionChanged ? std::optional<double>(m_double) : std::nullopt;
}
std::optional<Duration> PlayerEvent::lengthChangedValue() const
{
    return m_kind == Kind::lengthChanged ? std::optional<Duration>(m_duration) : std::nullopt;
}
std::optional<bool> PlayerEvent::seekableChangedValue() const
{
    return m_kind == Kind::seekableChanged ? std::optional<bool>(m_bool) : std::nullopt;
}
std::optional<bool> PlayerEvent::pausableChangedValue() const
{
    return m_kind == Kind::pausableChanged ? std::optional<bool>(m_bool) : std::nullopt;
}
std::optional<float> PlayerEvent::volumeChangedValue() const
{
    return m_kind == Kind::volumeChanged ? std::optional<float>(m_float) : std::nullopt;
}
std::optional<std::optional<QString>> PlayerEvent::audioDeviceChangedValue() const
{
    if (m_kind != Kind::audioDeviceChanged) {
        return std::nullopt;
    }
    return std::optional<std::optional<QString>>(m_text);
}
std::optional<std::int64_t> PlayerEvent::voutChangedValue() const
{
    return integerIf(Kind::voutChanged);
}
std::optional<float> PlayerEvent::bufferingProgressValue() const
{
    return m_kind == Kind::bufferingProgress ? std::optional<float>(m_float) : std::nullopt;
}
std::optional<std::int64_t> PlayerEvent::chapterChangedValue() const
{
    return integerIf(Kind::chapterChanged);
}
std::optional<PlayerEvent::Recording> PlayerEvent::recordingChangedValue() const
{
    if (m_kind != Kind::recordingChanged) {
        return std::nullopt;
    }
    return Recording{m_bool, m_text};
}
std::optional<std::int64_t> PlayerEvent::titleSelectionChangedValue() const
{
    return integerIf(Kind::titleSelectionChanged);
}
std::optional<QString> PlayerEvent::snapshotTakenValue() const
{
    return m_kind == Kind::snapshotTaken ? std::optional<QString>(m_text.value_or(QString())) : std::nullopt;
}
std::optional<std::int64_t> PlayerEvent::programAddedValue() const
{
    return integerIf(Kind::programAdded);
}
std::optional<std::int64_t> PlayerEvent::programDeletedValue() const
{
    return integerIf(Kind::programDeleted);
}
std::optional<PlayerEvent::ProgramSelection> PlayerEvent::programSelectedValue() const
{
    if (m_kind != Kind::programSelected) {
        return std::nullopt;
    }
    return ProgramSelection{m_integer, m_secondInteger};
}
std::optional<std::int64_t> PlayerEvent::programUpdatedValue() const
{
    return integerIf(Kind::programUpdated);
}

QString toString(PlayerEvent::Kind kind)
{
    using K = PlayerEvent::Kind;
    switch (kind) {
    case K::stateChanged:
        return QStringLiteral("stateChanged");
    case K::timeChanged:
        return QStringLiteral("timeChanged");
    case K::positionChanged:
        return QStringLiteral("positionChanged");
    case K::lengthChanged:
        return QStringLiteral("lengthChanged");
    case K::seekableChanged:
        return QStringLiteral("seekableChanged");
    case K::pausableChanged:
        return QStringLiteral("pausableChanged");
    case K::tracksChanged:
        return QStringLiteral("tracksChanged");
    case K::mediaChanged:
        return QStringLiteral("mediaChanged");
    case K::encounteredError:
        return QStringLiteral("encounteredError");
    case K::volumeChanged:
        return QStringLiteral("volumeChanged");
    case K::muted:
        return QStringLiteral("muted");
    case K::unmuted:
        return QStringLiteral("unmuted");
    case K::corked:
        return QStringLiteral("corked");
    case K::uncorked:
        return QStringLiteral("uncorked");
    case K::audioDeviceChanged:
        return QStringLiteral("audioDeviceChanged");
    case K::mediaStopping:
        return QStringLiteral("mediaStopping");
    case K::endReached:
        return QStringLiteral("endReached");
    case K::voutChanged:
        return QStringLiteral("voutChanged");
    case K::bufferingProgress:
        return QStringLiteral("bufferingProgress");
    case K::chapterChanged:
        return QStringLiteral("chapterChanged");
    case K::recordingChanged:
        return QStringLiteral("recordingChanged");
    case K::titleListChanged:
        return QStringLiteral("titleListChanged");
    case K::titleSelectionChanged:
        return QStringLiteral("titleSelectionChanged");
    case K::snapshotTaken:
        return QStringLiteral("snapshotTaken");
    case K::programAdded:
        return QStringLiteral("programAdded");
    case K::programDeleted:
        return QStringLiteral("programDeleted");
    case K::programSelected:
        return QStringLiteral("programSelected");
    case K::programUpdated:
        return QStringLiteral("programUpdated");
    }
    return {};
}

QString PlayerEvent::description() const
{
    using K = Kind;
    const QString name = toString(m_kind);
    const auto wrap = [&](const QString& payload) { return name + u'(' + payload + u')'; };
    switch (m_kind) {
    case K::stateChanged:
        return wrap(toString(m_state));
    case K::timeChanged:
    case K::lengthChanged:
        return wrap(m_duration.formatted());
    case K::positionChanged:
        return wrap(shortestNumberText(m_double));
    case K::volumeChanged:
    case K::bufferingProgress:
        return wrap(shortestNumberText(m_float));
    case K::seekableChanged:
    case K::pausableChanged:
        return wrap(boolText(m_bool));
    case K::audioDeviceChanged:
        return wrap(m_text.value_or(QStringLiteral("nil")));
    case K::voutChanged:
    case K::chapterChanged:
    case K::titleSelectionChanged:
    case K::programAdded:
    case K::programDeleted:
    case K::programUpdated:
        return wrap(QString::number(m_integer));
    case K::snapshotTaken:
        return wrap(m_text.value_or(QString()));
    case K::recordingChanged:
        return name + QStringLiteral("(isRecording: ") + boolText(m_bool) + QStringLiteral(", filePath: ") +
               m_text.value_or(QStringLiteral("nil")) + u')';
    case K::programSelected:
        return name + QStringLiteral("(unselectedId: ") + QString::number(m_integer) +
               QStringLiteral(", selectedId: ") + QString::number(m_secondInteger) + u')';
    default:
        return name;
    }
}

} // namespace Norvane
