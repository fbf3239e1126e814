// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Norvane/PiP/PixelBufferRenderer.h"
#include "Platform/SerialQueue.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace Norvane
{

// A frame waiting for its layer, with the render generation it was made in.
struct EnqueuedSampleBuffer {
    std::weak_ptr<PixelBufferDisplayLayer> layer;
    PixelBufferDisplayLayer* layerIdentity = nullptr;
    VideoSample sample;
    std::uint64_t generation = 0;
};

struct PixelBufferEnqueueState {
    std::optional<EnqueuedSampleBuffer> pending;
    bool isDrainScheduled = false;
    std::uint64_t scheduledDrainCount = 0;
    std::uint64_t drainedSampleCount = 0;
    std::uint64_t replacementCount = 0;
};

// The hand-over between a renderer's producers and its display layer: at most one frame waits, a
// newer frame replaces it, and one drain at a time submits frames on the renderer's serial queue.
// A frame reaches the layer only while it belongs to the current render generation and layer, and
// only when the layer is ready; otherwise it is dropped. Producers never wait for the layer.
class SampleBufferEnqueueQueue
{
public:
    static QString defaultLabel()
    {
        return QStringLiteral("org.norvane.Norvane.pixel-buffer-renderer.enqueue");
    }

    // Without a queue the renderer's own one is made on first use.
    SampleBufferEnqueueQueue(PixelBufferRenderer& renderer, std::shared_ptr<Platform::SerialQueue> queue);

    // Any thread; holds only the enqueue-state lock.
    void enqueueSampleBuffer(VideoSample sample, std::uint64_t generation,
                             const std::shared_ptr<PixelBufferDisplayLayer>& layer);
    PixelBufferEnqueueState state() const;
    // The serial queue the drains run on.
    std::shared_ptr<Platform::SerialQueue> queue();

private:
    void drainPendingSampleBuffers();
    void submit(const EnqueuedSampleBuffer& frame);
    // Under the renderer's state lock.
    bool isCurrentLocked(const EnqueuedSampleBuffer& frame,
                         std::shared_ptr<PixelBufferDisplayLayer>* layer) const;

    PixelBufferRenderer& m_renderer;
    mutable std::mutex m_mutex;
    PixelBufferEnqueueState m_state;
    std::shared_ptr<Platform::SerialQueue> m_queue;
};

} // namespace Norvane
