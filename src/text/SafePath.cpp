// The part of text/SafePath.h that is the same on every system (SafePath_posix.cpp and
// SafePath_win.cpp hold the rest).
#include "text/SafePath.h"

namespace lyra {

namespace fs = std::filesystem;

bool IsPlainRelativePath(const fs::path& relative) {
    if (relative.empty() || relative.has_root_path()) return false;
    for (const fs::path& part : relative) {
        if (part.empty() || part == "." || part == "..") return false;
    }
    return true;
}

}  // namespace lyra
