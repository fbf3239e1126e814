// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Norvane/Core/PlaybackValues.h"
#include "vlc/VlcHandle.h"

#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

struct libvlc_equalizer_t;

namespace Norvane
{

// The graphic audio equalizer: one libvlc equalizer (a preamplification and one gain per band, in
// decibels). It lives on the GUI thread; every operation, the type-level queries included, belongs
// there. An effective change emits preampChanged or bandsChanged after libvlc holds the new value and
// then runs onChange; a write of the value already held does nothing at all.
//
// libvlc copies the values when the equalizer is handed to a media player, so a player that binds it
// installs onChange to hand it over again after each change.
class Equalizer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(float preamp READ preamp NOTIFY preampChanged)
    Q_PROPERTY(QList<float> bands READ bands NOTIFY bandsChanged)

public:
    // Made through create()/fromPreset(): the shared handle's last owner may let go on any thread, and
    // the object is then destroyed on the GUI thread.
    static std::shared_ptr<Equalizer> create();
    // No equalizer for an index outside 0..<presetCount().
    static std::shared_ptr<Equalizer> fromPreset(std::int64_t index);
    ~Equalizer() override;

    static std::int64_t presetCount();
    static std::optional<QString> presetName(std::int64_t index);
    // Every preset's name in index order, skipping an index without one.
    static QList<QString> presetNames();
    static std::int64_t bandCount();
    // In hertz; none outside 0..<bandCount().
    static std::optional<float> bandFrequency(std::int64_t index);

    float preamp() const;
    EqualizerGain preampGain() const { return EqualizerGain(preamp()); }
    void setPreampGain(EqualizerGain gain);

    QList<float> bands() const;
    QList<EqualizerGain> bandGains() const;
    std::optional<float> amplification(std::int64_t band) const;
    std::optional<EqualizerGain> gain(std::int64_t band) const;

    // Throws VLCError::invalidInput "bands.count must equal Equalizer.bandCount (10)" and changes nothing
    // when the count differs. Writes only the bands whose value differs (NaN always differs; libvlc
    // clamps to -20...20 and keeps a band's value for NaN).
    void setBands(const QList<float>& bands);
    void setBandGains(const QList<EqualizerGain>& gains);
    // Throws VLCError::invalidInput "band must be in 0..<10" for a band outside the range, and
    // operationFailed "Set equalizer amplification for band N" when libvlc refuses the value (NaN).
    // The value is compared before libvlc clamps it: 25 over a stored 20 still counts as a change.
    void setAmplification(float value, std::int64_t band);
    void setGain(EqualizerGain gain, std::int64_t band) { setAmplification(gain.rawValue(), band); }

    // Run on the GUI thread after each effective change; not itself observed.
    using ChangeAction = std::function<void()>;
    const ChangeAction& onChange() const { return m_onChange; }
    void setOnChange(ChangeAction action) { m_onChange = std::move(action); }

    // The native equalizer, for the player to hand to libvlc.
    libvlc_equalizer_t* pointer() const { return m_pointer.get(); }

signals:
    void preampChanged();
    void bandsChanged();

private:
    explicit Equalizer(libvlc_equalizer_t* pointer);
    static std::shared_ptr<Equalizer> adopt(libvlc_equalizer_t* pointer);
    void changed();

    VlcHandle<libvlc_equalizer_t> m_pointer;
    ChangeAction m_onChange;
};

} // namespace Norvane
