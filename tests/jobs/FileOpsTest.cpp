// The file operations under the jobs (renames that never replace, the folder guards, merging a
// folder back) and the removal of a backup's files, which must delete only what the backup owns.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "JobTestSupport.h"
#include "jobs/BackupRemoval.h"
#include "jobs/Checksum.h"
#include "jobs/FileOps.h"
#include "text/Error.h"
#include "text/PathText.h"

namespace lyra {
namespace {

namespace fs = std::filesystem;
using namespace lyra::test;

TEST(FileOps, RenameNeverReplacesEvenAnEmptyFolder) {
    TTempDir dir;
    fs::create_directories(dir / "old");
    PutFile(dir / "old" / "file", "old");
    fs::create_directories(dir / "empty");
    std::error_code error;
    EXPECT_FALSE(jobs::RenameNoReplace(dir / "old", dir / "empty", error));
    EXPECT_EQ(error, std::errc::file_exists);
    EXPECT_EQ(ReadFile(dir / "old" / "file"), "old");
    EXPECT_TRUE(jobs::RenameNoReplace(dir / "old", dir / "new", error)) << error.message();
    EXPECT_EQ(ReadFile(dir / "new" / "file"), "old");
    EXPECT_FALSE(jobs::RenameNoReplace(dir / "gone", dir / "other", error));
}

// Bytes of a test pattern that no block size divides evenly.
std::string Pattern(std::size_t size) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 % 251);
    return content;
}

TEST(FileOps, AChecksumIsTheAlgorithmsWhateverPiecesItIsFedIn) {
    // XXH3-64 as the library's one-shot function gives it without dispatch: a checksum
    // recorded on one processor must match the one taken on another, whichever vector unit each
    // hashed with. Sizes on both sides of the algorithm's short-input forms and of its stripes.
    const struct {
        std::size_t Size;
        const char* Text;
    } cases[] = {
        {0, "xxh3-64:2d06800538d394c2"},
        {1, "xxh3-64:c44bdff4074eecdb"},
        {240, "xxh3-64:8acecb90be72b9c3"},
        {241, "xxh3-64:82d3ebf50a3e9c42"},
        {1024, "xxh3-64:cbdff56b050f2c1c"},
        {(std::size_t{9} << 20) + 7, "xxh3-64:3f54fc73f6843afa"},
    };
    for (const auto& item : cases) {
        const std::string content = Pattern(item.Size);
        TChecksum whole;
        whole.Update(content.data(), content.size());
        EXPECT_EQ(whole.Text(), item.Text) << item.Size << " bytes at once";
        TChecksum pieces;
        for (std::size_t at = 0, piece = 1; at < content.size();
             at += piece, piece = piece * 3 + 1) {
            pieces.Update(content.data() + at, std::min(piece, content.size() - at));
        }
        EXPECT_EQ(pieces.Text(), item.Text) << item.Size << " bytes in pieces";
        EXPECT_EQ(pieces.Bytes(), item.Size);
    }
}

TEST(FileOps, ACopyTakesTheChecksumOfWhatItCopiedAsItGoes) {
    // Many blocks of the copy's buffer and a piece of one, past the point where the disk is asked
    // to start writing the copy.
    TTempDir dir;
    std::string content = Pattern((std::size_t{9} << 20) + 7);
    PutFile(dir / "song.mp3", content);
    TChecksum whole;
    whole.Update(content.data(), content.size());
    TChecksum copied;
    std::error_code error;
    const auto copy = jobs::CopyNewFile(dir / "song.mp3", dir / "copy.mp3", error, &copied);
    ASSERT_FALSE(copy.empty()) << error.message();
    EXPECT_TRUE(ReadFile(copy) == content);  // not printed whole when it fails
    EXPECT_EQ(copied.Bytes(), content.size());
    EXPECT_EQ(copied.Text(), whole.Text());
    // Without a checksum the kernel copies, in several steps.
    const auto kernelCopy = jobs::CopyNewFile(dir / "song.mp3", dir / "copy.mp3", error);
    ASSERT_FALSE(kernelCopy.empty()) << error.message();
    EXPECT_EQ(kernelCopy, dir / "copy-1.mp3");  // the name asked for was taken
    EXPECT_TRUE(ReadFile(kernelCopy) == content);
    content[content.size() / 2] ^= 1;
    TChecksum changed;
    changed.Update(content.data(), content.size());
    EXPECT_NE(changed.Text(), whole.Text());
}

