// Processes, as the crash recovery needs them: this process's id, and whether the process that
// left a file behind is still running. Process_posix.cpp (getpid, kill with signal 0) and
// Process_win.cpp (GetCurrentProcessId, OpenProcess and its exit code).
// Thread affinity: any thread; no state.
#pragma once

namespace lyra {

[[nodiscard]] int CurrentProcessId() noexcept;

// Whether process `pid` is running, or cannot be told apart from one that is (it exists but
// belongs to somebody else). This process counts as running.
[[nodiscard]] bool ProcessMayBeAlive(int pid) noexcept;

}  // namespace lyra
