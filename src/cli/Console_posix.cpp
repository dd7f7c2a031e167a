// cli/Console.h on POSIX systems.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "cli/Console.h"

namespace lyra::cli::console {
namespace {

// The callback that OnSignal forwards to. CatchInterrupts sets it before installing the handler,
// and while it is null a Ctrl-C press does nothing.
void (*gOnInterrupt)() = nullptr;

// Given C linkage for the C signal API; it runs inside the signal handler, so the callback runs
// there too.
extern "C" void OnSignal(int) {
    if (gOnInterrupt != nullptr) gOnInterrupt();
}

int Descriptor(TStream stream) {
    return stream == TStream::Input    ? STDIN_FILENO
           : stream == TStream::Output ? STDOUT_FILENO
                                       : STDERR_FILENO;
}

}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) {
    // Drops the program name; min(argc, 1) keeps an argc of 0 from starting past the end.
    return {argv + std::min(argc, 1), argv + argc};
}

int TerminalWidth() noexcept {
    // Standard output's terminal, or standard error's when standard output carries a document.
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        winsize size{};
        // ioctl fails when the descriptor is not a terminal, and a width of 0 counts as unknown; 0
        // is returned when neither stream gives a width.
        if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    }
    return 0;
}

bool IsTerminal(TStream stream) noexcept { return ::isatty(Descriptor(stream)) == 1; }

TWait WaitForInput(std::chrono::milliseconds timeout) noexcept {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&input, 1, static_cast<int>(timeout.count()));
    // A poll interrupted by Ctrl-C reports TimedOut, so the caller looks at the count and waits
    // again.
    if (ready < 0 && errno != EINTR) return TWait::Failed;
    return ready > 0 ? TWait::Ready : TWait::TimedOut;
}

TRead ReadByte(char& byte) noexcept {
    const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    if (got < 0) return errno == EINTR ? TRead::Interrupted : TRead::Failed;
    return got == 0 ? TRead::End : TRead::Byte;
}

void CatchInterrupts(void (*onInterrupt)()) noexcept {
    gOnInterrupt = onInterrupt;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Because SA_RESTART is missing, a read blocked at the prompt fails with EINTR and ReadByte
    // returns Interrupted.
    action.sa_flags = 0;  // no restart: a blocked read returns, so that it can look at the count
    ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace lyra::cli::console
