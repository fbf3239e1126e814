// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "vlc/VlcHandle.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

struct libvlc_media_list_t;

namespace Norvane
{

class Media;
class VLCInstance;

// Owns one counted reference to a native libvlc media list and releases it when destroyed. Every
// member takes libvlc's list lock for its duration, except isReadOnly() and the locked view's.
class MediaList
{
public:
    // A new empty list; a list libvlc cannot make is a broken invariant.
    static std::shared_ptr<MediaList> create(const VLCInstance& instance);
    // Takes over a reference that libvlc handed out (a discoverer's list, a media's sub-items):
    // no extra retain.
    static std::shared_ptr<MediaList> adopt(libvlc_media_list_t* pointer);
    ~MediaList();

    MediaList(const MediaList&) = delete;
    MediaList& operator=(const MediaList&) = delete;

    libvlc_media_list_t* pointer() const { return m_pointer.get(); }
    // Lists that libvlc fills itself refuse additions and removals.
    bool isReadOnly() const;

    std::int64_t count() const;
    bool isEmpty() const { return count() == 0; }
    // Throw operationFailed "Append media to list", invalidInput "index must be in 0...3",
    // operationFailed "Insert media at index 2", invalidInput "index must be in 0..<3",
    // operationFailed "Remove media at index 2".
    void append(const Media& media);
    void insert(const Media& media, std::int64_t index);
    void remove(std::int64_t index);
    // None outside 0..<count.
    std::shared_ptr<Media> media(std::int64_t index) const;
    std::shared_ptr<Media> operator[](std::int64_t index) const { return media(index); }

    // Reads without taking the lock: valid only inside withLocked().
    class LockedView
    {
    public:
        std::int64_t count() const;
        bool isEmpty() const { return count() == 0; }
        std::shared_ptr<Media> media(std::int64_t index) const;
        std::shared_ptr<Media> operator[](std::int64_t index) const { return media(index); }

    private:
        friend class MediaList;
        explicit LockedView(libvlc_media_list_t* pointer) : m_pointer(pointer) {}
        libvlc_media_list_t* m_pointer;
    };

    // Runs `body` with the list locked; the lock is let go of also when it throws.
    template <class F> auto withLocked(F&& body) const
    {
        struct Unlock {
            const MediaList* list;
            ~Unlock() { list->unlock(); }
        };
        lock();
        Unlock unlock{this};
        LockedView view(m_pointer.get());
        return std::forward<F>(body)(view);
    }

private:
    explicit MediaList(libvlc_media_list_t* pointer) : m_pointer(pointer) {}
    void lock() const;
    void unlock() const;

    VlcHandle<libvlc_media_list_t> m_pointer;
};

} // namespace Norvane
