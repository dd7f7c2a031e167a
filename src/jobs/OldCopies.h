// TOldCopies: the media copies of the backup that an update makes anew, as the old snapshot
// records them, so that the copy of a track that has not changed is re-used instead of copied
// again. A track is unchanged when the library still names the same file (Location) with the same
// 64-bit size and the same modification date as when its copy was made; the copy is re-used when
// it is still a regular file of the source's size inside the old folder (and of the recorded size,
// when a checksum was recorded for it, which then goes over to the new snapshot).
//
// Re-using is a second name of the old copy in the new folder: the old folder stays whole until the
// new backup is committed, so that the update's undo only removes the new folder and its finish
// only removes the old one (doc/crash-safety.md).
//
// Thread affinity: the update job's thread. Ownership: values; the paths are the old folder's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "text/SafePath.h"

namespace lyra {

class TOldCopies {
public:
    struct TCopy {
        std::filesystem::path Relative;   // the copy, relative to the old folder
        std::uint64_t Size64 = 0;         // the track's 64-bit size when it was copied
        double ModificationDate = 0;      // the track's modification date then
        std::uint64_t ChecksumBytes = 0;  // the copy's size as its checksum was taken
        std::string Checksum;             // empty when none was recorded
        std::uint64_t Bytes = 0;          // the copy's size, as Reusable found it
        bool Reused = false;
    };

    TOldCopies() = default;
    // The copies recorded by the snapshot in `folder` (the old backup moved aside). A snapshot
    // that cannot be read yields none: every copy is then made anew, as a first backup makes it.
    [[nodiscard]] static TOldCopies Read(const std::filesystem::path& folder);

    [[nodiscard]] const std::filesystem::path& Folder() const noexcept { return FFolder; }
    [[nodiscard]] std::size_t Count() const noexcept { return FCopies.size(); }
    // The bytes of the tracks whose copies the old snapshot records (their sizes when copied):
    // the most that an update can re-use instead of copying.
    [[nodiscard]] double RecordedBytes() const noexcept;

    // The copy of the track whose file was `location`, when its size and modification date were
    // `size64` and `modificationDate`; null when the track is new or changed.
    [[nodiscard]] TCopy* Unchanged(const std::string& location, std::uint64_t size64,
                                   double modificationDate);
    // The copy of an unchanged track (as Unchanged) that is whole: a regular file inside the old
    // folder, reached without a link, of `locationBytes`, the size of the track's file `location`
    // now (and of the bytes its checksum was taken of, when recorded); null otherwise. Its path is
    // Path(*copy), its size Bytes.
    [[nodiscard]] TCopy* Reusable(const std::filesystem::path& location, std::uint64_t size64,
                                  double modificationDate, std::uintmax_t locationBytes);
    [[nodiscard]] std::filesystem::path Path(const TCopy& copy) const {
        return FFolder / copy.Relative;
    }
    // The copy recorded at `relative` inside the old folder, or null.
    [[nodiscard]] TCopy* At(const std::filesystem::path& relative);

    // Whether the old copy at `relative` lives on in the new backup.
    [[nodiscard]] bool WasReused(const std::filesystem::path& relative) const;

    // Every media copy that the old snapshot names (its tracks' BackupLocation values that stay
    // inside the folder, those without a Location too), relative to the folder: what removing the
    // old backup removes. Nothing when the snapshot could not be read.
    [[nodiscard]] std::optional<std::set<std::filesystem::path>> Owned() const;

private:
    std::filesystem::path FFolder;
    // Below FFolder: the copies are looked at one after the other.
    std::unique_ptr<TFolderWalk> FWalk;
    bool FRead = false;  // the snapshot was read
    std::vector<TCopy> FCopies;
    // The copies of tracks whose Location was not stored: owned, but never re-used.
    std::vector<std::filesystem::path> FUnlocated;
    std::unordered_map<std::string, std::size_t> FByLocation;
    std::unordered_map<std::string, std::size_t> FByPath;  // Relative's generic form
};

}  // namespace lyra
