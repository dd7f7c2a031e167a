// text/Process.h on POSIX systems.
#include <cerrno>
#include <csignal>
#include <unistd.h>

#include "text/Process.h"

namespace lyra {

int CurrentProcessId() noexcept { return static_cast<int>(::getpid()); }

bool ProcessMayBeAlive(int pid) noexcept {
    if (pid <= 0) return false;
    if (pid == CurrentProcessId()) return true;
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

}  // namespace lyra
