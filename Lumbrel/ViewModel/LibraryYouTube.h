// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Lumbrel/Services/VideoIndexer.h"
#include "Lumbrel/Services/YouTubeMetadataService.h"
#include "Lumbrel/Store/Records.h"
#include "Lumbrel/ViewModel/TaskHandle.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>

namespace Lumbrel
{

class CoreSpotlightIndexer;
class NativeLibraryService;
class NativeSearchService;
class YouTubeDownloadService;

// The YouTube work of one library window, a part of its LibraryViewModel: fetching the metadata of
// the videos with a YouTube id, and downloads into the videos folder. Every property notifies only
// when its value really changes.
class LibraryYouTube : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The YouTube work comes with its LibraryViewModel.")
    Q_PROPERTY(bool isEnriching READ isEnriching NOTIFY isEnrichingChanged)
    Q_PROPERTY(double enrichProgress READ enrichProgress NOTIFY enrichProgressChanged)
    Q_PROPERTY(qint64 enrichCount READ enrichCount NOTIFY enrichCountChanged)
    Q_PROPERTY(qint64 enrichTotal READ enrichTotal NOTIFY enrichTotalChanged)
    Q_PROPERTY(QString enrichStatus READ enrichStatus NOTIFY enrichStatusChanged)
    Q_PROPERTY(bool showDownloadSheet READ showDownloadSheet WRITE setShowDownloadSheet NOTIFY
                   showDownloadSheetChanged)
    Q_PROPERTY(bool isDownloading READ isDownloading NOTIFY isDownloadingChanged)
    Q_PROPERTY(QString downloadStatus READ downloadStatus NOTIFY downloadStatusChanged)
    // Optional values as JavaScript values: null when absent; writing null dismisses.
    Q_PROPERTY(QVariant lastEnrichResult READ lastEnrichResultValue WRITE setLastEnrichResultValue NOTIFY
                   lastEnrichResultChanged)
    Q_PROPERTY(QVariant lastDownloadResult READ lastDownloadResultValue WRITE setLastDownloadResultValue
                   NOTIFY lastDownloadResultChanged)
    Q_PROPERTY(QVariant downloadProgress READ downloadProgressValue NOTIFY downloadProgressChanged)
    // The tools' own words behind the last metadata fetch's and download's outcome ("" when none):
    // the alerts show them on request.
    Q_PROPERTY(QString lastEnrichDetails READ lastEnrichDetails NOTIFY lastEnrichResultChanged)
    Q_PROPERTY(QString lastDownloadDetails READ lastDownloadDetails NOTIFY lastDownloadResultChanged)

public:
    using YouTubeMetadata = YouTubeMetadataService::YouTubeMetadata;

    // What the YouTube work asks of its window (its view model).
    class Window
    {
    public:
        // True when the library is damaged and takes nothing new; the window then says why.
        virtual bool refuseWhileDamaged() = 0;
        // Indexes a downloaded file.
        virtual QCoro::Task<Video> indexFile(QUrl file, QUrl root, std::stop_token stop,
                                             VideoIndexer::ProblemHandler onProblem) = 0;
        // Work that may have added to the library has ended: the list loads again, and the other
        // windows follow when the library changed.
        virtual void reloadAfterChange(bool libraryChanged) = 0;
        // This window changed the library: the other windows follow.
        virtual void announceLibraryEdit() = 0;
        // Loads the sidebar's current list, or the whole library with the sidebar moved to All.
        virtual QCoro::Task<void> loadList(bool wholeLibrary) = 0;
        // The selection takes a fetch's metadata when it shows that video.
        virtual const std::optional<Video>& selectedVideo() const = 0;
        virtual void setSelectedVideo(const std::optional<Video>& video) = 0;
        // Selects the video and scrolls the list to it.
        virtual void revealVideo(const Video& video) = 0;

    protected:
        ~Window() = default;
    };

