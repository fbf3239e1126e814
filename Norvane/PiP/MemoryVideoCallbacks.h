// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Norvane/PiP/PixelBufferRenderer.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

struct libvlc_media_player_t;
struct norvane_libvlc_video_source_geometry_t;

namespace Norvane
{

// The source geometry the memory video output reports, field for field.
struct PixelBufferSourceGeometry {
    std::uint32_t codedWidth = 0;
    std::uint32_t codedHeight = 0;
    std::uint32_t visibleWidth = 0;
    std::uint32_t visibleHeight = 0;
    std::uint32_t xOffset = 0;
    std::uint32_t yOffset = 0;
    std::uint32_t sarNumerator = 0;
    std::uint32_t sarDenominator = 0;
    std::uint32_t sourceOrientationRawValue = 0;

    static PixelBufferSourceGeometry from(const norvane_libvlc_video_source_geometry_t& source);
    bool isValid() const;
    bool operator==(const PixelBufferSourceGeometry&) const = default;
};

struct OutputSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const OutputSize&) const = default;
};

// The square-pixel size that keeps the visible picture's exact display aspect: the side the sample
// shape stretches is enlarged when that divides exactly, else the other side is reduced; none when
// neither is exact or the geometry is invalid.
std::optional<OutputSize> exactOutputSize(const PixelBufferSourceGeometry& geometry);
// The size to ask libvlc for when the pictures are shown at `target` (the window's pixels; the picture
// fitted inside): `exact` scaled down in whole steps of its reduced shape, so that the aspect stays
// exact, to the smallest that still fills the fitted picture; `exact` itself without a target or
// when nothing smaller does. A 1920x1080 picture for a 480x270 window: 480x270.
OutputSize outputSizeNear(OutputSize exact, std::optional<RenderSize> target);

namespace detail
{
// Both context kinds begin with a tag, so that a callback can tell its opaque pointer apart.
struct CallbackContextTag {
    std::uint32_t magic;
};
} // namespace detail

// The context of one installation of the memory video callbacks on one native player; its address
// is the opaque pointer handed to libvlc, backed by one reference of its own (the native
// reference), given up once the native player is released and no display callback runs.
class PixelBufferRendererCallbackContext : public detail::CallbackContextTag
{
public:
    struct State {
        std::shared_ptr<PixelBufferRenderer> displayRenderer;
        std::int64_t activeCallbacks = 0;
        std::int64_t openVoutCount = 0;
        bool retirementRequested = false;
        bool nativePlayerHandleReleased = false;
        bool opaqueRetainReleased = false;
    };

    // Counters 0 and flags false; `opaque()` carries the native reference.
    static std::shared_ptr<PixelBufferRendererCallbackContext>
    create(std::shared_ptr<PixelBufferRenderer> renderer);
    ~PixelBufferRendererCallbackContext();

    void* opaque() { return static_cast<detail::CallbackContextTag*>(this); }
    // The context behind an opaque pointer, or null for a foreign one.
    static PixelBufferRendererCallbackContext* fromOpaque(void* opaque);

    template <class F> auto withState(F&& f)
    {
        std::lock_guard lock(m_mutex);
        return f(m_state);
    }
    State state() const;

    // Runs once after the native player was released, on the releasing thread.
    void nativeHandleReleaseAction();
    // A display callback ends; the last one after the release gives up the native reference.
    void endCallback();
    // A counted reference, for the video-output contexts.
    std::shared_ptr<PixelBufferRendererCallbackContext> reference() { return m_weakSelf.lock(); }

private:
    PixelBufferRendererCallbackContext();
    void giveUpNativeReference();

    mutable std::mutex m_mutex;
    State m_state;
    std::weak_ptr<PixelBufferRendererCallbackContext> m_weakSelf;
    std::shared_ptr<PixelBufferRendererCallbackContext> m_nativeReference;
};

// Puts the memory video callbacks on a native player with the handle context behind `opaque`:
// the extended format callback where available, else the classic one. GUI thread.
void installVideoCallbacks(libvlc_media_player_t* player, void* opaque);
// Takes them off again and gives the native player back its own video output selection, so that
// outputs opened from now on show the player's drawable again. GUI thread.
void clearVideoCallbacks(libvlc_media_player_t* player);

// The callbacks themselves, for the memory video output (and the tests).
namespace MemoryVideoCallbacks
{
unsigned setUpExtended(void** opaque, char* chroma, const norvane_libvlc_video_source_geometry_t* source,
                       unsigned* width, unsigned* height, unsigned* pitches, unsigned* lines);
unsigned setUpClassic(void** opaque, char* chroma, unsigned* width, unsigned* height, unsigned* pitches,
                      unsigned* lines);
void* lock(void* opaque, void** planes);
void unlock(void* opaque, void* picture, void* const* planes);
void display(void* opaque, void* picture);
void cleanup(void* opaque);

// What the open output of a video-output context looks like (for tests): none for a foreign
// pointer.
struct OutputInfo {
    PixelBufferSourceGeometry geometry;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::size_t bytesPerRow = 0;
    bool isCleaned = false;
    bool hasPendingPicture = false;
};
std::optional<OutputInfo> outputInfo(void* opaque);
} // namespace MemoryVideoCallbacks

} // namespace Norvane
