// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/Media/Media.h"

#include "Norvane/Core/VLCInstance.h"
#include "vlc/VlcHandle.h"

#include <QRegularExpression>

#include <vlc/vlc.h>

#include <algorithm>

#include <sys/stat.h>

namespace Norvane
{

// Wraps one libvlc media object: the factories build it from a URL, a path or a descriptor, and
// the other methods read or change it through the same native handle. Each factory turns a null
// result from libvlc into a VLCError before a Media exists. Queries copy what libvlc returns into
// Qt-style values, with missing data shown as an empty optional or list. Changes go straight to
// the native object, and input checks run before libvlc is called.
MediaType mediaTypeFromNative(int nativeType)
{
    switch (nativeType) {
    case libvlc_media_type_file:
        return MediaType::file;
    case libvlc_media_type_directory:
        return MediaType::directory;
    case libvlc_media_type_disc:
        return MediaType::disc;
    case libvlc_media_type_stream:
        return MediaType::stream;
    case libvlc_media_type_playlist:
        return MediaType::playlist;
    default:
        return MediaType::unknown;
    }
}

// There is no default case, so the compiler can warn when a new enumerator lacks a text. The
// unknown case and any value outside the enum both reach the final return.
QString description(MediaType type)
{
    switch (type) {
    case MediaType::unknown:
        break;
    case MediaType::file:
        return QStringLiteral("file");
    case MediaType::directory:
        return QStringLiteral("directory");
    case MediaType::disc:
        return QStringLiteral("disc");
    case MediaType::stream:
        return QStringLiteral("stream");
    case MediaType::playlist:
        return QStringLiteral("playlist");
    }
    return QStringLiteral("unknown");
}

// Equal slaves must hash equal, so a field may be mixed in here only if the equality comparison
// looks at it too.
size_t qHash(const MediaSlave& slave, size_t seed) noexcept
{
    return qHashMulti(seed, slave.uri, int(slave.type), qint64(slave.priority));
}

// Takes over the caller's reference to the native media without retaining it again. The
// coordinator is shared so that a running request can keep it past this object's end.
Media::Media(Private, libvlc_media_t* pointer)
    : m_pointer(pointer), m_thumbnailCoordinator(std::make_shared<ThumbnailCoordinator>())
{
}

// Requests still running hold native references and the coordinator of their own.
Media::~Media() = default;

std::shared_ptr<Media> Media::fromUrl(const QUrl& url, const VLCInstance& instance)
{
    const QString encoded = url.toString(QUrl::FullyEncoded);
    libvlc_media_t* pointer = nullptr;
    if (url.isLocalFile()) {
        pointer = libvlc_media_new_path(instance.pointer(), url.toLocalFile().toUtf8().constData());
    } else {
        pointer = libvlc_media_new_location(instance.pointer(), encoded.toUtf8().constData());
    }
    if (!pointer) {
        throw VLCError::mediaCreationFailed(encoded);
    }
    return std::make_shared<Media>(Private{}, pointer);
}

std::shared_ptr<Media> Media::fromPath(const QString& path, const VLCInstance& instance)
{
    libvlc_media_t* pointer = libvlc_media_new_path(instance.pointer(), path.toUtf8().constData());
    if (!pointer) {
        throw VLCError::mediaCreationFailed(path);
    }
    return std::make_shared<Media>(Private{}, pointer);
}

std::shared_ptr<Media> Media::fromFileDescriptor(std::int64_t fileDescriptor, const VLCInstance& instance)
{
    const std::int32_t fd = checkedInt32(fileDescriptor, QStringLiteral("fileDescriptor"));
    // libvlc 3.0's preparser skips "fd://" items (their type is unknown), so they would never have a
    // duration or tracks. A regular file's descriptor is opened through /proc/self/fd, which libvlc
    // treats as a local file: the same file for as long as the descriptor stays open.
    struct stat status {
    };
    libvlc_media_t* pointer = nullptr;
    // The sign test comes first, so fstat never sees a negative descriptor. For a regular file on
    // descriptor 7 the path is "/proc/self/fd/7"; opening it gives libvlc a file offset of its
    // own, so reading does not depend on where the caller's descriptor stands. Pipes and sockets
    // take the other branch.
    if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        pointer =
            libvlc_media_new_path(instance.pointer(), QByteArray("/proc/self/fd/" + QByteArray::number(fd)));
    } else {
        pointer = libvlc_media_new_fd(instance.pointer(), fd);
    }
    if (!pointer) {
        throw VLCError::mediaCreationFailed(QStringLiteral("fd:") + QString::number(fileDescriptor));
    }
    return std::make_shared<Media>(Private{}, pointer);
}

// Uses the constructor the factories use, with no extra retain: the caller hands over the
// reference it holds and must not release it afterwards.
std::shared_ptr<Media> Media::adopting(libvlc_media_t* pointer)
{
    return std::make_shared<Media>(Private{}, pointer);
}

std::optional<QString> Media::mrl() const
{
    return takeVlcText(libvlc_media_get_mrl(m_pointer.get()));
}

