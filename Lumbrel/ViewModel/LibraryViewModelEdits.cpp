// The library edits: titles, watched state, removal, tags and drops on the sidebar.
#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/NativeLibraryService.h"
#include "Lumbrel/ViewModel/LibraryViewModel.h"
#include "Lumbrel/ViewModel/LibraryViewModelSupport.h"

#include <QCoroFuture>
#include <QPointer>

#include <chrono>

namespace Lumbrel
{

using namespace std::chrono_literals;

QCoro::Task<void> LibraryViewModel::renameVideo(Video video, QString title)
{
    QPointer<LibraryViewModel> self(this);
    const QString trimmed = trimHorizontalSpace(title);
    if (trimmed.isEmpty() || trimmed == video.title) {
        co_return;
    }
    std::optional<Video> updated;
    try {
        QCoro::Task<Video> rename = m_library.renameVideo(video.id, trimmed);
        updated = co_await std::move(rename);
    } catch (...) {
        if (self) {
            setErrorMessage(describeError(std::current_exception()));
        }
        co_return;
    }
    if (!self) {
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
}

QCoro::Task<void> LibraryViewModel::markAsWatched(Video video)
{
    QPointer<LibraryViewModel> self(this);
    try {
        QFuture<void> update = m_library.storeWatchPosition(video.id, 0.0);
        co_await update;
    } catch (...) {
        // Nothing to tell: the reload below shows the stored state either way.
    }
    if (self) {
        co_await loadVideos(currentTagName());
    }
}

QCoro::Task<void> LibraryViewModel::deleteVideo(Video video)
{
    QPointer<LibraryViewModel> self(this);
    try {
        QCoro::Task<void> deletion = m_library.deleteVideo(video.id);
        co_await std::move(deletion);
    } catch (...) {
        if (self) {
            setErrorMessage(describeError(std::current_exception()));
        }
        co_return;
    }
    if (!self) {
        co_return;
    }
    QList<Video> list = m_videos;
    list.removeIf([&video](const Video& v) { return v.id == video.id; });
    setVideos(list);
    if (m_selectedVideo && m_selectedVideo->id == video.id) {
        setSelectedVideo(std::nullopt);
    }
    refreshTags();
}

QCoro::Task<void> LibraryViewModel::addTag(QString tag, Video video)
{
    QPointer<LibraryViewModel> self(this);
    // The store keeps the trimmed name and one assignment per name; the local lists follow it, so that
    // a chip's remove later names exactly what is stored.
    const QString name = trimHorizontalSpace(tag);
    if (name.isEmpty()) {
        co_return;
    }
    try {
        QCoro::Task<void> store = m_library.addTag(video.id, tag);
        co_await std::move(store);
    } catch (...) {
        if (self) {
            setErrorMessage(describeError(std::current_exception()));
        }
        co_return;
    }
    if (!self) {
        co_return;
    }
    auto withTag = [&name](Video v) {
        if (!v.tags.contains(name)) {
            v.tags.append(name);
        }
        return v;
    };
    if (const qsizetype entry = entryIndex(video.id); entry >= 0) {
        QList<Video> list = m_videos;
        list[entry] = withTag(list[entry]);
        setVideos(list);
    }
    if (m_selectedVideo && m_selectedVideo->id == video.id) {
        setSelectedVideo(withTag(*m_selectedVideo));
    }
    refreshTags();
}

QCoro::Task<void> LibraryViewModel::removeTag(QString tag, Video video)
{
    QPointer<LibraryViewModel> self(this);
    try {
        QCoro::Task<void> store = m_library.removeTag(video.id, tag);
        co_await std::move(store);
    } catch (...) {
        if (self) {
            setErrorMessage(describeError(std::current_exception()));
        }
        co_return;
    }
    if (!self) {
        co_return;
    }
    auto withoutTag = [&tag](Video v) {
        v.tags.removeAll(tag);
        return v;
    };
    // The entry stays in the list even when that tag's list is shown, until the next load.
    if (const qsizetype entry = entryIndex(video.id); entry >= 0) {
        QList<Video> list = m_videos;
        list[entry] = withoutTag(list[entry]);
        setVideos(list);
    }
    if (m_selectedVideo && m_selectedVideo->id == video.id) {
        setSelectedVideo(withoutTag(*m_selectedVideo));
    }
    refreshTags();
}

QCoro::Task<void> LibraryViewModel::createTag(QString name)
{
    QPointer<LibraryViewModel> self(this);
    const QString trimmed = trimHorizontalSpace(name);
    if (trimmed.isEmpty()) {
        co_return;
    }
    try {
        QCoro::Task<void> store = m_library.createTag(trimmed);
        co_await std::move(store);
    } catch (...) {
        if (self) {
            setErrorMessage(describeError(std::current_exception()));
        }
        co_return;
    }
    if (self) {
        refreshTags();
    }
}

QCoro::Task<void> LibraryViewModel::renameTag(QString from, QString to)
{
    QPointer<LibraryViewModel> self(this);
    try {
        QFuture<void> rename = m_library.renameTag(from, to);
        co_await rename;
    } catch (...) {
        if (self) {
            setErrorMessage(describeError(std::current_exception()));
        }
        co_return;
    }
    if (!self) {
        co_return;
    }
    if (m_currentSidebarItem == SidebarItem::tag(from)) {
        // The store trims the new name and leaves the tag alone when that is blank or unchanged.
        const QString stored = trimHorizontalSpace(to);
        if (!stored.isEmpty() && stored != from) {
            setCurrentSidebarItem(SidebarItem::tag(stored));
        }
    } else {
        co_await loadVideos(currentTagName());
        if (!self) {
            co_return;
        }
    }
    refreshTags();
}

QCoro::Task<void> LibraryViewModel::deleteTag(QString name)
{
    QPointer<LibraryViewModel> self(this);
    try {
        QFuture<void> deletion = m_library.deleteTag(name);
        co_await deletion;
    } catch (...) {
        if (self) {
            setErrorMessage(describeError(std::current_exception()));
        }
        co_return;
    }
    if (!self) {
        co_return;
    }
    if (m_currentSidebarItem == SidebarItem::tag(name)) {
        setCurrentSidebarItem(SidebarItem::all());
    } else {
        co_await loadVideos(currentTagName());
        if (!self) {
            co_return;
        }
    }
    refreshTags();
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

} // namespace Lumbrel
