// Runs lyrasafe-cli in a child process with a chosen environment and collects what it printed.
// Thread affinity: the test's thread.
#pragma once

#include <map>
#include <string>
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

}  // namespace lyra::test
