/*
 * Runs one command as a child with standard output sent to /dev/null and standard error into a
 * pipe. The parent drains that pipe into the report, then reaps the child with wait4 to get its
 * resource usage. Wall time covers everything from before the fork until after the reap.
 */
#include "ChildProcess.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lyra::bench {

TChildRun RunChild(const std::vector<std::string>& argv,
                   const std::vector<std::string>& environment) {
    int errPipe[2];
    // If the pipe cannot be made, a default TChildRun comes back, so Ok is false.
    if (::pipe(errPipe) != 0) return {};
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(errPipe[1], STDERR_FILENO);
        ::close(errPipe[0]);
        for (const std::string& entry : environment) {
            const std::size_t equals = entry.find('=');
            ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
        }
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        // Reached only when execvp fails; exiting with 127 makes the parent's result not Ok.
        std::_Exit(127);
    }
    ::close(errPipe[1]);
    TChildRun run;
    char buffer[4096];
    // The read reaches end of file only after both the parent's write end and the child's are
    // closed.
    for (ssize_t got; (got = ::read(errPipe[0], buffer, sizeof buffer)) > 0;) {
        run.Report.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(errPipe[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // On Linux ru_maxrss is in kilobytes, so 204800 gives 200 MB.
    run.PeakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    run.CpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    // A child killed by a signal does not count as exited, so it is not Ok.
    run.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

}  // namespace lyra::bench
