// Which library file the stand-in application opens: the one named by the front end (the CLI's
// --library), else the one named by the environment variable LYRASAFE_LIBRARY, else the demo
// library in the program's data folder, created there on first use.
// Thread affinity: any thread; the override is guarded.
#pragma once

#include <filesystem>

namespace lyra::standin {

// Names the library file to open from now on; an empty path removes the override.
void SetLibraryOverride(const std::filesystem::path& file);
// The folder of the demo library: "Demo Library" in the data folder.
[[nodiscard]] std::filesystem::path DemoLibraryFolder();
// The library file to open, after creating the demo library when that is the one and it is
// missing. Throws EIoError when the demo library cannot be created.
[[nodiscard]] std::filesystem::path LibraryFileInUse();

}  // namespace lyra::standin
