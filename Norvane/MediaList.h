#pragma once

#include <memory>

struct libvlc_media_list_t;

namespace Norvane {

// Owns one counted reference to a native libvlc media list and releases it when destroyed.
class MediaList {
public:
    // Takes over a reference that libvlc handed out (a discoverer's list, a media's sub-items):
    // no extra retain.
    static std::shared_ptr<MediaList> adopt(libvlc_media_list_t* pointer);
    ~MediaList();

    MediaList(const MediaList&) = delete;
    MediaList& operator=(const MediaList&) = delete;

    libvlc_media_list_t* pointer() const { return m_pointer; }
    // Lists that libvlc fills itself refuse additions and removals.
    bool isReadOnly() const;

private:
    explicit MediaList(libvlc_media_list_t* pointer) : m_pointer(pointer) {}

    libvlc_media_list_t* m_pointer;
};

} // namespace Norvane
