// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QImage>
#include <QSize>

#include <functional>
#include <optional>

struct libvlc_media_player_t;

namespace Norvane
{

// The name of Norvane's thumbnail output module: a video output that hands decoded pictures to a
// ThumbnailOutput instead of showing them.
inline constexpr const char* kThumbnailOutputModule = "norvanethumbnail";

// Where a thumbnail player's pictures go. Both callbacks run on libvlc's video output thread.
struct ThumbnailOutput {
    // Given the size the source is displayed at (its visible area with the pixel aspect applied,
    // upright), the size of the pictures to deliver; none refuses the source.
    std::function<std::optional<QSize>(QSize display)> pictureSize;
    // One picture of that size (a copy: it may be kept).
    std::function<void(QImage picture)> deliver;
};

// Makes `player` send its pictures to `output` through the thumbnail output module. The output
// must outlive the player. False when the player does not take it.
bool setThumbnailOutput(libvlc_media_player_t* player, ThumbnailOutput* output);

} // namespace Norvane
