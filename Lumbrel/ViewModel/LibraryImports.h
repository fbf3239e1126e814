// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Lumbrel/Services/VideoIndexer.h"
#include "Lumbrel/Store/Records.h"
#include "Lumbrel/ViewModel/TaskHandle.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <stop_token>

namespace Lumbrel
{

class NativeLibraryService;
class NativeSearchService;

// The outcome of one import: how many files were stored, and the error text of each file that
// failed, by path. Files skipped because the import was cancelled appear in neither.
struct ImportResult {
    qint64 indexed = 0;
    QHash<QString, QString> errors;
    // What is worth knowing about videos that were added (a refused sidecar, no picture): not failures.
    QHash<QString, QString> notices;
};

// The imports of one library window, a part of its LibraryViewModel: the scan of the videos folder,
// "Add Videos", and the indexing of new files, at most three at a time. Every property notifies only
// when its value really changes (lastImportResult on every write).
class LibraryImports : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The imports come with their LibraryViewModel.")
    Q_PROPERTY(bool isImporting READ isImporting NOTIFY isImportingChanged)
    Q_PROPERTY(double importProgress READ importProgress NOTIFY importProgressChanged)
    Q_PROPERTY(QString importStatus READ importStatus NOTIFY importStatusChanged)
    Q_PROPERTY(qint64 importingCount READ importingCount NOTIFY importingCountChanged)
    Q_PROPERTY(qint64 importingTotal READ importingTotal NOTIFY importingTotalChanged)
    Q_PROPERTY(bool isCancellingImport READ isCancellingImport NOTIFY isCancellingImportChanged)
    // The result as a JavaScript value: null when absent; writing null dismisses.
    Q_PROPERTY(QVariant lastImportResult READ lastImportResultValue WRITE setLastImportResultValue NOTIFY
                   lastImportResultChanged)
public:
    // At most this many files are indexed at once.
    static constexpr int kMaxConcurrentImports = 3;

    // What the imports ask of their window (its view model).
    class Window
    {
    public:
        // True when the library is damaged and takes nothing new; the window then says why.
        virtual bool refuseWhileDamaged() = 0;
        virtual void setErrorMessage(const std::optional<QString>& message) = 0;
        // Indexes one file of an import.
        virtual QCoro::Task<Video> indexFile(QUrl file, QUrl root, std::stop_token stop,
                                             VideoIndexer::ProblemHandler onProblem) = 0;
        // Work that may have added to the library has ended: the list loads again, and the other
        // windows follow when the library changed.
        virtual void reloadAfterChange(bool libraryChanged) = 0;

    protected:
        ~Window() = default;
    };

    // The indexer indexes the files of an import that outlives its window.
    LibraryImports(Window& window, NativeLibraryService& library, NativeSearchService& search,
                   VideoIndexer& indexer, QObject* parent = nullptr);
    ~LibraryImports() override;

    bool isImporting() const { return m_isImporting; }
    double importProgress() const { return m_importProgress; }
    const QString& importStatus() const { return m_importStatus; }
    qint64 importingCount() const { return m_importingCount; }
    qint64 importingTotal() const { return m_importingTotal; }
    bool isCancellingImport() const { return m_isCancellingImport; }
    const std::optional<ImportResult>& lastImportResult() const { return m_lastImportResult; }
    const std::optional<TaskHandle>& currentImportTask() const { return m_currentImportTask; }
    void setLastImportResult(const std::optional<ImportResult>& result);
    QVariant lastImportResultValue() const;
    void setLastImportResultValue(const QVariant& result);

    // The window's open panel ("Add Videos", files and folders) hands its choice to addVideos.
    Q_INVOKABLE void importFromVideosFolder();
    Q_INVOKABLE void addVideos(const QList<QUrl>& chosen);
    Q_INVOKABLE void cancelImport();

signals:
    void isImportingChanged();
    void importProgressChanged();
    void importStatusChanged();
    void importingCountChanged();
    void importingTotalChanged();
    void isCancellingImportChanged();
    void lastImportResultChanged();

private:
    struct ImportRun;
    struct ImportOutcome {
        bool success = false;
        QString path;
        std::optional<QString> error;
    };

    template <class T> void assign(T& field, const T& value, void (LibraryImports::*changed)())
    {
        if (field == value) {
            return;
        }
        field = value;
        emit(this->*changed)();
    }

    void setIsImporting(bool importing);
    void setImportProgress(double progress);
    void setImportStatus(const QString& status);
    void setImportingCount(qint64 count);
    void setImportingTotal(qint64 total);
    void setIsCancellingImport(bool cancelling);

    QCoro::Task<void> scanAndImport(QList<QUrl> locations, QUrl root);
    // `notices` start the result's list of problems (the folders the scan could not read).
    void importFiles(const QList<QUrl>& files, const QUrl& root, const QHash<QString, QString>& notices = {});
    // An import runs to its end even when its window has gone; it then only stops reporting.
    static void startImportJob(const std::shared_ptr<ImportRun>& run);
    static QCoro::Task<void> runImportJob(std::shared_ptr<ImportRun> run, QUrl file);
    static void finishImportJob(const std::shared_ptr<ImportRun>& run, const ImportOutcome& outcome);
    void reportImportOutcome(const ImportRun& run, const ImportOutcome& outcome);
    void completeImport(const ImportRun& run);

    Window& m_window;
    NativeLibraryService& m_library;
    NativeSearchService& m_search;
    VideoIndexer& m_indexer;

    bool m_isImporting = false;
    double m_importProgress = 0;
    QString m_importStatus;
    qint64 m_importingCount = 0;
    qint64 m_importingTotal = 0;
    bool m_isCancellingImport = false;
    std::optional<ImportResult> m_lastImportResult;
    std::optional<TaskHandle> m_currentImportTask;
};

} // namespace Lumbrel
