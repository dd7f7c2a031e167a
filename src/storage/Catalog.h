// The catalog file at start-up: <data folder>/Lyrasafe.mdb, created from the empty catalog template
// when no file is there. The window program and the command line both call this before they open
// the catalog, and learn whether it was created (the window program then records its version as
// DbVersion). An existing file is used as it is.
// Thread affinity: the main thread (start-up). Ownership: values.
#pragma once

#include <filesystem>

namespace lyra {

struct TCatalogFile {
    std::filesystem::path Path;  // <data folder>/Lyrasafe.mdb
    bool Created = false;        // true when this call wrote the template there
};

// The path of the catalog in `dataFolder`: the brief product name and ".mdb".
[[nodiscard]] std::filesystem::path CatalogPath(const std::filesystem::path& dataFolder);

// Makes sure the catalog exists in `dataFolder` (which must exist): when no file is at its path,
// writes the empty catalog template there (atomically and durably). A directory of that name is
// not a file: writing over it fails. Throws EIoError with the system's message when the template
// cannot be written.
[[nodiscard]] TCatalogFile EnsureCatalog(const std::filesystem::path& dataFolder);

}  // namespace lyra