    LibraryYouTube(Window& window, NativeLibraryService& library, NativeSearchService& search,
                   CoreSpotlightIndexer& spotlight, QObject* parent = nullptr);
    ~LibraryYouTube() override;

    bool isEnriching() const { return m_isEnriching; }
    double enrichProgress() const { return m_enrichProgress; }
    qint64 enrichCount() const { return m_enrichCount; }
    qint64 enrichTotal() const { return m_enrichTotal; }
    const QString& enrichStatus() const { return m_enrichStatus; }
    const std::optional<QString>& lastEnrichResult() const { return m_lastEnrichResult; }
    const std::optional<TaskHandle>& enrichTask() const { return m_enrichTask; }
    bool showDownloadSheet() const { return m_showDownloadSheet; }
    bool isDownloading() const { return m_isDownloading; }
    const std::optional<double>& downloadProgress() const { return m_downloadProgress; }
    const QString& downloadStatus() const { return m_downloadStatus; }
    const std::optional<QString>& lastDownloadResult() const { return m_lastDownloadResult; }
    const std::optional<TaskHandle>& downloadTask() const { return m_downloadTask; }

    // The details go with the result they explain; a result without any clears them.
    void setLastEnrichResult(const std::optional<QString>& result, const QString& details = {});
    void setShowDownloadSheet(bool shown);
    void setLastDownloadResult(const std::optional<QString>& result, const QString& details = {});

    // The YouTube services to use instead of the shared ones (tests point them at fake tools).
    void setYouTubeServices(const YouTubeDownloadService& downloads, const YouTubeMetadataService& metadata);

    // Fetches channel, description and upload date for the videos with a YouTube id and none of
    // them, one at a time. Returns once the fetch loop has started (its handle in enrichTask) or the
    // nothing-to-fetch sentence is set.
    QCoro::Task<void> enrichYouTubeMetadata();
    Q_INVOKABLE void startEnrichYouTubeMetadata() { enrichYouTubeMetadata(); }
    Q_INVOKABLE void cancelEnrich();
    // How long Cancel lets the video in hand finish before its tool is stopped.
    static constexpr std::chrono::milliseconds kCancelAllowance{500};
    // Downloads the video of a YouTube address into the named folder of the videos folder, indexes it
    // and fetches its metadata; the outcome is one sentence in lastDownloadResult.
    Q_INVOKABLE void downloadFromYouTube(const QString& urlString, const QString& folderName);
    Q_INVOKABLE void cancelDownload();
    // Ends what runs in outside tools, for good: the download is cancelled (its tool ended, its
    // partial files removed), a running metadata fetch stops its tool at once, and no new download or
    // fetch starts.
    void cancelBackgroundWork();
    // Why a typed folder name cannot hold a download (it must name one folder inside the videos
    // folder); none when it can.
    static std::optional<QString> downloadFolderNameProblem(const QString& name);

    // The library video with the YouTube id, matched exactly: stored id, else "[id]" in its file name.
    // Needs only the library, so a lookup may outlive the window that started it.
    static QCoro::Task<std::optional<Video>> videoWithYouTubeId(NativeLibraryService& library,
                                                                QString youtubeId);
    // Whether the download tool can be found now (looked up afresh).
    Q_INVOKABLE bool isYtDlpAvailable() const;
    // The visible subfolders of the videos folder, in plain string order. Reads the disk: QML asks for
    // them with listCategoryFolders, which reads them off the GUI thread and answers with
    // categoryFoldersListed.
    QStringList categoryFolders() const;
    static QStringList categoryFolders(const QString& folder);
    Q_INVOKABLE void listCategoryFolders();

