// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace Norvane
{

// A fingerprint of a picture of 32-bit pixels (`pitch` bytes a line) from every fourth pixel of every
// fourth line: what tells the same picture shown again (libvlc repeats the shown picture while paused,
// and the first picture after each seek while paused carries the same date) from a new one, at a small
// fraction of the cost of reading it all.
uint64_t sampledPictureFingerprint(const unsigned char* pixels, std::ptrdiff_t pitch, uint32_t width,
                                   uint32_t height);

// The frame geometry of a picture: its coded size and the visible area inside it.
struct FrameGeometry {
    uint32_t codedWidth = 0;
    uint32_t codedHeight = 0;
    uint32_t visibleWidth = 0;
    uint32_t visibleHeight = 0;
    uint32_t xOffset = 0;
    uint32_t yOffset = 0;

    bool operator==(const FrameGeometry&) const = default;
};

// What the display knows about the source: its frame geometry (the current crop), its sample
// aspect ratio and its orientation (0 to 7, libvlc's values).
struct SourceGeometry {
    FrameGeometry frame;
    uint32_t sarNumerator = 0;
    uint32_t sarDenominator = 0;
    uint32_t orientation = 0;

    bool operator==(const SourceGeometry&) const = default;
};

// The rectangle of a picture buffer that shows exactly the source's visible area.
struct CropRect {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool coversWholeBuffer = false;

    bool operator==(const CropRect&) const = default;
};

// Maps the source crop onto a buffer that holds either the whole coded picture or exactly the
// picture's visible area. None when the mapping cannot be exact (the frame must be dropped).
std::optional<CropRect> mapSourceCrop(const FrameGeometry& source, const FrameGeometry& picture,
                                      uint32_t bufferWidth, uint32_t bufferHeight);

// How a picture of a given orientation is put upright: quarter turns clockwise, then mirroring
// (1 horizontal, 2 vertical). None for an orientation outside 0 to 7.
struct OrientationTransform {
    int rotation = 0;
    int flip = 0;
    bool operator==(const OrientationTransform&) const = default;
};
std::optional<OrientationTransform> orientationTransform(uint32_t orientation);

// Counts frames dropped for their geometry; tells which occurrences deserve a warning (the 1st to
// 4th, then every power of two) so that a broken stream cannot flood the log.
class GeometryFailureCounter
{
public:
    // Adds one and returns the new count.
    uint32_t record() { return m_count.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32_t count() const { return m_count.load(std::memory_order_relaxed); }
    static bool shouldReport(uint32_t occurrence);

private:
    std::atomic<uint32_t> m_count{0};
};

} // namespace Norvane
