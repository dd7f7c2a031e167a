// text/Heap.h with the GNU C library's allocator: one arena for every thread (a job thread's own
// arena grows a page at a time), a reserve at the top of the heap that is asked of the system in
// one step and advised for transparent huge pages, and no giving back of the top until the end.
#include <cstdlib>  // defines __GLIBC__ with the GNU C library

#include "text/Heap.h"

#if defined(__GLIBC__)
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace lyra {

#if defined(__GLIBC__)

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
// The reserve: address space only until it is used; at most a quarter of the memory.
constexpr std::size_t kReserve = 1024 * kMiB;
// Blocks up to this size come from the heap (and its large pages), not a mapping of their own.
constexpr int kMmapThreshold = 32 * 1024 * 1024;
// How far the heap grows at a time past the reserve.
constexpr int kTopPad = 64 * 1024 * 1024;
constexpr std::uintptr_t kHugePage = 2 * kMiB;

// Whether the system counts every reserved byte against a fixed limit (overcommit mode 2): a
// reserve would then take memory from others.
bool StrictCommit() {
    std::ifstream in("/proc/sys/vm/overcommit_memory");
    int mode = 0;
    return (in >> mode) && mode == 2;
}

}  // namespace

void PrepareHeapForLargeJob() noexcept {
    try {
        if (mallopt(M_ARENA_MAX, 1) == 0) return;
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long pageSize = sysconf(_SC_PAGESIZE);
        if (pages <= 0 || pageSize <= 0 || StrictCommit()) return;
        const std::size_t reserve = std::min<std::size_t>(
            kReserve, static_cast<std::size_t>(pages) * static_cast<std::size_t>(pageSize) / 4);
        (void)mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
        // The top is never given back: the reserve stays, and with it the advice.
        (void)mallopt(M_TRIM_THRESHOLD, static_cast<int>(reserve + 2 * kTopPad));
        (void)mallopt(M_TOP_PAD, static_cast<int>(reserve));
        auto* const before = static_cast<char*>(sbrk(0));
        // A block larger than what the heap holds makes it grow by the reserve.
        void* const probe = std::malloc(4 * kMiB);
        auto* const after = static_cast<char*>(sbrk(0));
        std::free(probe);
        (void)mallopt(M_TOP_PAD, kTopPad);
        if (probe == nullptr || before == reinterpret_cast<char*>(-1) || after <= before) return;
        const auto start =
            (reinterpret_cast<std::uintptr_t>(before) + kHugePage - 1) & ~(kHugePage - 1);
        const auto end = reinterpret_cast<std::uintptr_t>(after) & ~(kHugePage - 1);
        if (end > start) {
            (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
        }
    } catch (...) {  // NOLINT(bugprone-empty-catch): the heap works as it is
    }
}

#else

void PrepareHeapForLargeJob() noexcept {}

#endif

}  // namespace lyra
