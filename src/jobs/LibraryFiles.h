// The media files that the music library refers to: the Location of every file track. No job may
// remove one of them: after a restore from a "DB and Files" backup without copying into the media
// folder, the library's tracks live inside the backup folder, and an update or a delete of that
// backup must keep (or carry over) exactly those files.
//
// Paths are compared in one spelling: the folder part resolved through links (as far as it exists)
// and the file name as it is, so that a library that reaches a backup folder through a linked
// folder is still recognised.
//
// Thread affinity: ReadLibraryFiles opens a session with the music application and must run on a
// thread that may (the job's, or a front end's main thread before any job). The set itself is a
// value. Ownership: values.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace lyra {

class TiTunes;

class TLibraryFiles {
public:
    TLibraryFiles() = default;

    // Adds a track's Location (a full path; anything else names no file here and is ignored).
    void Add(const std::string& location);
    // Whether the library refers to the file at `path`.
    [[nodiscard]] bool Names(const std::filesystem::path& path) const;
    // The files the library refers to inside `folder` (at any depth), as paths relative to it.
    [[nodiscard]] std::vector<std::filesystem::path> Within(
        const std::filesystem::path& folder) const;
    [[nodiscard]] bool Empty() const noexcept { return FFiles.empty(); }

    // The spelling paths are compared in (see the top of this file), of a file and of a folder.
    [[nodiscard]] std::filesystem::path Key(const std::filesystem::path& path) const;
    [[nodiscard]] static std::filesystem::path FolderKey(const std::filesystem::path& folder);

private:
    // `folder` (lexically normal) resolved through links, as far as it exists.
    const std::filesystem::path& Resolved(const std::filesystem::path& folder) const;

    std::unordered_set<std::string> FFiles;
    // Folders resolved so far: most tracks share their album's folder.
    mutable std::unordered_map<std::string, std::filesystem::path> FResolved;
};

// Reads the Location of every file track of `iTunes`'s library.
[[nodiscard]] TLibraryFiles ReadLibraryFiles(TiTunes& iTunes);
// The same through a session of its own, which ends (and asks the application to quit) before
// returning. Throws what opening the session throws.
[[nodiscard]] TLibraryFiles ReadLibraryFiles();

// Where the files the library refers to come from, asked only when a step is about to remove a
// media file (so that removing a "DB Only" backup never needs the music application). Throws when
// the library cannot be read: the step then removes nothing.
using TLibraryFilesSource = std::function<TLibraryFiles()>;

// A source that reads the library through a session of its own at its first call and hands the
// same files to every later call (one recovery may need them for several backups).
[[nodiscard]] TLibraryFilesSource LibraryFilesOnce();

// Whether `path` lies at or below `folder` (both in one spelling).
[[nodiscard]] bool IsWithin(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace lyra
