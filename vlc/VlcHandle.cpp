// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "vlc/VlcHandle.h"

#include <vlc/vlc.h>

namespace Norvane
{

// Ties each kind of libvlc handle, list or array to the libvlc call that gives it up. VlcHandle,
// VlcMemory and VlcArray reach these operators when an owner is destroyed, reset or assigned over,
// and they skip null, so no operator checks for it. The primary templates have no body: a new kind
// needs its specialization declared in the header and defined here, or its owner fails to link.
// Plain memory goes through libvlc_free because libvlc may use another C runtime heap than its
// caller.
void VlcFree::operator()(void* memory) const noexcept
{
    libvlc_free(memory);
}

template <> void VlcRelease<libvlc_instance_t>::operator()(libvlc_instance_t* handle) const noexcept
{
    libvlc_release(handle);
}

template <> void VlcRelease<libvlc_media_t>::operator()(libvlc_media_t* handle) const noexcept
{
    libvlc_media_release(handle);
}

template <> void VlcRelease<libvlc_media_player_t>::operator()(libvlc_media_player_t* handle) const noexcept
{
    libvlc_media_player_release(handle);
}

template <> void VlcRelease<libvlc_media_list_t>::operator()(libvlc_media_list_t* handle) const noexcept
{
    libvlc_media_list_release(handle);
}

template <>
void VlcRelease<libvlc_media_list_player_t>::operator()(libvlc_media_list_player_t* handle) const noexcept
{
    libvlc_media_list_player_release(handle);
}

template <>
void VlcRelease<libvlc_media_discoverer_t>::operator()(libvlc_media_discoverer_t* handle) const noexcept
{
    libvlc_media_discoverer_release(handle);
}

template <>
void VlcRelease<libvlc_renderer_discoverer_t>::operator()(libvlc_renderer_discoverer_t* handle) const noexcept
{
    libvlc_renderer_discoverer_release(handle);
}

template <> void VlcRelease<libvlc_renderer_item_t>::operator()(libvlc_renderer_item_t* handle) const noexcept
{
    libvlc_renderer_item_release(handle);
}

// An equalizer has no reference count: this destroys it, so it must have a single owner. A player
// it was applied to keeps no pointer to it, so the equalizer may go first.
template <> void VlcRelease<libvlc_equalizer_t>::operator()(libvlc_equalizer_t* handle) const noexcept
{
    libvlc_audio_equalizer_release(handle);
}

// Frees the whole chain linked by p_next, so the owner must hold its head: a second owner made
// from a later node would free that node twice.
template <> void VlcRelease<libvlc_audio_output_t>::operator()(libvlc_audio_output_t* handle) const noexcept
{
    libvlc_audio_output_list_release(handle);
}

template <>
void VlcRelease<libvlc_audio_output_device_t>::operator()(libvlc_audio_output_device_t* handle) const noexcept
{
    libvlc_audio_output_device_list_release(handle);
}

template <>
void VlcRelease<libvlc_track_description_t>::operator()(libvlc_track_description_t* handle) const noexcept
{
    libvlc_track_description_list_release(handle);
}

// Track pointers read from the array dangle after this, so copy what must outlive the owner. The
// cast fits libvlc's unsigned count parameter.
template <>
void VlcArrayRelease<libvlc_media_track_t>::operator()(libvlc_media_track_t** items,
                                                       std::size_t count) const noexcept
{
    libvlc_media_tracks_release(items, unsigned(count));
}

template <>
void VlcArrayRelease<libvlc_media_slave_t>::operator()(libvlc_media_slave_t** items,
                                                       std::size_t count) const noexcept
{
    libvlc_media_slaves_release(items, unsigned(count));
}

template <>
void VlcArrayRelease<libvlc_title_description_t>::operator()(libvlc_title_description_t** items,
                                                             std::size_t count) const noexcept
{
    libvlc_title_descriptions_release(items, unsigned(count));
}

template <>
void VlcArrayRelease<libvlc_chapter_description_t>::operator()(libvlc_chapter_description_t** items,
                                                               std::size_t count) const noexcept
{
    libvlc_chapter_descriptions_release(items, unsigned(count));
}

// This call takes its count as a size_t, so it needs no cast.
template <>
void VlcArrayRelease<libvlc_media_discoverer_description_t>::operator()(
    libvlc_media_discoverer_description_t** items, std::size_t count) const noexcept
{
    libvlc_media_discoverer_list_release(items, count);
}

template <>
void VlcArrayRelease<libvlc_rd_description_t>::operator()(libvlc_rd_description_t** items,
                                                          std::size_t count) const noexcept
{
    libvlc_renderer_discoverer_list_release(items, count);
}

} // namespace Norvane
