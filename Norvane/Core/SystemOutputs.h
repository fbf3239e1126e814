// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QStringList>

namespace Norvane
{

// What the engine finds of the machine's sound and hardware decoding, and keeping the system
// libraries it loads for them off the terminal.

// Sends alsa-lib's own error printer (which writes to standard error past libvlc's log) to the
// "norvane.alsa" logging category. Once per process; nothing without alsa-lib.
void quietSoundLibrary();

// Whether anything can play sound: a sound server, or ALSA's default device opens. Probed once.
bool hasSoundDevice();

// Whether libvdpau has any driver to load: without one, every attempt at VDPAU decoding only prints
// "Failed to open VDPAU backend" to standard error.
bool hasVdpauDriver();

// `arguments` with what this machine needs that they do not say themselves: no audio output where
// there is no sound device (libvlc would try to open one for every audio block), and hardware
// decoding without VDPAU where it has no driver (VA-API stays).
QStringList withMachineOutputs(QStringList arguments);

} // namespace Norvane
