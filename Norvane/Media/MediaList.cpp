// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/Media/MediaList.h"

#include "Norvane/Core/VLCError.h"
#include "Norvane/Core/VLCInstance.h"
#include "Norvane/Media/Media.h"

#include <QString>

#include <vlc/vlc.h>

#include <limits>

namespace Norvane
{

namespace
{

// Wraps a native libvlc media list behind signed 64-bit indexes and shared Media objects.
// Counting, adding, inserting, removing and fetching go through withLocked(), so a bounds check
// and the native call that relies on it run under one hold of the list lock. Inside such a body
// the LockedView does the reading, because MediaList's own count() would ask for the lock a second
// time.
std::shared_ptr<Media> itemAt(libvlc_media_list_t* list, std::int64_t index)
{
    // The tests run on the 64-bit value, before the cast below: 4294967296 narrowed to int would
    // become 0 and name the first item.
    if (index < 0 || index > std::numeric_limits<std::int32_t>::max() ||
        index >= libvlc_media_list_count(list)) {
        return nullptr;
    }
    // libvlc hands the item out with its reference count already raised, and adopting() takes that
    // reference over, so no retain is added.
    libvlc_media_t* item = libvlc_media_list_item_at_index(list, static_cast<int>(index));
    return item ? Media::adopting(item) : nullptr;
}

} // namespace

std::shared_ptr<MediaList> MediaList::create(const VLCInstance& instance)
{
    libvlc_media_list_t* pointer = libvlc_media_list_new(instance.pointer());
    if (!pointer) {
        qFatal("MediaList: libvlc could not create a media list");
    }
    // The constructor is private, which rules out std::make_shared here.
    return std::shared_ptr<MediaList>(new MediaList(pointer));
}

std::shared_ptr<MediaList> MediaList::adopt(libvlc_media_list_t* pointer)
{
    if (!pointer) {
        return nullptr;
    }
    return std::shared_ptr<MediaList>(new MediaList(pointer));
}

MediaList::~MediaList() = default;

bool MediaList::isReadOnly() const
{
    return libvlc_media_list_is_readonly(m_pointer.get()) != 0;
}

void MediaList::lock() const
{
    libvlc_media_list_lock(m_pointer.get());
}

void MediaList::unlock() const
{
    libvlc_media_list_unlock(m_pointer.get());
}

std::int64_t MediaList::count() const
{
    return withLocked([](const LockedView& view) { return view.count(); });
}

void MediaList::append(const Media& media)
{
    withLocked([&](const LockedView&) {
        // A throw from this body still unlocks the list, through the guard in withLocked().
        if (libvlc_media_list_add_media(m_pointer.get(), media.pointer()) != 0) {
            throw VLCError::operationFailed(QStringLiteral("Append media to list"));
        }
    });
}

void MediaList::insert(const Media& media, std::int64_t index)
{
    withLocked([&](const LockedView& view) {
        const std::int64_t n = view.count();
        // An index equal to the count is allowed and puts the item at the end: with 3 items, 0 to
        // 3 are accepted.
        if (index < 0 || index > n) {
            throw VLCError::invalidInput(QStringLiteral("index must be in 0...") + QString::number(n));
        }
        const std::int32_t narrowed = checkedInt32(index, QStringLiteral("index"));
        if (libvlc_media_list_insert_media(m_pointer.get(), media.pointer(), narrowed) != 0) {
            throw VLCError::operationFailed(QStringLiteral("Insert media at index ") +
                                            QString::number(index));
        }
    });
}

void MediaList::remove(std::int64_t index)
{
    withLocked([&](const LockedView& view) {
        const std::int64_t n = view.count();
        // Unlike insert(), the count itself is refused: with 3 items the last valid index is 2,
        // and an empty list refuses every index.
        if (index < 0 || index >= n) {
            throw VLCError::invalidInput(QStringLiteral("index must be in 0..<") + QString::number(n));
        }
        const std::int32_t narrowed = checkedInt32(index, QStringLiteral("index"));
        if (libvlc_media_list_remove_index(m_pointer.get(), narrowed) != 0) {
            throw VLCError::operationFailed(QStringLiteral("Remove media at index ") +
                                            QString::number(index));
        }
    });
}

std::shared_ptr<Media> MediaList::media(std::int64_t index) const
{
    // The returned Media holds its own reference, so it stays usable after the lock is released.
    return withLocked([&](const LockedView& view) { return view.media(index); });
}

std::int64_t MediaList::LockedView::count() const
{
    return libvlc_media_list_count(m_pointer);
}

std::shared_ptr<Media> MediaList::LockedView::media(std::int64_t index) const
{
    return itemAt(m_pointer, index);
}

} // namespace Norvane
