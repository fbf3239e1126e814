// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The library edits: titles, watched state, removal, tags and drops on the sidebar.
#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/NativeLibraryService.h"
#include "Lumbrel/ViewModel/LibraryViewModel.h"
#include "Lumbrel/ViewModel/LibraryViewModelSupport.h"

#include <QCoroFuture>
#include <QPointer>
#include <QSet>

#include <chrono>

namespace Lumbrel
{

using namespace std::chrono_literals;

template <class T>
QCoro::Task<std::optional<LibraryViewModel::Stored<T>>> LibraryViewModel::awaitStore(QCoro::Task<T> store,
                                                                                     StoreFailure onFailure)
{
    QPointer<LibraryViewModel> self(this);
    std::optional<Stored<T>> answer;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(store);
            answer.emplace();
        } else {
            answer = co_await std::move(store);
        }
    } catch (...) {
        if (onFailure == StoreFailure::ignored) {
            answer.emplace();
        } else if (self) {
            setErrorMessage(describeError(std::current_exception()));
        }
    }
    if (!self) {
        co_return std::nullopt;
    }
    co_return answer;
}

template <class T>
QCoro::Task<std::optional<LibraryViewModel::Stored<T>>> LibraryViewModel::awaitStore(QFuture<T> store,
                                                                                     StoreFailure onFailure)
{
    return awaitStore(
        [](QFuture<T> future) -> QCoro::Task<T> { co_return co_await future; }(std::move(store)), onFailure);
}

template <class Change> void LibraryViewModel::patchVideo(const QString& id, Change change)
{
    if (const qsizetype entry = entryIndex(id); entry >= 0) {
        QList<Video> list = m_videos;
        list[entry] = change(list[entry]);
        setVideos(list);
    }
    if (m_selectedVideo && m_selectedVideo->id == id) {
        setSelectedVideo(change(*m_selectedVideo));
    }
}

QCoro::Task<void> LibraryViewModel::renameVideo(Video video, QString title)
{
    QPointer<LibraryViewModel> self(this);
    const QString trimmed = trimHorizontalSpace(title);
    if (trimmed.isEmpty() || trimmed == video.title) {
        co_return;
    }
    QCoro::Task<std::optional<Video>> rename = awaitStore(m_library.renameVideo(video.id, trimmed));
    const std::optional<Video> updated = co_await std::move(rename);
    if (!updated) {
        co_return;
    }
    const qsizetype entry = entryIndex(updated->id);
    if (entry >= 0) {
        QList<Video> list = m_videos;
        list[entry] = *updated;
        sortByTitle(list);
        setVideos(list);
        // Give the grid a moment to lay out the new order before it scrolls there.
        co_await pause(50ms);
        if (!self) {
            co_return;
        }
        setScrollToId(updated->id);
    }
    if (m_selectedVideo && m_selectedVideo->id == updated->id) {
        setSelectedVideo(updated);
    }
    emit libraryEdited();
}

QCoro::Task<void> LibraryViewModel::markAsWatched(Video video)
{
    // Nothing to tell of a failure: the reload shows the stored state either way.
    QCoro::Task<std::optional<Done>> update =
        awaitStore(m_library.storeWatchPosition(video.id, 0.0), StoreFailure::ignored);
    if (co_await std::move(update)) {
        emit libraryEdited();
        co_await loadVideos(currentTagName());
    }
}

QCoro::Task<void> LibraryViewModel::deleteVideo(Video video)
{
    // Its tags stay in the sidebar, emptied of it.
    for (const QString& tag : std::as_const(video.tags)) {
        QCoro::Task<std::optional<Done>> keep = awaitStore(m_library.createTag(tag));
        if (!co_await std::move(keep)) {
            co_return;
        }
    }
    QCoro::Task<std::optional<Done>> deletion = awaitStore(m_library.deleteVideo(video.id));
    if (!co_await std::move(deletion)) {
        co_return;
    }
    QList<Video> list = m_videos;
    list.removeIf([&video](const Video& v) { return v.id == video.id; });
    setVideos(list);
    dropSearchResults({video.id});
    if (m_selectedVideo && m_selectedVideo->id == video.id) {
        setSelectedVideo(std::nullopt);
    }
    refreshTags();
    emit libraryEdited();
}

void LibraryViewModel::dropSearchResults(const QSet<QString>& videoIds)
{
    if (videoIds.isEmpty()) {
        return;
    }
    QList<SearchResult> kept = m_searchResults;
    kept.removeIf([&videoIds](const SearchResult& result) { return videoIds.contains(result.videoId); });
    if (kept.size() != m_searchResults.size()) {
        setSearchResults(kept);
    }
}

QCoro::Task<void> LibraryViewModel::dropResultsOfRemovedVideos()
{
    QPointer<LibraryViewModel> self(this);
    QList<QString> ids;
    for (const SearchResult& result : std::as_const(m_searchResults)) {
        if (!ids.contains(result.videoId)) {
            ids.append(result.videoId);
        }
    }
    if (ids.isEmpty()) {
        co_return;
    }
    const quint64 generation = m_searchGeneration;
    QHash<QString, Video> stored;
    try {
        QCoro::Task<QHash<QString, Video>> lookup = m_library.videos(ids);
        stored = co_await std::move(lookup);
    } catch (...) {
        // What the window shows stays as it was: the next search tells.
        co_return;
    }
    // A newer search has its own results, read after the change.
    if (!self || generation != m_searchGeneration) {
        co_return;
    }
    QSet<QString> removed;
    for (const QString& id : std::as_const(ids)) {
        if (!stored.contains(id)) {
            removed.insert(id);
        }
    }
    dropSearchResults(removed);
}

