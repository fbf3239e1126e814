// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The memory video callbacks of the picture-in-picture path: sizing a pool per video output,
// filling pool buffers frame by frame and handing the displayed ones to the display renderer.
#include "Norvane/PiP/MemoryVideoCallbacks.h"

#include "Norvane/CNorvane/CNorvane.h"

#include <vlc/vlc.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <numeric>

namespace Norvane
{

namespace
{

// Both context types begin with a tag holding one of these numbers. The native side passes plain
// void pointers, and fromOpaque tells the two kinds apart by this number.
constexpr std::uint32_t kHandleContextMagic = 0x4e564843; // "NVHC"
constexpr std::uint32_t kOutputContextMagic = 0x4e56564f; // "NVVO"
constexpr std::uint64_t kUint32Max = std::numeric_limits<std::uint32_t>::max();

// a * b / c when exact, at least 1 and within 32 bits.
std::optional<std::uint32_t> exactScaled(std::uint64_t a, std::uint64_t b, std::uint64_t c)
{
    // The largest product, (2^32 - 1) squared, is still below 2^64, so it cannot wrap.
    const std::uint64_t dividend = a * b; // both factors fit in 32 bits
    // With 1440 * 4 / 3 the result is 1920. With 1441 * 4 / 3 the dividend 5764 leaves a remainder
    // of 1, so there is no result. A dividend of 0 divides evenly and is refused by the comparison
    // with c.
    if (c == 0 || dividend % c != 0 || dividend < c || dividend / c > kUint32Max) {
        return std::nullopt;
    }
    return std::uint32_t(dividend / c);
}

// One open video output: its own decode renderer (holding its pool) and the picture in flight.
class PixelBufferRendererVoutCallbackContext : public detail::CallbackContextTag
{
public:
    // The buffer stays here from lock until display takes it, the next lock replaces it or cleanup
    // drops it. The opaque value is the identifier handed to libvlc, and isLocked says whether an
    // unlockBaseAddress is still owed.
    struct PendingPicture {
        std::shared_ptr<PixelBuffer> buffer;
        void* opaque = nullptr;
        bool isLocked = false;
    };
    // Guarded by lifecycleMutex. Once isCleaned is set, lock stores no further picture.
    struct LifecycleState {
        bool isCleaned = false;
        std::optional<PendingPicture> pendingPicture;
    };

    PixelBufferRendererVoutCallbackContext(std::shared_ptr<PixelBufferRenderer> renderer,
                                           PixelBufferSourceGeometry geometry,
                                           std::shared_ptr<PixelBufferRendererCallbackContext> handle)
        : detail::CallbackContextTag{kOutputContextMagic}, decodeRenderer(std::move(renderer)),
          sourceGeometry(geometry), handleContext(std::move(handle))
    {
    }
    ~PixelBufferRendererVoutCallbackContext() { magic = 0; }

    // The pointer must have been stored as a CallbackContextTag pointer, as setUpDecodeOutput
    // does: a cast back from void has to name the same type before it goes down to the derived
    // class.
    static PixelBufferRendererVoutCallbackContext* fromOpaque(void* opaque)
    {
        auto* tag = static_cast<detail::CallbackContextTag*>(opaque);
        if (!tag || tag->magic != kOutputContextMagic) {
            return nullptr;
        }
        return static_cast<PixelBufferRendererVoutCallbackContext*>(tag);
    }

