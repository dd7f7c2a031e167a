/*
 * Reads an old snapshot's copy records into indexes by Location and by relative path, then answers
 * whether a track's old copy can be re-used and which files the old backup owns. Read builds
 * everything; Unchanged, Reusable and At hand out pointers into FCopies, and callers mark Reused
 * on them, which WasReused reports afterwards.
 */
#include "jobs/OldCopies.h"

#include <exception>
#include <optional>
#include <system_error>
#include <utility>

#include "itunes/iTunes.h"
#include "jobs/QvThread.h"
#include "storage/Dal.h"
#include "text/PathText.h"
#include "text/SafePath.h"

namespace lyra {

namespace fs = std::filesystem;

TOldCopies TOldCopies::Read(const fs::path& folder) {
    TOldCopies copies;
    copies.FFolder = folder;
    copies.FWalk = std::make_unique<TFolderWalk>(folder);
    try {
        TDal dal(folder / kSnapshotFileName);
        std::vector<TCopyRecord> records = dal.ReadCopyRecords();
        const auto checksums = dal.LoadChecksums();
        copies.FCopies.reserve(records.size());
        for (TCopyRecord& record : records) {
            // A location that leads outside the folder names no copy of this backup.
            std::optional<fs::path> relative = TiTunes::BackupLocationPath(record.BackupLocation);
            if (!relative) continue;
            // A copy without a Location still counts for Owned but can never be matched by
            // Unchanged.
            if (record.Location.empty()) {
                copies.FUnlocated.push_back(std::move(*relative));
                continue;
            }
            TCopy copy;
            copy.Relative = std::move(*relative);
            copy.Size64 = record.Size64;
            copy.ModificationDate = record.ModificationDate;
            // With no checksums loaded, or no row for this ID, the copy keeps an empty Checksum
            // and ChecksumBytes of 0.
            if (checksums) {
                if (const auto found = checksums->find(record.ID); found != checksums->end()) {
                    copy.ChecksumBytes = static_cast<std::uint64_t>(found->second.Bytes);
                    copy.Checksum = found->second.Checksum;
                }
            }
            // The index push_back is about to give the copy, so both maps point at the same entry.
            const std::size_t index = copies.FCopies.size();
            // The first row of a file or a copy counts, as everywhere else.
            if (!copies.FByPath.emplace(GenericPathToUtf8(copy.Relative), index).second) continue;
            // A later row with a Location already taken is dropped by emplace, keeping the first.
            copies.FByLocation.emplace(std::move(record.Location), index);
            copies.FCopies.push_back(std::move(copy));
        }
        // Set only after every row was read: a throw leaves it false, so Owned reports nothing.
        copies.FRead = true;
    } catch (const std::exception&) {
        // Nothing can be re-used from a snapshot that cannot be read; the update copies anew.
        copies.FCopies.clear();
        copies.FUnlocated.clear();
        copies.FByLocation.clear();
        copies.FByPath.clear();
    }
    return copies;
}

std::optional<std::set<fs::path>> TOldCopies::Owned() const {
    // Nullopt rather than an empty set: an unreadable snapshot says nothing about what the folder
    // owns.
    if (!FRead) return std::nullopt;
    // The set merges a path that appears both with and without a Location.
    std::set<fs::path> owned(FUnlocated.begin(), FUnlocated.end());
    for (const TCopy& copy : FCopies) owned.insert(copy.Relative);
    return owned;
}

double TOldCopies::RecordedBytes() const noexcept {
    double bytes = 0;
    for (const TCopy& copy : FCopies) bytes += static_cast<double>(copy.Size64);
    return bytes;
}

TOldCopies::TCopy* TOldCopies::Unchanged(const std::string& location, std::uint64_t size64,
                                         double modificationDate) {
    const auto found = FByLocation.find(location);
    if (found == FByLocation.end()) return nullptr;
    TCopy& copy = FCopies[found->second];
    // Dates must match exactly: any difference counts as changed.
    if (copy.Size64 != size64 || copy.ModificationDate != modificationDate) return nullptr;
    return &copy;
}

TOldCopies::TCopy* TOldCopies::Reusable(const fs::path& location, std::uint64_t size64,
                                        double modificationDate, std::uintmax_t locationBytes) {
    TCopy* copy = Unchanged(PathToUtf8(location), size64, modificationDate);
    if (copy == nullptr) return nullptr;
    // Only a default-constructed TOldCopies lacks a walk.
    if (!FWalk) return nullptr;
    const std::optional<std::uintmax_t> bytes = FWalk->RegularFileSize(copy->Relative);
    if (!bytes || *bytes != locationBytes) return nullptr;
    // A checksum taken of 1000 bytes does not vouch for a copy that now has 1200, so that copy is
    // not re-used.
    if (!copy->Checksum.empty() && copy->ChecksumBytes != *bytes) return nullptr;
    // Kept for the caller, which takes the copy's size from Bytes.
    copy->Bytes = *bytes;
    return copy;
}

TOldCopies::TCopy* TOldCopies::At(const fs::path& relative) {
    const auto found = FByPath.find(GenericPathToUtf8(relative));
    // FCopies does not grow after Read, so the pointer stays valid.
    return found == FByPath.end() ? nullptr : &FCopies[found->second];
}

bool TOldCopies::WasReused(const fs::path& relative) const {
    const auto found = FByPath.find(GenericPathToUtf8(relative));
    return found != FByPath.end() && FCopies[found->second].Reused;
}

}  // namespace lyra
