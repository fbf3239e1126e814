// Bookmark deletion and the category folders of the download sheet.
#include "Lumbrel/Services/VideoIndexer.h"
#include "Lumbrel/Store/NativeLibraryService.h"
#include "Lumbrel/ViewModel/LibraryViewModel.h"
#include "Lumbrel/ViewModel/LibraryViewModelSupport.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>

namespace Lumbrel
{

// Deletes in the store first and drops the list entry only on success, so a failed deletion leaves
// the list as it was and reaches errorMessage.
QCoro::Task<void> LibraryViewModel::deleteBookmark(Bookmark bookmark)
{
    // The view model may be destroyed while the deletion is awaited; this pointer then turns null,
    // and no member may be touched before checking it.
    QPointer<LibraryViewModel> self(this);
    std::optional<QString> failure;
    try {
        QFuture<void> deletion = m_library.deleteBookmark(bookmark.id);
        co_await deletion;
    } catch (...) {
        failure = describeError(std::current_exception());
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        setErrorMessage(failure);
        co_return;
    }
    m_bookmarks.removeIf([&bookmark](const Bookmark& entry) { return entry.id == bookmark.id; });
    // One notice for the removal, also when nothing matched.
    emit bookmarksChanged();
}

void LibraryViewModel::deleteBookmark(const QString& bookmarkId)
{
    // The id is enough, as the deletion reads no other field.
    Bookmark bookmark;
    bookmark.id = bookmarkId;
    deleteBookmark(bookmark);
}

void LibraryViewModel::loadBookmarks(const QString& videoId)
{
    // If loads 1 and 2 overlap, a late answer to 1 no longer matches the counter and is dropped.
    const quint64 generation = ++m_bookmarkLoadGeneration;
    // The lambda captures nothing: parameters live in the coroutine's frame, whereas captures
    // would die with the temporary lambda at the first suspension.
    [](QPointer<LibraryViewModel> self, NativeLibraryService& library, QString id,
       quint64 generation) -> QCoro::Task<void> {
        QList<Bookmark> loaded;
        try {
            QCoro::Task<QList<Bookmark>> query = library.bookmarks(id);
            loaded = co_await std::move(query);
        } catch (...) {
            // A failed load empties the list without an error message.
            loaded.clear();
        }
        if (self && generation == self->m_bookmarkLoadGeneration) {
            self->setBookmarks(loaded);
        }
    }(QPointer<LibraryViewModel>(this), m_library, videoId, generation);
}

QStringList LibraryViewModel::categoryFolders() const
{
    const QDir folder(videosFolderURL().toLocalFile());
    QStringList names;
    const QFileInfoList entries =
        folder.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir() && !entry.fileName().startsWith(QLatin1Char('.'))) {
            names.append(entry.fileName());
        }
    }
    // Compares by code unit, so "Zoo" comes before "art".
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace Lumbrel
