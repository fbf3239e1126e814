// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Imports: the scan of the videos folder, "Add Videos", and the indexing of new files, at most three
// at a time.
#include "Lumbrel/ViewModel/LibraryImports.h"

#include "Lumbrel/Services/Cancellation.h"
#include "Lumbrel/Services/VideoIndexer.h"
#include "Lumbrel/Store/NativeLibraryService.h"
#include "Lumbrel/Store/Search/NativeSearchService.h"
#include "Lumbrel/ViewModel/LibraryViewModelSupport.h"
#include "Lumbrel/ViewModel/QmlValues.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSet>

#include <algorithm>

namespace Lumbrel
{

struct LibraryImports::ImportRun {
    QPointer<LibraryImports> owner;
    VideoIndexer* indexer = nullptr;
    QList<QUrl> files;
    QUrl root;
    TaskHandle handle;
    qint64 indexed = 0;
    qint64 finished = 0;
    qsizetype next = 0;
    int running = 0;
    // True while the first jobs are being started, so that a job ending at once cannot end the run.
    bool filling = false;
    QHash<QString, QString> errors;
    QHash<QString, QString> notices;
};

namespace
{

// Plain order of file names: Unicode scalar values of the composed text.
void sortByFileName(QList<QUrl>& files)
{
    QList<std::pair<QList<uint>, QUrl>> keyed;
    keyed.reserve(files.size());
    for (const QUrl& file : files) {
        keyed.append(
            {QFileInfo(file.toLocalFile()).fileName().normalized(QString::NormalizationForm_C).toUcs4(),
             file});
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    files.clear();
    for (auto& [key, file] : keyed) {
        files.append(std::move(file));
    }
}

} // namespace

LibraryImports::LibraryImports(Window& window, NativeLibraryService& library, NativeSearchService& search,
                               VideoIndexer& indexer, QObject* parent)
    : QObject(parent), m_window(window), m_library(library), m_search(search), m_indexer(indexer)
{
}

LibraryImports::~LibraryImports() = default;

void LibraryImports::setIsImporting(bool importing)
{
    assign(m_isImporting, importing, &LibraryImports::isImportingChanged);
}
void LibraryImports::setImportProgress(double progress)
{
    assign(m_importProgress, progress, &LibraryImports::importProgressChanged);
}
void LibraryImports::setImportStatus(const QString& status)
{
    assign(m_importStatus, status, &LibraryImports::importStatusChanged);
}
void LibraryImports::setImportingCount(qint64 count)
{
    assign(m_importingCount, count, &LibraryImports::importingCountChanged);
}
void LibraryImports::setImportingTotal(qint64 total)
{
    assign(m_importingTotal, total, &LibraryImports::importingTotalChanged);
}
void LibraryImports::setIsCancellingImport(bool cancelling)
{
    assign(m_isCancellingImport, cancelling, &LibraryImports::isCancellingImportChanged);
}
void LibraryImports::setLastImportResult(const std::optional<ImportResult>& result)
{
    // A result has no equality: every write is news.
    m_lastImportResult = result;
    emit lastImportResultChanged();
}

QVariant LibraryImports::lastImportResultValue() const
{
    return m_lastImportResult ? QVariant(importResultToVariant(*m_lastImportResult))
                              : QVariant::fromValue(nullptr);
}
void LibraryImports::setLastImportResultValue(const QVariant& result)
{
    setLastImportResult(importResultFromVariant(result));
}

void LibraryImports::importFromVideosFolder()
{
    const QUrl folder = videosFolderURL();
    const QString path = folder.toLocalFile();
    if (!QFileInfo::exists(path)) {
        m_window.setErrorMessage(QStringLiteral("The videos folder doesn't exist:\n") + path +
                                 QStringLiteral("\n\nChoose another one in Settings."));
        return;
    }
    scanAndImport({folder}, folder);
}

void LibraryImports::addVideos(const QList<QUrl>& chosen)
{
    if (chosen.isEmpty()) {
        return;
    }
    // The root decides every file's category: the first choice when it is a folder, else its folder.
    const QString first = chosen.first().toLocalFile();
    const QUrl root = QFileInfo(first).isDir()
                          ? chosen.first()
                          : QUrl::fromLocalFile(QFileInfo(QDir::cleanPath(first)).path());
    scanAndImport(chosen, root);
}

QCoro::Task<void> LibraryImports::scanAndImport(QList<QUrl> locations, QUrl root)
{
    QPointer<LibraryImports> self(this);
    if (m_isImporting) {
        co_return;
    }
    if (m_window.refuseWhileDamaged()) {
        co_return;
    }
    QCoro::Task<VideoIndexer::Listing> listing = VideoIndexer::listVideoFiles(locations);
    const VideoIndexer::Listing found = co_await std::move(listing);
    if (!self) {
        co_return;
    }
    const QList<QUrl>& listed = found.files;
    // A folder that cannot be read is not an empty one. The chosen folder itself: said as for a
    // missing one; a folder below it: named in the import's notices, and the rest imported.
    if (listed.isEmpty() && found.unreadable.size() == 1) {
        const VideoIndexer::Problem& problem = found.unreadable.first();
        const auto isProblem = [&problem](const QUrl& url) {
            return QDir::cleanPath(url.toLocalFile()) == QDir::cleanPath(problem.path);
        };
        if (std::any_of(locations.begin(), locations.end(), isProblem)) {
            m_window.setErrorMessage(
                isProblem(videosFolderURL())
                    ? QStringLiteral("The videos folder can't be read:\n") + problem.path +
                          QStringLiteral("\n\n") + problem.message +
                          QStringLiteral("\n\nAllow reading it, or choose another one in Settings.")
                    : QStringLiteral("The folder can't be read:\n") + problem.path + QStringLiteral("\n\n") +
                          problem.message);
            co_return;
        }
    }
    QHash<QString, QString> unreadable;
    for (const VideoIndexer::Problem& problem : found.unreadable) {
        unreadable.insert(problem.path, QStringLiteral("The folder could not be read: ") + problem.message);
    }
    QSet<QString> stored;
    try {
        QCoro::Task<QSet<QString>> paths = m_library.allFilepaths();
        stored = co_await std::move(paths);
    } catch (...) {
        // Every file then counts as new; indexing a stored file again keeps its tags and bookmarks.
    }
    if (!self) {
        co_return;
    }
    QList<QUrl> files;
    for (const QUrl& file : listed) {
        if (!stored.contains(file.toLocalFile())) {
            files.append(file);
        }
    }
    sortByFileName(files);
    if (!files.isEmpty()) {
        // Another scan may have started its import while this one listed files; two imports at once
        // would share the progress fields and go past the limit of jobs.
        if (!m_isImporting) {
            importFiles(files, root, unreadable);
        }
    } else if (!unreadable.isEmpty()) {
        // Nothing new among what could be read: the result names the folders that could not be.
        setLastImportResult(ImportResult{0, unreadable, {}});
    } else if (!listed.isEmpty()) {
        m_window.setErrorMessage(QStringLiteral("All ") + QString::number(listed.size()) +
                                 QStringLiteral(" videos found are already in your library."));
    } else {
        m_window.setErrorMessage(QStringLiteral("No video files found."));
    }
}

void LibraryImports::importFiles(const QList<QUrl>& files, const QUrl& root,
                                 const QHash<QString, QString>& notices)
{
    if (files.isEmpty()) {
        return;
    }
    setIsImporting(true);
    m_window.setErrorMessage(std::nullopt);
    setLastImportResult(std::nullopt);
    setImportProgress(0);
    setImportingCount(0);
    setImportingTotal(files.size());
    setImportStatus(QStringLiteral("Starting…"));
    setIsCancellingImport(false);

    auto run = std::make_shared<ImportRun>();
    run->owner = this;
    run->indexer = &m_indexer;
    run->files = files;
    run->root = root;
    run->errors = notices;
    m_currentImportTask = run->handle;

    run->filling = true;
    for (int i = 0; i < kMaxConcurrentImports; ++i) {
        if (!run->handle.isCancelled() && run->next < run->files.size()) {
            startImportJob(run);
        }
    }
    run->filling = false;
    if (run->running == 0) {
        completeImport(*run);
    }
}

void LibraryImports::startImportJob(const std::shared_ptr<ImportRun>& run)
{
    const QUrl file = run->files.at(run->next++);
    ++run->running;
    runImportJob(run, file);
}

QCoro::Task<void> LibraryImports::runImportJob(std::shared_ptr<ImportRun> run, QUrl file)
{
    ImportOutcome outcome;
    // Keyed by the raw name: two names that are not UTF-8 can decode to the same text.
    outcome.path = displayPath(file);
    if (!run->handle.isCancelled()) {
        try {
            // A refused sidecar is reported while its video is still indexed.
            VideoIndexer::ProblemHandler onProblem = [run](const VideoIndexer::Problem& problem) {
                run->notices.insert(problem.path, problem.message);
            };
            QCoro::Task<Video> job =
                run->owner ? run->owner->m_window.indexFile(file, run->root, run->handle.token(),
                                                            std::move(onProblem))
                           : run->indexer->index(file, run->root, run->handle.token(), std::move(onProblem));
            co_await std::move(job);
            outcome.success = true;
        } catch (const CancellationError&) {
            // Stopped by the cancel before its transaction: nothing was stored, and it did not fail.
        } catch (...) {
            outcome.error = describeError(std::current_exception());
        }
    }
    finishImportJob(run, outcome);
}

void LibraryImports::finishImportJob(const std::shared_ptr<ImportRun>& run, const ImportOutcome& outcome)
{
    --run->running;
    if (outcome.success) {
        ++run->indexed;
    } else if (outcome.error) {
        run->errors.insert(outcome.path, *outcome.error);
    }
    ++run->finished;
    if (run->owner) {
        run->owner->reportImportOutcome(*run, outcome);
    }
    if (!run->handle.isCancelled() && run->next < run->files.size()) {
        startImportJob(run);
    }
    if (run->running == 0 && !run->filling && run->owner) {
        run->owner->completeImport(*run);
    }
}

void LibraryImports::reportImportOutcome(const ImportRun& run, const ImportOutcome& outcome)
{
    setImportingCount(run.finished);
    setImportProgress(double(run.finished) / double(run.files.size()));
    setImportStatus(QFileInfo(outcome.path).fileName());
}

void LibraryImports::completeImport(const ImportRun& run)
{
    setLastImportResult(ImportResult{run.indexed, run.errors, run.notices});
    setIsImporting(false);
    setIsCancellingImport(false);
    if (m_currentImportTask == run.handle) {
        m_currentImportTask.reset();
    }
    if (run.indexed > 0) {
        // The subtitles just stored: the first search after the import finds the search ready.
        m_search.prepare();
    }
    m_window.reloadAfterChange(run.indexed > 0);
}

void LibraryImports::cancelImport()
{
    setIsCancellingImport(true);
    if (m_currentImportTask) {
        m_currentImportTask->cancel();
    }
}

} // namespace Lumbrel
