// Running the independent Jet readers that check the files we write: mdbtools (mdb-schema,
// mdb-export...) from Debian and mdb-reader from npm (through tools/oracle/inspect.mjs). Tests that
// need one skip themselves with a clear message when it is not installed.
// Thread affinity: the test's thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lyra::test {

struct TCommandResult {
    int ExitCode = -1;
    std::string Output;  // standard output
};

// Runs a shell command line and captures its standard output (standard error is left alone).
[[nodiscard]] TCommandResult RunCommand(const std::string& commandLine);

// Quotes a word for the shell.
[[nodiscard]] std::string ShellQuote(const std::string& word);

// True when `program` is on the PATH.
[[nodiscard]] bool HaveProgram(const std::string& program);

// True when Node.js and the mdb-reader package (tools/oracle/node_modules) are there.
[[nodiscard]] bool HaveMdbReader();

// What tools/oracle/inspect.mjs prints for `file` (and only `tables`, when given); throws when it
// fails.
[[nodiscard]] std::string InspectWithMdbReader(const std::filesystem::path& file,
                                               const std::vector<std::string>& tables = {});

// The lines of a text, without their line ends.
[[nodiscard]] std::vector<std::string> Lines(const std::string& text);

}  // namespace lyra::test
