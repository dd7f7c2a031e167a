// The file operations that are the same on every system; FileOps_posix.cpp and FileOps_win.cpp
// hold the copy, the renames that never replace or that swap, the second name and the flush.
#include "jobs/FileOps.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "text/Error.h"
#include "text/FileIo.h"
#include "text/PathText.h"
#include "text/Utility.h"

namespace lyra::jobs {

namespace fs = std::filesystem;

namespace {

// Removes item and, for a real folder, everything beneath it depth first, recording each failure
// and going on rather than stopping.
void RemoveInto(const fs::path& item, std::vector<std::string>& failures) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(item, error);
    if (error) {
        // An item that is already gone is not a failure.
        if (error != std::errc::no_such_file_or_directory) {
            failures.push_back(PathToUtf8(item) + " (" + error.message() + ")");
        }
        return;
    }
    // symlink_status makes a link to a folder count as a file, so only the link is removed and its
    // target is never entered.
    if (fs::is_directory(status)) {
        // Entries can only go from a folder its owner may write.
        if ((status.permissions() & fs::perms::owner_write) == fs::perms::none) {
            fs::permissions(item, fs::perms::owner_all, fs::perm_options::add, error);
        }
        // Entries are listed in full before any removal, so the iteration never runs over a folder
        // that it is changing.
        std::vector<fs::path> entries;
        for (fs::directory_iterator it(item, error), end; !error && it != end;
             it.increment(error)) {
            entries.push_back(it->path());
        }
        if (error) {
            failures.push_back(PathToUtf8(item) + " (" + error.message() + ")");
            return;
        }
        for (const fs::path& entry : entries) RemoveInto(entry, failures);
    }
    // remove returns false with no error for a path that vanished meanwhile, and that case is not
    // reported.
    if (!fs::remove(item, error) && error) {
        failures.push_back(PathToUtf8(item) + " (" + error.message() + ")");
    }
}

}  // namespace

// Joins the failures into one message, such as "could not remove a (x), b (y)"; an empty result
// means everything went.
std::string RemoveTree(const fs::path& folder) {
    std::vector<std::string> failures;
    RemoveInto(folder, failures);
    std::string message;
    for (const std::string& failure : failures) {
        message += (message.empty() ? "could not remove " : ", ") + failure;
    }
    return message;
}

bool Exists(const fs::path& path) noexcept {
    std::error_code error;
    // A link counts as existing even when its target is gone; any error other than not-found gives
    // false.
    return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

// Moves every entry of from into to without replacing anything, then removes from; it returns true
// only when from was empty and its removal succeeded.
bool MergeFolder(const fs::path& from, const fs::path& to,
                 const std::function<bool(const fs::path&)>& stays) {
    std::error_code error;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(from, error), end; !error && it != end; it.increment(error)) {
        entries.push_back(it->path());
    }
    if (error) return false;
    for (const fs::path& entry : entries) {
        const fs::path target = to / entry.filename();
        const bool folder = fs::is_directory(fs::symlink_status(entry, error));
        // With a stays test, every folder is merged entry by entry, so the files that stay keep
        // their place inside from.
        if (folder && stays) {
            // A folder that holds a file that stays is merged entry by entry.
            if (!Exists(target)) fs::create_directory(target, error);
            (void)MergeFolder(entry, target, stays);
            continue;
        }
        if (!folder && stays && stays(entry)) continue;
        // RenameNoReplace fails on a taken name. A folder meeting a folder is merged, and a file
        // identical to its target is dropped; any other clash leaves the entry in from, which then
        // stays.
        if (RenameNoReplace(entry, target, error)) continue;
        // A folder whose name is taken by a folder: merge the two.
        if (folder && fs::is_directory(fs::symlink_status(target, error))) {
            (void)MergeFolder(entry, target, stays);
        } else if (SameContent(entry, target)) {
            fs::remove(entry, error);
        }
    }
    return fs::is_empty(from, error) && !error && fs::remove(from, error);
}

// Refuses anything already at the path, a dangling link included, since Exists does not follow
// links; FFolder is set only once the folder has been made.
TFolderGuard::TFolderGuard(fs::path folder, TProblemSink onProblem)
    : FOnProblem(std::move(onProblem)) {
    std::error_code error;
    if (Exists(folder)) {
        throw EIoError("the backup folder exists already", folder,
                       std::make_error_code(std::errc::file_exists));
    }
    if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), error);
    // create_directory refuses nothing that exists, so a folder made in between by someone else
    // is caught by the test of its result.
    if (error || !fs::create_directory(folder, error)) {
        if (!error) error = std::make_error_code(std::errc::file_exists);
        throw EIoError("cannot create the backup folder", folder, error);
    }
    FFolder = std::move(folder);
}

// Removes the folder unless FFolder was cleared first; problems go to the sink, if one was given,
// and never out as an exception.
TFolderGuard::~TFolderGuard() {
    std::string problem = Remove();
    if (!problem.empty() && FOnProblem) FOnProblem(std::move(problem));
}

// Clearing FFolder before removing makes any later call, the destructor's included, do nothing.
std::string TFolderGuard::Remove() noexcept {
    if (FFolder.empty()) return {};
    const fs::path folder = std::exchange(FFolder, fs::path());
    try {
        return RemoveTree(folder);
    } catch (const std::exception& error) {
        return "could not remove " + PathToUtf8(folder) + " (" + error.what() + ")";
    }
}

TMovedAside::TMovedAside(fs::path folder, fs::path aside, TProblemSink onProblem)
    : FFolder(std::move(folder)), FAside(std::move(aside)), FOnProblem(std::move(onProblem)) {}

TMovedAside::~TMovedAside() {
    std::string problem = PutBack();
    if (!problem.empty() && FOnProblem) FOnProblem(std::move(problem));
}

// Moves the aside folder back under its name without replacing anything. On failure the message
// says where the old backup stays, with a plain fallback if building that text throws.
std::string TMovedAside::PutBack() noexcept {
    if (FFolder.empty()) return {};
    const fs::path folder = std::exchange(FFolder, fs::path());
    std::error_code error;
    if (RenameNoReplace(FAside, folder, error)) return {};
    try {
        return "the old backup is kept in " + PathToUtf8(FAside) +
               ": it could not be moved back to " + PathToUtf8(folder) + " (" + error.message() +
               ")";
    } catch (...) {
        return "the old backup could not be moved back";
    }
}

// Only two regular files are compared; one file reached under two names is the same without being
// read.
bool SameContent(const fs::path& a, const fs::path& b) {
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(a, error)) ||
        !fs::is_regular_file(fs::symlink_status(b, error))) {
        return false;
    }
    if (fs::equivalent(a, b, error) && !error) return true;
    const TReadOnlyFile left(a);
    const TReadOnlyFile right(b);
    if (!left.IsOpen() || !right.IsOpen() || left.Size() != right.Size()) return false;
    // Files are compared 128 KiB at a time: a 300 KiB file is read in blocks of 128, 128 and 44
    // KiB.
    constexpr std::size_t kBlock = std::size_t{128} << 10;
    std::vector<char> one(kBlock);
    std::vector<char> two(kBlock);
    for (std::uint64_t at = 0; at < left.Size();) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, left.Size() - at));
        // A short read is an error or a file that changed meanwhile: not the same.
        if (left.ReadAt(at, one.data(), want) != want ||
            right.ReadAt(at, two.data(), want) != want ||
            std::memcmp(one.data(), two.data(), want) != 0) {
            return false;
        }
        at += want;
    }
    return true;
}

}  // namespace lyra::jobs
