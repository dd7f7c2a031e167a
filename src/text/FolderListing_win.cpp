// Folder listings on Windows for every walk of std::filesystem. The C++ library lists a folder
// through the C library's _wopendir, whose mingw-w64 version builds the folder's full name in 260
// characters and so fails, or lists the wrong folder, below a deeper path. These take their place
// (the link keeps them: see CMakeLists.txt): FindFirstFileExW on the path's long form.
#include <cerrno>
#include <cwchar>
#include <dirent.h>
#include <new>

#include "text/WinApi.h"

namespace {

struct TListing {
    HANDLE Find = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW Found{};
    bool HasFound = false;  // Found holds the next name to give
    _wdirent Entry{};
};

int ErrnoOf(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
            return ENOENT;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return EACCES;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        default:
            return EIO;
    }
}

TListing* ListingOf(_WDIR* dir) { return reinterpret_cast<TListing*>(dir); }

}  // namespace

extern "C" {

_WDIR* __cdecl _wopendir(const wchar_t* path) {
    if (path == nullptr || *path == L'\0') {
        errno = ENOENT;
        return nullptr;
    }
    std::wstring pattern = lyra::win::Win32Path(std::filesystem::path(path));
    if (pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';
    auto* listing = new (std::nothrow) TListing;
    if (listing == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    listing->Find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &listing->Found,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (listing->Find == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        delete listing;
        // A folder with nothing in it, not even "." (a drive's root).
        if (code == ERROR_FILE_NOT_FOUND) {
            const DWORD attributes =
                GetFileAttributesW(lyra::win::Win32Path(std::filesystem::path(path)).c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES &&
                (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                listing = new (std::nothrow) TListing;
                if (listing != nullptr) return reinterpret_cast<_WDIR*>(listing);
            }
        }
        errno = ErrnoOf(code);
        return nullptr;
    }
    listing->HasFound = true;
    return reinterpret_cast<_WDIR*>(listing);
}

struct _wdirent* __cdecl _wreaddir(_WDIR* dir) {
    TListing* listing = ListingOf(dir);
    if (listing == nullptr) {
        errno = EBADF;
        return nullptr;
    }
    if (!listing->HasFound) {
        if (listing->Find == INVALID_HANDLE_VALUE) return nullptr;
        if (!FindNextFileW(listing->Find, &listing->Found)) {
            const DWORD code = GetLastError();
            if (code != ERROR_NO_MORE_FILES) errno = ErrnoOf(code);
            return nullptr;
        }
    }
    listing->HasFound = false;
    const std::size_t length = std::wcslen(listing->Found.cFileName);  // at most 259
    std::wmemcpy(listing->Entry.d_name, listing->Found.cFileName, length + 1);
    listing->Entry.d_namlen = static_cast<unsigned short>(length);
    return &listing->Entry;
}

int __cdecl _wclosedir(_WDIR* dir) {
    TListing* listing = ListingOf(dir);
    if (listing == nullptr) {
        errno = EBADF;
        return -1;
    }
    if (listing->Find != INVALID_HANDLE_VALUE) FindClose(listing->Find);
    delete listing;
    return 0;
}

}  // extern "C"
