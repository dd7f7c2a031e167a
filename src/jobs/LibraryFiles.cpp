#include "jobs/LibraryFiles.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <system_error>

#include "itunes/iTunes.h"
#include "text/PathText.h"

namespace lyra {

namespace fs = std::filesystem;

bool IsWithin(const fs::path& path, const fs::path& folder) {
    const auto [end, rest] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    // A trailing separator of `folder` leaves an empty last part.
    return end == folder.end() || (std::next(end) == folder.end() && end->empty());
}

fs::path TLibraryFiles::Key(const fs::path& path) const {
    const fs::path normal = path.lexically_normal();
    const std::string parent = PathToUtf8(normal.parent_path());
    auto found = FResolved.find(parent);
    if (found == FResolved.end()) {
        std::error_code error;
        fs::path resolved = fs::weakly_canonical(normal.parent_path(), error);
        if (error) resolved = normal.parent_path();
        found = FResolved.emplace(parent, std::move(resolved)).first;
    }
    return found->second / normal.filename();
}

fs::path TLibraryFiles::FolderKey(const fs::path& folder) {
    std::error_code error;
    fs::path key = fs::weakly_canonical(folder, error);
    if (error) key = folder.lexically_normal();
    if (!key.has_filename() && key.has_parent_path()) key = key.parent_path();
    return key;
}

void TLibraryFiles::Add(const std::string& location) {
    const fs::path path = PathFromUtf8(location);
    if (location.empty() || !path.is_absolute()) return;
    FFiles.insert(PathToUtf8(Key(path)));
}

bool TLibraryFiles::Names(const fs::path& path) const {
    return !FFiles.empty() && FFiles.contains(PathToUtf8(Key(path)));
}

std::vector<fs::path> TLibraryFiles::Within(const fs::path& folder) const {
    std::vector<fs::path> inside;
    if (FFiles.empty()) return inside;
    const fs::path key = FolderKey(folder);
    for (const std::string& file : FFiles) {
        const fs::path path = PathFromUtf8(file);
        if (path != key && IsWithin(path, key)) inside.push_back(path.lexically_relative(key));
    }
    std::sort(inside.begin(), inside.end());
    return inside;
}

TLibraryFiles ReadLibraryFiles(TiTunes& iTunes) {
    TLibraryFiles files;
    const TComPtr<IITTrackCollection> tracks = iTunes.GetTracks();
    const std::int32_t count = tracks->Count();
    for (std::int32_t i = 1; i <= count; ++i) {
        iTunes.Wait();
        const TComPtr<IITTrack> track = tracks->Item(i);
        if (track->Kind() != ITTrackKind::ITTrackKindFile) continue;
        const TComPtr<IITFileOrCDTrack> file = com::Query<IITFileOrCDTrack>(track.Get());
        if (file) files.Add(file->Location());
    }
    return files;
}

TLibraryFiles ReadLibraryFiles() {
    TiTunes iTunes;
    TLibraryFiles files = ReadLibraryFiles(iTunes);
    iTunes.Destroy();
    return files;
}

TLibraryFilesSource LibraryFilesOnce() {
    auto files = std::make_shared<std::optional<TLibraryFiles>>();
    return [files] {
        if (!*files) *files = ReadLibraryFiles();
        return **files;
    };
}

}  // namespace lyra
