/*
 * Runs a program as a child process and collects what it writes. Spawn gives it only the given
 * environment and connects stdout, stderr and, optionally, stdin to pipes. It then reads both
 * pipes with poll until each reaches end of file, and waits for the exit status. While reading, it
 * can send SIGINT or SIGKILL, or run a callback, once a given text shows in stdout.
 */
#include "CliRunner.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

#include "text/Error.h"

namespace lyra::test {
namespace {

// Closes the descriptors it holds when it goes out of scope.
struct TPipe {
    // -1 marks an end already closed; the destructor skips it.
    std::array<int, 2> Ends{-1, -1};
    TPipe() {
        if (::pipe(Ends.data()) != 0) {
            throw EIoError("cannot make a pipe", LYRA_CLI_PATH,
                           std::error_code(errno, std::generic_category()));
        }
    }
    ~TPipe() {
        for (const int end : Ends) {
            if (end >= 0) ::close(end);
        }
    }
    void Close(int index) {
        ::close(Ends[static_cast<std::size_t>(index)]);
        // Without this, the destructor would close the same number again, which may by then name
        // another descriptor.
        Ends[static_cast<std::size_t>(index)] = -1;
    }
};

// Runs the program; `input` null leaves standard input to the test's own.
TCliResult Spawn(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env, const TCliInput* input) {
    // posix_spawn takes non-const char*, so the strings are copied into vectors that outlive the
    // call. Both lists end with a null pointer.
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argStrings) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings;
    // The child sees only these variables, none of the test's own.
    for (const auto& [name, value] : env) envStrings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& entry : envStrings) envp.push_back(entry.data());
    envp.push_back(nullptr);

    TPipe out;
    TPipe err;
    TPipe in;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input != nullptr) {
        // The child's copy of the write end is closed, so the child sees end of file once the
        // parent closes its own. With input null, stdin is the test's.
        posix_spawn_file_actions_adddup2(&actions, in.Ends[0], STDIN_FILENO);
        posix_spawn_file_actions_addclose(&actions, in.Ends[1]);
    }
    posix_spawn_file_actions_adddup2(&actions, out.Ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.Ends[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, out.Ends[0]);
    posix_spawn_file_actions_addclose(&actions, err.Ends[0]);
    pid_t child = 0;
    const int spawned =
        ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw EIoError("cannot start", program, std::error_code(spawned, std::generic_category()));
    }
    // A pipe reports end of file only when every write end is closed, so the parent must drop its
    // own copies.
    out.Close(1);
    err.Close(1);
    in.Close(0);
    if (input != nullptr) {
        // Small enough for the pipe's buffer: written at once, then the input ends.
        if (!input->Stdin.empty()) {
            (void)!::write(in.Ends[1], input->Stdin.data(), input->Stdin.size());
        }
    }
    // Closing the write end ends the child's input; with input null the pipe is simply unused.
    in.Close(1);
    // A trigger with no text to wait for starts as done, so it never fires; each fires at most
    // once.
    bool interrupted = input == nullptr || input->InterruptAfter.empty();
    bool killed = input == nullptr || input->KillAfter.empty();
    bool acted = input == nullptr || input->ActAfter.empty() || !input->Act;

    TCliResult result;
    std::array<pollfd, 2> fds{pollfd{out.Ends[0], POLLIN, 0}, pollfd{err.Ends[0], POLLIN, 0}};
    std::array<std::string*, 2> targets{&result.Out, &result.Err};
    int open = 2;
    while (open > 0) {
        // No timeout. A signal retries the poll; any other poll error ends the reading.
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
            if (count > 0) {
                targets[i]->append(buffer, static_cast<std::size_t>(count));
                // Triggers search all of Out after every read, even a read from stderr, so a text
                // split across two reads still matches.
                if (!interrupted && result.Out.find(input->InterruptAfter) != std::string::npos) {
                    ::kill(child, SIGINT);
                    interrupted = true;
                }
                if (!killed && result.Out.find(input->KillAfter) != std::string::npos) {
                    ::kill(child, SIGKILL);
                    killed = true;
                }
                if (!acted && result.Out.find(input->ActAfter) != std::string::npos) {
                    acted = true;
                    input->Act();
                }
            } else if (count == 0 || errno != EINTR) {
                // End of file, or an error other than EINTR, takes the pipe out. poll ignores a
                // negative fd.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    // The wait is repeated when a signal interrupts it, so the child is always reaped.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal, such as the SIGKILL above, has no exit code and gives -1.
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace

TCliResult RunCli(const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env) {
    return Spawn(LYRA_CLI_PATH, args, env, nullptr);
}

TCliResult RunCli(const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env, const TCliInput& input) {
    return Spawn(LYRA_CLI_PATH, args, env, &input);
}

TCliResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env) {
    // With an input given, stdin is this runner's pipe rather than the test's own.
    const TCliInput none;
    return Spawn(program, args, env, &none);
}

}  // namespace lyra::test
