#pragma once

namespace Platform {

// Hands the memory that the process has freed back to the system. A playback runs on many short-lived
// threads (input, decoders, outputs), each allocating its small blocks in an allocator arena of its own;
// what they free stays in those arenas, and the next playback's threads mostly land in others, so
// without this every closed player left megabytes behind. Blocking (it walks every arena): never on
// the GUI thread.
void returnFreedMemory();

} // namespace Platform
