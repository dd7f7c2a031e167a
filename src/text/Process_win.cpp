// text/Process.h on Windows: a process that has ended keeps its id only while a handle to it is
// open, so an exit code other than STILL_ACTIVE, or no process of that id at all, means gone.
#include "text/Process.h"
#include "text/WinApi.h"

namespace lyra {

int CurrentProcessId() noexcept { return static_cast<int>(GetCurrentProcessId()); }

bool ProcessMayBeAlive(int pid) noexcept {
    if (pid <= 0) return false;
    if (pid == CurrentProcessId()) return true;
    const win::THandle process(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    if (!process.Valid()) return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    return !GetExitCodeProcess(process.Get(), &code) || code == STILL_ACTIVE;
}

}  // namespace lyra
