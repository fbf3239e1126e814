/*
 * Wraps a counted native media list; adopt turns null into a null wrapper, so the other methods
 * use their pointer unchecked.
 */
#include "Norvane/MediaList.h"

#include <vlc/vlc.h>

namespace Norvane {

std::shared_ptr<MediaList> MediaList::adopt(libvlc_media_list_t* pointer)
{
    if (!pointer) {
        return nullptr;
    }
    return std::shared_ptr<MediaList>(new MediaList(pointer));
}

MediaList::~MediaList() { libvlc_media_list_release(m_pointer); }

bool MediaList::isReadOnly() const { return libvlc_media_list_is_readonly(m_pointer) != 0; }

} // namespace Norvane
