// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Norvane/Core/VLCError.h"
#include "Norvane/Media/MediaStatistics.h"
#include "Norvane/Media/Metadata.h"
#include "Norvane/Media/Thumbnail.h"
#include "Norvane/Media/Track.h"
#include "vlc/VlcHandle.h"

#include <QByteArray>
#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QList>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

struct libvlc_media_t;

namespace Norvane
{

class VLCInstance;

enum class MediaType { unknown, file, directory, disc, stream, playlist };

// libvlc's media type 0...5; any other value is unknown.
MediaType mediaTypeFromNative(int nativeType);
// "unknown", "file", "directory", "disc", "stream", "playlist".
QString description(MediaType type);

// An extra subtitle or audio input attached to a media.
struct MediaSlave {
    QString uri;
    MediaSlaveType type = MediaSlaveType::subtitle;
    std::int64_t priority = 0;

    friend bool operator==(const MediaSlave&, const MediaSlave&) = default;
};

size_t qHash(const MediaSlave& slave, size_t seed = 0) noexcept;

// One playable item: owns one counted reference to a libvlc media and its own thumbnail coordinator.
// Shared by reference (std::shared_ptr) and usable from any thread; libvlc serialises access to the
// native item.
//
// The asynchronous operations come in three forms over one core: start...() returns a QFuture at once
// (never blocking the calling thread), the QCoro task resumes on the calling thread's event loop (the
// GUI thread), and ...AndWait() blocks a background thread until the result is there. Each takes an
// optional stop token: stopping it cancels the operation.
class Media : public std::enable_shared_from_this<Media>
{
public:
    // A file URL opens its decoded local path; any other URL goes to libvlc as its encoded text.
    // Throws VLCError::mediaCreationFailed carrying the encoded URL.
    static std::shared_ptr<Media> fromUrl(const QUrl& url, const VLCInstance& instance);
    // The path goes to libvlc unchanged. Throws mediaCreationFailed carrying the path.
    static std::shared_ptr<Media> fromPath(const QString& path, const VLCInstance& instance);
    // The descriptor must stay open while the media is used. A regular file is read through
    // /proc/self/fd/N (its MRL), so that libvlc 3.0 parses it like any file; other descriptors are
    // handed to libvlc as they are. Throws invalidInput "fileDescriptor must fit in Int32" before libvlc
    // is called, and mediaCreationFailed "fd:N" when libvlc refuses the descriptor.
    static std::shared_ptr<Media> fromFileDescriptor(std::int64_t fileDescriptor,
                                                     const VLCInstance& instance);
    // Adopts a reference the caller already owns (a player's current media, a media list item).
    static std::shared_ptr<Media> adopting(libvlc_media_t* pointer);

    ~Media();
    Media(const Media&) = delete;
    Media& operator=(const Media&) = delete;

    libvlc_media_t* pointer() const { return m_pointer.get(); }
    ThumbnailCoordinator& thumbnailCoordinator() const { return *m_thumbnailCoordinator; }

    std::optional<QString> mrl() const;
    // Nothing while libvlc does not know the length (before parsing or playback).
    std::optional<Duration> duration() const;
    MediaType mediaType() const;
    // Audio tracks first, then video, then subtitles.
    QList<Track> tracks() const;
    std::optional<MediaStatistics> statistics() const;

    // Starts playback at a whole second (":start-time=N"). Throws invalidInput for a negative value.
    void addStartTime(std::int64_t seconds);
    // Adds a libvlc option. Options reach libvlc's input and streaming machinery, so only a small set of
    // harmless ones is taken: ":start-time=", ":stop-time=" and ":run-time=" with a number of seconds,
    // and the flags ":no-audio", ":no-video", ":no-spu" and ":input-fast-seek". Anything else throws
    // invalidInput; never pass text from outside the program here.
    void addOption(const QString& option);
    // Changes the item in memory only; saveMetadata() writes it to the file.
    void setMetadata(MetadataKey key, const QString& value);
    // Throws operationFailed "Save metadata".
    void saveMetadata(const VLCInstance& instance);
    // Throws invalidInput "priority must be in 0...4294967295" before libvlc is called, and
    // operationFailed "Add slave <type> from <uri>" when libvlc refuses it.
    void addSlave(const QUrl& url, MediaSlaveType type, std::int64_t priority);
    void clearSlaves();
    QList<MediaSlave> slaves() const;

    // Asks libvlc's preparser to read the container and tags, for local and network items, and returns
    // the metadata. Fails with VLCError only:
    // - invalidInput "timeout ..." for a negative or too long time-out, before anything else;
    // - parseTimeout when libvlc's time-out (0 = none) passes;
    // - parseFailed "status: N" with libvlc 4.0's status numbers (2 skipped, 3 failed), also for a file
    //   in which libvlc found no stream at all;
    // - parseFailed "parse request rejected" while another parse of this item runs or after it was parsed;
    // - parseFailed "cancelled" when the stop token fires.
    QFuture<Metadata> startParse(Duration timeout, const std::shared_ptr<VLCInstance>& instance,
                                 std::stop_token stop = {}) const;
    QCoro::Task<Metadata> parse(Duration timeout, std::shared_ptr<VLCInstance> instance,
                                std::stop_token stop = {}) const;
    Metadata parseAndWait(Duration timeout, const std::shared_ptr<VLCInstance>& instance,
                          std::stop_token stop = {}) const;

    // Decodes the picture at `at` and returns it as PNG bytes. A side given as 0 follows the other one
    // and the displayed aspect (sample aspect applied); with both sides given, the picture fits inside
    // them, or fills them exactly when `crop` is set. Requests of one Media run one at a time, in order.
    // Fails with VLCError only:
    // - invalidInput for time, timeout, width, height (checked in that order, before anything else);
    // - operationFailed "Generate thumbnail: no image produced" when there is no picture at that time
    //   (past the end, no video) or the time-out (0 = none) passes;
    // - operationFailed "Generate thumbnail: cancelled" when the stop token fires, at once, also while
    //   the picture is being decoded;
    // - operationFailed "Generate thumbnail" when libvlc cannot open the item at all.
    QFuture<QByteArray> startThumbnail(Duration at, std::int64_t width, std::int64_t height, bool crop,
                                       ThumbnailSeekMode seekMode, Duration timeout,
                                       const std::shared_ptr<VLCInstance>& instance,
                                       std::stop_token stop = {}) const;
    QCoro::Task<QByteArray> thumbnail(Duration at, std::int64_t width, std::int64_t height, bool crop,
                                      ThumbnailSeekMode seekMode, Duration timeout,
                                      std::shared_ptr<VLCInstance> instance, std::stop_token stop = {}) const;
    QByteArray thumbnailAndWait(Duration at, std::int64_t width, std::int64_t height, bool crop,
                                ThumbnailSeekMode seekMode, Duration timeout,
                                const std::shared_ptr<VLCInstance>& instance,
                                std::stop_token stop = {}) const;

private:
    struct Private {
    };

public:
    Media(Private, libvlc_media_t* pointer);

private:
    VlcHandle<libvlc_media_t> m_pointer;
    std::shared_ptr<ThumbnailCoordinator> m_thumbnailCoordinator;
};

} // namespace Norvane
