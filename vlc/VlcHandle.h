// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Owners of libvlc's handles. Each kind of handle is released in one place (VlcHandle.cpp): an owner
// lets go of the reference it holds when it goes, and hands it on by moving or by release().
// The headers that hold owners need no libvlc header: the kinds are declared here.

#include <QString>

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

struct libvlc_instance_t;
struct libvlc_media_t;
struct libvlc_media_player_t;
struct libvlc_media_list_t;
struct libvlc_media_list_player_t;
struct libvlc_media_discoverer_t;
struct libvlc_renderer_discoverer_t;
struct libvlc_renderer_item_t;
struct libvlc_equalizer_t;
struct libvlc_audio_output_t;
struct libvlc_audio_output_device_t;
struct libvlc_track_description_t;
struct libvlc_media_track_t;
struct libvlc_media_slave_t;
struct libvlc_title_description_t;
struct libvlc_chapter_description_t;
struct libvlc_media_discoverer_description_t;
struct libvlc_rd_description_t;
struct libvlc_video_viewpoint_t;

namespace Norvane
{

// Releases one reference to a handle of kind T (for the lists libvlc returns as a chain: the chain).
template <class T> struct VlcRelease {
    void operator()(T* handle) const noexcept;
};

template <> void VlcRelease<libvlc_instance_t>::operator()(libvlc_instance_t*) const noexcept;
template <> void VlcRelease<libvlc_media_t>::operator()(libvlc_media_t*) const noexcept;
template <> void VlcRelease<libvlc_media_player_t>::operator()(libvlc_media_player_t*) const noexcept;
template <> void VlcRelease<libvlc_media_list_t>::operator()(libvlc_media_list_t*) const noexcept;
template <>
void VlcRelease<libvlc_media_list_player_t>::operator()(libvlc_media_list_player_t*) const noexcept;
template <> void VlcRelease<libvlc_media_discoverer_t>::operator()(libvlc_media_discoverer_t*) const noexcept;
template <>
void VlcRelease<libvlc_renderer_discoverer_t>::operator()(libvlc_renderer_discoverer_t*) const noexcept;
template <> void VlcRelease<libvlc_renderer_item_t>::operator()(libvlc_renderer_item_t*) const noexcept;
template <> void VlcRelease<libvlc_equalizer_t>::operator()(libvlc_equalizer_t*) const noexcept;
template <> void VlcRelease<libvlc_audio_output_t>::operator()(libvlc_audio_output_t*) const noexcept;
template <>
void VlcRelease<libvlc_audio_output_device_t>::operator()(libvlc_audio_output_device_t*) const noexcept;
template <>
void VlcRelease<libvlc_track_description_t>::operator()(libvlc_track_description_t*) const noexcept;

// One reference to a libvlc handle (null holds nothing).
template <class T> using VlcHandle = std::unique_ptr<T, VlcRelease<T>>;

// Frees memory that libvlc allocated for its caller (strings, viewpoints) with libvlc_free.
struct VlcFree {
    void operator()(void* memory) const noexcept;
};
template <class T> using VlcMemory = std::unique_ptr<T, VlcFree>;
using VlcString = VlcMemory<char>;
using VlcViewpoint = VlcMemory<libvlc_video_viewpoint_t>;

// The UTF-8 text of a string that libvlc allocated for its caller (freed here), or none for null.
inline std::optional<QString> takeVlcText(char* text)
{
    const VlcString owned(text);
    return owned ? std::optional<QString>(QString::fromUtf8(owned.get())) : std::nullopt;
}

// Releases an array that libvlc returned with its count, the elements with it.
template <class T> struct VlcArrayRelease {
    void operator()(T** items, std::size_t count) const noexcept;
};

template <>
void VlcArrayRelease<libvlc_media_track_t>::operator()(libvlc_media_track_t**, std::size_t) const noexcept;
template <>
void VlcArrayRelease<libvlc_media_slave_t>::operator()(libvlc_media_slave_t**, std::size_t) const noexcept;
template <>
void VlcArrayRelease<libvlc_title_description_t>::operator()(libvlc_title_description_t**,
                                                             std::size_t) const noexcept;
template <>
void VlcArrayRelease<libvlc_chapter_description_t>::operator()(libvlc_chapter_description_t**,
                                                               std::size_t) const noexcept;
template <>
void VlcArrayRelease<libvlc_media_discoverer_description_t>::operator()(
    libvlc_media_discoverer_description_t**, std::size_t) const noexcept;
template <>
void VlcArrayRelease<libvlc_rd_description_t>::operator()(libvlc_rd_description_t**,
                                                          std::size_t) const noexcept;

// An array of T* that libvlc returned with its count, owned as a whole.
template <class T> class VlcArray
{
public:
    VlcArray() noexcept = default;
    VlcArray(T** items, std::size_t count) noexcept : m_items(items), m_count(items ? count : 0) {}
    VlcArray(VlcArray&& other) noexcept
        : m_items(std::exchange(other.m_items, nullptr)), m_count(std::exchange(other.m_count, 0))
    {
    }
    VlcArray& operator=(VlcArray&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_items = std::exchange(other.m_items, nullptr);
            m_count = std::exchange(other.m_count, 0);
        }
        return *this;
    }
    VlcArray(const VlcArray&) = delete;
    VlcArray& operator=(const VlcArray&) = delete;
    ~VlcArray() { reset(); }

    std::size_t size() const noexcept { return m_count; }
    bool empty() const noexcept { return m_count == 0; }
    T* operator[](std::size_t index) const noexcept { return m_items[index]; }
    T** data() const noexcept { return m_items; }

    void reset() noexcept
    {
        if (m_items) {
            VlcArrayRelease<T>{}(std::exchange(m_items, nullptr), std::exchange(m_count, 0));
        }
    }

private:
    T** m_items = nullptr;
    std::size_t m_count = 0;
};

} // namespace Norvane
