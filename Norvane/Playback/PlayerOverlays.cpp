// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Logo, marquee, picture adjustments, teletext and the 360-degree viewpoint.
#include "Norvane/Playback/Logo.h"
#include "Norvane/Playback/Marquee.h"
#include "Norvane/Playback/VideoAdjustments.h"
#include "vlc/VlcHandle.h"

#include <QTimer>

#include <vlc/vlc.h>

namespace Norvane
{

namespace
{

// Milliseconds the marquee text keeps its extra space before refreshMarquee()'s timer puts the
// plain text back.
constexpr int kMarqueeRestoreMs = 50;

bool hasVideoOutputs(libvlc_media_player_t* pointer)
{
    return libvlc_media_player_has_vout(pointer) > 0;
}

} // namespace

// -- Logo

bool Logo::isEnabled() const
{
    libvlc_media_player_t* pointer = m_player->nativePlayer();
    // Without a video output there is no displayed logo to ask about, so the answer is the value
    // last given to setEnabled().
    if (!hasVideoOutputs(pointer)) {
        return m_player->m_logoEnabled;
    }
    return libvlc_video_get_logo_int(pointer, libvlc_logo_enable) != 0;
}

void Logo::setEnabled(bool enabled)
{
    // Recorded besides being handed to libvlc, because isEnabled() reads this copy while no video
    // output exists.
    m_player->m_logoEnabled = enabled;
    libvlc_video_set_logo_int(m_player->nativePlayer(), libvlc_logo_enable, enabled ? 1 : 0);
}

std::int64_t Logo::get(unsigned option) const
{
    return libvlc_video_get_logo_int(m_player->nativePlayer(), option);
}

void Logo::set(unsigned option, std::int64_t value)
{
    // libvlc takes an int here, so the 64-bit value goes through the clamp instead of a plain
    // cast, which could wrap it round.
    libvlc_video_set_logo_int(m_player->nativePlayer(), option, clampedOverlayValue(value));
}

void Logo::setFile(const QString& file)
{
    m_player->m_logoFile = file;
    // The temporary UTF-8 bytes live until the end of this statement, which covers the call; a
    // pointer kept from constData() beyond it would dangle.
    libvlc_video_set_logo_string(m_player->nativePlayer(), libvlc_logo_file, file.toUtf8().constData());
}

void Logo::show(const QString& file, std::int64_t opacity, OverlayPosition position)
{
    // File, opacity and place are set before the logo is switched on, so a logo that was off does
    // not first appear with its old settings.
    setFile(file);
    set(libvlc_logo_opacity, opacity);
    set(libvlc_logo_position, position.rawValue());
    setEnabled(true);
}

// -- Marquee

bool Marquee::isEnabled() const
{
    libvlc_media_player_t* pointer = m_player->nativePlayer();
    // Same rule as for the logo: the recorded flag answers until a video output exists, and libvlc
    // after that.
    if (!hasVideoOutputs(pointer)) {
        return m_player->m_marqueeEnabled;
    }
    return libvlc_video_get_marquee_int(pointer, libvlc_marquee_Enable) != 0;
}

void Marquee::setEnabled(bool enabled)
{
    m_player->m_marqueeEnabled = enabled;
    libvlc_video_set_marquee_int(m_player->nativePlayer(), libvlc_marquee_Enable, enabled ? 1 : 0);
}

std::int64_t Marquee::get(unsigned option) const
{
    return libvlc_video_get_marquee_int(m_player->nativePlayer(), option);
}

void Marquee::set(unsigned option, std::int64_t value)
{
    libvlc_video_set_marquee_int(m_player->nativePlayer(), option, clampedOverlayValue(value));
}

// For options that change how the text looks: setting one does not redraw a text already shown, so
// refreshMarquee() forces it.
void Marquee::setRendering(unsigned option, std::int64_t value)
{
    set(option, value);
    m_player->refreshMarquee();
}

void Marquee::setText(const QString& text)
{
    // The plain text is kept because refreshMarquee() sends an altered copy and later needs this
    // one to restore it.
    m_player->m_marqueeText = text;
    libvlc_video_set_marquee_string(m_player->nativePlayer(), libvlc_marquee_Text, text.toUtf8().constData());
}

void Marquee::show(const QString& text, std::int64_t fontSize, std::int64_t color, std::int64_t opacity,
                   OverlayPosition position, std::int64_t timeout)
{
    // The options go through set(), not setRendering(), so no restore timer is started for each of
    // them; the one switch off and on at the end redraws for all.
    setText(text);
    set(libvlc_marquee_Size, fontSize);
    set(libvlc_marquee_Color, color);
    set(libvlc_marquee_Opacity, opacity);
    set(libvlc_marquee_Position, position.rawValue());
    set(libvlc_marquee_Timeout, timeout);
    // Off and on again: libvlc draws the text afresh with the new settings.
    setEnabled(false);
    setEnabled(true);
}

void Player::refreshMarquee()
{
    // A marquee that is off has nothing to redraw, and the settings apply once it is switched on.
    if (libvlc_video_get_marquee_int(m_native.get(), libvlc_marquee_Enable) == 0) {
        return;
    }
    // libvlc draws the text again only when it changes: a trailing space for a moment does that.
    libvlc_video_set_marquee_string(m_native.get(), libvlc_marquee_Text,
                                    (m_marqueeText + u' ').toUtf8().constData());
    if (!m_marqueeRestoreTimer) {
        m_marqueeRestoreTimer = new QTimer(this);
        m_marqueeRestoreTimer->setSingleShot(true);
        m_marqueeRestoreTimer->setTimerType(Qt::PreciseTimer);
        connect(m_marqueeRestoreTimer, &QTimer::timeout, this, [this] {
            // The text is read when the timer fires, not when it was armed, so a setText() in
            // between is kept and not overwritten with the older text.
            libvlc_video_set_marquee_string(m_native.get(), libvlc_marquee_Text,
                                            m_marqueeText.toUtf8().constData());
            // A single-shot timer is already inactive when it times out, so observers of this
            // signal read hasPendingMarqueeRestore() as false.
            emit marqueeRestoreTaskChanged();
        });
    }
    // Asked before start(), which makes the timer active in any case. A second refresh 30 ms after
    // the first moves the restore to 80 ms but sends no signal, since the pending state did not
    // change.
    const bool wasPending = m_marqueeRestoreTimer->isActive();
    m_marqueeRestoreTimer->start(kMarqueeRestoreMs);
    if (!wasPending) {
        emit marqueeRestoreTaskChanged();
    }
}

bool Player::hasPendingMarqueeRestore() const
{
    return m_marqueeRestoreTimer && m_marqueeRestoreTimer->isActive();
}

// -- Adjustments

bool VideoAdjustments::isEnabled() const
{
    // The player's flag holds for its current native player only. An object made for another
    // native player, or one without a player, asks its own pointer instead.
    if (m_player && m_player->nativePlayer() == m_pointer) {
        return m_player->m_adjustmentsEnabled;
    }
    return libvlc_video_get_adjust_int(m_pointer, libvlc_adjust_Enable) != 0;
}

void VideoAdjustments::setEnabled(bool enabled)
{
    // The same test as in isEnabled(): settings for a different native player must not alter what
    // this player remembers.
    if (m_player && m_player->nativePlayer() == m_pointer) {
        m_player->m_adjustmentsEnabled = enabled;
    }
    libvlc_video_set_adjust_int(m_pointer, libvlc_adjust_Enable, enabled ? 1 : 0);
}

float VideoAdjustments::get(unsigned option) const
{
    return libvlc_video_get_adjust_float(m_pointer, option);
}

void VideoAdjustments::set(unsigned option, float value)
{
    libvlc_video_set_adjust_float(m_pointer, option, value);
}

// -- The player's side

Logo Player::logo()
{
    return Logo(*this);
}

Marquee Player::marquee()
{
    return Marquee(*this);
}

VideoAdjustments Player::adjustments()
{
    return VideoAdjustments(m_native.get(), this);
}

int Player::teletextKeyCode(TeletextKey key)
{
    // The key codes lie above 999, the highest page, so libvlc can take keys and pages through the
    // same call. There is no default case, which lets the compiler warn about a key added later.
    switch (key) {
    case TeletextKey::red:
        return libvlc_teletext_key_red;
    case TeletextKey::green:
        return libvlc_teletext_key_green;
    case TeletextKey::yellow:
        return libvlc_teletext_key_yellow;
    case TeletextKey::blue:
        return libvlc_teletext_key_blue;
    case TeletextKey::index:
        return libvlc_teletext_key_index;
    }
    return 0;
}

std::int64_t Player::teletextPage() const
{
    // Read from libvlc and not from m_teletextPage, because a key can change the page without a
    // number passing through the player.
    return libvlc_video_get_teletext(m_native.get());
}

void Player::setTeletextPage(std::int64_t page)
{
    // libvlc 3.0 reports nothing: a page it cannot show is refused here.
    if (page < 0 || page > 999) {
        throw VLCError::invalidInput(QStringLiteral("teletext page must be 0 or in 1...999"));
    }
    libvlc_video_set_teletext(m_native.get(), static_cast<int>(page));
    // Recorded after the range check, so a refused page leaves the previous one in place; the cast
    // is lossless for 0 to 999.
    m_teletextPage = static_cast<std::int32_t>(page);
    emit teletextPageChanged();
}

void Player::sendTeletextKey(TeletextKey key)
{
    // Skips the page range check, which would refuse every key code. m_teletextPage keeps the page
    // last set by number.
    libvlc_video_set_teletext(m_native.get(), teletextKeyCode(key));
    emit teletextPageChanged();
}

void Player::updateViewpoint(const Viewpoint& v, bool absolute)
{
    // The handle owns the allocated viewpoint, so it is released on each way out, including the
    // throw after a failed update.
    const VlcViewpoint native{libvlc_video_new_viewpoint()};
    if (!native) {
        throw VLCError::operationFailed(QStringLiteral("Allocate viewpoint"));
    }
    native->f_yaw = v.yaw;
    native->f_pitch = v.pitch;
    native->f_roll = v.roll;
    native->f_field_of_view = v.fieldOfView;
    // With absolute set the angles replace the current view; otherwise libvlc adds them to it.
    const int result = libvlc_video_update_viewpoint(m_native.get(), native.get(), absolute);
    if (result != 0) {
        throw VLCError::operationFailed(QStringLiteral("Update viewpoint"));
    }
    Viewpoint recorded = v;
    if (!absolute) {
        // A relative change is added to the last recorded view, or to a start of 0, 0, 0 and 80
        // when none is recorded. A yaw of 10 with a field of view of -5 then records 10 and 75.
        const Viewpoint base = m_viewpoint.value_or(Viewpoint{0, 0, 0, 80});
        recorded = Viewpoint{base.yaw + v.yaw, base.pitch + v.pitch, base.roll + v.roll,
                             base.fieldOfView + v.fieldOfView};
    }
    // An empty m_viewpoint differs from any value, so the first successful update is announced;
    // later ones are announced only if they change the record.
    if (m_viewpoint != recorded) {
        m_viewpoint = recorded;
        emit viewpointChanged();
    }
}

} // namespace Norvane
