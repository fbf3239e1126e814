// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/ViewModel/LibraryBookmarks.h"

#include "Lumbrel/Store/NativeLibraryService.h"
#include "Lumbrel/ViewModel/LibraryViewModelSupport.h"

#include <QCoroFuture>
#include <QPointer>

namespace Lumbrel
{

// Holds one video's bookmarks and changes them through asynchronous library calls, announcing
// changes with bookmarksChanged. A load replaces the list; a deletion waits for the library, then
// drops the entry here without reloading. Either coroutine may resume after this object is gone,
// so each checks a QPointer before touching members.
LibraryBookmarks::LibraryBookmarks(NativeLibraryService& library,
                                   std::function<void(const QString&)> reportFailure, QObject* parent)
    : QObject(parent), m_library(library), m_reportFailure(std::move(reportFailure))
{
}

void LibraryBookmarks::setBookmarks(const QList<Bookmark>& bookmarks)
{
    if (m_bookmarks == bookmarks) {
        return;
    }
    m_bookmarks = bookmarks;
    emit bookmarksChanged();
}

QCoro::Task<void> LibraryBookmarks::deleteBookmark(Bookmark bookmark)
{
    QPointer<LibraryBookmarks> self(this);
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
        m_reportFailure(*failure);
        co_return;
    }
    // Compares ids alone, because the overload taking an id passes a bookmark with no other field
    // set.
    m_bookmarks.removeIf([&bookmark](const Bookmark& entry) { return entry.id == bookmark.id; });
    // One notice for the removal, also when nothing matched.
    emit bookmarksChanged();
}

void LibraryBookmarks::deleteBookmark(const QString& bookmarkId)
{
    Bookmark bookmark;
    bookmark.id = bookmarkId;
    deleteBookmark(bookmark);
}

void LibraryBookmarks::loadBookmarks(const QString& videoId)
{
    // Two loads in a row get, say, 1 and 2; if the first finishes last, 1 no longer equals 2 and
    // its list is dropped.
    const quint64 generation = ++m_loadGeneration;
    // Nothing is captured: the closure dies with this statement, while parameters live on in the
    // coroutine's frame.
    [](QPointer<LibraryBookmarks> self, NativeLibraryService& library, QString id,
       quint64 generation) -> QCoro::Task<void> {
        QList<Bookmark> loaded;
        try {
            QCoro::Task<QList<Bookmark>> query = library.bookmarks(id);
            loaded = co_await std::move(query);
        } catch (...) {
            loaded.clear();
        }
        if (self && generation == self->m_loadGeneration) {
            self->setBookmarks(loaded);
        }
    }(QPointer<LibraryBookmarks>(this), m_library, videoId, generation);
}

} // namespace Lumbrel
