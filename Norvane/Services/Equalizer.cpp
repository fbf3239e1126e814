// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/Services/Equalizer.h"

#include "Norvane/Core/VLCError.h"

#include <QCoreApplication>
#include <QThread>

#include <vlc/vlc.h>

#include <limits>

namespace Norvane
{

namespace
{

// Wraps one libvlc equalizer in a shared object that reports effective changes. Both factories go
// through adopt(), which adds a deleter that minds the thread. The gains live in libvlc alone: a
// setter compares the new value with the one held there, returns silently when they are equal, and
// otherwise writes, emits its signal and calls changed(), in that order, so listeners and the
// onChange action already read the new state.
void assertGuiThread([[maybe_unused]] const char* where)
{
    // Without an application object there is no GUI thread to compare with, so the check passes.
    // It is inactive in release builds, which leaves the parameter unused there.
    Q_ASSERT_X(!QCoreApplication::instance() ||
                   QThread::currentThread() == QCoreApplication::instance()->thread(),
               where, "the equalizer belongs to the GUI thread");
}

// An index libvlc can take: at least 0, below the count and below 2^32.
bool validIndex(std::int64_t index, std::int64_t count)
{
    // Tested in 64 bits before callers cast to unsigned: after the cast, -1 would be 4294967295
    // and 2^32 would wrap to 0, a valid index.
    return index >= 0 && index < count && index <= std::numeric_limits<std::uint32_t>::max();
}

} // namespace

Equalizer::Equalizer(libvlc_equalizer_t* pointer) : m_pointer(pointer) {}

Equalizer::~Equalizer() = default;

std::shared_ptr<Equalizer> Equalizer::adopt(libvlc_equalizer_t* pointer)
{
    if (!pointer) {
        // qFatal ends the process, so callers do not have to handle a failed allocation. The null
        // that fromPreset() returns comes only from its index check.
        qFatal("Norvane: libvlc could not create an equalizer");
    }
    // The last owner may be on any thread; the object is deleted on the thread it lives on.
    return std::shared_ptr<Equalizer>(new Equalizer(pointer), [](Equalizer* equalizer) {
        // With no application there is no event loop to post to, so the object is deleted right
        // here, whatever the thread.
        if (QThread::currentThread() == equalizer->thread() || !QCoreApplication::instance()) {
            delete equalizer;
            return;
        }
        // The application object serves as context because it lives on the GUI thread, where the
        // factories must be called. The delete is queued, so the equalizer outlasts its last owner
        // until that event loop runs.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [equalizer] { delete equalizer; }, Qt::QueuedConnection);
    });
}

std::shared_ptr<Equalizer> Equalizer::create()
{
    assertGuiThread("Equalizer::create");
    return adopt(libvlc_audio_equalizer_new());
}

std::shared_ptr<Equalizer> Equalizer::fromPreset(std::int64_t index)
{
    assertGuiThread("Equalizer::fromPreset");
    if (!validIndex(index, presetCount())) {
        return nullptr;
    }
    return adopt(libvlc_audio_equalizer_new_from_preset(static_cast<unsigned>(index)));
}

std::int64_t Equalizer::presetCount()
{
    return libvlc_audio_equalizer_get_preset_count();
}

std::optional<QString> Equalizer::presetName(std::int64_t index)
{
    assertGuiThread("Equalizer::presetName");
    if (!validIndex(index, presetCount())) {
        return std::nullopt;
    }
    const char* name = libvlc_audio_equalizer_get_preset_name(static_cast<unsigned>(index));
    if (!name) {
        return std::nullopt;
    }
    // The name stays libvlc's property; it is copied and must not be freed.
    return QString::fromUtf8(name);
}

QList<QString> Equalizer::presetNames()
{
    assertGuiThread("Equalizer::presetNames");
    QList<QString> names;
    const std::int64_t count = presetCount();
    for (std::int64_t index = 0; index < count; ++index) {
        // Skipping closes the gap, so a position in the result is not always a preset index: with
        // names only at 0 and 2, preset 2 lands at position 1.
        if (auto name = presetName(index)) {
            names.append(*name);
        }
    }
    return names;
}

std::int64_t Equalizer::bandCount()
{
    return libvlc_audio_equalizer_get_band_count();
}

std::optional<float> Equalizer::bandFrequency(std::int64_t index)
{
    if (!validIndex(index, bandCount())) {
        return std::nullopt;
    }
    return libvlc_audio_equalizer_get_band_frequency(static_cast<unsigned>(index));
}

float Equalizer::preamp() const
{
    return libvlc_audio_equalizer_get_preamp(m_pointer.get());
}

void Equalizer::setPreampGain(EqualizerGain gain)
{
    // The comparison is exact, so writing a held 12 again stops here without a signal, while 12.5
    // goes on.
    if (preamp() == gain.rawValue()) {
        return;
    }
    // Within -20...20 and never NaN: libvlc cannot refuse it.
    libvlc_audio_equalizer_set_preamp(m_pointer.get(), gain.rawValue());
    emit preampChanged();
    changed();
}

QList<float> Equalizer::bands() const
{
    assertGuiThread("Equalizer::bands");
    QList<float> gains;
    const std::int64_t count = bandCount();
    gains.reserve(count);
    for (std::int64_t band = 0; band < count; ++band) {
        gains.append(libvlc_audio_equalizer_get_amp_at_index(m_pointer.get(), static_cast<unsigned>(band)));
    }
    return gains;
}

QList<EqualizerGain> Equalizer::bandGains() const
{
    QList<EqualizerGain> gains;
    for (float value : bands()) {
        gains.append(EqualizerGain(value));
    }
    return gains;
}

std::optional<float> Equalizer::amplification(std::int64_t band) const
{
    if (!validIndex(band, bandCount())) {
        return std::nullopt;
    }
    return libvlc_audio_equalizer_get_amp_at_index(m_pointer.get(), static_cast<unsigned>(band));
}

std::optional<EqualizerGain> Equalizer::gain(std::int64_t band) const
{
    if (auto value = amplification(band)) {
        return EqualizerGain(*value);
    }
    return std::nullopt;
}

void Equalizer::setBands(const QList<float>& values)
{
    assertGuiThread("Equalizer::setBands");
    const std::int64_t count = bandCount();
    if (values.size() != count) {
        throw VLCError::invalidInput(QStringLiteral("bands.count must equal Equalizer.bandCount (") +
                                     QString::number(count) + QLatin1Char(')'));
    }
    // One reading of the old gains serves both loops, so the decision and the writes agree. If
    // only band 1 goes from 3 to 5, there is one native write and one bandsChanged.
    const QList<float> current = bands();
    bool differs = false;
    for (qsizetype band = 0; band < values.size(); ++band) {
        // NaN compares unequal to everything, so it always counts as a change.
        differs = differs || values[band] != current[band];
    }
    if (!differs) {
        return;
    }
    for (qsizetype band = 0; band < values.size(); ++band) {
        if (values[band] != current[band]) {
            libvlc_audio_equalizer_set_amp_at_index(m_pointer.get(), values[band],
                                                    static_cast<unsigned>(band));
        }
    }
    emit bandsChanged();
    changed();
}

void Equalizer::setBandGains(const QList<EqualizerGain>& gains)
{
    QList<float> values;
    values.reserve(gains.size());
    for (EqualizerGain gain : gains) {
        values.append(gain.rawValue());
    }
    // Passing the whole list on keeps the count check and gives one notification for all bands.
    setBands(values);
}

void Equalizer::setAmplification(float value, std::int64_t band)
{
    const std::int64_t count = bandCount();
    if (band < 0 || band >= count) {
        throw VLCError::invalidInput(QStringLiteral("band must be in 0..<") + QString::number(count));
    }
    const std::uint32_t index = checkedUInt32(band, QStringLiteral("band"));
    // NaN equals nothing, so it gets past this test to libvlc, whose refusal throws before any
    // signal is sent.
    if (libvlc_audio_equalizer_get_amp_at_index(m_pointer.get(), index) == value) {
        return;
    }
    if (libvlc_audio_equalizer_set_amp_at_index(m_pointer.get(), value, index) != 0) {
        throw VLCError::operationFailed(QStringLiteral("Set equalizer amplification for band ") +
                                        QString::number(band));
    }
    emit bandsChanged();
    changed();
}

// The action runs inside the setter's call, which returns only when the action is done. An
// exception from it reaches the setter's caller with the new value already stored and the signal
// already sent.
void Equalizer::changed()
{
    if (m_onChange) {
        // A copy: the action may replace itself.
        const ChangeAction action = m_onChange;
        action();
    }
}

} // namespace Norvane
