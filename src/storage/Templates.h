// The two empty template databases that every new database file is a copy of: "iTunesBlank" (the
// snapshot iTunes.mdb of a backup folder, 327,680 bytes) and "LyrasafeBlank" (the catalog
// Lyrasafe.mdb, 233,472 bytes). They are generated at build time from the schema in
// storage/Schema.h (tools/gen-templates) and compiled into the program, so that the window
// program, the command line and the jobs all create files without outside resources.
// Thread affinity: any thread; constant data and stateless functions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "storage/Schema.h"

namespace lyra {

// The creation date of both templates (2024-06-01 00:00:00 as an OLE Automation date): fixed, so
// that generating them again gives the same bytes.
inline constexpr double kTemplateCreationDate = 45444.0;

// The bytes of a template.
[[nodiscard]] std::span<const std::uint8_t> TemplateBytes(TTemplate kind);

// The resource name of a template: "iTunesBlank" or "LyrasafeBlank".
[[nodiscard]] const char* TemplateName(TTemplate kind);

// Writes a template to `path`, creating the file or replacing an existing file entirely, and
// makes it durable before returning. The replacement is atomic: after a failure or a crash the
// path holds the old file (or nothing) or the complete template, never a part. Raises EIoError
// naming the path, with the system's message, when the file cannot be written (no access, a
// missing folder, a directory of that name, a full disk).
void WriteTemplate(TTemplate kind, const std::filesystem::path& path);

}  // namespace lyra
