// text/Heap.h on Windows: the system's heap is left as it is.
#include "text/Heap.h"

namespace lyra {

void PrepareHeapForLargeJob() noexcept {}

}  // namespace lyra
