// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <memory>

class QQuickItem;
struct libvlc_media_player_t;

namespace Norvane
{

class DisplayTarget;

// The media-player variable through which Norvane's display output finds the item it draws into.
inline constexpr const char* kDisplayDrawableVariable = "norvane-drawable";
// The name of Norvane's display output module.
inline constexpr const char* kDisplayOutputModule = "samplebufferdisplay";

// Hands `item` (or none) to a native player as the drawable of the display outputs it opens from
// now on (an open output keeps its item). GUI thread. Every item handed to a native player stays
// reachable by that player's outputs until releaseDisplayDrawables() after its release.
// False when the native player does not take the variable.
bool setDisplayDrawable(libvlc_media_player_t* player, QQuickItem* item);
// The target a native player currently hands its new outputs (null for none).
std::shared_ptr<DisplayTarget> displayDrawable(libvlc_media_player_t* player);
// Lets go of every target a released native player was given.
void releaseDisplayDrawables(libvlc_media_player_t* player);
// Whether the display output module is registered with libvlc (needs a libvlc instance).
bool isDisplayOutputAvailable();

// For the module: the target behind the variable's value (null for none).
std::shared_ptr<DisplayTarget> displayTargetFromAddress(void* address);

} // namespace Norvane
