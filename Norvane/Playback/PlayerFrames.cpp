// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Frame stepping, snapshots and recording.
#include "Norvane/Playback/Player.h"

#include "vlc/PlayerInput.h"
#include "vlc/VlcHandle.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <vlc/vlc.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace Norvane
{

Q_LOGGING_CATEGORY(lcPlayerFrames, "norvane.player.frames", QtInfoMsg)

namespace
{

// The length of one frame of the selected video track, from the media's track list; none when the
// track gives no frame rate.
std::optional<std::int64_t> frameDurationMilliseconds(libvlc_media_player_t* player)
{
    const VlcHandle<libvlc_media_t> media(libvlc_media_player_get_media(player));
    if (!media) {
        return std::nullopt;
    }
    const int selected = libvlc_video_get_track(player);
    std::optional<std::int64_t> duration;
    libvlc_media_track_t** items = nullptr;
    const unsigned count = libvlc_media_tracks_get(media.get(), &items);
    const VlcArray<libvlc_media_track_t> tracks(items, count);
    for (unsigned i = 0; i < count && !duration; ++i) {
        const libvlc_media_track_t* track = tracks[i];
        if (!track || track->i_type != libvlc_track_video || !track->video ||
            (selected >= 0 && track->i_id != selected)) {
            continue;
        }
        const unsigned num = track->video->i_frame_rate_num;
        const unsigned den = track->video->i_frame_rate_den;
        if (num > 0 && den > 0) {
            duration = std::llround(1000.0 * double(den) / double(num));
        }
    }
    return duration;
}

// What a snapshot request can leave behind: the file itself, or for a folder the files in it.
struct SnapshotTarget {
    bool isFolder = false;
    QDateTime modified;
    qint64 size = -1;
    QStringList files;

    static SnapshotTarget of(const QString& path)
    {
        SnapshotTarget target;
        const QFileInfo info(path);
        target.isFolder = info.isDir();
        if (target.isFolder) {
            target.files = QDir(path).entryList(QDir::Files);
        } else if (info.exists()) {
            target.modified = info.lastModified();
            target.size = info.size();
        }
        return target;
    }

    bool written(const QString& path) const
    {
        if (isFolder) {
            return QDir(path).entryList(QDir::Files) != files;
        }
        const QFileInfo info(path);
        return info.exists() && (size < 0 || info.lastModified() != modified || info.size() != size);
    }
};

constexpr std::uint32_t kSmallestSnapshotSide = 16;
constexpr std::uint32_t kLargestSnapshotSide = 8192;

} // namespace

void Player::nextFrame()
{
    const bool paused = nativeState() == PlayerState::paused;
    libvlc_media_player_next_frame(m_native.get());
    if (!paused) {
        // The first step of a playing media only pauses it, at libvlc's time.
        const libvlc_time_t time = libvlc_media_player_get_time(m_native.get());
        if (time >= 0) {
            setCurrentTime(Duration::fromMilliseconds(time));
        }
        return;
    }
    // libvlc 3.0's time stands still while it steps, so the shown picture's time is counted here.
    const std::optional<std::int64_t> frame = frameDurationMilliseconds(m_native.get());
    if (!frame) {
        return;
    }
    std::int64_t next = m_currentTime.milliseconds() + *frame;
    if (m_duration && m_duration->milliseconds() > 0) {
        next = std::min(next, m_duration->milliseconds());
    }
    setCurrentTime(Duration::fromMilliseconds(next));
    m_currentTimeFromFrameSteps = true;
}

void Player::takeSnapshot(const QString& path, std::int64_t width, std::int64_t height)
{
    const std::uint32_t w = checkedUInt32(width, QStringLiteral("width"));
    const std::uint32_t h = checkedUInt32(height, QStringLiteral("height"));
    // libvlc 3.0 accepts any size and then writes nothing for one its encoder cannot take, without
    // a word: no file and no snapshotTaken event.
    const auto checkSide = [](std::uint32_t side, const QString& name) {
        if (side != 0 && (side < kSmallestSnapshotSide || side > kLargestSnapshotSide)) {
            throw VLCError::invalidInput(name + QStringLiteral(" must be 0 or in %1...%2")
                                                    .arg(kSmallestSnapshotSide)
                                                    .arg(kLargestSnapshotSide));
        }
    };
    checkSide(w, QStringLiteral("width"));
    checkSide(h, QStringLiteral("height"));
    // libvlc writes the file before it returns; a request that left nothing behind failed (a
    // derived side too small, too many pixels, a folder that cannot be written, no picture).
    const SnapshotTarget before = SnapshotTarget::of(path);
    if (libvlc_video_take_snapshot(m_native.get(), 0, path.toUtf8().constData(), w, h) != 0 ||
        !before.written(path)) {
        throw VLCError::operationFailed(QStringLiteral("Take snapshot"));
    }
}

void Player::startRecording(const std::optional<QString>& directory)
{
    if (!m_currentMedia) {
        return;
    }
    if (!setInputRecording(m_native.get(), true, directory)) {
        qCDebug(lcPlayerFrames) << "the input did not start recording";
    }
}

void Player::stopRecording()
{
    if (!m_currentMedia) {
        return;
    }
    setInputRecording(m_native.get(), false, std::nullopt);
}

} // namespace Norvane
