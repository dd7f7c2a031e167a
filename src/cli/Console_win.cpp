// cli/Console.h on Windows: the console API. Standard input that is a pipe or a file is read as it
// comes (a wait answers at once); Ctrl-C and Ctrl-Break reach the handler given to
// CatchInterrupts through SetConsoleCtrlHandler.
#include "text/WinApi.h"
// <windows.h> first: the shell's header builds on it.
#include <io.h>
#include <shellapi.h>

#include "cli/Console.h"

namespace lyra::cli::console {
namespace {

void (*gOnInterrupt)() = nullptr;

BOOL WINAPI OnControl(DWORD type) {
    if ((type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) && gOnInterrupt != nullptr) {
        gOnInterrupt();
        return TRUE;
    }
    return FALSE;
}

HANDLE Handle(TStream stream) {
    return GetStdHandle(stream == TStream::Input    ? STD_INPUT_HANDLE
                        : stream == TStream::Output ? STD_OUTPUT_HANDLE
                                                    : STD_ERROR_HANDLE);
}

}  // namespace

std::vector<std::string> Arguments(int, char**) {
    SetConsoleOutputCP(CP_UTF8);
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; wide != nullptr && i < count; ++i) args.push_back(win::Narrow(wide[i]));
    LocalFree(wide);
    return args;
}

int TerminalWidth() noexcept {
    // Standard output's console, or standard error's when standard output carries a document.
    for (const TStream stream : {TStream::Output, TStream::Error}) {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (GetConsoleScreenBufferInfo(Handle(stream), &info)) {
            return info.srWindow.Right - info.srWindow.Left + 1;
        }
    }
    return 0;
}

bool IsTerminal(TStream stream) noexcept {
    DWORD mode = 0;
    return GetConsoleMode(Handle(stream), &mode) != 0;
}

TWait WaitForInput(std::chrono::milliseconds) noexcept { return TWait::Ready; }

TRead ReadByte(char& byte) noexcept {
    DWORD got = 0;
    if (!ReadFile(Handle(TStream::Input), &byte, 1, &got, nullptr)) {
        const DWORD error = GetLastError();
        if (error == ERROR_OPERATION_ABORTED) return TRead::Interrupted;
        return error == ERROR_BROKEN_PIPE ? TRead::End : TRead::Failed;
    }
    if (got == 0) return TRead::End;
    if (byte == '\r') return ReadByte(byte);  // a line ends with "\r\n" in a console
    return TRead::Byte;
}

void CatchInterrupts(void (*onInterrupt)()) noexcept {
    gOnInterrupt = onInterrupt;
    SetConsoleCtrlHandler(OnControl, TRUE);
}

}  // namespace lyra::cli::console
