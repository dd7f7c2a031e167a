/*
 * Runs a test body in a process of its own, so that the test can kill it abruptly and learn
 * whether it died of that kill. On POSIX systems the constructor forks and the child runs the body
 * in place. On Windows it starts the test executable again, filtered to the current test, and
 * passes the argument through an environment variable that RunChildIfAsked reads in the child.
 * FProcess holds a process id or a process handle, with -1 for none. WaitKilled reaps the child
 * and resets FProcess, so the destructor kills and waits only for a child that is still owned.
 */
#include "support/ChildProcess.h"

#include <iterator>
#include <thread>

#ifdef _WIN32
#include <gtest/gtest.h>

#include "text/WinApi.h"
#else
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace lyra::test {

namespace {

// Exceptions from the body are caught so that none escapes into the child's copy of the test
// framework: a normal return gives exit code 0 and any throw gives 3. On POSIX systems _exit ends
// the forked copy without running the static destructors and atexit handlers it inherited from the
// parent.
[[noreturn]] void RunBody(TChildProcess::TBody body, const std::string& argument) {
    int code = 0;
    try {
        body(argument);
    } catch (...) {
        code = 3;
    }
#ifdef _WIN32
    ExitProcess(static_cast<UINT>(code));
#else
    ::_exit(code);
#endif
}

#ifdef _WIN32
constexpr wchar_t kChildVariable[] = L"LYRA_TEST_CHILD";
// The exit code of a child that TerminateProcess ended.
constexpr UINT kKilledCode = 137;
#endif

}  // namespace

#ifdef _WIN32

TChildProcess::TChildProcess(TBody, const std::string& argument) {
    wchar_t self[MAX_PATH * 4];
    // A length of zero, or one that fills the whole buffer (a truncated path), makes the
    // constructor return with FProcess still -1, so Started() is false.
    const DWORD length = GetModuleFileNameW(nullptr, self, static_cast<DWORD>(std::size(self)));
    if (length == 0 || length >= std::size(self)) return;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // Outside a running test there is no test name to filter by, so no child is started.
    if (test == nullptr) return;
    const std::wstring filter =
        win::Wide(std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name());
    std::wstring commandLine = L"\"" + std::wstring(self, length) + L"\" " + filter;
    // The variable is set in this process only for the duration of CreateProcessW, which passes
    // the current environment on because its environment argument is null. It is cleared right
    // after, whether or not the start worked.
    SetEnvironmentVariableW(kChildVariable, win::Wide(argument).c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0,
                                        nullptr, nullptr, &startup, &process);
    SetEnvironmentVariableW(kChildVariable, nullptr);
    if (!started) return;
    // Only the process handle is kept; the child's main thread handle is not needed.
    CloseHandle(process.hThread);
    FProcess = reinterpret_cast<std::intptr_t>(process.hProcess);
}

TChildProcess::~TChildProcess() {
    if (FProcess == -1) return;
    Kill();
    (void)WaitKilled();
}

void TChildProcess::Kill() noexcept {
    if (FProcess != -1) TerminateProcess(reinterpret_cast<HANDLE>(FProcess), kKilledCode);
}

bool TChildProcess::WaitKilled() noexcept {
    if (FProcess == -1) return false;
    HANDLE process = reinterpret_cast<HANDLE>(FProcess);
    // The wait has no timeout, so it also waits for a child that was never killed.
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    FProcess = -1;
    // A kill is recognised only by the exit code that Kill gave TerminateProcess, so a child that
    // exits by itself with 137 also gives true.
    return code == kKilledCode;
}

void RunChildIfAsked(TChildProcess::TBody body) {
    wchar_t value[4096];
    const DWORD length = GetEnvironmentVariableW(kChildVariable, value, std::size(value));
    // A length of zero means the variable is absent, which is the case in the parent test, and the
    // function returns. A value too long for the buffer is ignored in the same way.
    if (length == 0 || length >= std::size(value)) return;
    RunBody(body, win::Narrow(std::wstring_view(value, length)));
}

#else

TChildProcess::TChildProcess(TBody body, const std::string& argument) {
    // fork returns 0 in the child, which runs the body and never comes back here. The parent
    // stores the child's id, or -1 when fork failed, which Started() then reports.
    const pid_t child = ::fork();
    if (child == 0) RunBody(body, argument);
    FProcess = child;
}

TChildProcess::~TChildProcess() {
    // A value of zero or less covers both a failed fork and a child that has already been waited
    // for.
    if (FProcess <= 0) return;
    Kill();
    (void)WaitKilled();
}

void TChildProcess::Kill() noexcept {
    if (FProcess > 0) ::kill(static_cast<pid_t>(FProcess), SIGKILL);
}

bool TChildProcess::WaitKilled() noexcept {
    if (FProcess <= 0) return false;
    int status = 0;
    ::waitpid(static_cast<pid_t>(FProcess), &status, 0);
    FProcess = -1;
    // True only when the child ended by a signal and that signal was SIGKILL; a normal exit gives
    // false, even with code 0 or 3.
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// The forked child already ran its body from the constructor, so there is nothing to do here.
void RunChildIfAsked(TChildProcess::TBody) {}

#endif

bool WaitForFile(const std::filesystem::path& file, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::error_code error;
    // The error_code overload makes an unreadable path count as not existing yet instead of
    // throwing. The deadline is checked only while the file is missing, so a file that is already
    // there returns true even with a zero timeout.
    while (!std::filesystem::exists(file, error)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace lyra::test