std::optional<Duration> Media::duration() const
{
    const libvlc_time_t milliseconds = libvlc_media_get_duration(m_pointer.get());
    // libvlc reports -1 while the duration is not known. Zero is passed on as a real value.
    if (milliseconds < 0) {
        return std::nullopt;
    }
    return Duration::fromMilliseconds(milliseconds);
}

MediaType Media::mediaType() const
{
    return mediaTypeFromNative(libvlc_media_get_type(m_pointer.get()));
}

QList<Track> Media::tracks() const
{
    // libvlc 3.0 hands out one mixed array; keep libvlc's order within each type.
    libvlc_media_track_t** items = nullptr;
    const unsigned count = libvlc_media_tracks_get(m_pointer.get(), &items);
    const VlcArray<libvlc_media_track_t> records(items, count);
    QList<Track> result;
    if (!items) {
        return result;
    }
    // One pass per type groups the result: text, audio A, video, audio B comes out as audio A,
    // audio B, video, text. Tracks of an unknown type match no pass and are left out.
    for (const int type : {libvlc_track_audio, libvlc_track_video, libvlc_track_text}) {
        for (unsigned i = 0; i < count; ++i) {
            if (records[i] && records[i]->i_type == type) {
                result.append(Track::fromNative(*records[i]));
            }
        }
    }
    return result;
}

std::optional<MediaStatistics> Media::statistics() const
{
    return MediaStatistics::fromNative(m_pointer.get());
}

void Media::addStartTime(std::int64_t seconds)
{
    // Zero is accepted; 90 becomes ":start-time=90".
    if (seconds < 0) {
        throw VLCError::invalidInput(QStringLiteral("startTime must be non-negative"));
    }
    libvlc_media_add_option(m_pointer.get(),
                            QByteArray(":start-time=" + QByteArray::number(qint64(seconds))).constData());
}

void Media::addOption(const QString& option)
{
    // libvlc's options also reach its reading and streaming machinery (":sout=" writes files, for one),
    // so an option is taken only when it is one of the few that just position or trim playback.
    static const QRegularExpression allowed(
        QStringLiteral("\\A:(?:(?:start|stop|run)-time=[0-9]{1,12}(?:\\.[0-9]{1,6})?|no-audio|no-video|no-"
                       "spu|input-fast-seek)\\z"));
    // The pattern is anchored at both ends, so nothing can trail an allowed option, not even a
    // newline. ":start-time=12.5" passes, while ":start-time=.5" and ":start-time=-5" throw.
    if (!allowed.match(option).hasMatch()) {
        throw VLCError::invalidInput(QStringLiteral("option is not one of the allowed playback options"));
    }
    libvlc_media_add_option(m_pointer.get(), option.toUtf8().constData());
}

// The cast relies on MetadataKey having the same numeric values as libvlc_meta_t. The change stays
// in memory until saveMetadata writes it out.
void Media::setMetadata(MetadataKey key, const QString& value)
{
    libvlc_media_set_meta(m_pointer.get(), static_cast<libvlc_meta_t>(key), value.toUtf8().constData());
}

void Media::saveMetadata(const VLCInstance&)
{
    // libvlc 3.0 saves through the media's own instance.
    if (libvlc_media_save_meta(m_pointer.get()) == 0) {
        // Zero means failure here, the reverse of libvlc_media_slaves_add below.
        throw VLCError::operationFailed(QStringLiteral("Save metadata"));
    }
}

// libvlc expects slaves to be added before the media is parsed or played. A priority that does not
// fit 32 unsigned bits, such as -1, is refused before libvlc is called.
void Media::addSlave(const QUrl& url, MediaSlaveType type, std::int64_t priority)
{
    const std::uint32_t checkedPriority = checkedUInt32(priority, QStringLiteral("priority"));
    const QString uri = url.toString(QUrl::FullyEncoded);
    if (libvlc_media_slaves_add(m_pointer.get(),
                                static_cast<libvlc_media_slave_type_t>(nativeSlaveType(type)),
                                checkedPriority, uri.toUtf8().constData()) != 0) {
        throw VLCError::operationFailed(QStringLiteral("Add slave ") + description(type) +
                                        QStringLiteral(" from ") + uri);
    }
}

void Media::clearSlaves()
{
    libvlc_media_slaves_clear(m_pointer.get());
}

QList<MediaSlave> Media::slaves() const
{
    libvlc_media_slave_t** items = nullptr;
    const unsigned count = libvlc_media_slaves_get(m_pointer.get(), &items);
    const VlcArray<libvlc_media_slave_t> natives(items, count);
    QList<MediaSlave> result;
    if (count == 0 || !items) {
        return result;
    }
    for (unsigned i = 0; i < count; ++i) {
        if (!natives[i]) {
            continue;
        }
        // The URI is copied into a QString, so the result does not depend on the native array.
        // Widening the unsigned priority to 64 bits keeps large values positive.
        result.append(MediaSlave{QString::fromUtf8(natives[i]->psz_uri),
                                 slaveTypeFromNative(natives[i]->i_type),
                                 std::int64_t(natives[i]->i_priority)});
    }
    return result;
}

} // namespace Norvane
