// Moving the files of earlier versions into this version's folders. Earlier versions kept the
// settings file and the catalog together in the data folder named after the product
// ($XDG_DATA_HOME/Quorvel Lyrasafe); this one keeps the settings in $XDG_CONFIG_HOME/lyrasafe and
// the catalog in $XDG_DATA_HOME/lyrasafe. At start-up both front ends call MoveEarlierFiles before
// they read the settings or open the catalog, so that no backup drops out of the list.
//
// Each file moves at most once: only when it is in the old folder and nothing is at its new place
// yet (a file that appeared there in the meantime is never replaced). A move is atomic (a rename,
// or on another file system a durable copy linked into place before the original is removed), and
// the catalog moves under its write lock, so that a writer of an earlier version never commits
// into a file that is being moved. Everything else in the old folder (the demo library, whose
// tracks name their files by their full paths) stays where it is; the old folder is removed only
// when the move has left it empty.
// Thread affinity: the caller's (a front end's main thread, at start-up). Ownership: values.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace lyra {

struct TMovedFile {
    std::filesystem::path From;
    std::filesystem::path To;
};

struct TFolderMigration {
    std::filesystem::path OldFolder;
    std::vector<TMovedFile> Moved;  // in the order settings, catalog; empty when nothing moved
};

// Moves the settings file and the catalog from `oldFolder` to `settingsFile` and `catalogFile`
// (see above). Throws EIoError (naming the file) when a move fails; files moved before stay
// moved, the one that failed stays where it was, and the next start tries again.
// `catalogLockWait` is how long the move waits for a writer of the old catalog to finish
// (EFileInUse after that).
[[nodiscard]] TFolderMigration MoveEarlierFiles(
    const std::filesystem::path& oldFolder, const std::filesystem::path& settingsFile,
    const std::filesystem::path& catalogFile,
    std::chrono::milliseconds catalogLockWait = std::chrono::milliseconds(5000));
// The same for this user's folders: TUtility::GetEarlierDataFolder() to
// TSettings::DefaultFileName() and the catalog in TUtility::GetDataFolder().
[[nodiscard]] TFolderMigration MoveEarlierFiles();

// The one line that tells the user what moved (in the current language), or the empty text when
// nothing did.
[[nodiscard]] std::string DescribeMigration(const TFolderMigration& migration);

}  // namespace lyra
