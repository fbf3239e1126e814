// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Volume and mute.
#include "Norvane/Playback/Player.h"

#include <vlc/vlc.h>

#include <cmath>

namespace Norvane
{

namespace
{

// libvlc's percent: 1.0 is 100, halves rounded away from zero (0.125 gives 13).
int nativeVolume(float volume)
{
    return static_cast<int>(std::lround(static_cast<double>(volume) * 100.0));
}

} // namespace

void Player::setAudioVolume(Volume volume)
{
    const int native = nativeVolume(volume.rawValue());
    const float previous = m_volume;
    m_volume = volume.rawValue();
    const int result = libvlc_audio_set_volume(m_native.get(), native);
    emit volumeChanged();
    if (result != 0 && m_currentMedia && isRunning(m_state)) {
        m_volume = previous;
        emit volumeChanged();
        throw VLCError::operationFailed(QStringLiteral("Set audio volume to ") +
                                        shortestNumberText(volume.rawValue()));
    }
    // Refused without a running media: kept, and handed to libvlc at the next start.
}

void Player::setMuted(bool muted)
{
    m_isMuted = muted;
    libvlc_audio_set_mute(m_native.get(), muted ? 1 : 0);
    emit isMutedChanged();
}

void Player::reapplyPlaybackSettings()
{
    libvlc_audio_set_volume(m_native.get(), nativeVolume(m_volume));
    libvlc_audio_set_mute(m_native.get(), m_isMuted ? 1 : 0);
    libvlc_audio_set_delay(m_native.get(), m_audioDelay.microseconds());
    libvlc_video_set_spu_delay(m_native.get(), m_subtitleDelay.microseconds());
}

} // namespace Norvane
