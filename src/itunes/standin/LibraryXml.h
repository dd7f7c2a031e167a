// Loading and saving the stand-in's library as a Library XML file: the Apple property list that the
// music application writes for other programs and can import. doc/library-xml.md maps each key to
// the library's fields and lists what the format cannot hold.
// Thread affinity: any thread, one library at a time. Ownership: loaders return a new library.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "itunes/standin/Library.h"
#include "text/FileIo.h"

namespace lyra::standin {

// Reads the Library XML file at `file`. Throws EIoError when it cannot be read and ELyraError
// naming the file and the byte offset when it is not a well-formed Library XML property list.
[[nodiscard]] std::shared_ptr<TLibrary> LoadLibraryXml(const std::filesystem::path& file);
// The same from text; `name` names the source in errors.
[[nodiscard]] std::shared_ptr<TLibrary> ParseLibraryXml(std::string_view xml,
                                                        const std::string& name);

// The library as Library XML text: the top-level keys, every track, then the library playlist and
// every other playlist (a folder before what it holds, a folder listing the tracks inside it).
[[nodiscard]] std::string WriteLibraryXml(TLibrary& library);
// Writes the library to `file` atomically: a temporary file in the same folder, flushed to disk,
// then renamed over `file`, so that a crash leaves the old file or the new one (see TAtomicFile:
// a link is written through, mode and owner are kept). Creates the folder.
// An empty MusicFolder becomes the folder of `file`. Throws EIoError.
void SaveLibraryXml(TLibrary& library, const std::filesystem::path& file);

// A media file's path as the XML's file URL ("file://localhost/C:/..." for a drive path,
// "file:///home/..." for a POSIX path; space, '%', '#', '?' and non-ASCII percent-encoded), and
// back (a drive path comes back in its backslash form).
[[nodiscard]] std::string FileUrlFromPath(std::string_view path);
[[nodiscard]] std::string PathFromFileUrl(std::string_view url);

// Files replaced atomically (text/FileIo.h), as the stand-in writes its library and media files.
using lyra::TAtomicFile;
using lyra::WriteFileAtomically;

}  // namespace lyra::standin