TEST(FileOps, AFolderGuardOwnsOnlyAFolderItCreated) {
    TTempDir dir;
    fs::create_directories(dir / "theirs");
    PutFile(dir / "theirs" / "keep", "theirs");
    EXPECT_THROW(jobs::TFolderGuard(dir / "theirs"), EIoError);
    EXPECT_EQ(ReadFile(dir / "theirs" / "keep"), "theirs");

    {
        jobs::TFolderGuard made(dir / "a" / "b" / "mine");
        PutFile(dir / "a" / "b" / "mine" / "x", "x");
        fs::create_directories(dir / "a" / "b" / "mine" / "sub" / "read-only");
        fs::permissions(dir / "a" / "b" / "mine" / "sub",
                        fs::perms::owner_read | fs::perms::owner_exec);
    }
    EXPECT_FALSE(fs::exists(dir / "a" / "b" / "mine"));
    EXPECT_TRUE(fs::exists(dir / "a" / "b"));  // parents it made are no backup of anyone's

    {
        jobs::TFolderGuard kept(dir / "kept");
        kept.Keep();
    }
    EXPECT_TRUE(fs::is_directory(dir / "kept"));
}

TEST(FileOps, AFolderMovedAsideComesBackOrSaysWhereItIs) {
    TTempDir dir;
    fs::create_directories(dir / "backup");
    PutFile(dir / "backup" / "iTunes.mdb", "old snapshot");
    std::error_code error;
    ASSERT_TRUE(jobs::RenameNoReplace(dir / "backup", dir / "backup_bak", error));
    { jobs::TMovedAside aside(dir / "backup", dir / "backup_bak"); }
    EXPECT_EQ(ReadFile(dir / "backup" / "iTunes.mdb"), "old snapshot");
    EXPECT_FALSE(fs::exists(dir / "backup_bak"));

    ASSERT_TRUE(jobs::RenameNoReplace(dir / "backup", dir / "backup_bak", error));
    fs::create_directories(dir / "backup");
    PutFile(dir / "backup" / "in the way", "");
    std::string problem;
    {
        jobs::TMovedAside aside(dir / "backup", dir / "backup_bak",
                                [&](std::string text) { problem = std::move(text); });
    }
    EXPECT_NE(problem.find(PathToUtf8(dir / "backup_bak")), std::string::npos) << problem;
    EXPECT_EQ(ReadFile(dir / "backup_bak" / "iTunes.mdb"), "old snapshot");
}

TEST(FileOps, MergingAFolderBackMovesWhatHasAFreeName) {
    TTempDir dir;
    PutFile(dir / "from" / "only-here", "1");
    PutFile(dir / "from" / "both", "from");
    PutFile(dir / "from" / "sub" / "deep", "2");
    PutFile(dir / "from" / "sub" / "clash", "from");
    PutFile(dir / "to" / "both", "to");
    PutFile(dir / "to" / "sub" / "clash", "to");
    EXPECT_FALSE(jobs::MergeFolder(dir / "from", dir / "to"));
    EXPECT_EQ(FolderContent(dir / "to"), (std::map<std::string, std::string>{
                                             {"both", "to"},
                                             {"only-here", "1"},
                                             {"sub/", ""},
                                             {"sub/clash", "to"},
                                             {"sub/deep", "2"},
                                         }));
    EXPECT_EQ(FolderContent(dir / "from"), (std::map<std::string, std::string>{
                                               {"both", "from"},
                                               {"sub/", ""},
                                               {"sub/clash", "from"},
                                           }));
    fs::remove(dir / "from" / "both");
    fs::remove(dir / "from" / "sub" / "clash");
    EXPECT_TRUE(jobs::MergeFolder(dir / "from", dir / "to"));
    EXPECT_FALSE(fs::exists(dir / "from"));
}

// A snapshot whose tracks name `locations` as their copies.
void Snapshot(const fs::path& folder, const std::vector<std::string>& locations) {
    TSnapshotContent content;
    std::int32_t id = 0;
    for (const std::string& location : locations) {
        TTrack track;
        track.ID = ++id;
        track.Name_ = "Track " + std::to_string(id);
        track.Kind = 1;
        track.BackupLocation = location;
        content.Tracks.push_back(track);
    }
    WriteSnapshot(folder / "iTunes.mdb", content);
}

