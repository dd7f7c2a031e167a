// The demo library: a small library with real media files that exercises every feature of the
// program (awkward names, URL tracks, plain, smart, special and nested playlists, a playlist with
// one track twice, an empty playlist, a track whose file is gone). It is what a new user backs up
// first, and what the program opens when no library is named.
// Thread affinity: any thread. Ownership: writes files; returns paths.
#pragma once

#include <filesystem>
#include <string>

namespace lyra::standin {

// The name of the library file inside a library folder.
inline constexpr const char* kLibraryFileName = "iTunes Library.xml";

// Writes the demo library into `folder` (created when missing): media files under "Media" and the
// library file kLibraryFileName. Returns the library file's path. Files of an earlier demo library
// there are replaced. Throws EIoError when a file cannot be written.
std::filesystem::path CreateDemoLibrary(const std::filesystem::path& folder);

// Writes about a second of silence as an MP3 file at `path` (folders created) with the given tags
// (empty ones left out). Throws EIoError.
void WriteSilentMp3(const std::filesystem::path& path, const std::string& title,
                    const std::string& artist, const std::string& album);

}  // namespace lyra::standin
