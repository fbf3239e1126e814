/*
 * Recycles frame memory of a fixed size and limits how much of it is in use at once. The sizing
 * functions turn a picture size into buffer counts; a pool allocates its first buffers up front
 * and lends them out through shared pointers whose deleter returns them. That deleter also holds
 * the pool, so buffers may outlive the owner's reference to it. A renderer built on a sink passes
 * each buffer straight to it.
 */
#include "Norvane/PixelBufferRenderer.h"

#include <algorithm>
#include <limits>
#include <new>

namespace Norvane {

namespace {

constexpr std::int64_t kPoolBytesBudget = 100'663'296; // 96 MiB
// The budget is exactly three of these, so a frame within the limit never yields fewer than 3
// buffers.
constexpr std::int64_t kLargestFrameBytes = 33'554'432; // 32 MiB
// Rows start on 64-byte boundaries.
constexpr std::size_t kRowAlignment = 64;

// -1 for an overflow, else the frame's bytes; 0 when both sides are not positive.
std::int64_t frameBytes(std::int64_t width, std::int64_t height)
{
    std::int64_t pixels = 0;
    if (width > 0 && height > 0) {
        if (__builtin_mul_overflow(width, height, &pixels)) {
            return -1;
        }
    } else {
        // With only one side positive, that side alone counts as the pixels: 0 by 100 gives 400
        // bytes.
        pixels = std::max(width, height);
    }
    std::int64_t bytes = 0;
    if (__builtin_mul_overflow(pixels, std::int64_t(4), &bytes)) {
        return -1;
    }
    return bytes;
}

int bufferCount(std::int64_t width, std::int64_t height, int whenTooLarge)
{
    // Also keeps the division below from meeting zero bytes.
    if (width <= 0 && height <= 0) {
        return 12;
    }
    const std::int64_t bytes = frameBytes(width, height);
    if (bytes < 0 || bytes > kLargestFrameBytes) {
        return whenTooLarge;
    }
    // 1920x1080 takes 8,294,400 bytes, which fits 12 times; 2560x1440 takes 14,745,600 and gives
    // 6; 3840x2160 takes 33,177,600 and gives 3. At 4096x2160 the frame exceeds the limit, so the
    // minimum count is 1 and the threshold 3.
    return int(std::clamp<std::int64_t>(kPoolBytesBudget / bytes, 3, 12));
}

} // namespace

int minimumPoolBufferCount(std::int64_t width, std::int64_t height) { return bufferCount(width, height, 1); }
int allocationThresholdIndex(std::int64_t width, std::int64_t height) { return bufferCount(width, height, 3); }

PixelBuffer::PixelBuffer(int width, int height, std::size_t bytesPerRow)
    : m_width(width), m_height(height), m_bytesPerRow(bytesPerRow), m_pixels(bytesPerRow * std::size_t(height))
{
}

bool PixelBuffer::lockBaseAddress()
{
    // The mutex guards only the flag and is free again on return, so a second caller is refused at
    // once and does not wait.
    std::lock_guard lock(m_mutex);
    if (m_locked) {
        return false;
    }
    m_locked = true;
    return true;
}

void PixelBuffer::unlockBaseAddress()
{
    std::lock_guard lock(m_mutex);
    m_locked = false;
}

bool PixelBuffer::isBaseAddressLocked() const
{
    std::lock_guard lock(m_mutex);
    return m_locked;
}

std::shared_ptr<PixelBufferPool> PixelBufferPool::create(int width, int height, int minimumBufferCount)
{
    if (width <= 0 || height <= 0) {
        return nullptr;
    }
    // Rounds the row up to the alignment: 100 pixels need 400 bytes and get 448. Readers must
    // therefore step by bytesPerRow(), not by width times 4.
    const std::size_t row = (std::size_t(width) * 4 + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
    if (frameBytes(width, height) < 0 || row > std::numeric_limits<std::size_t>::max() / std::size_t(height)) {
        return nullptr;
    }
    std::shared_ptr<PixelBufferPool> pool(new (std::nothrow) PixelBufferPool(width, height, row));
    if (!pool) {
        return nullptr;
    }
    try {
        for (int i = 0; i < minimumBufferCount; ++i) {
            pool->m_free.push_back(std::make_unique<PixelBuffer>(width, height, row));
        }
    } catch (const std::bad_alloc&) {
        // Dropping the pool here also frees the buffers made so far.
        return nullptr;
    }
    return pool;
}

PixelBufferPool::PixelBufferPool(int width, int height, std::size_t bytesPerRow)
    : m_width(width), m_height(height), m_bytesPerRow(bytesPerRow)
{
}

std::shared_ptr<PixelBuffer> PixelBufferPool::take(int threshold)
{
    std::unique_ptr<PixelBuffer> buffer;
    {
        std::lock_guard lock(m_mutex);
        if (m_inUse >= threshold) {
            return nullptr;
        }
        if (!m_free.empty()) {
            buffer = std::move(m_free.back());
            m_free.pop_back();
        }
        // The place is counted before the allocation, which runs unlocked, so concurrent callers
        // cannot pass the threshold together. A failed allocation gives the place back.
        ++m_inUse;
    }
    if (!buffer) {
        try {
            buffer = std::make_unique<PixelBuffer>(m_width, m_height, m_bytesPerRow);
        } catch (const std::bad_alloc&) {
            std::lock_guard lock(m_mutex);
            --m_inUse;
            return nullptr;
        }
    }
    // The buffer comes back when its last holder lets go, even after the pool's owner dropped it.
    std::shared_ptr<PixelBufferPool> self = shared_from_this();
    return std::shared_ptr<PixelBuffer>(buffer.release(), [self](PixelBuffer* b) { self->giveBack(b); });
}

void PixelBufferPool::giveBack(PixelBuffer* buffer)
{
    // A buffer returned while still locked would otherwise refuse its next user's lock.
    buffer->unlockBaseAddress();
    // Declared before the lock: if the list cannot grow, the buffer is freed after unlocking, and
    // the in-use count has dropped all the same.
    std::unique_ptr<PixelBuffer> owned(buffer);
    std::lock_guard lock(m_mutex);
    --m_inUse;
    try {
        m_free.push_back(std::move(owned));
    } catch (const std::bad_alloc&) {
    }
}

int PixelBufferPool::inUseCount() const
{
    std::lock_guard lock(m_mutex);
    return m_inUse;
}

PixelBufferRenderer::PixelBufferRenderer(FrameSink sink) : m_sink(std::move(sink)) {}

PixelBufferRenderer::State PixelBufferRenderer::state() const
{
    // The copy shares ownership of the pools and the timebase, so holding it keeps them alive; the
    // layer stays weak.
    std::lock_guard lock(m_mutex);
    return m_state;
}

void PixelBufferRenderer::displayPixelBuffer(const std::shared_ptr<PixelBuffer>& buffer)
{
    // The sink runs on the calling thread with no lock held, so it may call state() or
    // withState().
    if (buffer && m_sink) {
        m_sink(buffer);
    }
}

} // namespace Norvane
