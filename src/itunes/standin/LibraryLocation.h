// Which library file the stand-in application opens (and, on Windows, whether the music
// application itself is used instead): the one named by the front end (the CLI's
// --library), else the one named by the environment variable LYRASAFE_LIBRARY, else the demo
// library in the program's data folder, created there on first use. A file named by the front end
// or the variable must exist: nothing is created in its place.
// Thread affinity: any thread; the override is guarded.
#pragma once

#include <filesystem>
#include <string>

namespace lyra::standin {

// Names the library file to open from now on; an empty path removes the override.
void SetLibraryOverride(const std::filesystem::path& file);
// Throws EIoError "`what`: file (reason)" unless `file` is an existing regular file (a link to
// one counts). How --library and LYRASAFE_LIBRARY are checked alike.
void RequireLibraryFile(const std::filesystem::path& file, const std::string& what);
// The folder of the demo library: "Demo Library" in the data folder.
[[nodiscard]] std::filesystem::path DemoLibraryFolder();
// The library file that is to be opened, without creating anything: the override, else the file
// that LYRASAFE_LIBRARY names, else the demo library's file (which may not exist yet). Throws
// EIoError naming the file when the override or the variable names no library file, so that a
// mistyped name never gives an empty library, nor a new library file at that place.
[[nodiscard]] std::filesystem::path ChosenLibraryFile();
// Whether the front ends reach the music application itself (through COM, on Windows) instead of
// the stand-in: on Windows unless a library file is named (the override or LYRASAFE_LIBRARY);
// never on other systems.
[[nodiscard]] bool UsesApplication();
// ChosenLibraryFile, after creating the demo library when that is the one and it is missing.
// Throws EIoError when the chosen file is missing or the demo library cannot be created.
[[nodiscard]] std::filesystem::path LibraryFileInUse();

}  // namespace lyra::standin
