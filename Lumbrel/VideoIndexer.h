#pragma once

#include "Lumbrel/Records.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <stop_token>

namespace Norvane {
class VLCInstance;
}

namespace Lumbrel {

class CoreSpotlightIndexer;
class DatabaseManager;
class NativeLibraryService;

// The videos folder: the "videosFolder" setting when it holds a path, else the default folder.
QUrl videosFolderURL();
// "archive/videos" in the home folder when something exists there, else the XDG videos folder.
QUrl defaultVideosFolderURL();
// None removes the setting.
void setVideosFolderURL(const std::optional<QUrl>& url);
// The path with the home folder shown as "~".
QString abbreviatedPath(const QUrl& url);

// A subtitle cue's start in whole seconds, from the start part of an SRT timing line.
qint64 parseSRTTimestamp(const QString& text);
// The passages of an SRT file: consecutive cues grouped until one starts 10 s or more after the first.
// Lines may end in CR LF, LF or CR; a line of only white space separates cues.
QList<Passage> parseSRT(const QString& text);
// A subtitle file's text: UTF-8 when the bytes are valid UTF-8, else Windows-1252.
QString decodeSubtitleText(const QByteArray& bytes);

// Turns video files into library entries.
class VideoIndexer {
public:
    using InstanceProvider = std::function<std::shared_ptr<Norvane::VLCInstance>()>;

    static VideoIndexer& shared();
    VideoIndexer(DatabaseManager& db, NativeLibraryService& library, CoreSpotlightIndexer& spotlight,
                 QString thumbnailsDirectory, InstanceProvider instance);

    static const QSet<QString>& videoExtensions();
    static bool isVideoFile(const QString& path);
    // Every video file at a path: the file itself, or the folder's files, recursively.
    static QList<QUrl> videoFiles(const QUrl& url);
    // The same for several paths, on the background pool.
    static QCoro::Task<QList<QUrl>> videoFiles(QList<QUrl> urls);
    // The passages of the video's sidecar subtitle file; none without one.
    static QList<Passage> subtitlePassages(const QUrl& videoFile);

    static QString videoId(const QUrl& file);
    static QString cleanTitle(const QUrl& file);
    static QString category(const QUrl& file, const QUrl& root);

    const QString& thumbnailsDirectory() const { return m_thumbnailsDirectory; }

    // Indexes one file (again): parse, thumbnail, subtitles and one transaction, then the stored video
    // is read back and published. Throws CancellationError when `stop` is requested in between.
    QCoro::Task<Video> index(QUrl file, QUrl root, std::stop_token stop = {});

private:
    // The blocking part, on a background thread: everything up to the committed transaction.
    QString indexBlocking(const QUrl& file, const QUrl& root, const std::stop_token& stop);
    QString writeThumbnail(const QString& id, const QByteArray& png);

    DatabaseManager& m_db;
    NativeLibraryService& m_library;
    CoreSpotlightIndexer& m_spotlight;
    QString m_thumbnailsDirectory;
    InstanceProvider m_instance;
};

} // namespace Lumbrel
