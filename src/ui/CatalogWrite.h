// Writing to the catalog from the window without freezing it. A write takes the catalog's write
// lock; while another program (lyrasafe-cli adding a backup, another window) holds it, the write
// is tried again every few milliseconds until `wait` has passed, and meanwhile the window keeps
// painting and running its timers under a busy cursor, but takes no input, so that nothing else
// reaches the catalog in between. A write that still finds the lock taken raises EFileInUse, whose
// message the window shows in a plain message box (see TFormMain::ApplicationException).
// Thread affinity: main thread (the catalog's TDal belongs to it). Ownership: none kept.
#pragma once

#include <chrono>
#include <functional>

namespace lyra {
class TDal;
}

namespace lyra::ui {

// Runs `write`, one change to `catalog` that raises EFileInUse before it changes anything when the
// lock is taken, as described above.
void WriteCatalog(TDal& catalog, std::chrono::milliseconds wait,
                  const std::function<void()>& write);

}  // namespace lyra::ui
