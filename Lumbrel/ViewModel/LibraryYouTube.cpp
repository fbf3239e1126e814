// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// YouTube metadata fetching and YouTube downloads.
#include "Lumbrel/ViewModel/LibraryYouTube.h"

#include "Lumbrel/Services/Cancellation.h"
#include "Lumbrel/Services/ToolErrorText.h"
#include "Lumbrel/Services/VideoIndexer.h"
#include "Lumbrel/Services/YouTubeDownloadService.h"
#include "Lumbrel/Store/CoreSpotlightIndexer.h"
#include "Lumbrel/Store/NativeLibraryService.h"
#include "Lumbrel/Store/Search/NativeSearchService.h"
#include "Lumbrel/ViewModel/LibraryViewModelSupport.h"
#include "Lumbrel/ViewModel/QmlValues.h"
#include "Platform/Background.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace Lumbrel
{

namespace
{

// Runs two long jobs for the library window: fetching YouTube metadata for videos that have none,
// and downloading a video, indexing it and adding its metadata. Both are coroutines whose progress
// and outcome go into members that the setters announce by signal. A busy flag keeps a job from
// starting twice, and a TaskHandle shared by the member and the coroutine carries a cancel into
// it. The object can be destroyed while a job waits, so jobs test a QPointer before they publish
// what the wait brought. A service pointer left null stands for the shared service.
const YouTubeDownloadService& downloadsOrShared(const YouTubeDownloadService* service)
{
    return service ? *service : YouTubeDownloadService::shared();
}

const YouTubeMetadataService& metadataOrShared(const YouTubeMetadataService* service)
{
    return service ? *service : YouTubeMetadataService::shared();
}

// Characters of the download's status line.
constexpr qsizetype kMaxDownloadStatusLength = 300;

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

// Keeps references, so the window and the three services must outlive this object.
LibraryYouTube::LibraryYouTube(Window& window, NativeLibraryService& library, NativeSearchService& search,
                               CoreSpotlightIndexer& spotlight, QObject* parent)
    : QObject(parent), m_window(window), m_library(library), m_search(search), m_spotlight(spotlight)
{
}

// Asks no running work to stop; that is the part of cancelBackgroundWork. A job still waiting
// finds its QPointer null and leaves.
LibraryYouTube::~LibraryYouTube() = default;

void LibraryYouTube::setLastEnrichResult(const std::optional<QString>& result, const QString& details)
{
    // The details have no signal of their own here. They are written before the result, so that a
    // view reading both on lastEnrichResultChanged gets the matching pair; an absent result
    // empties them.
    m_lastEnrichDetails = result ? cappedMessage(details) : QString();
    assign(m_lastEnrichResult, result ? std::optional<QString>(cappedMessage(*result)) : std::nullopt,
           &LibraryYouTube::lastEnrichResultChanged);
}
void LibraryYouTube::setShowDownloadSheet(bool shown)
{
    assign(m_showDownloadSheet, shown, &LibraryYouTube::showDownloadSheetChanged);
}
void LibraryYouTube::setLastDownloadResult(const std::optional<QString>& result, const QString& details)
{
    // Details first, for the same reason as in setLastEnrichResult.
    m_lastDownloadDetails = result ? cappedMessage(details) : QString();
    assign(m_lastDownloadResult, result ? std::optional<QString>(cappedMessage(*result)) : std::nullopt,
           &LibraryYouTube::lastDownloadResultChanged);
}

QVariant LibraryYouTube::lastEnrichResultValue() const
{
    return optionalText(m_lastEnrichResult);
}
void LibraryYouTube::setLastEnrichResultValue(const QVariant& result)
{
    setLastEnrichResult(optionalTextFrom(result));
}

QVariant LibraryYouTube::lastDownloadResultValue() const
{
    return optionalText(m_lastDownloadResult);
}
void LibraryYouTube::setLastDownloadResultValue(const QVariant& result)
{
    setLastDownloadResult(optionalTextFrom(result));
}

QVariant LibraryYouTube::downloadProgressValue() const
{
    // A null pointer reaches QML as null, where an invalid QVariant would arrive as undefined.
    // Null means no known share, which differs from 0.
    return m_downloadProgress ? QVariant(*m_downloadProgress) : QVariant::fromValue(nullptr);
}

// Reads the disk on the calling thread; listCategoryFolders does the same work in the background.
QStringList LibraryYouTube::categoryFolders() const
{
    return categoryFolders(videosFolderURL().toLocalFile());
}

// The background step gets the path by value and touches no member. Its answer is delivered on
// this object's thread, and not at all once the object is gone, because the continuation has it as
// context.
void LibraryYouTube::listCategoryFolders()
{
    // A slow or sleeping drive must not hold up the window that asked.
    Platform::runInBackground([folder = videosFolderURL().toLocalFile()] {
        return categoryFolders(folder);
    }).then(this, [this](const QStringList& names) { emit categoryFoldersListed(names); });
}

QStringList LibraryYouTube::categoryFolders(const QString& path)
{
    const QDir folder(path);
    QStringList names;
    const QFileInfoList entries =
        folder.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        // The listing lets in hidden and system entries, so dot names are dropped here: "Talks"
        // stays, ".cache" goes. isDir also drops a link whose target is missing.
        if (entry.isDir() && !entry.fileName().startsWith(QLatin1Char('.'))) {
            names.append(entry.fileName());
        }
    }
    // Plain QString order goes by character code, not by language: "Zoo" comes before "alps".
    std::sort(names.begin(), names.end());
    return names;
}

// Stores addresses, not copies: both services must outlive this object and the jobs using them. A
// fetch already running keeps the service it picked at its start.
void LibraryYouTube::setYouTubeServices(const YouTubeDownloadService& downloads,
                                        const YouTubeMetadataService& metadata)
{
    m_youTubeDownloads = &downloads;
    m_youTubeMetadata = &metadata;
}

bool LibraryYouTube::isYtDlpAvailable() const
{
    return downloadsOrShared(m_youTubeDownloads).ytDlpPath().has_value();
}

void LibraryYouTube::setIsEnriching(bool enriching)
{
    assign(m_isEnriching, enriching, &LibraryYouTube::isEnrichingChanged);
}
void LibraryYouTube::setEnrichProgress(double progress)
{
    assign(m_enrichProgress, progress, &LibraryYouTube::enrichProgressChanged);
}
void LibraryYouTube::setEnrichCount(qint64 count)
{
    assign(m_enrichCount, count, &LibraryYouTube::enrichCountChanged);
}
void LibraryYouTube::setEnrichTotal(qint64 total)
{
    assign(m_enrichTotal, total, &LibraryYouTube::enrichTotalChanged);
}
void LibraryYouTube::setEnrichStatus(const QString& status)
{
    assign(m_enrichStatus, status, &LibraryYouTube::enrichStatusChanged);
}
void LibraryYouTube::setIsDownloading(bool downloading)
{
    assign(m_isDownloading, downloading, &LibraryYouTube::isDownloadingChanged);
}
// No value means a step whose share is unknown, as at the start of a download and during indexing.
void LibraryYouTube::setDownloadProgress(const std::optional<double>& progress)
{
    assign(m_downloadProgress, progress, &LibraryYouTube::downloadProgressChanged);
}
void LibraryYouTube::setDownloadStatus(const QString& status)
{
    // The tool's line as it came: one short line is all the card shows.
    assign(m_downloadStatus, cappedMessage(status, 1, kMaxDownloadStatusLength),
           &LibraryYouTube::downloadStatusChanged);
}

// ---- Shared steps ----

QCoro::Task<std::optional<LibraryYouTube::YouTubeMetadata>>
LibraryYouTube::fetchYouTubeMetadata(QString youtubeId, std::stop_token stop,
                                     YouTubeMetadataService::ToolFailure* failure)
{
    // Only locals after the first wait: the view model may be gone by then.
    const YouTubeMetadataService& service = metadataOrShared(m_youTubeMetadata);
    // The failure pointer is used while this waits, so the caller must keep its target alive until
    // the task ends. It describes the tool's attempt alone and may be filled although the second
    // source then succeeds.
    QCoro::Task<std::optional<YouTubeMetadata>> viaTool = service.fetchViaYtDlp(youtubeId, stop, failure);
    std::optional<YouTubeMetadata> metadata = co_await std::move(viaTool);
    // A stop discards even an answer the tool did give, and keeps the second request from
    // starting.
    if (stop.stop_requested()) {
        co_return std::nullopt;
    }
    if (!metadata || metadata->isEmpty()) {
        // An answer without content counts as none and leads here too. This request takes no stop
        // token, so a stop arriving now does not cut it short and its answer is still returned.
        QCoro::Task<std::optional<YouTubeMetadata>> viaOEmbed = service.fetchViaOEmbed(youtubeId);
        metadata = co_await std::move(viaOEmbed);
    }
    // An empty answer becomes no answer, so callers need to test just the optional.
    if (!metadata || metadata->isEmpty()) {
        co_return std::nullopt;
    }
    co_return metadata;
}

// A failed save leaves as an exception from the wait; runEnrichLoop and addYouTubeMetadata catch
// it.
QCoro::Task<void> LibraryYouTube::storeYouTubeMetadata(QString videoId, QString youtubeId,
                                                       YouTubeMetadata metadata)
{
    QFuture<void> stored = m_library.saveYouTubeDetails(
        videoId, youtubeId,
        NativeLibraryService::YouTubeDetails{metadata.channel, metadata.description, metadata.uploadDate});
    co_await stored;
}

QCoro::Task<std::optional<Video>> LibraryYouTube::videoWithYouTubeId(NativeLibraryService& library,
                                                                     QString youtubeId)
{
    QCoro::Task<std::optional<Video>> lookup = library.videoByYoutubeId(youtubeId);
    co_return co_await std::move(lookup);
}

// ---- Metadata fetching ----

QCoro::Task<void> LibraryYouTube::enrichYouTubeMetadata()
{
    // A request while a fetch runs (a repeated shortcut) does nothing. The state is set before the
    // first wait, so that a request arriving during the listing finds it, and Cancel reaches the run.
    if (m_isEnriching || m_lifetime.stop_requested() || m_window.refuseWhileDamaged()) {
        co_return;
    }
    QPointer<LibraryYouTube> self(this);
    setIsEnriching(true);
    TaskHandle handle;
    // Both copies name the same run: cancelEnrich cancels through the member, and the loop sees it
    // through its own handle.
    m_enrichTask = handle;
    QList<Video> all;
    try {
        QCoro::Task<QList<Video>> listing = m_library.videos(std::nullopt);
        all = co_await std::move(listing);
    } catch (...) {
        // An unreadable library has nothing to fetch.
    }
    if (!self) {
        co_return;
    }
    QList<EnrichCandidate> candidates;
    for (const Video& video : all) {
        // Either field is enough to count as fetched: a video with a description but no channel is
        // skipped, while one with just an upload date is not.
        if (video.channel || video.videoDescription) {
            continue;
        }
        // The stored id wins; the file name is searched for one when none is stored.
        const std::optional<QString> id =
            video.youtubeId ? video.youtubeId
                            : YouTubeMetadataService::youTubeId(QUrl::fromLocalFile(video.filepath));
        if (id) {
            candidates.append({video, *id});
        }
    }
    if (candidates.isEmpty()) {
        setLastEnrichResult(
            QStringLiteral("Nothing to fetch — all videos with a YouTube id already have metadata."));
        setIsEnriching(false);
        // Cleared only while it still names this run, so that the handle of another run is left
        // alone.
        if (m_enrichTask == handle) {
            m_enrichTask.reset();
        }
        co_return;
    }
    setEnrichProgress(0);
    setEnrichCount(0);
    setEnrichTotal(candidates.size());
    setEnrichStatus(QStringLiteral("Starting…"));
    // The loop takes over the list and runs on without being awaited. A cancel that came during
    // the listing is met by its first check, before any fetch.
    runEnrichLoop(std::move(candidates), handle);
}

// Fetches one video at a time and goes on after a failure, so one bad video does not end the run.
// A cancel breaks the loop but still reaches the summary and the clean-up below it.
QCoro::Task<void> LibraryYouTube::runEnrichLoop(QList<EnrichCandidate> candidates, TaskHandle handle)
{
    QPointer<LibraryYouTube> self(this);
    const qsizetype total = candidates.size();
    qint64 fetched = 0;
    qint64 failed = 0;
    // Which videos failed and why, in the user's words and in the tool's.
    QStringList failures;
    QStringList toolLines;
    for (const EnrichCandidate& candidate : candidates) {
        if (handle.isCancelled()) {
            break;
        }
        setEnrichStatus(candidate.video.title);
        // Cancel lets the video in hand finish, for a short while (cancelEnrich); the end of the view
        // model stops its tool at once.
        YouTubeMetadataService::ToolFailure toolFailure;
        // A stop source cannot be reset, so each video gets a new one. The timer in cancelEnrich
        // holds a copy of the source it saw, and so can stop that fetch alone.
        m_enrichFetch = std::stop_source();
        const std::stop_token fetchStop = m_enrichFetch.get_token();
        // Runs at once if the lifetime has already been stopped. It captures the source rather
        // than this object, so it needs no member when it fires, and it is unregistered at the end
        // of the pass.
        const std::stop_callback endsWithTheViewModel(
            m_lifetime.get_token(), [fetch = m_enrichFetch]() mutable { fetch.request_stop(); });
        QCoro::Task<std::optional<YouTubeMetadata>> fetch =
            fetchYouTubeMetadata(candidate.youtubeId, fetchStop, &toolFailure);
        const std::optional<YouTubeMetadata> metadata = co_await std::move(fetch);
        if (!self) {
            co_return;
        }
        // A stop makes the tool's own complaint meaningless, so the cancellation is given as the
        // reason. Metadata that arrived in spite of the stop is still stored.
        if (fetchStop.stop_requested() && !metadata) {
            toolFailure.sentence = QStringLiteral("The fetch was cancelled.");
            toolFailure.toolText.clear();
        }
        bool stored = false;
        QString why = toolFailure.sentence.isEmpty()
                          ? QStringLiteral("YouTube gave no channel, description or upload date.")
                          : toolFailure.sentence;
        if (metadata) {
            // Set ahead of the attempt, so that a failed save finds its reason in place.
            why = QStringLiteral("The metadata could not be stored.");
            try {
                QCoro::Task<void> store =
                    storeYouTubeMetadata(candidate.video.id, candidate.youtubeId, *metadata);
                co_await std::move(store);
                QCoro::Task<std::optional<Video>> lookup = m_library.video(candidate.video.id);
                const std::optional<Video> fresh = co_await std::move(lookup);
                // Read back so that the index gets the stored details; a video deleted meanwhile
                // yields nothing and is not indexed.
                if (fresh) {
                    m_spotlight.index(*fresh);
                }
                stored = true;
            } catch (...) {
            }
        }
        if (!self) {
            co_return;
        }
        if (stored) {
            ++fetched;
            if (m_window.selectedVideo() && m_window.selectedVideo()->id == candidate.video.id) {
                std::optional<Video> selected;
                try {
                    QCoro::Task<std::optional<Video>> lookup = m_library.video(candidate.video.id);
                    selected = co_await std::move(lookup);
                } catch (...) {
                }
                if (!self) {
                    co_return;
                }
                m_window.setSelectedVideo(selected);
            }
        } else {
            ++failed;
            failures.append(quoted(candidate.video.title) + QStringLiteral(": ") + why);
            if (!toolFailure.toolText.isEmpty()) {
                toolLines.append(candidate.video.title + QStringLiteral(": ") + toolFailure.toolText);
            }
        }
        // Counts videos handled, failed ones included, so the bar moves on after a failure too.
        setEnrichCount(m_enrichCount + 1);
        // The total is at least 1, because an empty list never gets here. With 4 candidates the
        // first one brings this to 0.25.
        setEnrichProgress(double(m_enrichCount) / double(m_enrichTotal));
    }

    // The total is that of all candidates, also after a cancel: stopping after 3 of 10 successful
    // fetches gives "3 of 10", with no failure counted for the other 7.
    QString sentence = QStringLiteral("Fetched YouTube metadata for ") + QString::number(fetched) +
                       QStringLiteral(" of ") + QString::number(total) + QStringLiteral(" videos.");
    if (failed > 0) {
        sentence += QStringLiteral(" ") + QString::number(failed) + QStringLiteral(" failed.");
        // The first few by name, with the reason.
        constexpr qsizetype kNamed = 5;
        sentence += QStringLiteral("\n\n") + QStringList(failures.mid(0, kNamed)).join(QLatin1Char('\n'));
        // With 7 failures the first five are named and the last line reads "…and 2 more."
        if (failures.size() > kNamed) {
            sentence += QStringLiteral("\n…and %1 more.").arg(failures.size() - kNamed);
        }
    }
    // The result is in place before the busy flag falls, so a view that reacts to
    // isEnrichingChanged can already read it.
    setLastEnrichResult(sentence, toolLines.join(QLatin1Char('\n')));
    setIsEnriching(false);
    if (m_enrichTask == handle) {
        m_enrichTask.reset();
    }
    if (fetched > 0) {
        m_search.prepare(); // the descriptions stored are searched too
    }
    m_window.reloadAfterChange(fetched > 0);
}

// Works in two steps: the handle keeps the loop from starting another video, and a timer later
// stops the fetch in hand. The busy flag stays set until the loop has wound up.
void LibraryYouTube::cancelEnrich()
{
    // A repeated cancel ends here, so one run gets one timer.
    if (!m_enrichTask || m_enrichTask->isCancelled()) {
        return;
    }
    m_enrichTask->cancel();
    setEnrichStatus(QStringLiteral("Cancelling…"));
    // A tool that has not answered by then is stopped: Cancel never waits for its time-out.
    QTimer::singleShot(kCancelAllowance, this, [fetch = m_enrichFetch]() mutable { fetch.request_stop(); });
}

void LibraryYouTube::cancelBackgroundWork()
{
    // Goes first and cannot be undone: from here on both jobs refuse to start, and a running fetch
    // is stopped within this call instead of after the allowance that cancelEnrich grants.
    m_lifetime.request_stop();
    cancelDownload();
    cancelEnrich();
}

// ---- Downloads ----

std::optional<QString> LibraryYouTube::downloadFolderNameProblem(const QString& name)
{
    // The tool gets the folder as an absolute path, so a leading "-" is no option: "-Inbox" is a name.
    if (name.isEmpty() || (!name.contains(QChar(0)) && name.trimmed().isEmpty())) {
        // The name is trimmed for this test alone; a name such as " Talks " passes and keeps its
        // spaces.
        return QStringLiteral("Enter a folder name for the download.");
    }
    // A slash would make more than one folder of it, and a NUL cannot be part of a path. The NUL
    // is shown as the replacement character so that the message stays readable.
    if (name.contains(QLatin1Char('/')) || name.contains(QChar(0))) {
        return QStringLiteral("The folder name \u201C%1\u201D can't contain \u201C/\u201D; enter the name of "
                              "one folder.")
            .arg(QString(name).replace(QChar(0), QChar(0xFFFD)));
    }
    // Joined to the videos folder, these would mean that folder itself or its parent.
    if (name == u"." || name == u"..") {
        return QStringLiteral("The folder name can't be \u201C.\u201D or \u201C..\u201D.");
    }
    // Covers tabs and line breaks among others; NUL has been answered above.
    for (QChar c : name) {
        if (c.category() == QChar::Other_Control) {
            return QStringLiteral("The folder name can't contain line breaks or other control characters.");
        }
    }
    return std::nullopt;
}

namespace
{

// The path with every symbolic link followed, also when its last parts do not exist yet; empty when
// links go round in circles.
QString resolvedPath(const QString& path, int depth = 0)
{
    // exists follows links, so a link with a missing target counts as not existing and is handled
    // further down.
    const QFileInfo info(path);
    if (info.exists()) {
        return info.canonicalFilePath();
    }
    // The depth counts link hops and steps to a parent alike. The empty path returned past the
    // limit makes isInside answer false, so the download is refused.
    if (depth > 32) {
        return QString();
    }
    if (info.isSymLink()) {
        return resolvedPath(info.symLinkTarget(), depth + 1);
    }
    const QString parent = info.path();
    // Nothing is left to climb to, as at the root, so the path stands as it is and the recursion
    // ends.
    if (parent == path || info.fileName().isEmpty()) {
        return path;
    }
    // Resolves the part that exists and appends the rest. If "/v" links to "/disk" and "/v/New"
    // does not exist, "/v/New/a" climbs to "/v", gets "/disk", then grows back to "/disk/New" and
    // "/disk/New/a".
    const QString base = resolvedPath(parent, depth + 1);
    return base.isEmpty() ? QString() : QDir::cleanPath(base + QLatin1Char('/') + info.fileName());
}

// Compares text, so both paths must be resolved beforehand. The folder does not count as inside
// itself.
bool isInside(const QString& path, const QString& folder)
{
    if (path.isEmpty() || folder.isEmpty()) {
        return false;
    }
    // The closing slash keeps "/videos2/a" from passing as inside "/videos". A root of "/" already
    // has it and gets no second one.
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.startsWith(prefix) && path.size() > prefix.size();
}

} // namespace

// Checks everything before any state changes: a refusal for the folder leaves just a result to
// read, and no download to finish.
void LibraryYouTube::downloadFromYouTube(const QString& urlString, const QString& folderName)
{
    if (m_isDownloading || m_lifetime.stop_requested() || m_window.refuseWhileDamaged()) {
        return;
    }
    if (const auto problem = downloadFolderNameProblem(folderName)) {
        setLastDownloadResult(QStringLiteral("Download failed: ") + *problem);
        return;
    }
    const QUrl root = videosFolderURL();
    // Absolute and cleaned, because the parent check below compares text: "Talks" under
    // "/home/videos" gives "/home/videos/Talks", whose parent must equal the root exactly.
    const QString rootPath = QDir::cleanPath(QFileInfo(root.toLocalFile()).absoluteFilePath());
    const QString targetPath = QDir::cleanPath(rootPath + QLatin1Char('/') + folderName);
    // The name is one component, so this holds; checked once more because nothing may land elsewhere.
    if (QFileInfo(targetPath).path() != rootPath) {
        // Borrows the slash message; "/" is a name that yields a problem, so the optional can be
        // dereferenced.
        setLastDownloadResult(QStringLiteral("Download failed: ") +
                              *downloadFolderNameProblem(QStringLiteral("/")));
        return;
    }
    // A category folder that is a link to elsewhere would put the file outside while its row says inside.
    if (!isInside(resolvedPath(targetPath), resolvedPath(rootPath))) {
        setLastDownloadResult(
            QStringLiteral("Download failed: The folder \u201C%1\u201D is outside the videos "
                           "folder.")
                .arg(folderName));
        return;
    }
    // Set before runDownload, which runs straight away up to its first wait; a second request
    // arriving then is turned away by this flag.
    setIsDownloading(true);
    setDownloadProgress(std::nullopt);
    setDownloadStatus(QStringLiteral("Starting download…"));
    TaskHandle handle;
    m_downloadTask = handle;
    runDownload(urlString, QUrl::fromLocalFile(targetPath), QUrl::fromLocalFile(rootPath), folderName,
                handle);
}

void LibraryYouTube::cancelDownload()
{
    if (!m_downloadTask || m_downloadTask->isCancelled()) {
        return;
    }
    m_downloadTask->cancel();
    // Keeps a late report of the tool from replacing the status set next. The download counts as
    // running until finishDownload.
    m_downloadAcceptsProgress = false;
    setDownloadStatus(QStringLiteral("Cancelling…"));
}

// Ends the busy state for success, failure and cancel alike. Callers set the result first, so it
// can be read when isDownloadingChanged is raised.
void LibraryYouTube::finishDownload(const TaskHandle& handle)
{
    m_downloadAcceptsProgress = false;
    setIsDownloading(false);
    if (m_downloadTask == handle) {
        m_downloadTask.reset();
    }
}

// A video the address names that is already in the library is shown instead of downloaded again:
// true when it was (or this part went meanwhile).
QCoro::Task<bool> LibraryYouTube::showIfInLibrary(QString urlString, TaskHandle handle)
{
    QPointer<LibraryYouTube> self(this);
    if (const std::optional<QString> id = youTubeVideoId(urlString)) {
        std::optional<Video> found;
        // A failed lookup counts as not found, and the download goes ahead. So does an address
        // without a video id.
        try {
            QCoro::Task<std::optional<Video>> lookup = videoWithYouTubeId(m_library, *id);
            found = co_await std::move(lookup);
        } catch (...) {
        }
        if (!self) {
            // True makes runDownload return without touching the destroyed object.
            co_return true;
        }
        if (found) {
            // The list is loaded before the reveal, so that the video can be found in it.
            QCoro::Task<void> load = m_window.loadList(true);
            co_await std::move(load);
            if (!self) {
                co_return true;
            }
            m_window.revealVideo(*found);
            setLastDownloadResult(QStringLiteral("Already in your library: ") + quoted(found->title) +
                                  QStringLiteral(" (") + found->category +
                                  QStringLiteral("). Skipped the download."));
            // runDownload returns right after a true answer, so the clean-up has to happen here.
            finishDownload(handle);
            co_return true;
        }
    }
    co_return false;
}

// Returns a callback that the tool may call from its thread and that outlives this object without
// harm to it. The generation number ties its reports to one download: a report of download 1 that
// arrives during download 2 is dropped.
std::function<void(std::optional<double>, const QString&)> LibraryYouTube::downloadProgressReporter()
{
    // The tool reports on its own thread; each report is applied on this one, and only while this
    // download is still in its download step.
    const quint64 generation = ++m_downloadGeneration;
    m_downloadAcceptsProgress = true;
    // The tool's thread copies the shared pointer alone; the QPointer inside is read on the GUI
    // thread, where the object lives.
    auto owner = std::make_shared<QPointer<LibraryYouTube>>(this);
    // The reports wait for the GUI thread in a short queue that one event empties: line by line while
    // it keeps up, and no backlog without end from a tool that reports faster than the window draws
    // (the oldest waiting reports give way).
    struct Pending {
        std::mutex mutex;
        std::deque<std::pair<std::optional<double>, QString>> reports;
    };
    constexpr size_t kMaxPendingReports = 32;
    auto pending = std::make_shared<Pending>();
    YouTubeDownloadService::Progress progress = [owner, generation, pending](std::optional<double> fraction,
                                                                             const QString& status) {
        {
            const std::lock_guard lock(pending->mutex);
            // Taken before the new report goes in. A queue that is not empty already has an event
            // on its way, since that event empties it under the same lock; posting another would
            // be needless.
            const bool posted = !pending->reports.empty();
            // With 32 waiting, the 33rd pushes out the oldest, so the newest state always gets
            // through.
            if (pending->reports.size() >= kMaxPendingReports) {
                pending->reports.pop_front();
            }
            pending->reports.emplace_back(fraction, cappedMessage(status, 1, kMaxDownloadStatusLength));
            if (posted) {
                return;
            }
        }
        // Posted to the application object, because this one may be destroyed while the tool's
        // thread is posting.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [owner, generation, pending] {
                std::deque<std::pair<std::optional<double>, QString>> reports;
                {
                    const std::lock_guard lock(pending->mutex);
                    // Swapping keeps the lock short: the setters and the views they notify run
                    // without holding up the tool.
                    reports.swap(pending->reports);
                }
                for (const auto& [fraction, status] : reports) {
                    // Looked up anew for each report, since a view reacting to the one before may
                    // have cancelled the download.
                    LibraryYouTube* part = owner->data();
                    if (part && part->m_downloadGeneration == generation && part->m_downloadAcceptsProgress) {
                        part->setDownloadProgress(fraction);
                        part->setDownloadStatus(status);
                    }
                }
            },
            Qt::QueuedConnection);
    };
    return progress;
}

