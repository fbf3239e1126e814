// Frame stepping, snapshots and recording.
#include "Norvane/Player.h"

#include "vlc/PlayerInput.h"

#include <QLoggingCategory>

#include <vlc/vlc.h>

namespace Norvane
{

// Steps frames, takes snapshots and switches recording on the native player. A refused snapshot
// throws, while a recording that does not start leaves only a debug message, hidden by default
// because the category begins at info level.
Q_LOGGING_CATEGORY(lcPlayerFrames, "norvane.player.frames", QtInfoMsg)

void Player::nextFrame()
{
    libvlc_media_player_next_frame(m_pointer);
    const libvlc_time_t time = libvlc_media_player_get_time(m_pointer);
    // A negative time means libvlc has none to give, so the current time keeps its value.
    if (time >= 0) {
        setCurrentTime(Duration::fromMilliseconds(time));
    }
}

void Player::takeSnapshot(const QString& path, std::int64_t width, std::int64_t height)
{
    const std::uint32_t w = checkedUInt32(width, QStringLiteral("width"));
    const std::uint32_t h = checkedUInt32(height, QStringLiteral("height"));
    // A width or height of 0 leaves that side for libvlc to work out.
    if (libvlc_video_take_snapshot(m_pointer, 0, path.toUtf8().constData(), w, h) != 0) {
        throw VLCError::operationFailed(QStringLiteral("Take snapshot"));
    }
}

void Player::startRecording(const std::optional<QString>& directory)
{
    if (!m_currentMedia) {
        return;
    }
    if (!setInputRecording(m_pointer, true, directory)) {
        qCDebug(lcPlayerFrames) << "the input did not start recording";
    }
}

void Player::stopRecording()
{
    if (!m_currentMedia) {
        return;
    }
    setInputRecording(m_pointer, false, std::nullopt);
}

} // namespace Norvane
