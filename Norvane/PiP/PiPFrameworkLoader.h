// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <array>
#include <memory>
#include <string_view>

namespace Norvane
{

// The system's private picture-in-picture framework and its view controller, found and vetted at
// run time on the platform that has them. Linux has no such framework: nothing is looked up or
// loaded, there is no path to configure, and both operations always answer none, so the native
// picture-in-picture backend never becomes possible. Picture in picture goes through
// PiPController's own window instead.

// Where the framework lives on the platform that has it, and the class that drives its window.
inline constexpr std::string_view privatePiPFrameworkPath = "/System/Library/PrivateFrameworks/PIP.framework";
inline constexpr std::string_view privatePiPViewControllerClassName = "PIPViewController";

// The messages a view controller instance must answer, in the order they are checked.
inline constexpr std::array<std::string_view, 6> requiredPrivatePiPSelectors{
    "presentViewControllerAsPictureInPicture:",
    "setDelegate:",
    "setReplacementWindow:",
    "setReplacementRect:",
    "setPlaying:",
    "setAspectRatio:",
};
// Asked for only when dismissing; an instance without it is still accepted.
inline constexpr std::string_view optionalPrivatePiPDismissSelector =
    "dismissPictureInPictureWithCompletionHandler:";

// A vetted instance of the private view controller. No instance can exist on Linux.
class PrivatePiPViewController;
struct PrivatePiPViewControllerRelease {
    void operator()(PrivatePiPViewController* controller) const;
};
using PrivatePiPViewControllerPointer =
    std::unique_ptr<PrivatePiPViewController, PrivatePiPViewControllerRelease>;
// The private view controller class, when the framework is present and it is a view controller.
class PrivatePiPViewControllerClass;

// None on Linux.
const PrivatePiPViewControllerClass* privatePiPViewControllerClass();
// GUI thread. A new instance the caller owns, or none; none on Linux.
PrivatePiPViewControllerPointer makePrivatePiPViewController();
// Whether the framework and a vetted instance of its class are there: false on Linux.
bool isPrivatePiPFrameworkAvailable();

} // namespace Norvane
