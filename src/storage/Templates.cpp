#include "storage/Templates.h"

#include <string_view>
#include <system_error>

#include "text/Error.h"
#include "text/FileIo.h"

namespace lyra::embedded {
extern const unsigned char iTunesBlank[];
extern const std::size_t iTunesBlankSize;
extern const unsigned char LyrasafeBlank[];
extern const std::size_t LyrasafeBlankSize;
}  // namespace lyra::embedded

namespace lyra {

std::span<const std::uint8_t> TemplateBytes(TTemplate kind) {
    if (kind == TTemplate::Catalog) return {embedded::LyrasafeBlank, embedded::LyrasafeBlankSize};
    return {embedded::iTunesBlank, embedded::iTunesBlankSize};
}

const char* TemplateName(TTemplate kind) {
    return kind == TTemplate::Catalog ? "LyrasafeBlank" : "iTunesBlank";
}

void WriteTemplate(TTemplate kind, const std::filesystem::path& path) {
    // The file is written beside the target under a temporary name and renamed over it once it is
    // complete and on the disk: whatever happens, the target is the old file or the whole template,
    // never a part of it (a catalog cut short would otherwise be used as it is at the next start).
    // The folder must be there: a database is never created in a folder made for it by mistake.
    std::error_code error;
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    if (!std::filesystem::is_directory(folder, error)) {
        throw EIoError("cannot write the database file", path,
                       std::make_error_code(std::errc::no_such_file_or_directory));
    }
    const std::span<const std::uint8_t> bytes = TemplateBytes(kind);
    TAtomicFile file(path);
    file.Write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    file.Commit();
}

}  // namespace lyra
