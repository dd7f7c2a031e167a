// A part of a test run in a process of its own, to be killed as a power cut or a task manager
// kills a program (SIGKILL on POSIX systems, TerminateProcess on Windows). On POSIX systems the
// child is a fork of the test. Windows has no fork: the child is the test executable started
// again for the current test only, with LYRA_TEST_CHILD set to the argument; such a test must
// call RunChildIfAsked with the same body first thing, which runs the body there and never
// returns.
// Thread affinity: the test's thread. Ownership: the object owns its child and kills it when it
// goes, if it still runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace lyra::test {

class TChildProcess {
public:
    // What the child runs; it ends the child when it returns (exit code 0) or throws (3).
    using TBody = void (*)(const std::string& argument);

    TChildProcess(TBody body, const std::string& argument);
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // Whether the child could be started.
    [[nodiscard]] bool Started() const noexcept { return FProcess != -1; }
    // Kills the child at once.
    void Kill() noexcept;
    // Waits for the child to end; true when it was killed, false when it ended by itself.
    [[nodiscard]] bool WaitKilled() noexcept;

private:
    std::intptr_t FProcess = -1;  // a process id, or a Windows process HANDLE
};

// In a child started by TChildProcess for the running test (Windows): runs `body` with the
// argument it was given and ends the process. Elsewhere it returns at once.
void RunChildIfAsked(TChildProcess::TBody body);

// Waits up to `timeout` for `file` to exist (a child's sign that it is ready); true when it does.
[[nodiscard]] bool WaitForFile(const std::filesystem::path& file,
                               std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace lyra::test
