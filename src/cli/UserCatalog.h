// The user's catalog for the commands of lyrasafe-cli: in the data folder, created from its
// template at first use, and then, as the window program does, this program's version recorded as
// the one that made it (DbVersion in the settings file). Thread affinity: main thread. Ownership:
// values.
#pragma once

#include <filesystem>

namespace lyra::cli {

// The path of the user's catalog, after creating the data folder and the catalog when they are
// missing. A settings file that cannot be read or written does not stop the command: the version
// is then not recorded, as in the window program. Throws EIoError when the catalog cannot be made.
[[nodiscard]] std::filesystem::path EnsureUserCatalog();

}  // namespace lyra::cli
