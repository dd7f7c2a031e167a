// The heap of a short-lived process that runs one large job (the command-line program): every
// thread allocates from one heap that is reserved ahead and backed by large pages where the system
// offers them, so that building a library of a hundred thousand tracks and writing its snapshot
// does not take a page fault and a heap extension for every few kilobytes.
// Thread affinity: call once, at the start of main, before any other thread exists. Ownership:
// none.
#pragma once

namespace lyra {

// Tunes the C library's allocator for one large job; does nothing where it does not apply (other
// allocators, Windows). Memory that the job frees stays with the process until it ends.
void PrepareHeapForLargeJob() noexcept;

}  // namespace lyra
