#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Norvane {

// A 32-bit BGRA picture buffer from a PixelBufferPool. Its memory is written only while its base
// address is locked (the map flag); it goes back to its pool when the last reference lets go.
class PixelBuffer {
public:
    PixelBuffer(int width, int height, std::size_t bytesPerRow);
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    int width() const { return m_width; }
    int height() const { return m_height; }
    std::size_t bytesPerRow() const { return m_bytesPerRow; }
    // False when the base address is locked already.
    bool lockBaseAddress();
    void unlockBaseAddress();
    bool isBaseAddressLocked() const;
    std::uint8_t* baseAddress() { return m_pixels.data(); }
    const std::uint8_t* baseAddress() const { return m_pixels.data(); }

private:
    const int m_width;
    const int m_height;
    const std::size_t m_bytesPerRow;
    std::vector<std::uint8_t> m_pixels;
    mutable std::mutex m_mutex;
    bool m_locked = false;
};

// Buffers of one size. take() hands out a free buffer or makes a new one, and answers none while
// `threshold` buffers are in use, so that a slow consumer makes frames drop instead of memory grow.
class PixelBufferPool : public std::enable_shared_from_this<PixelBufferPool> {
public:
    // None for a size that is not positive or too large to allocate.
    static std::shared_ptr<PixelBufferPool> create(int width, int height, int minimumBufferCount);

    std::shared_ptr<PixelBuffer> take(int threshold);
    int width() const { return m_width; }
    int height() const { return m_height; }
    int inUseCount() const;

private:
    PixelBufferPool(int width, int height, std::size_t bytesPerRow);
    void giveBack(PixelBuffer* buffer);

    const int m_width;
    const int m_height;
    const std::size_t m_bytesPerRow;
    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<PixelBuffer>> m_free;
    int m_inUse = 0;
};

// The pool size rule for picture buffers: up to 96 MiB of frames, never fewer than 3 nor more than 12.
int minimumPoolBufferCount(std::int64_t width, std::int64_t height);
int allocationThresholdIndex(std::int64_t width, std::int64_t height);

// Carries decoded frames of the picture-in-picture path. As a decode renderer it owns one memory
// video output's pool; as the display renderer it receives the frames to show.
class PixelBufferRenderer {
public:
    struct State {
        std::shared_ptr<PixelBufferPool> pool;
        std::int64_t width = 0;
        std::int64_t height = 0;
        std::shared_ptr<PixelBufferPool> renderPool;
        std::int64_t renderPoolWidth = 0;
        std::int64_t renderPoolHeight = 0;
        std::uint64_t renderGeneration = 0;
    };
    // Where a displayed frame goes; none for a decode renderer.
    using FrameSink = std::function<void(const std::shared_ptr<PixelBuffer>&)>;

    explicit PixelBufferRenderer(FrameSink sink = {});

    template <class F>
    auto withState(F&& f)
    {
        std::lock_guard lock(m_mutex);
        return f(m_state);
    }
    State state() const;

    // On the video output thread of the output that delivers the frame.
    void displayPixelBuffer(const std::shared_ptr<PixelBuffer>& buffer);

private:
    mutable std::mutex m_mutex;
    State m_state;
    const FrameSink m_sink;
};

} // namespace Norvane