    QVariant lastEnrichResultValue() const;
    void setLastEnrichResultValue(const QVariant& result);
    QVariant lastDownloadResultValue() const;
    void setLastDownloadResultValue(const QVariant& result);
    QVariant downloadProgressValue() const;
    const QString& lastEnrichDetails() const { return m_lastEnrichDetails; }
    const QString& lastDownloadDetails() const { return m_lastDownloadDetails; }

signals:
    void categoryFoldersListed(const QStringList& names);
    void isEnrichingChanged();
    void enrichProgressChanged();
    void enrichCountChanged();
    void enrichTotalChanged();
    void enrichStatusChanged();
    void lastEnrichResultChanged();
    void showDownloadSheetChanged();
    void isDownloadingChanged();
    void downloadProgressChanged();
    void downloadStatusChanged();
    void lastDownloadResultChanged();

private:
    struct EnrichCandidate {
        Video video;
        QString youtubeId;
    };

    template <class T> void assign(T& field, const T& value, void (LibraryYouTube::*changed)())
    {
        if (field == value) {
            return;
        }
        field = value;
        emit(this->*changed)();
    }

    // yt-dlp first, then oEmbed; an answer that holds no text counts as nothing.
    // A stop request ends the tool and skips oEmbed.
    // `failure`, when given, receives the tool's account of a failure.
    QCoro::Task<std::optional<YouTubeMetadata>>
    fetchYouTubeMetadata(QString youtubeId, std::stop_token stop,
                         YouTubeMetadataService::ToolFailure* failure = nullptr);
    // Writes the metadata and the description's search row in one transaction.
    QCoro::Task<void> storeYouTubeMetadata(QString videoId, QString youtubeId, YouTubeMetadata metadata);
    QCoro::Task<void> runEnrichLoop(QList<EnrichCandidate> candidates, TaskHandle handle);
    QCoro::Task<void> runDownload(QString urlString, QUrl target, QUrl root, QString folderName,
                                  TaskHandle handle);
    QCoro::Task<bool> showIfInLibrary(QString urlString, TaskHandle handle);
    // The download's progress reports, applied on this thread (YouTubeDownloadService::Progress).
    std::function<void(std::optional<double>, const QString&)> downloadProgressReporter();
    QCoro::Task<void> addYouTubeMetadata(Video indexed, QString urlString, TaskHandle handle);
    QCoro::Task<void> showAddedVideo(QString videoId, QString folderName);
    void finishDownload(const TaskHandle& handle);

    void setIsEnriching(bool enriching);
    void setEnrichProgress(double progress);
    void setEnrichCount(qint64 count);
    void setEnrichTotal(qint64 total);
    void setEnrichStatus(const QString& status);
    void setIsDownloading(bool downloading);
    void setDownloadProgress(const std::optional<double>& progress);
    void setDownloadStatus(const QString& status);

    Window& m_window;
    NativeLibraryService& m_library;
    NativeSearchService& m_search;
    CoreSpotlightIndexer& m_spotlight;

    bool m_isEnriching = false;
    double m_enrichProgress = 0;
    qint64 m_enrichCount = 0;
    qint64 m_enrichTotal = 0;
    QString m_enrichStatus;
    std::optional<QString> m_lastEnrichResult;
    QString m_lastEnrichDetails;
    std::optional<TaskHandle> m_enrichTask;
    bool m_showDownloadSheet = false;
    bool m_isDownloading = false;
    std::optional<double> m_downloadProgress;
    QString m_downloadStatus;
    std::optional<QString> m_lastDownloadResult;
    QString m_lastDownloadDetails;
    std::optional<TaskHandle> m_downloadTask;

    const YouTubeDownloadService* m_youTubeDownloads = nullptr;
    const YouTubeMetadataService* m_youTubeMetadata = nullptr;
    // Progress reports of the tool are only taken while its download runs.
    quint64 m_downloadGeneration = 0;
    bool m_downloadAcceptsProgress = false;
    // Raised by cancelBackgroundWork: the metadata fetches' tools end with it.
    std::stop_source m_lifetime;
    // The fetch in hand: stopped with the view model, or a short while after Cancel.
    std::stop_source m_enrichFetch;
};

} // namespace Lumbrel