QCoro::Task<void> LibraryViewModel::addTag(QString tag, Video video)
{
    // The store keeps the trimmed name and one assignment per name; the local lists follow it, so that
    // a chip's remove later names exactly what is stored.
    const QString name = trimHorizontalSpace(tag);
    if (name.isEmpty()) {
        co_return;
    }
    QCoro::Task<std::optional<Done>> store = awaitStore(m_library.addTag(video.id, tag));
    if (!co_await std::move(store)) {
        co_return;
    }
    patchVideo(video.id, [&name](Video v) {
        if (!v.tags.contains(name)) {
            v.tags.append(name);
        }
        return v;
    });
    refreshTags();
    emit libraryEdited();
}

QCoro::Task<void> LibraryViewModel::removeTag(QString tag, Video video)
{
    // The tag stays in the sidebar when its last video leaves it, as an empty tag the user made does.
    QCoro::Task<std::optional<Done>> keep = awaitStore(m_library.createTag(tag));
    if (!co_await std::move(keep)) {
        co_return;
    }
    QCoro::Task<std::optional<Done>> store = awaitStore(m_library.removeTag(video.id, tag));
    if (!co_await std::move(store)) {
        co_return;
    }
    patchVideo(video.id, [&tag](Video v) {
        v.tags.removeAll(tag);
        return v;
    });
    // The list of that very tag no longer holds the video.
    if (currentTagName() == tag) {
        QList<Video> list = m_videos;
        list.removeIf([&video](const Video& v) { return v.id == video.id; });
        setVideos(list);
    }
    refreshTags();
    emit libraryEdited();
}

QCoro::Task<void> LibraryViewModel::createTag(QString name)
{
    const QString trimmed = trimHorizontalSpace(name);
    if (trimmed.isEmpty()) {
        co_return;
    }
    QCoro::Task<std::optional<Done>> store = awaitStore(m_library.createTag(trimmed));
    if (co_await std::move(store)) {
        refreshTags();
        emit libraryEdited();
    }
}

QCoro::Task<void> LibraryViewModel::finishTagEdit(bool reloadList)
{
    QPointer<LibraryViewModel> self(this);
    if (reloadList) {
        co_await loadVideos(currentTagName());
        if (!self) {
            co_return;
        }
    }
    refreshTags();
    emit libraryEdited();
}

QCoro::Task<void> LibraryViewModel::renameTag(QString from, QString to)
{
    QCoro::Task<std::optional<Done>> rename = awaitStore(m_library.renameTag(from, to));
    if (!co_await std::move(rename)) {
        co_return;
    }
    const bool showsTag = m_currentSidebarItem == SidebarItem::tag(from);
    if (showsTag) {
        // The store trims the new name and leaves the tag alone when that is blank or unchanged.
        const QString stored = trimHorizontalSpace(to);
        if (!stored.isEmpty() && stored != from) {
            setCurrentSidebarItem(SidebarItem::tag(stored));
        }
    }
    co_await finishTagEdit(!showsTag);
}

QCoro::Task<void> LibraryViewModel::deleteTag(QString name)
{
    QCoro::Task<std::optional<Done>> deletion = awaitStore(m_library.deleteTag(name));
    if (!co_await std::move(deletion)) {
        co_return;
    }
    const bool showsTag = m_currentSidebarItem == SidebarItem::tag(name);
    if (showsTag) {
        setCurrentSidebarItem(SidebarItem::all());
    }
    co_await finishTagEdit(!showsTag);
}

QCoro::Task<void> LibraryViewModel::dropVideo(Video video, SidebarItem target)
{
    QPointer<LibraryViewModel> self(this);
    if (target.kind() == SidebarItem::Kind::tag) {
        if (!video.tags.contains(target.name())) {
            co_await addTag(target.name(), video);
        }
    } else if (target.kind() == SidebarItem::Kind::all) {
        if (const std::optional<QString> current = currentTagName()) {
            co_await removeTag(*current, video);
        }
    }
    if (self) {
        setCurrentSidebarItem(target);
    }
}

QCoro::Task<void> LibraryViewModel::followLibraryChange()
{
    QPointer<LibraryViewModel> self(this);
    refreshTags();
    // A video removed elsewhere leaves the results at once, before the list is read again.
    co_await dropResultsOfRemovedVideos();
    if (!self) {
        co_return;
    }
    co_await reloadCurrent();
    if (self && m_selectedVideo) {
        co_await refreshVideo(m_selectedVideo->id);
    }
}

QCoro::Task<void> LibraryViewModel::refreshVideo(QString id)
{
    QPointer<LibraryViewModel> self(this);
    std::optional<Video> stored;
    try {
        QCoro::Task<std::optional<Video>> lookup = m_library.video(id);
        stored = co_await std::move(lookup);
    } catch (...) {
        // What the window shows stays as it was: the next load tells.
        co_return;
    }
    if (!self) {
        co_return;
    }
    if (stored) {
        patchVideo(id, [&stored](const Video&) { return *stored; });
    } else if (m_selectedVideo && m_selectedVideo->id == id) {
        // Removed elsewhere: nothing is left to show of it.
        setSelectedVideo(std::nullopt);
    }
}

} // namespace Lumbrel
