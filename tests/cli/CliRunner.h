// Runs lyrasafe-cli in a child process with a chosen environment and collects what it printed.
// Thread affinity: the test's thread.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace lyra::test {

struct TCliResult {
    int ExitCode = -1;  // the exit status, or -1 when the program did not exit normally
    std::string Out;    // standard output
    std::string Err;    // standard error
};

// Runs lyrasafe-cli with `args` and exactly the environment variables in `env` (nothing is
// inherited, so the locale and the folders are what the test says). Throws EIoError when the
// program cannot be started.
[[nodiscard]] TCliResult RunCli(const std::vector<std::string>& args,
                                const std::map<std::string, std::string>& env);

// What a run gets besides its arguments: what the user types, a Ctrl-C or a kill, and something
// the test does while the program runs.
struct TCliInput {
    TCliInput() = default;
    TCliInput(std::string stdinText, std::string interruptAfter)
        : Stdin(std::move(stdinText)), InterruptAfter(std::move(interruptAfter)) {}

    std::string Stdin;           // written to standard input, which is then closed
    std::string InterruptAfter;  // Ctrl-C (SIGINT) once standard output first holds this text
    std::string KillAfter;       // SIGKILL once standard output first holds this text
    std::string ActAfter;        // Act runs (on the test's thread) once standard output holds this
    std::function<void()> Act;
};

// The same, with standard input from `input.Stdin` (never the test's own) and, when asked, a
// Ctrl-C sent once the output shows `input.InterruptAfter`.
[[nodiscard]] TCliResult RunCli(const std::vector<std::string>& args,
                                const std::map<std::string, std::string>& env,
                                const TCliInput& input);

// Runs `program` (a full path) with `args` in the same way.
[[nodiscard]] TCliResult RunProgram(const std::string& program,
                                    const std::vector<std::string>& args,
                                    const std::map<std::string, std::string>& env);

}  // namespace lyra::test
