// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

namespace Platform
{

// Hands the memory that the process has freed back to the system. A playback runs on many short-lived
// threads (input, decoders, outputs), each allocating its small blocks in an allocator arena of its own;
// what they free stays in those arenas, and the next playback's threads mostly land in others, so
// without this every closed player left megabytes behind. Blocking (it walks every arena): never on
// the GUI thread.
void returnFreedMemory();

// Sets the allocator up for a program that plays video, once at start (before any thread runs): a
// decoded picture is megabytes, and every player allocates and frees dozens of them. glibc raises its
// mapping threshold to the size of the first large block freed, after which pictures come from its
// arenas and stay there when freed; with a fixed threshold each is mapped on its own and goes back to
// the system when freed. Keeps what MALLOC_MMAP_THRESHOLD_ says when it is set.
void tuneAllocatorForPictures();

} // namespace Platform
