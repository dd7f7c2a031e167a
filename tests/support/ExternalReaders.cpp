/*
 * Runs shell commands and collects what they print, for tests that check written files with
 * outside readers. RunCommand reads all of a command's standard output through popen and keeps its
 * exit status. HaveProgram and InspectWithMdbReader build their command lines from ShellQuote'd
 * words on top of it. On Windows RunCommand always throws and HaveProgram answers false.
 */
#include "support/ExternalReaders.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include "support/TestSupport.h"
#include "text/PathText.h"

namespace lyra::test {

TCommandResult RunCommand(const std::string& commandLine) {
#ifdef _WIN32
    // The readers and the shell are Linux programs: the Windows tests leave them to the Linux
    // build, which reads the same files.
    throw std::runtime_error("no shell to run: " + commandLine);
#else
    TCommandResult result;
    FILE* pipe = ::popen(commandLine.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run: " + commandLine);
    char buffer[65536];
    std::size_t read = 0;
    // Reading stops when fread returns 0, at the end of the output or on an error. Output of any
    // length is appended in 64 KiB pieces.
    while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.Output.append(buffer, read);
    const int status = ::pclose(pipe);
    // Only a normal exit keeps its code. A command ended by a signal, or a failed pclose returning
    // -1, gives -1.
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
#endif
}

// The shell takes every character between single quotes literally, so only a single quote needs
// care: it is written as quote, backslash-quote, quote, which turns it's into 'it'\''s'. An empty
// word gives '', which stays an empty argument.
std::string ShellQuote(const std::string& word) {
    std::string quoted = "'";
    for (const char c : word) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

bool HaveProgram(const std::string& program) {
#ifdef _WIN32
    (void)program;
    return false;
#else
    // command -v exits with 0 only when it finds the program; its output is discarded so that only
    // the status counts.
    return RunCommand("command -v " + ShellQuote(program) + " >/dev/null 2>&1").ExitCode == 0;
#endif
}

bool HaveMdbReader() {
    return HaveProgram("node") &&
           std::filesystem::exists(SourceDir() /
                                   "tools/oracle/node_modules/mdb-reader/package.json");
}

std::string InspectWithMdbReader(const std::filesystem::path& file,
                                 const std::vector<std::string>& tables) {
    std::string command = "node " +
                          ShellQuote(PathToUtf8(SourceDir() / "tools/oracle/inspect.mjs")) + " " +
                          ShellQuote(PathToUtf8(file));
    for (const std::string& table : tables) command += " " + ShellQuote(table);
    const TCommandResult result = RunCommand(command);
    // The output is dropped on a nonzero exit; standard error has already gone to the test's own.
    if (result.ExitCode != 0)
        throw std::runtime_error("mdb-reader could not read " + PathToUtf8(file));
    return result.Output;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) lines.push_back(line);
    return lines;
}

}  // namespace lyra::test
