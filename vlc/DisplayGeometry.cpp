// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "vlc/DisplayGeometry.h"

#include <cstring>

namespace Norvane
{

// Pure calculations on picture geometry and pixels: a cheap hash for recognising a repeated
// picture, the crop of a buffer that shows the source's visible area, the turn and mirroring for
// an orientation, and the choice of which failure counts to log. The functions keep no state here
// and don't call each other. Geometry or orientations that can't be mapped come back as an empty
// optional, which the caller must check before use.
uint64_t sampledPictureFingerprint(const unsigned char* pixels, std::ptrdiff_t pitch, uint32_t width,
                                   uint32_t height)
{
    // FNV-1a over the sampled pixels, with the size.
    uint64_t hash = 14695981039346656037ull;
    // Takes a whole 32-bit value per step, not a byte as textbook FNV-1a does, so results won't
    // match a standard FNV-1a of the same bytes.
    const auto mix = [&hash](uint32_t value) {
        hash ^= value;
        hash *= 1099511628211ull;
    };
    mix(width);
    mix(height);
    // Without pixels the result still depends on the size.
    if (!pixels) {
        return hash;
    }
    for (uint32_t y = 0; y < height; y += 4) {
        // The offset is computed in ptrdiff_t, so a large picture doesn't wrap at 32 bits and a
        // negative pitch works.
        const unsigned char* line = pixels + std::ptrdiff_t(y) * pitch;
        for (uint32_t x = 0; x < width; x += 4) {
            uint32_t pixel;
            // memcpy because a line need not be aligned for uint32_t.
            std::memcpy(&pixel, line + std::size_t(x) * 4, sizeof pixel);
            mix(pixel);
        }
    }
    return hash;
}

namespace
{

// a + b <= limit without wrapping around.
bool fits(uint64_t a, uint64_t b, uint64_t limit)
{
    // Callers pass 32-bit values, so the 64-bit sum can't wrap.
    return a + b <= limit;
}

} // namespace

std::optional<CropRect> mapSourceCrop(const FrameGeometry& source, const FrameGeometry& picture,
                                      uint32_t bufferWidth, uint32_t bufferHeight)
{
    if (source.codedWidth == 0 || source.codedHeight == 0 || picture.codedWidth == 0 ||
        picture.codedHeight == 0 || source.visibleWidth == 0 || source.visibleHeight == 0 ||
        picture.visibleWidth == 0 || picture.visibleHeight == 0 || bufferWidth == 0 || bufferHeight == 0) {
        return std::nullopt;
    }
    // The picture's visible area lies inside its coded size, which is the source's.
    if (!fits(picture.xOffset, picture.visibleWidth, picture.codedWidth) ||
        !fits(picture.yOffset, picture.visibleHeight, picture.codedHeight) ||
        picture.codedWidth != source.codedWidth || picture.codedHeight != source.codedHeight) {
        return std::nullopt;
    }
    // The source's visible area lies inside the coded size and inside the picture's visible area.
    if (!fits(source.xOffset, source.visibleWidth, source.codedWidth) ||
        !fits(source.yOffset, source.visibleHeight, source.codedHeight) || source.xOffset < picture.xOffset ||
        source.yOffset < picture.yOffset ||
        uint64_t(source.xOffset) + source.visibleWidth > uint64_t(picture.xOffset) + picture.visibleWidth ||
        uint64_t(source.yOffset) + source.visibleHeight > uint64_t(picture.yOffset) + picture.visibleHeight) {
        return std::nullopt;
    }
    CropRect crop;
    crop.width = source.visibleWidth;
    crop.height = source.visibleHeight;
    // With picture offset 8 and source offset 20, the crop starts at 20 in a coded-size buffer and
    // at 12 in a visible-size one. If both sizes are equal, the checks above force the offsets to
    // 0, so the branches agree.
    if (bufferWidth == picture.codedWidth && bufferHeight == picture.codedHeight) {
        crop.x = source.xOffset;
        crop.y = source.yOffset;
    } else if (bufferWidth == picture.visibleWidth && bufferHeight == picture.visibleHeight) {
        // Can't go below zero: source offsets smaller than the picture's were rejected above.
        crop.x = source.xOffset - picture.xOffset;
        crop.y = source.yOffset - picture.yOffset;
    } else {
        return std::nullopt;
    }
    if (!fits(crop.x, crop.width, bufferWidth) || !fits(crop.y, crop.height, bufferHeight)) {
        return std::nullopt;
    }
    crop.coversWholeBuffer =
        crop.x == 0 && crop.y == 0 && crop.width == bufferWidth && crop.height == bufferHeight;
    return crop;
}

std::optional<OrientationTransform> orientationTransform(uint32_t orientation)
{
    // rotation: 0 none, 1 = 90 degrees clockwise, 2 = 180 degrees, 3 = 90 degrees counter-clockwise
    switch (orientation) {
    case 0:
        return OrientationTransform{0, 0};
    case 1:
        return OrientationTransform{0, 1};
    case 2:
        return OrientationTransform{0, 2};
    case 3:
        return OrientationTransform{2, 0};
    case 4:
        // Turning (x, y) clockwise and then mirroring horizontally gives (y, x), a transpose.
        // Mirroring first would give case 7's result instead.
        return OrientationTransform{1, 1};
    case 5:
        return OrientationTransform{3, 0};
    case 6:
        return OrientationTransform{1, 0};
    case 7:
        return OrientationTransform{1, 2};
    default:
        return std::nullopt;
    }
}

bool GeometryFailureCounter::shouldReport(uint32_t occurrence)
{
    // A power of two shares no bit with its predecessor: 8 & 7 is 0, but 6 & 5 is 4. Zero would
    // pass that test too, hence the first check.
    return occurrence > 0 && (occurrence <= 4 || (occurrence & (occurrence - 1)) == 0);
}

} // namespace Norvane
