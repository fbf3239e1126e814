// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Lumbrel/Store/Records.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace Norvane
{
class VLCInstance;
}

namespace Lumbrel
{

class CoreSpotlightIndexer;
class NativeLibraryService;

// The videos folder: the "videosFolder" setting when it holds a path, else the default folder.
QUrl videosFolderURL();
// "archive/videos" in the home folder when something exists there, else the XDG videos folder.
QUrl defaultVideosFolderURL();
// None removes the setting.
// None on success; the failure's text when the settings file could not be written.
std::optional<QString> setVideosFolderURL(const std::optional<QUrl>& url);
// A file's path as text. Bytes of a name that are not UTF-8 read "\xFF", so that two such names, which
// decode to the same text, stay apart.
QString displayPath(const QUrl& file);
// The path with the home folder shown as "~".
QString abbreviatedPath(const QUrl& url);

// A subtitle cue's start in whole seconds, from the start part of an SRT timing line.
qint64 parseSRTTimestamp(const QString& text);
// The passages of an SRT file: consecutive cues grouped until one starts 10 s or more after the first.
// Lines may end in CR LF, LF or CR; a line of only white space separates cues.
QList<Passage> parseSRT(const QString& text);
// A subtitle file's text: UTF-16 after its byte-order mark, UTF-8 when the bytes are valid UTF-8, else
// Windows-1252.
QString decodeSubtitleText(const QByteArray& bytes);

// Turns video files into library entries.
class VideoIndexer
{
public:
    using InstanceProvider = std::function<std::shared_ptr<Norvane::VLCInstance>()>;

    static VideoIndexer& shared();
    VideoIndexer(NativeLibraryService& library, CoreSpotlightIndexer& spotlight, QString thumbnailsDirectory,
                 InstanceProvider instance);

    // Something an import could not take in: a folder it could not read, a refused sidecar, a video
    // stored without its picture or its duration.
    struct Problem {
        QString path;
        QString message;
    };
    using ProblemHandler = std::function<void(const Problem&)>;

    static const QSet<QString>& videoExtensions();
    static bool isVideoFile(const QString& path);
    // What a listing found: the video files, and each folder it could not read, with the system's
    // reason ("Permission denied").
    struct Listing {
        QList<QUrl> files;
        QList<Problem> unreadable;
    };
    // Every video file at a path: the file itself, or the folder's files, recursively.
    static Listing listVideoFiles(const QUrl& url);
    static QList<QUrl> videoFiles(const QUrl& url) { return listVideoFiles(url).files; }
    // The same for several paths, on the background pool.
    static QCoro::Task<Listing> listVideoFiles(QList<QUrl> urls);
    static QCoro::Task<QList<QUrl>> videoFiles(QList<QUrl> urls);
    // Sidecars past this size are refused rather than read into memory.
    static constexpr qint64 kMaxSubtitleFileBytes = 32 * 1024 * 1024;
    // The video's sidecar subtitle file: its path (empty without one), its passages, and why it was
    // not read when it was refused (not a regular file, too large, unreadable).
    struct Sidecar {
        QString path;
        QList<Passage> passages;
        std::optional<QString> problem;
    };
    static Sidecar sidecarSubtitles(const QUrl& videoFile);
    // The passages of the video's sidecar subtitle file; none without one or when it was refused.
    static QList<Passage> subtitlePassages(const QUrl& videoFile);

    static QString videoId(const QUrl& file);
    static QString cleanTitle(const QUrl& file);
    // The top-level folder's name below the root, as one line.
    static QString category(const QUrl& file, const QUrl& root);

    const QString& thumbnailsDirectory() const { return m_thumbnailsDirectory; }

    // Indexes one file (again): parse, thumbnail, subtitles and one transaction, then the stored video
    // is read back and published. Throws CancellationError when `stop` is requested in between.
    // Problems are handed to `onProblem` on the caller's thread.
    QCoro::Task<Video> index(QUrl file, QUrl root, std::stop_token stop = {}, ProblemHandler onProblem = {});

private:
    static QString folderCategory(const QUrl& file, const QUrl& root);
    struct Indexed {
        QString id;
        QList<Problem> problems;
    };
    // The blocking part, on a background thread: everything up to the committed transaction.
    Indexed indexBlocking(const QUrl& file, const QUrl& root, const std::stop_token& stop);
    QString writeThumbnail(const QString& id, const QByteArray& png);

    NativeLibraryService& m_library;
    CoreSpotlightIndexer& m_spotlight;
    QString m_thumbnailsDirectory;
    InstanceProvider m_instance;
};

} // namespace Lumbrel