TEST(BackupRemoval, RemovesOnlyWhatTheBackupOwns) {
    if (!CanMakeSymlinks()) GTEST_SKIP() << kNoSymlinks;
    TTempDir dir;
    const fs::path backup = dir / "Music";  // an imported folder that holds much more
    PutFile(backup / "Artist" / "Album" / "Song.mp3", "copy");
    PutFile(backup / "Artist" / "Album" / "Song-1.mp3", "copy");
    PutFile(backup / "Artist" / "Album" / "cover.jpg", "the user's");
    PutFile(backup / "Other" / "Record" / "Take.mp3", "copy");
    PutFile(backup / "Notes.txt", "the user's");
    PutFile(dir / "outside.mp3", "not in the folder");
    PutFile(dir / "elsewhere" / "Album" / "Linked.mp3", "reached through a link");
    fs::create_directory_symlink(dir / "elsewhere", backup / "Linked");
    // A copy replaced by a link to a file outside, and a copy whose name holds a ':' (made before
    // names were cleaned for Windows).
    PutFile(dir / "secret.mp3", "the user's original");
    fs::create_symlink(dir / "secret.mp3", backup / "Artist" / "Album" / "Swapped.mp3");
    PutFile(backup / "Artist" / "Album" / "Act I: Overture.mp3", "copy");
    fs::create_directories(backup / "Empty before");
    Snapshot(backup,
             {"Artist\\Album\\Song.mp3", "Artist\\Album\\Song-1.mp3", "Other\\Record\\Take.mp3",
              "..\\outside.mp3", "Artist\\Album\\Missing.mp3", "Linked\\Album\\Linked.mp3",
              "Artist\\Album\\Swapped.mp3", "Artist\\Album\\Act I: Overture.mp3"});

    const TRemovalReport report = RemoveBackupFiles(backup);
    EXPECT_EQ(report.FilesRemoved, 5u);  // four copies and the snapshot
    EXPECT_FALSE(report.FolderRemoved);
    EXPECT_EQ(report.Kept.size(), 4u);      // the user's two files and the two links
    EXPECT_EQ(report.Problems.size(), 2u);  // neither link was followed
    EXPECT_EQ(FolderContent(backup), (std::map<std::string, std::string>{
                                         {"Artist/", ""},
                                         {"Artist/Album/", ""},
                                         {"Artist/Album/Swapped.mp3@", ""},
                                         {"Artist/Album/cover.jpg", "the user's"},
                                         {"Empty before/", ""},
                                         {"Linked@", ""},
                                         {"Notes.txt", "the user's"},
                                     }));
    EXPECT_EQ(ReadFile(dir / "outside.mp3"), "not in the folder");
    EXPECT_EQ(ReadFile(dir / "elsewhere" / "Album" / "Linked.mp3"), "reached through a link");
    EXPECT_EQ(ReadFile(dir / "secret.mp3"), "the user's original");
}

TEST(BackupRemoval, RemovesAFolderThatHeldOnlyTheBackup) {
    TTempDir dir;
    const fs::path backup = dir / "Weekly";
    PutFile(backup / "A" / "B" / "x.mp3", "copy");
    fs::permissions(backup / "A" / "B" / "x.mp3", fs::perms::owner_read);
    Snapshot(backup, {"A\\B\\x.mp3"});
    const TRemovalReport report = RemoveBackupFiles(PathFromUtf8(PathToUtf8(backup) + "/"));
    EXPECT_TRUE(report.FolderRemoved);
    EXPECT_TRUE(report.Problems.empty());
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_TRUE(fs::exists(dir.Path()));
}

TEST(BackupRemoval, WithoutAReadableSnapshotTouchesNoFile) {
    TTempDir dir;
    // A folder whose snapshot is gone: only empty folders go.
    PutFile(dir / "gone" / "A" / "x.mp3", "copy?");
    TRemovalReport report = RemoveBackupFiles(dir / "gone");
    EXPECT_FALSE(report.FolderRemoved);
    EXPECT_EQ(ReadFile(dir / "gone" / "A" / "x.mp3"), "copy?");
    fs::remove(dir / "gone" / "A" / "x.mp3");
    report = RemoveBackupFiles(dir / "gone");
    EXPECT_TRUE(report.FolderRemoved);

    // A snapshot that cannot be read: nothing says what the backup owns.
    PutFile(dir / "damaged" / "iTunes.mdb", "not a database");
    PutFile(dir / "damaged" / "A" / "x.mp3", "copy?");
    report = RemoveBackupFiles(dir / "damaged");
    EXPECT_EQ(report.Problems.size(), 1u);
    EXPECT_EQ(FolderContent(dir / "damaged").size(), 3u);

    EXPECT_TRUE(RemoveBackupFiles(dir / "never there").FolderRemoved);
}

}  // namespace
}  // namespace lyra
