// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Platform/FreedMemory.h"

// Any C library header brings the C library's identification macros.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace Platform
{

void returnFreedMemory()
{
    // Under AddressSanitizer the process allocates from the sanitizer's own heap, never from the C
    // library's: trimming the latter would only wake an allocator nobody uses, and glibc then aborts
    // at a thread's exit ("a->attached_threads > 0").
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    malloc_trim(0);
#endif
}

void tuneAllocatorForPictures()
{
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    if (std::getenv("MALLOC_MMAP_THRESHOLD_") == nullptr) {
        mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    }
#endif
}

} // namespace Platform
