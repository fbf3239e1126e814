// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The equalizer binding, audio output module and device, stereo and mix modes.
#include "Norvane/Playback/Player.h"

#include "Norvane/Core/VLCInstance.h"
#include "Norvane/Services/Equalizer.h"
#include "vlc/VlcHandle.h"

#include <vlc/vlc.h>

#include <algorithm>

namespace Norvane
{

void Player::setAudioOutput(const QString& module)
{
    // libvlc 3.0 takes any module name (a decoder, an encoder) as the output and then plays without
    // sound, on this and every replacement native player: only a listed audio output is accepted.
    const QList<AudioOutput> outputs = audioOutputs(*m_instance);
    const bool known = std::any_of(outputs.begin(), outputs.end(),
                                   [&](const AudioOutput& output) { return output.name == module; });
    const QByteArray name = module.toUtf8();
    if (!known || libvlc_audio_output_set(m_native.get(), name.constData()) != 0) {
        throw VLCError::operationFailed(QStringLiteral("Set audio output '") + module + u'\'');
    }
    if (m_audioOutputModule != module) {
        m_audioOutputModule = module;
        emit audioOutputModuleChanged();
    }
}

QList<AudioDevice> Player::audioDevices() const
{
    return Norvane::audioDevices(m_native.get());
}

void Player::setAudioDevice(const QString& deviceId)
{
    // libvlc 3.0's device setter reports nothing and drops an id its output does not offer, so the
    // id is checked against the output's own list first.
    const QList<AudioDevice> devices = audioDevices();
    const bool known = std::any_of(devices.begin(), devices.end(),
                                   [&](const AudioDevice& device) { return device.deviceId == deviceId; });
    if (!known) {
        throw VLCError::operationFailed(QStringLiteral("Set audio device '") + deviceId + u'\'');
    }
    libvlc_audio_output_device_set(m_native.get(), nullptr, deviceId.toUtf8().constData());
    if (m_audioOutputDevice != deviceId) {
        m_audioOutputDevice = deviceId;
        emit audioOutputDeviceChanged();
    }
    emit currentAudioDeviceChanged();
}

std::optional<QString> Player::currentAudioDevice() const
{
    return takeVlcText(libvlc_audio_output_device_get(m_native.get()));
}

// libvlc 3.0's stereo mode is its audio output's channel setting, under the same numbers.
StereoMode Player::stereoMode() const
{
    return nativeStereoMode(m_native.get());
}

void Player::setStereoMode(StereoMode mode)
{
    // Only the audio output of a running input takes the mode: a stopped player has none (libvlc
    // refuses), and a player that is still opening or at rest would have it overwritten when its
    // input's audio starts. Either way the write would not take, so it is refused up front.
    const PlayerState native = nativeState();
    const bool running = native == PlayerState::playing || native == PlayerState::paused;
    if (!running || libvlc_audio_set_channel(m_native.get(), libVLCValue(mode)) != 0) {
        throw VLCError::operationFailed(QStringLiteral("Set stereo mode '") + description(mode) + u'\'');
    }
    m_stereoMode = mode;
    emit stereoModeChanged();
}

void Player::reapplyStereoMode()
{
    // libvlc 3.0 sets its own mode each time an audio output starts (a new input, a stop and play,
    // a new native player) and reports no such start; the kept mode is checked on the running
    // input's reports and given again where libvlc dropped it.
    if (!m_stereoMode) {
        return;
    }
    const PlayerState native = nativeState();
    if (native != PlayerState::playing && native != PlayerState::paused) {
        return;
    }
    const int wanted = libVLCValue(*m_stereoMode);
    if (libvlc_audio_get_channel(m_native.get()) == wanted) {
        return;
    }
    if (libvlc_audio_set_channel(m_native.get(), wanted) == 0) {
        emit stereoModeChanged();
    }
}

MixMode Player::mixMode() const
{
    return nativeMixMode(m_native.get());
}

void Player::setMixMode(MixMode mode)
{
    // Throws for every mode but unset, which libvlc 3.0 already holds.
    setNativeMixMode(m_native.get(), mode);
    emit mixModeChanged();
}

// MARK: Equalizer

void Player::setEqualizer(std::shared_ptr<Equalizer> equalizer)
{
    if (m_equalizer) {
        m_equalizer->setOnChange(nullptr);
    }
    m_equalizer = std::move(equalizer);
    emit equalizerChanged();
    if (!m_equalizer) {
        // Switches libvlc's equalizer filter off.
        libvlc_media_player_set_equalizer(m_native.get(), nullptr);
        return;
    }
    // libvlc copies the values now; later changes reach it only through the change action.
    libvlc_media_player_set_equalizer(m_native.get(), m_equalizer->pointer());
    // Weak on both sides: the action keeps neither the player nor the equalizer alive, and it reads
    // the native player when it runs, so it follows a replacement.
    m_equalizer->setOnChange([player = QPointer<Player>(this), weak = std::weak_ptr<Equalizer>(m_equalizer)] {
        const std::shared_ptr<Equalizer> bound = weak.lock();
        if (!player || !bound) {
            return;
        }
        libvlc_media_player_set_equalizer(player->m_native.get(), bound->pointer());
    });
}

} // namespace Norvane
