// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Rate, delays, subtitle scale, tracks, aspect ratio, external tracks and the event streams.
#include "Norvane/Playback/Player.h"
#include "vlc/VlcHandle.h"

#include <vlc/vlc.h>

#include <cmath>

namespace Norvane
{

void Player::setRate(float rate)
{
    const int result = libvlc_media_player_set_rate(m_native.get(), rate);
    // Sent before the result is looked at, so observers read the rate again after a refusal too
    // and do not keep showing the one asked for.
    emit rateChanged();
    if (result != 0) {
        throw VLCError::operationFailed(QStringLiteral("Set rate to ") + shortestNumberText(rate));
    }
}

// libvlc 3.0 keeps a delay on the running input only: without one it refuses, and every new input
// starts from zero. The player keeps the delay and hands it over at each start (see play()), so a
// refusal counts only while a media is running.
void Player::setAudioDelay(Duration delay)
{
    // Checked before anything is stored, so a delay that cannot be converted leaves the old one
    // untouched.
    const std::int64_t us = checkedMicroseconds(delay, QStringLiteral("audioDelay"));
    const Duration previous = m_audioDelay;
    // Stored from the converted microseconds, so the value read back is the one libvlc is given.
    m_audioDelay = Duration::fromMicroseconds(us);
    const bool live = isLive(nativeState());
    // Without a running media the delay is just kept and 0 counts as success, since libvlc would
    // refuse the call.
    const int result = live ? libvlc_audio_set_delay(m_native.get(), us) : 0;
    emit audioDelayChanged();
    if (result != 0) {
        // The new delay has been announced by now, so the restored one needs a second signal
        // before the throw.
        m_audioDelay = previous;
        emit audioDelayChanged();
        throw VLCError::operationFailed(QStringLiteral("Set audio delay"));
    }
}

void Player::setSubtitleDelay(Duration delay)
{
    // Same course as setAudioDelay(): check, store, hand over if running, and on a refusal restore
    // and announce again.
    const std::int64_t us = checkedMicroseconds(delay, QStringLiteral("subtitleDelay"));
    const Duration previous = m_subtitleDelay;
    m_subtitleDelay = Duration::fromMicroseconds(us);
    const bool live = isLive(nativeState());
    const int result = live ? libvlc_video_set_spu_delay(m_native.get(), us) : 0;
    emit subtitleDelayChanged();
    if (result != 0) {
        m_subtitleDelay = previous;
        emit subtitleDelayChanged();
        throw VLCError::operationFailed(QStringLiteral("Set subtitle delay"));
    }
}

void Player::setSubtitleScale(SubtitleScale scale)
{
    // Only stored and announced here; applySubtitleScaleOption() turns it into an option of the
    // current media.
    m_subtitleTextScale = scale.rawValue();
    emit subtitleTextScaleChanged();
}

void Player::applySubtitleScaleOption()
{
    if (!m_currentMedia) {
        return;
    }
    // Rounded, not cut off: 1.15 as a float lies just below 1.15, and times 100 a plain cast would
    // give 114 instead of 115.
    const int percent = static_cast<int>(std::lround(static_cast<double>(m_subtitleTextScale) * 100.0));
    const bool sameMedia = isSameNativeMedia(m_currentMedia, m_subtitleScaleOptionMedia);
    // Options add up on a media, so the same percentage is not added twice. A new media at 100
    // needs none, but one that was given 150 does get an explicit 100 when the scale goes back.
    if ((sameMedia && m_subtitleScaleOptionPercent == percent) || (!sameMedia && percent == 100)) {
        return;
    }
    const QByteArray option = ":sub-text-scale=" + QByteArray::number(percent);
    libvlc_media_add_option(m_currentMedia->pointer(), option.constData());
    // The media is remembered with the percentage, since the number alone says nothing about which
    // media carries the option.
    m_subtitleScaleOptionMedia = m_currentMedia;
    m_subtitleScaleOptionPercent = percent;
}

// -- Tracks, from libvlc 3.0's track descriptions; the media's own track records add what the
// descriptions lack (language, codec).

QList<Track> Player::nativeTracks(TrackType type) const
{
    libvlc_track_description_t* descriptions = nullptr;
    int selected = -1;
    switch (type) {
    case TrackType::audio:
        descriptions = libvlc_audio_get_track_description(m_native.get());
        selected = libvlc_audio_get_track(m_native.get());
        break;
    case TrackType::video:
        descriptions = libvlc_video_get_track_description(m_native.get());
        selected = libvlc_video_get_track(m_native.get());
        break;
    case TrackType::subtitle:
        descriptions = libvlc_video_get_spu_description(m_native.get());
        selected = libvlc_video_get_spu(m_native.get());
        break;
    case TrackType::unknown:
        return {};
    }
    // The list from libvlc belongs to the caller. Wrapping its head before the early return
    // releases the whole chain on each way out.
    const VlcHandle<libvlc_track_description_t> chain(descriptions);
    QList<Track> result;
    if (descriptions == nullptr) {
        return result;
    }
    const QList<Track> records = m_currentMedia ? m_currentMedia->tracks() : QList<Track>();
    for (const libvlc_track_description_t* d = descriptions; d != nullptr; d = d->p_next) {
        if (d->i_id == -1) {
            continue; // "Disable"
        }
        Track track;
        const QString id = QString::number(d->i_id);
        for (const Track& record : records) {
            // Both must match, because records of all types share one list; an id found under
            // another type must not lend its codec or language.
            if (record.id == id && record.type == type) {
                track = record;
                break;
            }
        }
        // Written after the copy, so a track without a record still has its id and type and one
        // with a record cannot bring in a different selection.
        track.id = id;
        track.type = type;
        if (d->psz_name != nullptr) {
            // The description's name wins over the record's, which stays in use only where libvlc
            // gives none.
            track.name = QString::fromUtf8(d->psz_name);
        }
        track.isSelected = d->i_id == selected;
        result.append(track);
    }
    return result;
}

void Player::refreshTracks()
{
    setTrackList(m_audioTracks, nativeTracks(TrackType::audio), &Player::audioTracksChanged);
    setTrackList(m_videoTracks, nativeTracks(TrackType::video), &Player::videoTracksChanged);
    setTrackList(m_subtitleTracks, nativeTracks(TrackType::subtitle), &Player::subtitleTracksChanged);
    // Sent after all three lists are updated, so an observer looking up the selected track finds
    // the new lists.
    emit selectedAudioTrackChanged();
    emit selectedSubtitleTrackChanged();
}

void Player::selectTrack(TrackType type, const std::optional<Track>& track)
{
    // Every type but audio goes to the subtitle call, so callers must pass audio or subtitle;
    // video has no branch here.
    const auto set = [this, type](int id) {
        if (type == TrackType::audio) {
            libvlc_audio_set_track(m_native.get(), id);
        } else {
            libvlc_video_set_spu(m_native.get(), id);
        }
    };
    // No track means "switch off", for which libvlc uses the id -1.
    if (!track) {
        set(-1);
        return;
    }
    bool ok = false;
    const int id = track->id.toInt(&ok);
    // Text that is not a number is ignored, and so is "-1": switching off is asked for with an
    // empty optional, not with an id.
    if (!ok || id == -1) {
        return;
    }
    // Only an id the native player lists; libvlc would take any number and select nothing.
    for (const Track& known : nativeTracks(type)) {
        if (known.id == track->id) {
            set(id);
            return;
        }
    }
}

void Player::setSelectedAudioTrack(const std::optional<Track>& track)
{
    selectTrack(TrackType::audio, track);
    // Sent even if selectTrack() ignored the track, so a view that already shows the new choice
    // reads the real one again.
    emit selectedAudioTrackChanged();
}

void Player::setSelectedSubtitleTrack(const std::optional<Track>& track)
{
    selectTrack(TrackType::subtitle, track);
    emit selectedSubtitleTrackChanged();
}

QString Player::selectedAudioTrackId() const
{
    const auto track = selectedAudioTrack();
    // An empty string stands for "no track", matching setSelectedAudioTrackId(), where it switches
    // the audio off.
    return track ? track->id : QString();
}

QString Player::selectedSubtitleTrackId() const
{
    const auto track = selectedSubtitleTrack();
    return track ? track->id : QString();
}

void Player::setSelectedAudioTrackId(const QString& id)
{
    std::optional<Track> track;
    if (!id.isEmpty()) {
        // A track with nothing but its id is enough, because selectTrack() looks at no other
        // field.
        track = Track();
        track->id = id;
    }
    setSelectedAudioTrack(track);
}

void Player::setSelectedSubtitleTrackId(const QString& id)
{
    std::optional<Track> track;
    if (!id.isEmpty()) {
        track = Track();
        track->id = id;
    }
    setSelectedSubtitleTrack(track);
}

// -- Aspect ratio

void Player::setAspectRatio(const AspectRatio& ratio)
{
    // Compared before the assignment below, after which the two would be equal.
    const bool changed = !(m_aspectRatio == ratio);
    m_aspectRatio = ratio;
    // Applied first, so that observers read the new display fit.
    applyAspectRatio();
    if (changed) {
        emit aspectRatioChanged();
    }
}

void Player::applyAspectRatio()
{
    const std::optional<QString> text = m_aspectRatio.libvlcValue();
    // Kept in a local so the pointer stays valid during the call. Without a ratio libvlc gets
    // null, which clears a forced one; an empty string is not used for that.
    const QByteArray utf8 = text ? text->toUtf8() : QByteArray();
    libvlc_video_set_aspect_ratio(m_native.get(), text ? utf8.constData() : nullptr);
    switch (m_aspectRatio.kind()) {
    case AspectRatio::Kind::Default:
        // A scale of 0 makes libvlc fit the picture to its window.
        libvlc_video_set_scale(m_native.get(), 0);
        m_displayFit = 1;
        break;
    case AspectRatio::Kind::Ratio:
        m_displayFit = 1;
        break;
    case AspectRatio::Kind::Fill:
        m_displayFit = 2;
        break;
    }
}

void Player::addExternalTrack(const QUrl& url, MediaSlaveType type, bool select)
{
    // libvlc expects a URI here, so the URL is passed percent-encoded: a space in a file name goes
    // over as %20.
    const QByteArray uri = url.toString(QUrl::FullyEncoded).toUtf8();
    const auto nativeType =
        type == MediaSlaveType::subtitle ? libvlc_media_slave_type_subtitle : libvlc_media_slave_type_audio;
    if (libvlc_media_player_add_slave(m_native.get(), nativeType, uri.constData(), select) != 0) {
        throw VLCError::operationFailed(
            QStringLiteral("Add external ") +
            (type == MediaSlaveType::audio ? QStringLiteral("audio") : QStringLiteral("subtitle")) +
            QStringLiteral(" track"));
    }
}

// -- Event streams

EventStream<PlayerEvent> Player::events()
{
    // A subscriber that reads too slowly keeps the 64 newest events and loses older ones, which
    // bounds the memory it can take.
    return m_eventBridge->events().subscribe(EventBufferingPolicy::newest(64));
}

EventStream<PlayerEvent> Player::events(std::optional<EventBufferingPolicy> policy,
                                        std::function<bool(const PlayerEvent&)> filter)
{
    return m_eventBridge->events().subscribe(policy, std::move(filter));
}

EventStream<PlayerState> Player::stateTransitions()
{
    // No state may be dropped here: recast() reads the whole sequence to notice a short visit to
    // playing. Unread states pile up, so a subscriber should keep reading or cancel.
    return m_eventBridge->stateEvents().subscribe(EventBufferingPolicy::unbounded());
}

} // namespace Norvane
