// Runs lyrasafe-cli as a child process for the command-line tests: arguments, environment
// overrides, exit code and standard output.
#pragma once

#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace lyra::test {

struct TCliResult {
    int ExitCode = -1;
    std::string Output;  // standard output and standard error together
};

// Runs the program with `args` (each quoted for the shell) after the shell assignments in `env`
// (e.g. "LYRASAFE_LIBRARY=/x").
inline TCliResult RunCli(const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {}) {
    auto quote = [](const std::string& text) {
        std::string quoted = "'";
        for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return quoted + "'";
    };
    std::string command = "env";
    for (const std::string& assignment : env) command += ' ' + quote(assignment);
    command += ' ' + quote(LYRA_CLI_PATH);
    for (const std::string& arg : args) command += ' ' + quote(arg);
    command += " 2>&1";
    TCliResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    std::size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.Output.append(buffer, read);
    const int status = ::pclose(pipe);
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace lyra::test
