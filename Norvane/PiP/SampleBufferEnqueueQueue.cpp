// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/PiP/SampleBufferEnqueueQueue.h"

#include "Norvane/PiP/PiPPlaybackDelegateProxy.h"

namespace Norvane
{

SampleBufferEnqueueQueue::SampleBufferEnqueueQueue(PixelBufferRenderer& renderer,
                                                   std::shared_ptr<Platform::SerialQueue> queue)
    : m_renderer(renderer), m_queue(std::move(queue))
{
}

std::shared_ptr<Platform::SerialQueue> SampleBufferEnqueueQueue::queue()
{
    // The lock makes two first callers share one queue. Since the mutex is not recursive, queue()
    // must be called without holding it.
    std::lock_guard lock(m_mutex);
    if (!m_queue) {
        // Made on first use: a decode renderer never enqueues, so it never needs a thread.
        m_queue = std::make_shared<Platform::SerialQueue>(defaultLabel());
    }
    return m_queue;
}

PixelBufferEnqueueState SampleBufferEnqueueQueue::state() const
{
    // The copy includes the waiting frame, so a snapshot that is kept also keeps that frame's
    // pixel buffer out of its pool.
    std::lock_guard lock(m_mutex);
    return m_state;
}

// If frames A, B and C arrive before the drain runs, B replaces A and C replaces B:
// replacementCount grows by 2, scheduledDrainCount by 1, and only C is submitted.
void SampleBufferEnqueueQueue::enqueueSampleBuffer(VideoSample sample, std::uint64_t generation,
                                                   const std::shared_ptr<PixelBufferDisplayLayer>& layer)
{
    // Declared ahead of the lock so that the early return below, too, destroys the old frame after
    // unlocking.
    std::optional<EnqueuedSampleBuffer> replaced;
    {
        std::lock_guard lock(m_mutex);
        if (m_state.pending) {
            ++m_state.replacementCount;
            replaced = std::move(m_state.pending);
        }
        m_state.pending = EnqueuedSampleBuffer{layer, layer.get(), std::move(sample), generation};
        // A scheduled or running drain clears this flag only under the same lock and with nothing
        // pending, so it is sure to find the frame just stored.
        if (m_state.isDrainScheduled) {
            return;
        }
        m_state.isDrainScheduled = true;
        ++m_state.scheduledDrainCount;
    }
    // The replaced frame's buffer goes back to its pool here, outside the lock.
    replaced.reset();
    // Held weakly so that a waiting drain does not prolong the renderer's life.
    std::weak_ptr<PixelBufferRenderer> renderer = m_renderer.weak_from_this();
    queue()->async([renderer] {
        // Outlives `strong`, so the mark still stands if this drain drops the last reference and
        // destroys the renderer here.
        const MediaFrameworkThreadScope mediaThread;
        if (std::shared_ptr<PixelBufferRenderer> strong = renderer.lock()) {
            strong->enqueueQueue().drainPendingSampleBuffers();
        }
    });
}

void SampleBufferEnqueueQueue::drainPendingSampleBuffers()
{
    for (;;) {
        std::optional<EnqueuedSampleBuffer> frame;
        {
            std::lock_guard lock(m_mutex);
            if (!m_state.pending) {
                m_state.isDrainScheduled = false;
                return;
            }
            frame = std::move(m_state.pending);
            // Moving from an optional leaves it engaged; without the reset the loop would take the
            // same slot again and never end.
            m_state.pending.reset();
            ++m_state.drainedSampleCount;
        }
        // Called without the enqueue-state lock, so producers can store newer frames while the
        // layer is busy.
        submit(*frame);
    }
}

bool SampleBufferEnqueueQueue::isCurrentLocked(const EnqueuedSampleBuffer& frame,
                                               std::shared_ptr<PixelBufferDisplayLayer>* layer) const
{
    const PixelBufferRenderer::State& state = m_renderer.m_state;
    // A frame made in generation 4 is refused once the renderer has moved on to 5.
    if (frame.generation != state.renderGeneration) {
        return false;
    }
    std::shared_ptr<PixelBufferDisplayLayer> current = state.displayLayer.lock();
    if (!current || current.get() != frame.layerIdentity) {
        return false;
    }
    if (layer) {
        *layer = std::move(current);
    }
    return true;
}

// The layer is queried and flushed without the renderer's lock, so the frame is checked again
// after those calls. The strong `layer` pointer keeps the layer alive throughout.
void SampleBufferEnqueueQueue::submit(const EnqueuedSampleBuffer& frame)
{
    const PixelBufferDisplayLayerAPI& api = m_renderer.m_api;
    std::shared_ptr<PixelBufferDisplayLayer> layer;
    {
        std::lock_guard lock(m_renderer.m_mutex);
        if (!isCurrentLocked(frame, &layer)) {
            return;
        }
    }
    if (api.status(*layer) == Platform::SampleBufferRenderer::Status::Failed || api.requiresFlush(*layer)) {
        {
            std::lock_guard lock(m_renderer.m_mutex);
            if (!isCurrentLocked(frame, nullptr)) {
                return;
            }
        }
        api.flush(*layer);
    }
    // A frame the layer has no room for is dropped, not kept for another try.
    if (!api.isReadyForMoreMediaData(*layer)) {
        return;
    }
    // Held across the enqueue so that neither generation nor layer can change between the last
    // check and the hand-over.
    std::lock_guard lock(m_renderer.m_mutex);
    if (!isCurrentLocked(frame, nullptr)) {
        return;
    }
    // The layer's enqueue only queues the frame and posts a wake to the GUI thread: it never waits.
    api.enqueue(*layer, frame.sample);
}

} // namespace Norvane
