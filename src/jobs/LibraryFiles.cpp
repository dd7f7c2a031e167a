/*
 * Collects the file locations of the library's file tracks as keys, so a path can be asked whether
 * the library names it, and a folder can list the named files beneath it. A key resolves a path's
 * parent folder through links. Folders already resolved are cached in FResolved, so many tracks in
 * one folder cost one resolution. ReadLibraryFiles walks the library's tracks; LibraryFilesOnce
 * defers that read to its first use and reuses the result.
 */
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
    // The comparison goes part by part. With folder /a/b, the path /a/b/c is within and so is /a/b
    // itself, but /a/bc is not, since "b" ≠ "bc".
    const auto [end, rest] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    // A trailing separator of `folder` leaves an empty last part.
    return end == folder.end() || (std::next(end) == folder.end() && end->empty());
}

fs::path TLibraryFiles::Key(const fs::path& path) const {
    const fs::path normal = path.lexically_normal();
    // Only the parent is resolved; the file name is kept as written.
    return Resolved(normal.parent_path()) / normal.filename();
}

const fs::path& TLibraryFiles::Resolved(const fs::path& folder) const {
    const std::string text = PathToUtf8(folder);
    if (const auto found = FResolved.find(text); found != FResolved.end()) return found->second;
    fs::path resolved;
    std::error_code error;
    const fs::path parent = folder.parent_path();
    // A root or a single relative part has no distinct parent, so it ends the recursion through
    // weakly_canonical below.
    if (!parent.empty() && parent != folder &&
        fs::is_directory(fs::symlink_status(folder, error)) && !error) {
        // A real folder (not a link) resolves as its parent does, followed by its own name: a
        // folder met next to one resolved before costs one look instead of one for every part.
        resolved = Resolved(parent) / folder.filename();
    } else {
        resolved = fs::weakly_canonical(folder, error);
        // When resolution fails, the folder is kept as given.
        if (error) resolved = folder;
    }
    return FResolved.emplace(text, std::move(resolved)).first->second;
}

fs::path TLibraryFiles::FolderKey(const fs::path& folder) {
    std::error_code error;
    fs::path key = fs::weakly_canonical(folder, error);
    if (error) key = folder.lexically_normal();
    // A trailing separator leaves an empty file name: "C:/Music/" becomes "C:/Music".
    if (!key.has_filename() && key.has_parent_path()) key = key.parent_path();
    return key;
}

void TLibraryFiles::Add(const std::string& location) {
    const fs::path path = PathFromUtf8(location);
    // Empty or relative locations are dropped, so Names never matches them.
    if (location.empty() || !path.is_absolute()) return;
    FFiles.insert(PathToUtf8(Key(path)));
}

bool TLibraryFiles::Names(const fs::path& path) const {
    return !FFiles.empty() && FFiles.contains(PathToUtf8(Key(path)));
}

std::vector<fs::path> TLibraryFiles::Within(const fs::path& folder) const {
    std::vector<fs::path> inside;
    if (FFiles.empty()) return inside;
    // The folder is canonicalized whole, unlike the files' keys. Results are relative to it,
    // sorted, and exclude the folder itself.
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
    // The track collection is indexed from 1 to Count.
    for (std::int32_t i = 1; i <= count; ++i) {
        iTunes.Wait();
        const TComPtr<IITTrack> track = tracks->Item(i);
        // Only file tracks can name a location. A track whose file interface cannot be obtained is
        // passed over.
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
    // Copies of the returned function share one cache. The first call reads the library and later
    // calls return a copy of that result. If the read throws, the cache stays empty and the next
    // call tries again.
    auto files = std::make_shared<std::optional<TLibraryFiles>>();
    return [files] {
        if (!*files) *files = ReadLibraryFiles();
        return **files;
    };
}

}  // namespace lyra
