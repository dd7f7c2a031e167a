// The terminal, as the console reporter needs it: its width, whether a standard stream is a
// terminal, waiting for and reading standard input one byte at a time, and Ctrl-C counted instead
// of ending the program. Console_posix.cpp (ioctl, poll, read, sigaction) and Console_win.cpp
// (the console API, SetConsoleCtrlHandler).
// Thread affinity: any thread; the Ctrl-C handler runs on whatever thread the system chooses and
// only calls the function it was given.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace lyra::cli::console {

// The program's arguments (without its name) as UTF-8: on Windows taken from the wide command
// line, the console's output code page being set to UTF-8 on the way.
[[nodiscard]] std::vector<std::string> Arguments(int argc, char** argv);

enum class TStream { Input, Output, Error };

// The number of columns of the terminal on standard output; 0 when it is not a terminal.
[[nodiscard]] int TerminalWidth() noexcept;
[[nodiscard]] bool IsTerminal(TStream stream) noexcept;

enum class TWait { Ready, TimedOut, Failed };
// Waits up to `timeout` for standard input to have something to read (or to end).
[[nodiscard]] TWait WaitForInput(std::chrono::milliseconds timeout) noexcept;

enum class TRead { Byte, End, Interrupted, Failed };
// Reads one byte of standard input into `byte`.
[[nodiscard]] TRead ReadByte(char& byte) noexcept;

// From now on Ctrl-C calls `onInterrupt` (which must be safe in a signal handler) and does not end
// the program; a read that it interrupts returns Interrupted.
void CatchInterrupts(void (*onInterrupt)()) noexcept;

}  // namespace lyra::cli::console
