// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// What the player's extras add to its event handling, to its re-announcement of live-read
// properties and to the replacement of its native player.
#include "Norvane/Playback/MediaListPlayer.h"
#include "Norvane/Playback/Player.h"
#include "Norvane/Services/Equalizer.h"
#include "vlc/VlcHandle.h"

#include <vlc/vlc.h>

namespace Norvane
{

void Player::handleExtrasEvent(const PlayerEvent& event)
{
    using K = PlayerEvent::Kind;
    switch (event.kind()) {
    case K::timeChanged:
        checkABLoop(*event.timeChangedValue());
        reapplyStereoMode();
        break;
    case K::positionChanged:
        if (m_abLoop && m_abLoop->byPosition) {
            checkABLoop(m_currentTime);
        }
        break;
    case K::chapterChanged:
        emit currentChapterChanged();
        break;
    case K::titleSelectionChanged:
        emit currentTitleChanged();
        emit currentChapterChanged();
        break;
    case K::audioDeviceChanged:
        emit currentAudioDeviceChanged();
        break;
    case K::tracksChanged:
        // libvlc 3.0 has no program events; a new stream can bring new programs.
        emit programsChanged();
        emit selectedProgramChanged();
        emit isProgramScrambledChanged();
        break;
    case K::voutChanged:
        if (*event.voutChangedValue() > 0) {
            reapplyOverlaysToVideoOutputs();
        }
        break;
    case K::stateChanged: {
        const PlayerState state = *event.stateChangedValue();
        if (isAtRest(state)) {
            endABLoop();
        } else if (state == PlayerState::playing || state == PlayerState::paused) {
            reapplyStereoMode();
        }
        if (state != PlayerState::playing) {
            stopABLoopTimer();
        }
        break;
    }
    default:
        break;
    }
}

void Player::reapplyOverlaysToVideoOutputs()
{
    // A new video output starts with libvlc's overlays and filters switched off. libvlc 3.0 keeps
    // each switch on the native player and passes a change only to the outputs listed at that
    // moment; it takes a switch that is already on as done. An output being reconfigured is out of
    // that list for a while, so an "on" given then never reaches it, nor does any "on" after. Off
    // and on again always reaches every output there is, and this runs again for each output event.
    if (m_logoEnabled && libvlc_video_get_logo_int(m_native.get(), libvlc_logo_enable) == 0) {
        libvlc_video_set_logo_int(m_native.get(), libvlc_logo_enable, 0);
        libvlc_video_set_logo_int(m_native.get(), libvlc_logo_enable, 1);
    }
    if (m_marqueeEnabled && libvlc_video_get_marquee_int(m_native.get(), libvlc_marquee_Enable) == 0) {
        libvlc_video_set_marquee_int(m_native.get(), libvlc_marquee_Enable, 0);
        libvlc_video_set_marquee_int(m_native.get(), libvlc_marquee_Enable, 1);
    }
    // The adjustments' switch always reads off, so whether an output has them cannot be asked.
    if (m_adjustmentsEnabled) {
        libvlc_video_set_adjust_int(m_native.get(), libvlc_adjust_Enable, 0);
        libvlc_video_set_adjust_int(m_native.get(), libvlc_adjust_Enable, 1);
    }
}

void Player::notifyExtrasObservables()
{
    emit stereoModeChanged();
    emit mixModeChanged();
    emit teletextPageChanged();
    emit currentChapterChanged();
    emit currentTitleChanged();
    emit abLoopStateChanged();
    emit programsChanged();
    emit selectedProgramChanged();
    emit isProgramScrambledChanged();
    emit currentAudioDeviceChanged();
}

void Player::carryExtrasOver(libvlc_media_player_t* from)
{
    if (m_selectedRenderer) {
        libvlc_media_player_set_renderer(m_native.get(), m_selectedRenderer.get());
    }
    if (m_audioOutputModule) {
        libvlc_audio_output_set(m_native.get(), m_audioOutputModule->toUtf8().constData());
    }
    if (m_audioOutputDevice) {
        // Without an output yet, libvlc 3.0 keeps a device only under its output module's name.
        const QByteArray module = m_audioOutputModule.value_or(QString()).toUtf8();
        libvlc_audio_output_device_set(m_native.get(), m_audioOutputModule ? module.constData() : nullptr,
                                       m_audioOutputDevice->toUtf8().constData());
    }
    if (m_deinterlaceState == 0) {
        libvlc_video_set_deinterlace(m_native.get(), nullptr);
    } else if (m_deinterlaceState == 1) {
        libvlc_video_set_deinterlace(
            m_native.get(), m_deinterlaceMode.value_or(QStringLiteral("blend")).toUtf8().constData());
    }
    if (m_teletextPage) {
        libvlc_video_set_teletext(m_native.get(), *m_teletextPage);
    }
    if (m_logoFile) {
        libvlc_video_set_logo_string(m_native.get(), libvlc_logo_file, m_logoFile->toUtf8().constData());
    }
    if (!m_marqueeText.isEmpty()) {
        libvlc_video_set_marquee_string(m_native.get(), libvlc_marquee_Text,
                                        m_marqueeText.toUtf8().constData());
    }
    if (m_viewpoint) {
        if (const VlcViewpoint native{libvlc_video_new_viewpoint()}) {
            native->f_yaw = m_viewpoint->yaw;
            native->f_pitch = m_viewpoint->pitch;
            native->f_roll = m_viewpoint->roll;
            native->f_field_of_view = m_viewpoint->fieldOfView;
            libvlc_video_update_viewpoint(m_native.get(), native.get(), true);
        }
    }
    // The bound equalizer's values; its change action reads the native player when it runs and
    // needs nothing. A fresh native player has no equalizer, so none needs no call.
    if (m_equalizer) {
        libvlc_media_player_set_equalizer(m_native.get(), m_equalizer->pointer());
    }
    // The stereo mode is given again once the new player's audio runs (reapplyStereoMode); libvlc
    // 3.0 has no mix mode to carry.
    Q_UNUSED(from)
    if (MediaListPlayer* listPlayer = m_attachedMediaListPlayer.data()) {
        listPlayer->rebindNativePlayer();
    }
}

MediaListPlayer* Player::attachedMediaListPlayer() const
{
    return m_attachedMediaListPlayer.data();
}

void Player::setAttachedMediaListPlayer(MediaListPlayer* listPlayer)
{
    if (m_attachedMediaListPlayer.data() == listPlayer) {
        return;
    }
    m_attachedMediaListPlayer = listPlayer;
    emit attachedMediaListPlayerChanged();
}

void Player::detachFromMediaListPlayer()
{
    if (MediaListPlayer* listPlayer = m_attachedMediaListPlayer.data()) {
        listPlayer->setMediaPlayer(nullptr);
    }
}

} // namespace Norvane