    const std::shared_ptr<PixelBufferRenderer> decodeRenderer;
    const PixelBufferSourceGeometry sourceGeometry;
    // This strong reference keeps the handle context alive until cleanup deletes the output, even
    // if the native reference is given up earlier.
    const std::shared_ptr<PixelBufferRendererCallbackContext> handleContext;
    std::mutex lifecycleMutex;
    LifecycleState lifecycleState;
};

// Pays back an outstanding base address lock before the buffer is let go. Callers hold the
// output's lifecycleMutex.
void dropPending(std::optional<PixelBufferRendererVoutCallbackContext::PendingPicture>& pending)
{
    if (pending && pending->isLocked) {
        pending->buffer->unlockBaseAddress();
    }
    pending.reset();
}

// Returns 1 on success and 0 on refusal. On entry *opaque is the handle context; on success it is
// replaced by a new output context, which lock, unlock, display and cleanup then receive. On
// refusal it is left unchanged, and an output that was already counted is taken off the count
// again.
unsigned setUpDecodeOutput(void** opaque, char* chroma, const PixelBufferSourceGeometry& geometry,
                           std::uint32_t width, std::uint32_t height, unsigned* pitches, unsigned* lines)
{
    if (!opaque || !chroma || !pitches || !lines || !geometry.isValid() || width == 0 || height == 0) {
        return 0;
    }
    PixelBufferRendererCallbackContext* handle = PixelBufferRendererCallbackContext::fromOpaque(*opaque);
    if (!handle) {
        return 0;
    }
    // The pool takes its dimensions as int, so larger values have to be refused before the
    // conversion.
    if (width > std::uint32_t(std::numeric_limits<int>::max()) ||
        height > std::uint32_t(std::numeric_limits<int>::max())) {
        return 0;
    }
    // The chroma is exactly four characters, with no terminating zero.
    std::memcpy(chroma, "BGRA", 4);
    std::shared_ptr<PixelBufferPool> pool =
        PixelBufferPool::create(int(width), int(height), minimumPoolBufferCount(width, height));
    if (!pool) {
        return 0;
    }
    std::size_t bytesPerRow = 0;
    {
        // The row length is the buffer's to decide and need not be width * 4, so it is read from a
        // real buffer. The probe is let go at the end of this block, before any frame needs a
        // buffer.
        std::shared_ptr<PixelBuffer> probe = pool->take(allocationThresholdIndex(width, height));
        if (!probe) {
            return 0;
        }
        bytesPerRow = probe->bytesPerRow();
    }
    if (bytesPerRow > kUint32Max) {
        return 0;
    }
    pitches[0] = unsigned(bytesPerRow);
    lines[0] = height;

    std::shared_ptr<PixelBufferRenderer> renderer;
    try {
        // A renderer of this output's own, apart from the one that displays: it holds the pool and
        // its size, so two open outputs do not share a pool.
        renderer = std::make_shared<PixelBufferRenderer>();
    } catch (const std::bad_alloc&) {
        return 0;
    }
    renderer->withState([&](PixelBufferRenderer::State& state) {
        state.pool = pool;
        state.width = width;
        state.height = height;
    });

    // Opening the output context on the handle context.
    std::shared_ptr<PixelBufferRendererCallbackContext> reference = handle->reference();
    // The flags are checked and the count raised under one lock, so a release cannot come between
    // them. The strong reference is taken first because the output context has to keep the handle
    // alive.
    const bool opened = reference && handle->withState([](PixelBufferRendererCallbackContext::State& state) {
        if (state.nativePlayerHandleReleased || state.opaqueRetainReleased) {
            return false;
        }
        ++state.openVoutCount;
        return true;
    });
    if (!opened) {
        return 0;
    }
    auto* output =
        new (std::nothrow) PixelBufferRendererVoutCallbackContext(renderer, geometry, std::move(reference));
    if (!output) {
        // Takes back the count raised above, because no cleanup will come for an output that was
        // never handed out.
        handle->withState([](PixelBufferRendererCallbackContext::State& state) {
            state.openVoutCount = std::max<std::int64_t>(state.openVoutCount - 1, 0);
        });
        return 0;
    }
    *opaque = static_cast<detail::CallbackContextTag*>(output);
    return 1;
}

} // namespace

// MARK: Geometry

PixelBufferSourceGeometry PixelBufferSourceGeometry::from(const norvane_libvlc_video_source_geometry_t& s)
{
    return PixelBufferSourceGeometry{s.coded_width,    s.coded_height, s.visible_width,
                                     s.visible_height, s.x_offset,     s.y_offset,
                                     s.sar_num,        s.sar_den,      s.orientation};
}

bool PixelBufferSourceGeometry::isValid() const
{
    // Each offset is compared with the coded size before it is subtracted, so the unsigned
    // difference cannot wrap. With a coded width of 1920 and an offset of 8, a visible width of
    // 1912 passes and 1913 does not.
    return codedWidth != 0 && codedHeight != 0 && visibleWidth != 0 && visibleHeight != 0 &&
           xOffset <= codedWidth && visibleWidth <= codedWidth - xOffset && yOffset <= codedHeight &&
           visibleHeight <= codedHeight - yOffset && sarNumerator != 0 && sarDenominator != 0 &&
           sourceOrientationRawValue <= 7;
}

std::optional<OutputSize> exactOutputSize(const PixelBufferSourceGeometry& g)
{
    // Finds the size in square pixels that matches the visible picture without rounding; there is
    // none when neither side scales to a whole number, and setUpExtended then refuses the output.
    if (!g.isValid()) {
        return std::nullopt;
    }
    const std::uint64_t w = g.visibleWidth, h = g.visibleHeight, n = g.sarNumerator, d = g.sarDenominator;
    if (n == d) {
        return OutputSize{g.visibleWidth, g.visibleHeight};
    }
    const auto widened = [&]() -> std::optional<OutputSize> {
        if (auto width = exactScaled(w, n, d)) {
            return OutputSize{*width, g.visibleHeight};
        }
        return std::nullopt;
    };
    const auto heightened = [&]() -> std::optional<OutputSize> {
        if (auto height = exactScaled(h, d, n)) {
            return OutputSize{g.visibleWidth, *height};
        }
        return std::nullopt;
    };
    // The side that grows is tried first, to keep all source pixels: 720x576 at 16:15 becomes
    // 768x576, and 720x480 at 8:9 becomes 720x540. If that is not whole, the other side shrinks:
    // 101x90 at 3:2 would be 151.5 wide, so it becomes 101x60.
    if (n > d) {
        if (auto size = widened()) {
            return size;
        }
        return heightened();
    }
    if (auto size = heightened()) {
        return size;
    }
    return widened();
}

OutputSize outputSizeNear(OutputSize exact, std::optional<RenderSize> target)
{
    if (!target || target->width <= 0 || target->height <= 0 || exact.width == 0 || exact.height == 0) {
        return exact;
    }
    // Sizes go in whole steps of the reduced aspect ratio, so the shape stays exact. 1920x1080 has
    // 120 steps of 16x9; 1921x1080 has a divisor of 1 and therefore only its full size.
    const std::uint64_t steps = std::gcd(std::uint64_t(exact.width), std::uint64_t(exact.height));
    const std::uint64_t stepWidth = exact.width / steps;
    const std::uint64_t stepHeight = exact.height / steps;
    // The fitted picture: as wide as the target, or as high, whichever is reached first.
    const std::uint64_t byWidth = (std::uint64_t(target->width) + stepWidth - 1) / stepWidth;
    // Both counts are rounded up, so the picture is not smaller than the fitted one. For 1920x1080
    // in 640x480 they are 40 and 54, and the smaller gives 640x360; in 500x500 they are 32 and 56,
    // which gives 512x288.
    const std::uint64_t byHeight = (std::uint64_t(target->height) + stepHeight - 1) / stepHeight;
    // The upper limit keeps the result from exceeding the exact size, so the products below also
    // fit in 32 bits.
    const std::uint64_t step = std::clamp<std::uint64_t>(std::min(byWidth, byHeight), 1, steps);
    return OutputSize{std::uint32_t(stepWidth * step), std::uint32_t(stepHeight * step)};
}

// MARK: Handle context

PixelBufferRendererCallbackContext::PixelBufferRendererCallbackContext()
    : detail::CallbackContextTag{kHandleContextMagic}
{
}

PixelBufferRendererCallbackContext::~PixelBufferRendererCallbackContext()
{
    magic = 0;
}

std::shared_ptr<PixelBufferRendererCallbackContext>
PixelBufferRendererCallbackContext::create(std::shared_ptr<PixelBufferRenderer> renderer)
{
    std::shared_ptr<PixelBufferRendererCallbackContext> context(new PixelBufferRendererCallbackContext);
    context->m_state.displayRenderer = std::move(renderer);
    context->m_weakSelf = context;
    // The context deliberately holds itself, because libvlc keeps only a raw pointer to it. This
    // cycle is broken by giveUpNativeReference; without that call the context would never be
    // destroyed.
    context->m_nativeReference = context;
    return context;
}

PixelBufferRendererCallbackContext* PixelBufferRendererCallbackContext::fromOpaque(void* opaque)
{
    auto* tag = static_cast<detail::CallbackContextTag*>(opaque);
    if (!tag || tag->magic != kHandleContextMagic) {
        return nullptr;
    }
    return static_cast<PixelBufferRendererCallbackContext*>(tag);
}

// Returns a copy, so the caller keeps a strong reference to the display renderer after the lock is
// gone.
PixelBufferRendererCallbackContext::State PixelBufferRendererCallbackContext::state() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

void PixelBufferRendererCallbackContext::giveUpNativeReference()
{
    std::shared_ptr<PixelBufferRendererCallbackContext> reference;
    {
        std::lock_guard lock(m_mutex);
        // Moved out under the lock but released after it: if this is the last reference, the
        // destructor also destroys m_mutex, which must not be locked then.
        reference = std::move(m_nativeReference);
    }
    // May destroy this context: nothing of it is touched afterwards.
    reference.reset();
}

// Marks the native player as gone. With no display callback running, the native reference is given
// up here; otherwise the last endCallback does it. Setting opaqueRetainReleased under the lock
// makes sure that only one of them does.
void PixelBufferRendererCallbackContext::nativeHandleReleaseAction()
{
    bool giveUp = false;
    // Declared outside the locked block so that a renderer whose last reference this is gets
    // destroyed after the mutex is unlocked.
    std::shared_ptr<PixelBufferRenderer> dropped;
    {
        std::lock_guard lock(m_mutex);
        if (m_state.opaqueRetainReleased) {
            return;
        }
        m_state.nativePlayerHandleReleased = true;
        dropped = std::move(m_state.displayRenderer);
        if (m_state.activeCallbacks == 0) {
            m_state.opaqueRetainReleased = true;
            giveUp = true;
        }
    }
    if (giveUp) {
        giveUpNativeReference();
    }
}

void PixelBufferRendererCallbackContext::endCallback()
{
    bool giveUp = false;
    {
        std::lock_guard lock(m_mutex);
        --m_state.activeCallbacks;
        // Pairs with the increment in display. If the release comes while one callback runs, the
        // release action leaves the reference alone; the count then goes from 1 to 0 here and this
        // call gives it up.
        if (m_state.activeCallbacks == 0 && m_state.nativePlayerHandleReleased &&
            !m_state.opaqueRetainReleased) {
            m_state.opaqueRetainReleased = true;
            giveUp = true;
        }
    }
    if (giveUp) {
        giveUpNativeReference();
    }
}

// MARK: Install and clear

void installVideoCallbacks(libvlc_media_player_t* player, void* opaque)
{
    // libvlc passes this opaque to the set-up callback, which exchanges it for an output context
    // for each video output.
    libvlc_video_set_callbacks(player, &MemoryVideoCallbacks::lock, &MemoryVideoCallbacks::unlock,
                               &MemoryVideoCallbacks::display, opaque);
    // The extended set-up is preferred because it receives the source's crop, pixel shape and
    // orientation. The classic one, used when the extended call is not available, is told only a
    // width and a height.
    if (!norvane_video_set_format_callbacks_ex_if_available(player, &MemoryVideoCallbacks::setUpExtended,
                                                            &MemoryVideoCallbacks::cleanup)) {
        norvane_libvlc_video_set_format_callbacks(player, &MemoryVideoCallbacks::setUpClassic,
                                                  &MemoryVideoCallbacks::cleanup);
    }
}

void clearVideoCallbacks(libvlc_media_player_t* player)
{
    libvlc_video_set_callbacks(player, nullptr, nullptr, nullptr, nullptr);
    // The same choice as in installVideoCallbacks, so the format callbacks are removed through the
    // interface that set them.
    if (!norvane_video_set_format_callbacks_ex_if_available(player, nullptr, nullptr)) {
        norvane_libvlc_video_set_format_callbacks(player, nullptr, nullptr);
    }
    // libvlc 3.0 left every later output routed to the memory output, which without a lock
    // callback refuses each frame: the player's own display must be chosen again.
    norvane_libvlc_video_restore_output_selection(player);
}

// MARK: Callbacks

namespace MemoryVideoCallbacks
{

unsigned setUpExtended(void** opaque, char* chroma, const norvane_libvlc_video_source_geometry_t* source,
                       unsigned* width, unsigned* height, unsigned* pitches, unsigned* lines)
{
    if (!source || !width || !height) {
        return 0;
    }
    const PixelBufferSourceGeometry geometry = PixelBufferSourceGeometry::from(*source);
    const std::optional<OutputSize> exact = exactOutputSize(geometry);
    if (!exact) {
        return 0;
    }
    // Pictures near the size they are shown at, not the source's own: a 1080p video in a small window
    // would otherwise keep a pool of full-size pictures. libvlc scales them.
    std::shared_ptr<PixelBufferRenderer> display;
    // The display renderer has to be fetched before setUpDecodeOutput, which on success replaces
    // *opaque with an output context that this cast would reject.
    if (PixelBufferRendererCallbackContext* handle =
            opaque ? PixelBufferRendererCallbackContext::fromOpaque(*opaque) : nullptr) {
        display = handle->state().displayRenderer;
    }
    // Without a display renderer or a known render size, the exact size is used.
    const OutputSize size = outputSizeNear(*exact, display ? display->state().renderSize : std::nullopt);
    *width = size.width;
    *height = size.height;
    const unsigned opened =
        setUpDecodeOutput(opaque, chroma, geometry, size.width, size.height, pitches, lines);
    // Recorded only once the output is open. For a 1080p source shown at 640x360, decodeSize is
    // 640x360 and exactDecodeSize 1920x1080.
    if (opened && display) {
        display->withState([&](PixelBufferRenderer::State& state) {
            state.decodeSize = RenderSize{std::int32_t(size.width), std::int32_t(size.height)};
            state.exactDecodeSize = RenderSize{std::int32_t(exact->width), std::int32_t(exact->height)};
        });
    }
    return opened;
}

unsigned setUpClassic(void** opaque, char* chroma, unsigned* width, unsigned* height, unsigned* pitches,
                      unsigned* lines)
{
    if (!width || !height) {
        return 0;
    }
    // With only a width and a height known, the whole picture counts as visible, with square
    // pixels and orientation 0. The size libvlc proposed is kept.
    const PixelBufferSourceGeometry geometry{*width, *height, *width, *height, 0, 0, 1, 1, 0};
    return setUpDecodeOutput(opaque, chroma, geometry, *width, *height, pitches, lines);
}

void* lock(void* opaque, void** planes)
{
    auto* output = PixelBufferRendererVoutCallbackContext::fromOpaque(opaque);
    if (!output || !planes) {
        return nullptr;
    }
    // The copied state holds its own reference to the pool, so the pool outlives a reset of the
    // renderer's state while this frame is being set up.
    const PixelBufferRenderer::State state = output->decodeRenderer->state();
    if (!state.pool) {
        return nullptr;
    }
    std::shared_ptr<PixelBuffer> buffer =
        state.pool->take(allocationThresholdIndex(state.width, state.height));
    // No free buffer or a failed lock costs just this frame: null is returned and the pending
    // picture stays as it was.
    if (!buffer || !buffer->lockBaseAddress()) {
        return nullptr;
    }
    if (!buffer->baseAddress()) {
        buffer->unlockBaseAddress();
        return nullptr;
    }
    // The identifier and the base address are read now because the buffer is moved into the
    // pending picture below.
    void* id = buffer.get();
    std::uint8_t* base = buffer->baseAddress();
    {
        std::lock_guard lock(output->lifecycleMutex);
        auto& life = output->lifecycleState;
        // Checked under the same mutex that cleanup holds when it sets the flag, so no picture is
        // stored after the pending one was dropped.
        if (life.isCleaned) {
            buffer->unlockBaseAddress();
            return nullptr;
        }
        // Just one picture is in flight for each output. An earlier one that was never displayed
        // is unlocked and let go here.
        dropPending(life.pendingPicture);
        life.pendingPicture =
            PixelBufferRendererVoutCallbackContext::PendingPicture{std::move(buffer), id, true};
    }
    // BGRA is packed, so there is a single plane.
    planes[0] = base;
    return id;
}

void unlock(void* opaque, void* picture, void* const* planes)
{
    auto* output = PixelBufferRendererVoutCallbackContext::fromOpaque(opaque);
    if (!output || !picture || !planes) {
        return;
    }
    std::lock_guard lock(output->lifecycleMutex);
    auto& pending = output->lifecycleState.pendingPicture;
    // Ends the writing but keeps the buffer pending for display. A picture that a later lock has
    // replaced no longer matches and was already unlocked by dropPending.
    if (pending && pending->opaque == picture && pending->isLocked) {
        pending->buffer->unlockBaseAddress();
        pending->isLocked = false;
    }
}

void display(void* opaque, void* picture)
{
    auto* output = PixelBufferRendererVoutCallbackContext::fromOpaque(opaque);
    if (!output || !picture) {
        return;
    }
    std::shared_ptr<PixelBuffer> buffer;
    {
        std::lock_guard lock(output->lifecycleMutex);
        auto& pending = output->lifecycleState.pendingPicture;
        if (!pending || pending->opaque != picture) {
            return;
        }
        // Covers a display that comes without an unlock before it, so that the buffer is not
        // handed on while still locked for writing.
        if (pending->isLocked) {
            pending->buffer->unlockBaseAddress();
        }
        // Moved out of the pending slot so that the renderer is called without lifecycleMutex
        // held.
        buffer = std::move(pending->buffer);
        pending.reset();
    }
    PixelBufferRendererCallbackContext& handle = *output->handleContext;
    std::shared_ptr<PixelBufferRenderer> renderer;
    // Counting the callback keeps the handle's native reference from being given up until
    // endCallback. The renderer is copied under the same lock, so retiring the slot meanwhile
    // cannot destroy it during the call.
    const bool entered = handle.withState([&](PixelBufferRendererCallbackContext::State& state) {
        if (state.opaqueRetainReleased) {
            return false;
        }
        ++state.activeCallbacks;
        renderer = state.displayRenderer;
        return true;
    });
    if (!entered) {
        return;
    }
    // There is no renderer after clear, retire or a release; the frame is then dropped, but
    // endCallback must still run to balance the count.
    if (renderer) {
        renderer->displayPixelBuffer(buffer);
    }
    handle.endCallback();
}

// Ends one output: the pending picture goes first, then the pools, then the handle's count, and
// last the output context itself. The opaque pointer is invalid afterwards, so no other callback
// may use it again.
void cleanup(void* opaque)
{
    auto* output = PixelBufferRendererVoutCallbackContext::fromOpaque(opaque);
    if (!output) {
        return;
    }
    {
        std::lock_guard lock(output->lifecycleMutex);
        auto& life = output->lifecycleState;
        if (!life.isCleaned) {
            life.isCleaned = true;
            dropPending(life.pendingPicture);
        }
    }
    // Lets go of the pools and everything tied to their size. The new generation number marks the
    // renderer's earlier render state as outdated.
    output->decodeRenderer->withState([](PixelBufferRenderer::State& state) {
        state.pool.reset();
        state.width = 0;
        state.height = 0;
        state.renderPool.reset();
        state.renderPoolWidth = 0;
        state.renderPoolHeight = 0;
        ++state.renderGeneration;
        state.cachedFormatDescription.reset();
    });
    output->handleContext->withState([](PixelBufferRendererCallbackContext::State& state) {
        // Balances the increment made in setUpDecodeOutput; the lower limit keeps the count from
        // going below 0.
        state.openVoutCount = std::max<std::int64_t>(state.openVoutCount - 1, 0);
    });
    // The media framework's reference to the output context.
    delete output;
}

std::optional<OutputInfo> outputInfo(void* opaque)
{
    auto* output = PixelBufferRendererVoutCallbackContext::fromOpaque(opaque);
    if (!output) {
        return std::nullopt;
    }
    OutputInfo info;
    info.geometry = output->sourceGeometry;
    const PixelBufferRenderer::State state = output->decodeRenderer->state();
    info.width = state.width;
    info.height = state.height;
    if (state.pool) {
        // The largest possible threshold is passed so that the probe is not refused for the number
        // of buffers already in use. If none can be had, bytesPerRow keeps its initial value.
        if (auto probe = state.pool->take(std::numeric_limits<int>::max())) {
            info.bytesPerRow = probe->bytesPerRow();
        }
    }
    // Taken only after the renderer was asked, so the two locks are not held together. The sizes
    // and the flags may therefore come from slightly different moments.
    std::lock_guard lock(output->lifecycleMutex);
    info.isCleaned = output->lifecycleState.isCleaned;
    info.hasPendingPicture = output->lifecycleState.pendingPicture.has_value();
    return info;
}

} // namespace MemoryVideoCallbacks

} // namespace Norvane
