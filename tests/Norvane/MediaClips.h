// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Small media files made with ffmpeg for the media and player tests, once per test process, and the
// headless engine they play on.
#include "Norvane/Core/VLCError.h"
#include "Norvane/Core/VLCInstance.h"
#include "Norvane/Media/Media.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace MediaClips
{

inline QString folder()
{
    return TestSupport::homeFolder() + "/clips";
}

// The options of a headless libvlc whose players draw (into a VideoView, a window): no sound, and
// nothing of libvlc's own on the picture.
inline QStringList drawingOptions()
{
    return {"--aout=adummy", "--no-video-title-show", "--no-snapshot-preview"};
}

// A headless libvlc without sound or a video output of its own, shared by the tests of a process: for
// media, and players that draw nowhere.
inline const std::shared_ptr<Norvane::VLCInstance>& instance()
{
    // Leaked: it must outlive helper players that are still stopping when the test binary exits.
    static auto* engine = new std::shared_ptr<Norvane::VLCInstance>(
        Norvane::VLCInstance::create(QStringList{"--vout=dummy"} + drawingOptions()));
    return *engine;
}

// The VLCError a call throws, or none.
template <class F> std::optional<Norvane::VLCError> errorOf(F&& f)
{
    try {
        f();
    } catch (const Norvane::VLCError& error) {
        return error;
    }
    return std::nullopt;
}

inline std::shared_ptr<Norvane::Media> mediaAt(const QString& path)
{
    return Norvane::Media::fromPath(path, *instance());
}

inline QString video(const QString& name, const QString& size, const QString& seconds, QStringList extra = {})
{
    const QString path = folder() + "/" + name;
    QStringList args{"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25", "-t", seconds};
    args << extra
         << QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p"};
    TestSupport::makeClip(path, args);
    return path;
}

// 640x360 with a sine tone, 4 s.
inline QString wide()
{
    const QString path = folder() + "/wide.mp4";
    TestSupport::makeClip(path, {"-f",       "lavfi",     "-i",   "testsrc2=size=640x360:rate=25",
                                 "-f",       "lavfi",     "-i",   "sine=f=440",
                                 "-t",       "4",         "-c:v", "libx264",
                                 "-preset",  "ultrafast", "-g",   "25",
                                 "-pix_fmt", "yuv420p",   "-c:a", "aac"});
    return path;
}

// 720x576 with a 16:15 sample aspect: shown at 768x576 (4:3).
inline QString nonSquare()
{
    return video("pal.mp4", "720x576", "2", {"-vf", "setsar=16/15"});
}

inline QString hd()
{
    return video("hd.mp4", "1280x720", "1");
}

// Video, two audio tracks (eng, fra) and a subtitle track (ger), 3 s unless `seconds` says otherwise.
// Tests that must not see the clip end by itself use a clip far longer than they play: libvlc plays on
// in real time while a busy machine holds the test up.
inline QString multiTrack(const QString& name = "multi.mkv", const QString& seconds = "3")
{
    const QString srt = folder() + "/multi-source.srt";
    TestSupport::writeFile(srt, "1\n00:00:00,500 --> 00:00:02,000\nHello there\n\n");
    const QString path = folder() + "/" + name;
    TestSupport::makeClip(path, {"-f",
                                 "lavfi",
                                 "-i",
                                 "testsrc2=size=320x180:rate=25",
                                 "-f",
                                 "lavfi",
                                 "-i",
                                 "sine=f=440",
                                 "-f",
                                 "lavfi",
                                 "-i",
                                 "sine=f=660",
                                 "-i",
                                 srt,
                                 "-t",
                                 seconds,
                                 "-map",
                                 "0:v",
                                 "-map",
                                 "1:a",
                                 "-map",
                                 "2:a",
                                 "-map",
                                 "3:s",
                                 "-c:v",
                                 "libx264",
                                 "-preset",
                                 "ultrafast",
                                 "-pix_fmt",
                                 "yuv420p",
                                 "-c:a",
                                 "libvorbis",
                                 "-c:s",
                                 "srt",
                                 "-metadata:s:a:0",
                                 "language=eng",
                                 "-metadata:s:a:1",
                                 "language=fra",
                                 "-metadata:s:s:0",
                                 "language=ger"});
    return path;
}

// A 2 s clip carrying mp4 tags.
inline QString tagged()
{
    return video("tagged.mp4", "320x180", "2",
                 {"-metadata", "title=Über Title", "-metadata", "artist=Some Artist", "-metadata",
                  "album=An Album", "-metadata", "genre=Documentary", "-metadata", "date=2021", "-metadata",
                  "comment=A description", "-metadata", "track=3/12", "-metadata", "album_artist=The Band"});
}

inline QString audioOnly()
{
    const QString path = folder() + "/tone.m4a";
    TestSupport::makeClip(path, {"-f", "lavfi", "-i", "sine=f=440", "-t", "2", "-c:a", "aac"});
    return path;
}

// Random bytes behind a video extension.
inline QString junk()
{
    const QString path = folder() + "/junk.mp4";
    if (!QFile::exists(path)) {
        QByteArray bytes(20000, '\0');
        QRandomGenerator generator(7);
        for (auto& byte : bytes) {
            byte = char(generator.bounded(256));
        }
        TestSupport::writeFile(path, bytes);
    }
    return path;
}

// A named pipe that is held open but never written: reading it waits forever.
class StalledSource
{
public:
    explicit StalledSource(const QString& name) : path(folder() + "/" + name)
    {
        QDir().mkpath(folder());
        ::unlink(QFile::encodeName(path).constData());
        ::mkfifo(QFile::encodeName(path).constData(), 0600);
        // Read-write keeps a writer attached, so a reader sees no end of file.
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK);
    }
    ~StalledSource()
    {
        ::close(m_fd);
        ::unlink(QFile::encodeName(path).constData());
    }
    StalledSource(const StalledSource&) = delete;
    StalledSource& operator=(const StalledSource&) = delete;

    const QString path;

private:
    int m_fd = -1;
};

inline QString missing()
{
    return folder() + "/does-not-exist.mp4";
}

} // namespace MediaClips