// The video's YouTube metadata, fetched and stored; without it the video stays as indexed.
QCoro::Task<void> LibraryYouTube::addYouTubeMetadata(Video indexed, QString urlString, TaskHandle handle)
{
    QPointer<LibraryYouTube> self(this);
    // The id found by indexing wins over the one in the address; without either, nothing is
    // fetched.
    const std::optional<QString> youtubeId =
        indexed.youtubeId ? indexed.youtubeId : youTubeVideoId(urlString);
    if (youtubeId) {
        // The handle's own token is passed, so a cancel stops this fetch at once, without the
        // allowance cancelEnrich gives.
        QCoro::Task<std::optional<YouTubeMetadata>> fetch = fetchYouTubeMetadata(*youtubeId, handle.token());
        const std::optional<YouTubeMetadata> metadata = co_await std::move(fetch);
        if (!self) {
            co_return;
        }
        if (metadata) {
            try {
                QCoro::Task<void> store = storeYouTubeMetadata(indexed.id, *youtubeId, *metadata);
                co_await std::move(store);
                QCoro::Task<std::optional<Video>> lookup = m_library.video(indexed.id);
                if (const std::optional<Video> fresh = co_await std::move(lookup)) {
                    m_spotlight.index(*fresh);
                }
            } catch (...) {
                // The video stays in the library without its metadata.
            }
        }
    }
}

