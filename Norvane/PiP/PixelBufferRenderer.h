// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Platform/SampleBufferDisplayLayer.h"
#include "Platform/SerialQueue.h"

#include <QImage>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Norvane
{

// A 32-bit BGRA picture buffer from a PixelBufferPool. Its memory is written only while its base
// address is locked (the map flag); it goes back to its pool when the last reference lets go.
class PixelBuffer
{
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
class PixelBufferPool : public std::enable_shared_from_this<PixelBufferPool>
{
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

// The format of the frames a renderer hands on: their size and pixel format, as a video format
// description of the frames' own buffers.
struct VideoFormatDescription {
    static constexpr std::uint32_t kBGRA = 0x42475241; // "BGRA"
    int width = 0;
    int height = 0;
    std::uint32_t pixelFormat = kBGRA;

    static VideoFormatDescription forBuffer(const PixelBuffer& buffer);
    bool matches(const PixelBuffer& buffer) const;
    bool operator==(const VideoFormatDescription&) const = default;
};

// One timed frame on its way to a display layer: the picture (sharing the pool buffer's memory) and
// its timing. The duration is durationValue/durationTimescale seconds; there is no decode time.
struct VideoSample {
    Platform::SampleBuffer buffer;
    std::shared_ptr<PixelBuffer> pixelBuffer;
    VideoFormatDescription format;
    std::int64_t durationValue = 1;
    std::int32_t durationTimescale = 30;
};

// A display layer as the renderer sees it: the layer's sample-buffer renderer, which is safe to use
// from any thread. The renderer holds it weakly.
using PixelBufferDisplayLayer = Platform::SampleBufferRenderer;

// The five layer operations the renderer uses, so that it never reaches the layer otherwise.
struct PixelBufferDisplayLayerAPI {
    std::function<Platform::SampleBufferRenderer::Status(PixelBufferDisplayLayer&)> status;
    std::function<bool(PixelBufferDisplayLayer&)> requiresFlush;
    std::function<void(PixelBufferDisplayLayer&)> flush;
    std::function<bool(PixelBufferDisplayLayer&)> isReadyForMoreMediaData;
    std::function<void(PixelBufferDisplayLayer&, const VideoSample&)> enqueue;

    // The operations of the layer's own sample-buffer renderer.
    static PixelBufferDisplayLayerAPI sampleBufferRenderer();
};

// The size picture in picture renders at.
struct RenderSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const RenderSize&) const = default;
};

class SampleBufferEnqueueQueue;

// Turns decoded frames into timed samples on a display layer. As the display renderer of a
// picture-in-picture controller it scales frames to the render size (letterboxed on black), keeps
// their format description per render generation, times them on the controller's timebase and
// hands them to its enqueue queue; as a decode renderer it only owns one memory video output's
// pool. Always owned through a shared pointer (make_shared), as its queue's drains hold it weakly.
class PixelBufferRenderer : public std::enable_shared_from_this<PixelBufferRenderer>
{
public:
    struct CachedFormatDescription {
        std::uint64_t generation = 0;
        VideoFormatDescription description;
    };
    struct State {
        std::shared_ptr<PixelBufferPool> pool;
        std::int64_t width = 0;
        std::int64_t height = 0;
        std::optional<RenderSize> renderSize;
        std::shared_ptr<PixelBufferPool> renderPool;
        std::int64_t renderPoolWidth = 0;
        std::int64_t renderPoolHeight = 0;
        std::uint64_t renderGeneration = 0;
        std::optional<CachedFormatDescription> cachedFormatDescription;
        std::uint64_t formatDescriptionCreationCount = 0;
        std::weak_ptr<PixelBufferDisplayLayer> displayLayer;
        std::shared_ptr<Platform::Timebase> timebase;
        // As a display renderer: the picture size the memory output last asked libvlc for, and the
        // source's own exact size then (what a larger window could still get).
        std::optional<RenderSize> decodeSize;
        std::optional<RenderSize> exactDecodeSize;
    };
    // A tap that receives each displayed buffer instead of a layer (the memory callbacks' tests).
    using FrameSink = std::function<void(const std::shared_ptr<PixelBuffer>&)>;
    struct OutputBuffer {
        std::shared_ptr<PixelBuffer> buffer;
        std::uint64_t generation = 0;
    };

    // A decode renderer: no layer, its own queue, the layer's own operations.
    PixelBufferRenderer();
    PixelBufferRenderer(std::shared_ptr<PixelBufferDisplayLayer> displayLayer,
                        std::shared_ptr<Platform::SerialQueue> enqueueQueue, PixelBufferDisplayLayerAPI api);
    explicit PixelBufferRenderer(FrameSink sink);
    ~PixelBufferRenderer();
    PixelBufferRenderer(const PixelBufferRenderer&) = delete;
    PixelBufferRenderer& operator=(const PixelBufferRenderer&) = delete;

    template <class F> auto withState(F&& f)
    {
        std::lock_guard lock(m_mutex);
        return f(m_state);
    }
    State state() const;

    // GUI thread. A change drops the render pool and the cached format description and starts a
    // new render generation; the same size again changes nothing. Callers flush the layer after.
    void setRenderSize(std::optional<RenderSize> size);
    // Flushes the layer's sample-buffer renderer on the GUI thread, later; never waits.
    void flushDisplayLayer();
    void setTimebase(std::shared_ptr<Platform::Timebase> timebase);
    void setDisplayLayer(std::shared_ptr<PixelBufferDisplayLayer> layer);

    // On the video output thread of the output that delivers the frame.
    void displayPixelBuffer(const std::shared_ptr<PixelBuffer>& buffer);

    // The steps of displayPixelBuffer, for the queue and the tests.
    std::optional<OutputBuffer> outputPixelBuffer(const std::shared_ptr<PixelBuffer>& source);
    // Under the state lock; none for an old generation.
    std::optional<VideoFormatDescription> formatDescription(const PixelBuffer& buffer,
                                                            std::uint64_t generation);

    const PixelBufferDisplayLayerAPI& displayLayerAPI() const { return m_api; }
    SampleBufferEnqueueQueue& enqueueQueue() { return *m_enqueue; }

    // The memory-frame to picture step: a picture that shares the buffer's memory and keeps the
    // buffer out of its pool while the picture lives.
    static QImage imageFor(const std::shared_ptr<PixelBuffer>& buffer);

private:
    std::optional<VideoFormatDescription> formatDescriptionLocked(const PixelBuffer& buffer,
                                                                  std::uint64_t generation);
    std::shared_ptr<PixelBuffer> renderPoolBuffer(int width, int height);

    mutable std::mutex m_mutex;
    State m_state;
    const PixelBufferDisplayLayerAPI m_api;
    const FrameSink m_sink;
    std::unique_ptr<SampleBufferEnqueueQueue> m_enqueue;

    friend class SampleBufferEnqueueQueue;
};

} // namespace Norvane
