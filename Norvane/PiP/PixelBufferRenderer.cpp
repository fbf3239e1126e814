// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/PiP/PixelBufferRenderer.h"

#include "Norvane/Core/VLCError.h"
#include "Norvane/PiP/PiPPlaybackDelegateProxy.h"
#include "Norvane/PiP/SampleBufferEnqueueQueue.h"

#include <QCoreApplication>
#include <QPainter>

#include <algorithm>
#include <limits>
#include <new>

namespace Norvane
{

namespace
{

// The budget is exactly three of the largest frames, so the lower limit of 3 in bufferCount()
// never exceeds it for a frame that passes the size check.
constexpr std::int64_t kPoolBytesBudget = 100'663'296;  // 96 MiB
constexpr std::int64_t kLargestFrameBytes = 33'554'432; // 32 MiB
// Rows start on 64-byte boundaries.
constexpr std::size_t kRowAlignment = 64;

// -1 for an overflow, else the frame's bytes; 0 when both sides are not positive.
std::int64_t frameBytes(std::int64_t width, std::int64_t height)
{
    // A side that is not positive is left out of the product, so 100 by 0 counts as 100 pixels, or
    // 400 bytes.
    std::int64_t pixels = 0;
    if (width > 0 && height > 0) {
        if (__builtin_mul_overflow(width, height, &pixels)) {
            return -1;
        }
    } else {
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
    // Answered first, so at least one side is positive below and the byte count used as divisor is
    // never zero.
    if (width <= 0 && height <= 0) {
        return 12;
    }
    const std::int64_t bytes = frameBytes(width, height);
    if (bytes < 0 || bytes > kLargestFrameBytes) {
        return whenTooLarge;
    }
    // At 1920 by 1080 a frame has 8,294,400 bytes and the budget holds 12. At 2560 by 1440 it has
    // 14,745,600 and the budget holds 6. At 3840 by 2160 it has 33,177,600 and 3 fit. At 4096 by
    // 2160 the 35,389,440 bytes exceed the largest frame, so the caller's own value is returned
    // above.
    return int(std::clamp<std::int64_t>(kPoolBytesBudget / bytes, 3, 12));
}

} // namespace

// For a frame that is too large only one buffer is made ahead, while allocationThresholdIndex()
// still lets three be in use; the other two are allocated when taken. For other sizes the two
// numbers are equal.
int minimumPoolBufferCount(std::int64_t width, std::int64_t height)
{
    return bufferCount(width, height, 1);
}
int allocationThresholdIndex(std::int64_t width, std::int64_t height)
{
    return bufferCount(width, height, 3);
}

// The product is not checked here; PixelBufferPool::create() rejects sizes for which it would
// overflow before it makes any buffer.
PixelBuffer::PixelBuffer(int width, int height, std::size_t bytesPerRow)
    : m_width(width), m_height(height), m_bytesPerRow(bytesPerRow),
      m_pixels(bytesPerRow * std::size_t(height))
{
}

// A flag, not a wait: a second lock is refused at once. The mutex guards only the flag, so the
// pixels are protected just as far as their users ask for the lock first.
bool PixelBuffer::lockBaseAddress()
{
    std::lock_guard lock(m_mutex);
    if (m_locked) {
        return false;
    }
    m_locked = true;
    return true;
}

// Clears the flag whoever set it, which giveBack() relies on to return a buffer that was left
// locked.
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
    // Rounds the row up to the alignment: 100 pixels need 400 bytes and get 448, while 1920 pixels
    // need 7680 and keep 7680. The check below uses this padded length, since that is what gets
    // allocated.
    const std::size_t row = (std::size_t(width) * 4 + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
    if (frameBytes(width, height) < 0 ||
        row > std::numeric_limits<std::size_t>::max() / std::size_t(height)) {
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
        // A partly filled pool is thrown away whole, so a caller gets either all the buffers it
        // asked for or null.
        return nullptr;
    }
    return pool;
}

PixelBufferPool::PixelBufferPool(int width, int height, std::size_t bytesPerRow)
    : m_width(width), m_height(height), m_bytesPerRow(bytesPerRow)
{
}

// Null means the threshold is reached or memory ran out. With a threshold of 3 and three buffers
// out, the fourth call fails until one comes back.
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
        // The place is counted before the buffer exists, so the allocation can run outside the
        // lock without other threads passing the threshold meanwhile. A failed allocation gives
        // the place back.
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

// Runs as the shared pointer's deleter, on whichever thread lets go last.
void PixelBufferPool::giveBack(PixelBuffer* buffer)
{
    buffer->unlockBaseAddress();
    // If the free list cannot grow, this pointer still owns the buffer and deletes it. Being
    // declared before the lock, it does so after the mutex is released, and the count is already
    // right.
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

// MARK: Format descriptions and layer operations

VideoFormatDescription VideoFormatDescription::forBuffer(const PixelBuffer& buffer)
{
    return VideoFormatDescription{buffer.width(), buffer.height(), kBGRA};
}

bool VideoFormatDescription::matches(const PixelBuffer& buffer) const
{
    return width == buffer.width() && height == buffer.height() && pixelFormat == kBGRA;
}

// The renderer reaches the layer through this table of functions, so another table passed to the
// constructor changes how a layer is driven without touching the renderer.
PixelBufferDisplayLayerAPI PixelBufferDisplayLayerAPI::sampleBufferRenderer()
{
    PixelBufferDisplayLayerAPI api;
    api.status = [](PixelBufferDisplayLayer& layer) { return layer.status(); };
    api.requiresFlush = [](PixelBufferDisplayLayer& layer) { return layer.requiresFlushToResumeDecoding(); };
    api.flush = [](PixelBufferDisplayLayer& layer) { layer.flush(); };
    api.isReadyForMoreMediaData = [](PixelBufferDisplayLayer& layer) {
        return layer.isReadyForMoreMediaData();
    };
    api.enqueue = [](PixelBufferDisplayLayer& layer, const VideoSample& sample) {
        layer.enqueue(sample.buffer);
    };
    return api;
}

// MARK: Renderer

PixelBufferRenderer::PixelBufferRenderer()
    : PixelBufferRenderer(nullptr, nullptr, PixelBufferDisplayLayerAPI::sampleBufferRenderer())
{
}

PixelBufferRenderer::PixelBufferRenderer(std::shared_ptr<PixelBufferDisplayLayer> displayLayer,
                                         std::shared_ptr<Platform::SerialQueue> enqueueQueue,
                                         PixelBufferDisplayLayerAPI api)
    : m_api(std::move(api)),
      m_enqueue(std::make_unique<SampleBufferEnqueueQueue>(*this, std::move(enqueueQueue)))
{
    // Held weakly: the renderer does not keep the layer alive, and each use locks the pointer and
    // copes with null.
    m_state.displayLayer = displayLayer;
}

// With a sink, displayPixelBuffer() hands over each frame as it came, without scaling, timing or a
// layer.
PixelBufferRenderer::PixelBufferRenderer(FrameSink sink)
    : m_api(PixelBufferDisplayLayerAPI::sampleBufferRenderer()), m_sink(std::move(sink)),
      m_enqueue(std::make_unique<SampleBufferEnqueueQueue>(*this, nullptr))
{
}

PixelBufferRenderer::~PixelBufferRenderer() = default;

// A copy taken under the lock, so it is consistent in itself but may be out of date as soon as it
// is returned.
PixelBufferRenderer::State PixelBufferRenderer::state() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

void PixelBufferRenderer::setRenderSize(std::optional<RenderSize> size)
{
    std::lock_guard lock(m_mutex);
    // Setting the same size again keeps the pool, the cached format and the generation, so frames
    // under way stay valid.
    if (m_state.renderSize == size) {
        return;
    }
    m_state.renderSize = size;
    m_state.renderPool.reset();
    m_state.renderPoolWidth = 0;
    m_state.renderPoolHeight = 0;
    // A frame that was scaled for the old size carries the old generation and is turned away in
    // formatDescriptionLocked(). Buffers of the dropped pool that are still in use keep that pool
    // alive until they return.
    ++m_state.renderGeneration;
    m_state.cachedFormatDescription.reset();
}

void PixelBufferRenderer::flushDisplayLayer()
{
    std::shared_ptr<PixelBufferDisplayLayer> layer;
    {
        std::lock_guard lock(m_mutex);
        layer = m_state.displayLayer.lock();
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        return;
    }
    // The closure takes a copy of the functions and a strong pointer to the layer, so it can still
    // run after the renderer is gone. Without an application object nothing is flushed.
    const PixelBufferDisplayLayerAPI api = m_api;
    QMetaObject::invokeMethod(
        app,
        [layer, api] {
            if (layer) {
                api.flush(*layer);
            }
        },
        Qt::QueuedConnection);
}

void PixelBufferRenderer::setTimebase(std::shared_ptr<Platform::Timebase> timebase)
{
    std::lock_guard lock(m_mutex);
    m_state.timebase = std::move(timebase);
}

void PixelBufferRenderer::setDisplayLayer(std::shared_ptr<PixelBufferDisplayLayer> layer)
{
    std::lock_guard lock(m_mutex);
    m_state.displayLayer = layer;
}

QImage PixelBufferRenderer::imageFor(const std::shared_ptr<PixelBuffer>& buffer)
{
    // The picture keeps the buffer out of its pool until the layer lets go of the picture.
    auto* hold = new std::shared_ptr<PixelBuffer>(buffer);
    // The image wraps the buffer's memory without copying it. QImage's cleanup function takes only
    // a plain pointer, hence the shared pointer on the heap, deleted when the last copy of the
    // image goes. On a little-endian machine Format_RGB32 has the byte order B, G, R, A.
    return QImage(
        buffer->baseAddress(), buffer->width(), buffer->height(), qsizetype(buffer->bytesPerRow()),
        QImage::Format_RGB32, [](void* info) { delete static_cast<std::shared_ptr<PixelBuffer>*>(info); },
        hold);
}

std::shared_ptr<PixelBuffer> PixelBufferRenderer::renderPoolBuffer(int width, int height)
{
    std::shared_ptr<PixelBufferPool> pool;
    {
        std::lock_guard lock(m_mutex);
        // The size is compared as well, because setRenderSize() may have run since the caller read
        // it. A pool stored for an outdated size is replaced by the next frame that needs a
        // different one.
        if (m_state.renderPool && m_state.renderPoolWidth == width && m_state.renderPoolHeight == height) {
            pool = m_state.renderPool;
        } else if (auto created =
                       PixelBufferPool::create(width, height, minimumPoolBufferCount(width, height))) {
            m_state.renderPool = created;
            m_state.renderPoolWidth = width;
            m_state.renderPoolHeight = height;
            pool = created;
        }
    }
    if (!pool) {
        return nullptr;
    }
    // Taken outside m_mutex, as this may allocate a whole frame.
    return pool->take(allocationThresholdIndex(width, height));
}

// Without a render size, or when the source already has it, the source itself is passed on
// uncopied. No result means that no target buffer could be had, and the frame is dropped.
std::optional<PixelBufferRenderer::OutputBuffer>
PixelBufferRenderer::outputPixelBuffer(const std::shared_ptr<PixelBuffer>& source)
{
    std::optional<RenderSize> size;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(m_mutex);
        // Size and generation are read under one lock, so the generation really belongs to the
        // size the frame is drawn for.
        size = m_state.renderSize;
        generation = m_state.renderGeneration;
    }
    if (!size || size->width < 1 || size->height < 1) {
        return OutputBuffer{source, generation};
    }
    if (source->width() == size->width && source->height() == size->height) {
        return OutputBuffer{source, generation};
    }
    std::shared_ptr<PixelBuffer> target = renderPoolBuffer(size->width, size->height);
    if (!target) {
        return std::nullopt;
    }
    // Both source sides are divisors in the scale below.
    if (source->width() < 1 || source->height() < 1) {
        return OutputBuffer{source, generation};
    }
    // Letterboxed: the whole picture at the largest scale that fits, centred on opaque black.
    const double scale =
        std::min(double(size->width) / source->width(), double(size->height) / source->height());
    // A 1920 by 1080 source in a 640 by 480 target has the scale min(1/3, 4/9) = 1/3, so it is
    // drawn as 640 by 360 at (0, 60), with 60 black rows above and below.
    const QRectF placed((size->width - scale * source->width()) * 0.5,
                        (size->height - scale * source->height()) * 0.5, scale * source->width(),
                        scale * source->height());
    if (!target->lockBaseAddress()) {
        return std::nullopt;
    }
    {
        // The inner block ends the painter before the image it draws on, and both before the
        // buffer is unlocked.
        QImage into(target->baseAddress(), target->width(), target->height(),
                    qsizetype(target->bytesPerRow()), QImage::Format_RGB32);
        const QImage from(source->baseAddress(), source->width(), source->height(),
                          qsizetype(source->bytesPerRow()), QImage::Format_RGB32);
        QPainter painter(&into);
        painter.fillRect(QRect(0, 0, size->width, size->height), Qt::black);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(placed, from);
    }
    target->unlockBaseAddress();
    return OutputBuffer{target, generation};
}

std::optional<VideoFormatDescription> PixelBufferRenderer::formatDescription(const PixelBuffer& buffer,
                                                                             std::uint64_t generation)
{
    std::lock_guard lock(m_mutex);
    return formatDescriptionLocked(buffer, generation);
}

// The caller must already hold m_mutex. displayPixelBuffer() does, so that the generation check,
// the layer and the timebase all belong to the same moment.
std::optional<VideoFormatDescription> PixelBufferRenderer::formatDescriptionLocked(const PixelBuffer& buffer,
                                                                                   std::uint64_t generation)
{
    if (generation != m_state.renderGeneration) {
        return std::nullopt;
    }
    if (m_state.cachedFormatDescription && m_state.cachedFormatDescription->generation == generation &&
        m_state.cachedFormatDescription->description.matches(buffer)) {
        return m_state.cachedFormatDescription->description;
    }
    // Dropped before the size check, so a buffer without pixels leaves no old description behind.
    // The creation count below rises only for a new description, not when the cached one is
    // reused.
    m_state.cachedFormatDescription.reset();
    if (buffer.width() < 1 || buffer.height() < 1) {
        return std::nullopt;
    }
    const VideoFormatDescription description = VideoFormatDescription::forBuffer(buffer);
    m_state.cachedFormatDescription = CachedFormatDescription{generation, description};
    ++m_state.formatDescriptionCreationCount;
    return description;
}

// Each frame is fitted to the render size, matched against the current generation, stamped with a
// time and handed to the enqueue queue. A step that fails drops this frame silently and leaves the
// next one unaffected.
void PixelBufferRenderer::displayPixelBuffer(const std::shared_ptr<PixelBuffer>& buffer)
{
    if (!buffer) {
        return;
    }
    if (m_sink) {
        m_sink(buffer);
        return;
    }
    const MediaFrameworkThreadScope mediaThread;
    std::optional<OutputBuffer> output;
    {
        // The block ends the interval as soon as the output buffer is ready, so the later steps
        // are not measured.
        SignpostInterval interval("PixelBufferRenderer.outputPixelBuffer");
        output = outputPixelBuffer(buffer);
    }
    if (!output) {
        return;
    }
    std::shared_ptr<PixelBufferDisplayLayer> layer;
    std::shared_ptr<Platform::Timebase> timebase;
    std::optional<VideoFormatDescription> format;
    {
        std::lock_guard lock(m_mutex);
        timebase = m_state.timebase;
        // Locked into a strong pointer, so the layer cannot disappear between here and the enqueue
        // call.
        layer = m_state.displayLayer.lock();
        if (!layer) {
            return;
        }
        format = formatDescriptionLocked(*output->buffer, output->generation);
    }
    if (!format) {
        return;
    }
    VideoSample sample;
    sample.pixelBuffer = output->buffer;
    sample.format = *format;
    sample.buffer.image = imageFor(output->buffer);
    if (timebase) {
        sample.buffer.presentationTime = timebase->time();
        // A timebase with rate 0 stands still, so a sample waiting for its time might never be
        // due; it is shown at once instead. Without a timebase the host clock gives the time.
        sample.buffer.displayImmediately = timebase->rate() == 0;
    } else {
        sample.buffer.presentationTime = Platform::hostTimeMicroseconds();
    }
    if (!sample.buffer.isValid()) {
        return;
    }
    m_enqueue->enqueueSampleBuffer(std::move(sample), output->generation, layer);
}

} // namespace Norvane