// The list again, with the added video selected and said.
QCoro::Task<void> LibraryYouTube::showAddedVideo(QString videoId, QString folderName)
{
    QPointer<LibraryYouTube> self(this);
    m_window.announceLibraryEdit();
    QCoro::Task<void> reloadList = m_window.loadList(false);
    co_await std::move(reloadList);
    if (!self) {
        co_return;
    }
    // Read again because the copy from indexing lacks the metadata stored since. If it cannot be
    // read or is gone, the result just says that the download finished.
    std::optional<Video> added;
    try {
        QCoro::Task<std::optional<Video>> lookup = m_library.video(videoId);
        added = co_await std::move(lookup);
    } catch (...) {
    }
    if (!self) {
        co_return;
    }
    if (added) {
        m_window.revealVideo(*added);
        setLastDownloadResult(QStringLiteral("Added ") + quoted(added->title) + QStringLiteral(" to ") +
                              folderName + QStringLiteral("."));
    } else {
        setLastDownloadResult(QStringLiteral("Download finished."));
    }
}

// Looks in the library, downloads, indexes, adds metadata and shows the video, in that order. A
// return that finds the object alive must have passed through finishDownload, here or in
// showIfInLibrary, or the busy flag would refuse the next download.
QCoro::Task<void> LibraryYouTube::runDownload(QString urlString, QUrl target, QUrl root, QString folderName,
                                              TaskHandle handle)
{
    QPointer<LibraryYouTube> self(this);

    QCoro::Task<bool> shown = showIfInLibrary(urlString, handle);
    if (co_await std::move(shown) || !self) {
        co_return;
    }

    const YouTubeDownloadService::Progress progress = downloadProgressReporter();

    std::optional<QUrl> file;
    // The catch blocks fill locals and leave the members alone, because the object may be gone;
    // the result is published after the check of self.
    std::optional<QString> failure;
    QString toolText;
    try {
        QCoro::Task<QUrl> job =
            downloadsOrShared(m_youTubeDownloads).download(urlString, target, progress, handle.token());
        file = co_await std::move(job);
    } catch (const CancellationError&) {
        failure = QStringLiteral("Download cancelled.");
    } catch (const YouTubeDownloadService::DownloadError& error) {
        // The tool's own line says what went wrong in its terms; the user reads it in theirs.
        if (error.kind() == YouTubeDownloadService::DownloadError::Kind::processFailed &&
            !error.message().isEmpty()) {
            failure = QStringLiteral("Download failed: ") + toolErrorSentence(error.message());
            toolText = error.message();
        } else {
            failure = QStringLiteral("Download failed: ") + error.description();
        }
    } catch (...) {
        failure = QStringLiteral("Download failed: ") + describeError(std::current_exception());
    }
    if (!self) {
        co_return;
    }
    // The download step is over: a report still in the queue would otherwise overwrite the
    // indexing status.
    m_downloadAcceptsProgress = false;
    if (failure) {
        setLastDownloadResult(failure, toolText);
        finishDownload(handle);
        co_return;
    }

    // After a cancel the status stays at "Cancelling…" until the job ends.
    if (!handle.isCancelled()) {
        setDownloadStatus(QStringLiteral("Indexing…"));
    }
    setDownloadProgress(std::nullopt);
    std::optional<Video> indexed;
    try {
        // The file is set here, as each catch above sets a failure and that has returned. The
        // download is already on disk, and this function does not remove it when indexing fails.
        QCoro::Task<Video> job = m_window.indexFile(*file, root, handle.token(), {});
        indexed = co_await std::move(job);
    } catch (const CancellationError&) {
        failure = QStringLiteral("Download cancelled.");
    } catch (...) {
        failure = QStringLiteral("Download failed: ") + describeError(std::current_exception());
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        setLastDownloadResult(failure);
        finishDownload(handle);
        co_return;
    }

    if (!handle.isCancelled()) {
        setDownloadStatus(QStringLiteral("Fetching metadata…"));
    }
    // The video is in the library by now, so a cancel from here on costs it the metadata alone and
    // the result still says it was added.
    QCoro::Task<void> described = addYouTubeMetadata(*indexed, urlString, handle);
    co_await std::move(described);
    if (!self) {
        co_return;
    }

    QCoro::Task<void> shownAdded = showAddedVideo(indexed->id, folderName);
    co_await std::move(shownAdded);
    if (!self) {
        co_return;
    }
    finishDownload(handle);
}

} // namespace Lumbrel
