// The product version that our executables carry inside their file, so that a file can be asked
// for its version without running it. Each executable links VersionNote.cpp (CMake:
// lyra_add_version_note), which places one ELF note in its own section; TUtility::GetFileVersion
// finds and reads it. These constants are shared by the writer and the reader.
// Thread affinity: any thread; constants.
#pragma once

#include <cstdint>
#include <string_view>

namespace lyra {

// The note's owner name (written with a terminating NUL, padded to 4 bytes).
inline constexpr std::string_view kVersionNoteOwner = "Lyrasafe";
// The note type under that owner: the product version as NUL-terminated ASCII text.
inline constexpr std::uint32_t kVersionNoteType = 1;
// The section that holds the note in the executables we build.
inline constexpr std::string_view kVersionNoteSection = ".note.lyrasafe.version";

}  // namespace lyra
