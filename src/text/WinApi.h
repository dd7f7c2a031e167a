// What our Windows code shares: <windows.h> without its macros that clash with our names, UTF-8
// to UTF-16 and back for the wide API, paths in the form that passes 260 characters, and the last
// Windows error as a std::error_code.
// Windows only. Thread affinity: any thread; no state.
#pragma once

#ifndef _WIN32
#error "text/WinApi.h is for Windows builds only"
#endif

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// A macro of 16-bit Windows that would rename TUtility::GetFreeSpace.
#undef GetFreeSpace

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace lyra::win {

[[nodiscard]] std::wstring Wide(std::string_view utf8);
[[nodiscard]] std::string Narrow(std::wstring_view utf16);

// `path` as the file functions of Windows take it. An absolute path is given in the long form
// ("\\?\C:\...", "\\?\UNC\server\share\..."), which passes 260 characters; that form is
// taken as it is written, so its "." and ".." parts are resolved here and '/' made '\'. A
// relative path, or one in the long form already, is given as it is.
[[nodiscard]] std::wstring Win32Path(const std::filesystem::path& path);

// GetLastError() (or `code`) as an error code of the system category, whose message is the one
// Windows gives.
[[nodiscard]] std::error_code LastError(DWORD code = GetLastError());

// Closes a handle when it goes; INVALID_HANDLE_VALUE and null hold nothing.
class THandle {
public:
    THandle() = default;
    explicit THandle(HANDLE handle) noexcept : FHandle(handle) {}
    ~THandle() { Reset(); }
    THandle(THandle&& other) noexcept : FHandle(other.Release()) {}
    THandle& operator=(THandle&& other) noexcept {
        if (this != &other) {
            Reset();
            FHandle = other.Release();
        }
        return *this;
    }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;

    [[nodiscard]] HANDLE Get() const noexcept { return FHandle; }
    [[nodiscard]] bool Valid() const noexcept {
        return FHandle != nullptr && FHandle != INVALID_HANDLE_VALUE;
    }
    HANDLE Release() noexcept {
        HANDLE handle = FHandle;
        FHandle = INVALID_HANDLE_VALUE;
        return handle;
    }
    void Reset() noexcept {
        if (Valid()) CloseHandle(FHandle);
        FHandle = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE FHandle = INVALID_HANDLE_VALUE;
};

}  // namespace lyra::win
