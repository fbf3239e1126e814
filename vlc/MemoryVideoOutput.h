// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

namespace Norvane
{

// A string variable on the media player naming the source that the extended memory output last
// refused with the current callbacks. libvlc 3.0 asks for a new output with every decoded frame
// while none opens; a source that was refused once is refused again at once, without calling the
// application or logging, until the callbacks are set again.
inline constexpr const char* kMemoryVideoOutputRefusedVariable = "norvane-vmem-refused";

} // namespace Norvane
