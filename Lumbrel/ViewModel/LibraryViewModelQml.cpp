// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// What the views read and write: the optional values as JavaScript values and the operations by id.
#include "Lumbrel/Services/VideoIndexer.h"
#include "Lumbrel/ViewModel/LibraryViewModel.h"
#include "Lumbrel/ViewModel/QmlValues.h"

namespace Lumbrel
{

// Hands the views optional members as QVariant and takes them back, and turns calls that carry
// just an id into edits that need a whole Video. The value getters read the member directly, while
// the value setters go through the typed setters, so views and C++ callers share one path. The
// start functions for a video look the id up with knownVideo and do nothing when it is unknown.
// They drop the returned QCoro task: the edit runs at once up to its first wait, continues on its
// own after that, and reports nothing to the caller.
QVariant LibraryViewModel::selectedVideoValue() const
{
    return optionalVideo(m_selectedVideo);
}
void LibraryViewModel::setSelectedVideoValue(const QVariant& video)
{
    setSelectedVideo(optionalVideoFrom(video));
}

QVariant LibraryViewModel::confirmDeleteVideoValue() const
{
    return optionalVideo(m_confirmDeleteVideo);
}
void LibraryViewModel::setConfirmDeleteVideoValue(const QVariant& video)
{
    setConfirmDeleteVideo(optionalVideoFrom(video));
}

QVariant LibraryViewModel::errorMessageValue() const
{
    return optionalText(m_errorMessage);
}
void LibraryViewModel::setErrorMessageValue(const QVariant& message)
{
    setErrorMessage(optionalTextFrom(message));
}

QVariant LibraryViewModel::databaseProblemValue() const
{
    return optionalText(m_databaseProblem);
}
void LibraryViewModel::setDatabaseProblemValue(const QVariant& problem)
{
    setDatabaseProblem(optionalTextFrom(problem));
}

QVariant LibraryViewModel::scrollToIdValue() const
{
    return optionalText(m_scrollToId);
}
void LibraryViewModel::setScrollToIdValue(const QVariant& id)
{
    setScrollToId(optionalTextFrom(id));
}

QString LibraryViewModel::queryFullText() const
{
    return m_query.fullText;
}
bool LibraryViewModel::queryHasFilters() const
{
    return m_query.hasFilters();
}

// Starts with the loaded list and stops at the first match, so a video held in several places
// comes from the list. The result is a copy, which an edit can keep across its waits.
std::optional<Video> LibraryViewModel::knownVideo(const QString& id) const
{
    if (id.isEmpty()) {
        return std::nullopt;
    }
    if (const qsizetype index = entryIndex(id); index >= 0) {
        return m_videos.at(index);
    }
    // The list can lack a video these still hold: removeTag takes it out of the shown tag's list
    // but leaves it selected.
    for (const auto* candidate : {&m_selectedVideo, &m_confirmDeleteVideo}) {
        if (*candidate && (*candidate)->id == id) {
            return **candidate;
        }
    }
    for (const SearchResult& result : m_searchResults) {
        if (result.videoId == id) {
            return videoOfResult(result);
        }
    }
    return std::nullopt;
}

// A counter changes with every request, so asking twice in a row notifies twice.
void LibraryViewModel::requestSearchFocus()
{
    ++m_searchFocusRequests;
    emit searchFocusRequestsChanged();
}

// Uses the name for a tag alone. A number that matches no kind ends at all().
SidebarItem LibraryViewModel::sidebarItem(int kind, const QString& name)
{
    switch (SidebarItem::Kind(kind)) {
    case SidebarItem::Kind::continueWatching:
        return SidebarItem::continueWatching();
    case SidebarItem::Kind::recentlyAdded:
        return SidebarItem::recentlyAdded();
    case SidebarItem::Kind::tag:
        return SidebarItem::tag(name);
    case SidebarItem::Kind::all:
        break;
    }
    return SidebarItem::all();
}

void LibraryViewModel::selectSidebarItem(int kind, const QString& name)
{
    setCurrentSidebarItem(sidebarItem(kind, name));
}

void LibraryViewModel::startRenameVideo(const QString& videoId, const QString& title)
{
    if (auto video = knownVideo(videoId)) {
        renameVideo(*video, title);
    }
}

void LibraryViewModel::startMarkAsWatched(const QString& videoId)
{
    if (auto video = knownVideo(videoId)) {
        markAsWatched(*video);
    }
}

void LibraryViewModel::startDeleteVideo(const QString& videoId)
{
    if (auto video = knownVideo(videoId)) {
        deleteVideo(*video);
    }
}

void LibraryViewModel::startAddTag(const QString& tag, const QString& videoId)
{
    if (auto video = knownVideo(videoId)) {
        addTag(tag, *video);
    }
}

void LibraryViewModel::startRemoveTag(const QString& tag, const QString& videoId)
{
    if (auto video = knownVideo(videoId)) {
        removeTag(tag, *video);
    }
}

void LibraryViewModel::startCreateTag(const QString& name)
{
    createTag(name);
}
void LibraryViewModel::startRenameTag(const QString& from, const QString& to)
{
    renameTag(from, to);
}
void LibraryViewModel::startDeleteTag(const QString& name)
{
    deleteTag(name);
}

// The kind decides the edit in dropVideo: a tag adds that tag, all removes the tag being shown,
// and the other two just switch the sidebar.
void LibraryViewModel::startDropVideo(const QString& videoId, int kind, const QString& name)
{
    if (auto video = knownVideo(videoId)) {
        dropVideo(*video, sidebarItem(kind, name));
    }
}

QString LibraryViewModel::abbreviatedVideosFolder() const
{
    return abbreviatedPath(videosFolderURL());
}

} // namespace Lumbrel
