// The update job on its own: a completed update, the ways it refuses or gives up without losing
// the old backup, and the files of a backup folder that were never the backup's.
#include <cstdint>
#include <utility>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include "JobTestSupport.h"
#include "jobs/BackupCheck.h"
#include "jobs/BackupThread.h"
#include "jobs/UpdateThread.h"
#include "storage/Dal.h"
#include "text/PathText.h"
#include "text/Utility.h"
#ifdef _WIN32
#include "text/WinApi.h"
#endif

namespace lyra {
namespace {

namespace fs = std::filesystem;
using namespace lyra::test;

class UpdateThreadTest : public ::testing::Test {
protected:
    UpdateThreadTest() : FLibrary(FDir / "media") {
        TUtility::SetLanguageId(1033);
        FOne = FLibrary.AddFile("One", "A", "B", "one.mp3");
        FTwo = FLibrary.AddFile("Two", "A", "B", "two.mp3");
        FList = FLibrary.AddPlaylist("List");
        FLibrary.Append(*FList, FOne);
    }

    // Makes the backup to update, as the catalog would hold it (catalog ID 7).
    TBackup MakeBackup(TBackupType type) {
        TBackup backup;
        backup.Name_ = "Weekly";
        backup.BackupTime = 45000.5;
        backup.Creator = "Tester";
        backup.BackupType = type;
        backup.Location = PathToUtf8(FFolder);
        TRecordingReporter reporter;
        TBackupThread job(reporter, backup, FastOptions());
        EXPECT_TRUE(RunToEnd(job, reporter));
        EXPECT_EQ(reporter.Last().Method, "ShowEnd") << reporter.Last().Text2;
        TBackup made = reporter.Last().Backup;
        made.ID = 7;
        return made;
    }

    void Update(const TBackup& backup, TRecordingReporter& reporter, double freeSpace = 1e15) {
        Update(backup, reporter, FastOptions(freeSpace));
    }
    void Update(const TBackup& backup, TRecordingReporter& reporter, TJobOptions options) {
        TUpdateThread job(reporter, backup, std::move(options));
        ASSERT_TRUE(RunToEnd(job, reporter));
        EXPECT_TRUE(reporter.Violations().empty());
    }

    // A "DB and Files" backup Weekly (catalog ID 7) as an earlier version wrote it, without
    // checksums, holding the file track `track` alone (its copy is for the test to put there).
    TBackup WriteOlderBackup(TTrack track) {
        track.ID = 1;
        track.Kind = 1;
        TSnapshotContent content;
        content.Tracks = {std::move(track)};
        TBackup old;
        old.ID = 7;
        old.Name_ = "Weekly";
        old.BackupType = TBackupType::btDbAndFile;
        old.Location = PathToUtf8(FFolder);
        content.Backups = {old};
        WriteSnapshot(FFolder / "iTunes.mdb", content);
        return old;
    }

    // The file's identity on the disk: a copy re-used keeps it, a copy made anew has its own.
    static std::uint64_t Inode(const fs::path& file) { return Identity(file).first; }
    // How many names the file has.
    static std::uint64_t Links(const fs::path& file) { return Identity(file).second; }
    // The file's number on its disk and its count of names.
    static std::pair<std::uint64_t, std::uint64_t> Identity(const fs::path& file) {
#ifdef _WIN32
        const win::THandle handle(
            CreateFileW(file.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, 0, nullptr));
        BY_HANDLE_FILE_INFORMATION info{};
        EXPECT_TRUE(handle.Valid() && GetFileInformationByHandle(handle.Get(), &info)) << file;
        return {(std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
                info.nNumberOfLinks};
#else
        struct stat info {};
        EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
        return {info.st_ino, info.st_nlink};
#endif
    }

    // The checksum the snapshot in `folder` records for each copy, by BackupLocation.
    static std::map<std::string, std::string> Checksums(const fs::path& folder) {
        TDal dal(folder / "iTunes.mdb");
        const auto checksums = dal.LoadChecksums();
        std::map<std::string, std::string> byCopy;
        for (const TCopyRecord& record : dal.ReadCopyRecords()) {
            const auto found = checksums->find(record.ID);
            byCopy[record.BackupLocation] = found == checksums->end() ? "" : found->second.Checksum;
        }
        return byCopy;
    }

    // The backup in the folder checked as `check --read-data` checks it.
    void ExpectWholeWithData() {
        TCheckOptions options;
        options.ReadData = true;
        const TCheckResult result = CheckBackup(FFolder, nullptr, options);
        for (const TCheckProblem& problem : result.Problems) {
            ADD_FAILURE() << problem.Track << ": " << problem.File << " " << problem.Detail;
        }
        EXPECT_TRUE(result.ChecksumsRecorded);
        EXPECT_EQ(result.CopiesRead, result.Copies);
    }

    TTempDir FDir;
    TTestLibrary FLibrary;
    fs::path FFolder = FDir / "Backups" / "Weekly";
    fs::path FAside = FDir / "Backups" / "Weekly_bak";
    std::shared_ptr<standin::TLibTrack> FOne;
    std::shared_ptr<standin::TLibTrack> FTwo;
    std::shared_ptr<standin::TLibPlaylist> FList;
};

TEST_F(UpdateThreadTest, MakesTheBackupAnewInItsFolder) {
    const TBackup old = MakeBackup(TBackupType::btDbAndFile);
    const auto three = FLibrary.AddFile("Three", "C", "D", "three.mp3");
    FLibrary.Append(*FList, three);
    FLibrary.Library().DeleteTrack(FTwo);

    TRecordingReporter reporter;
    Update(old, reporter);
    ASSERT_EQ(reporter.Last().Method, "ShowEnd") << reporter.Last().Text2;
    EXPECT_EQ(reporter.Last().Text, "Update finished!");
    EXPECT_EQ(reporter.Last().Kind, TJobKind::Update);
    const TBackup made = reporter.Last().Backup;
    EXPECT_EQ(made.ID, 7);  // the catalog's row is the one to update
    EXPECT_EQ(made.BackupTime, kFixedNow);
    EXPECT_EQ(made.TrackCount, 2);
    EXPECT_EQ(made.PlaylistCount, 1);
    EXPECT_EQ(made.Name_, old.Name_);
    EXPECT_EQ(made.Creator, old.Creator);
    EXPECT_EQ(made.BackupType, old.BackupType);
    EXPECT_EQ(made.Location, old.Location);

    EXPECT_FALSE(fs::exists(FAside));
    EXPECT_EQ(FolderContent(FFolder).count("A/B/two.mp3"), 0u);
    EXPECT_TRUE(fs::exists(FFolder / "C" / "D" / "three.mp3"));
    TDal dal(FFolder / "iTunes.mdb");
    const std::vector<TBackup> rows = dal.LoadBackups();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].BackupTime, kFixedNow);
    EXPECT_EQ(rows[0].TrackCount, 2);
}

TEST_F(UpdateThreadTest, KeepsTheFilesThatWereNeverTheBackups) {
    const TBackup old = MakeBackup(TBackupType::btDbAndFile);
    PutFile(FFolder / "notes.txt", "the user's");
    PutFile(FFolder / "A" / "B" / "cover.jpg", "the user's too");

    TRecordingReporter reporter;
    Update(old, reporter);
    ASSERT_EQ(reporter.Last().Method, "ShowEnd") << reporter.Last().Text2;
    EXPECT_TRUE(reporter.Texts("Alert").empty());
    EXPECT_TRUE(reporter.Summary().Notes().empty());
    EXPECT_EQ(ReadFile(FFolder / "notes.txt"), "the user's");
    EXPECT_EQ(ReadFile(FFolder / "A" / "B" / "cover.jpg"), "the user's too");
    EXPECT_TRUE(fs::exists(FFolder / "A" / "B" / "one.mp3"));
    EXPECT_FALSE(fs::exists(FAside));
}

TEST_F(UpdateThreadTest, ALeftoverBakFolderStopsItBeforeAnythingIsTouched) {
    const TBackup old = MakeBackup(TBackupType::btDbOnly);
    PutFile(FAside / "left.txt", "from an earlier run");
    const auto before = FolderContent(FFolder);

    TRecordingReporter reporter;
    Update(old, reporter);
    EXPECT_EQ(reporter.Shape(), (std::vector<std::string>{"ShowBegin", "ShowError"}));
    EXPECT_EQ(reporter.Last().Text, "Update failed!");
    EXPECT_NE(reporter.Last().Text2.find(PathToUtf8(FAside)), std::string::npos)
        << reporter.Last().Text2;
    EXPECT_EQ(FolderContent(FFolder), before);
    EXPECT_EQ(ReadFile(FAside / "left.txt"), "from an earlier run");
}

TEST_F(UpdateThreadTest, GivesUpWithoutSpaceAndPutsTheOldBackupBack) {
    const TBackup old = MakeBackup(TBackupType::btDbAndFile);
    const auto before = FolderContent(FFolder);
    // Three is new since the backup: the copies of One and Two go on into the new backup, so the
    // drive needs room for Three's copy alone.
    const auto three = FLibrary.AddFile("Three", "C", "D", "three.mp3");
    const double needed = static_cast<double>(three->Size);
    ASSERT_LT(needed, FLibrary.TotalSize());
    TRecordingReporter reporter;
    Update(old, reporter, needed - 1);
    EXPECT_EQ(reporter.Shape(), (std::vector<std::string>{"ShowBegin", "ShowNoEnoughSpace"}));
    EXPECT_EQ(reporter.Last().Text, "Update failed!");
    EXPECT_EQ(reporter.Last().Text2, TUtility::GetString("FormMainNoEnoughSpace"));
    EXPECT_EQ(FolderContent(FFolder), before);
    EXPECT_FALSE(fs::exists(FAside));
}

TEST_F(UpdateThreadTest, AsksOnlyForTheRoomOfWhatItCopies) {
    const TBackup old = MakeBackup(TBackupType::btDbAndFile);
    const auto three = FLibrary.AddFile("Three", "C", "D", "three.mp3");
    TRecordingReporter reporter;
    // Less than the library, enough for Three's copy.
    Update(old, reporter, static_cast<double>(three->Size));
    ASSERT_EQ(reporter.Last().Method, "ShowEnd") << reporter.Last().Text2;
    EXPECT_EQ(reporter.Summary().Reused, 2);
    EXPECT_EQ(reporter.Summary().Copies, 1);
    ExpectWholeWithData();
}

TEST_F(UpdateThreadTest, OwnsTheCopiesOfAnOlderBackupWhoseNamesHoldAColon) {
    // A backup made before names were cleaned for Windows: its copy's name holds a ':'.
    PutFile(FFolder / "A" / "B" / "Act I: Overture.mp3", "an old copy");
    TTrack track;
    track.Name_ = "Act I: Overture";
    track.BackupLocation = "A\\B\\Act I: Overture.mp3";
    const TBackup old = WriteOlderBackup(track);

    // Two updates in a row: each removes what the one before owned, and nothing is left aside.
    TBackup current = old;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        TRecordingReporter reporter;
        Update(current, reporter);
        ASSERT_EQ(reporter.Last().Method, "ShowEnd") << reporter.Last().Text2;
        EXPECT_TRUE(reporter.Summary().Notes().empty());
        EXPECT_FALSE(reporter.Summary().SkippedAny());
        EXPECT_FALSE(fs::exists(FAside));
        current = reporter.Last().Backup;
    }
    EXPECT_FALSE(fs::exists(FFolder / "A" / "B" / "Act I: Overture.mp3"));
    EXPECT_TRUE(fs::exists(FFolder / "A" / "B" / "one.mp3"));
}

TEST_F(UpdateThreadTest, TracksThatLostTheirFilesAreEachNamedInTheSummary) {
    const TBackup old = MakeBackup(TBackupType::btDbOnly);
    fs::remove_all(FLibrary.MediaFolder());
    TRecordingReporter reporter;
    Update(old, reporter);
    ASSERT_EQ(reporter.Last().Method, "ShowEnd") << reporter.Last().Text2;
    EXPECT_TRUE(reporter.Texts("Alert").empty());
    EXPECT_EQ(reporter.Summary().SkippedFor(TSkipReason::FileNotFound).size(), 2u);
    EXPECT_EQ(reporter.Last().Backup.TrackCount, 0);
}

// Each of the properties that the copy, the row and the summary all need is asked of the
// application once per track: with the real application every question is a call into its
// process, and an update asked some of them three or four times.
TEST_F(UpdateThreadTest, AsksTheApplicationOnceForWhatSeveralStepsNeed) {
    (void)FLibrary.AddUrl("Radio", "http://radio.example/live");
    const TBackup old = MakeBackup(TBackupType::btDbAndFile);
    FLibrary.CountCalls();
    TRecordingReporter reporter;
    Update(old, reporter);
    ASSERT_EQ(reporter.Last().Method, "ShowEnd") << reporter.Last().Text2;
    EXPECT_EQ(reporter.Summary().Reused, 2);
    const TComPtr<standin::TStandiniTunes> app = FLibrary.LastApp();
    ASSERT_TRUE(app);
    // Two file tracks and one address; List holds One, whose database ID it names again. Before
    // writing, the update reads which files the library uses (a Kind and a Location per track).
    const std::pair<const char*, std::int64_t> asked[] = {
        {"IITTrack.Kind", 3 + 3},
        {"IITTrack.Name", 3},
        {"IITTrack.Artist", 3},
        {"IITTrack.Album", 3},
        {"IITTrack.ModificationDate", 3},
        {"IITTrack.TrackDatabaseID", 4},
        {"IITFileOrCDTrack.Location", 2 + 2},
        {"IITFileOrCDTrack.Size64High", 2},
        {"IITFileOrCDTrack.Size64Low", 2},
        {"IITURLTrack.URL", 1},
    };
    for (const auto& [member, times] : asked) EXPECT_EQ(app->CallCount(member), times) << member;
}

TEST_F(UpdateThreadTest, ReusesTheCopiesOfUnchangedTracksAndCopiesTheRest) {
    const auto three = FLibrary.AddFile("Three", "C", "D", "three.mp3");
    const auto gone = FLibrary.AddFile("Gone", "C", "D", "gone.mp3");
    const TBackup old = MakeBackup(TBackupType::btDbAndFile);
    const std::uint64_t one = Inode(FFolder / "A" / "B" / "one.mp3");
    const std::uint64_t two = Inode(FFolder / "A" / "B" / "two.mp3");
    const std::string oneChecksum = Checksums(FFolder).at("A\\B\\one.mp3");
    // Two changed in the library, Three's copy lost from the backup, Gone deleted, Four new.
    FTwo->DateModified = 1700000000;
    fs::remove(FFolder / "C" / "D" / "three.mp3");
    FLibrary.Library().DeleteTrack(gone);
    (void)FLibrary.AddFile("Four", "C", "D", "four.mp3");

    TRecordingReporter reporter;
    Update(old, reporter);
    ASSERT_EQ(reporter.Last().Method, "ShowEnd") << reporter.Last().Text2;
    const TJobSummary& summary = reporter.Summary();
    EXPECT_TRUE(summary.Incremental);
    EXPECT_EQ(summary.Reused, 1);
    EXPECT_EQ(summary.Copies, 3);   // Two, Three, Four
    EXPECT_EQ(summary.Removed, 2);  // Two's old copy and Gone's
    EXPECT_FALSE(summary.SkippedAny());
    EXPECT_TRUE(summary.Notes().empty());
    EXPECT_EQ(
        summary.Lines(true).at(1),
        "Media files: 1 re-used from the old backup, 3 copied, 2 removed with the old backup.");

    // One's copy is the old file itself, now under the new backup's name alone.
    EXPECT_EQ(Inode(FFolder / "A" / "B" / "one.mp3"), one);
    EXPECT_NE(Inode(FFolder / "A" / "B" / "two.mp3"), two);
    EXPECT_EQ(Links(FFolder / "A" / "B" / "one.mp3"), 1u);
    EXPECT_TRUE(fs::exists(FFolder / "C" / "D" / "three.mp3"));
    EXPECT_TRUE(fs::exists(FFolder / "C" / "D" / "four.mp3"));
    EXPECT_FALSE(fs::exists(FFolder / "C" / "D" / "gone.mp3"));
    EXPECT_FALSE(fs::exists(FAside));
    // Its checksum came over from the old snapshot; every copy has one, and they all hold.
    const auto checksums = Checksums(FFolder);
    EXPECT_EQ(checksums.at("A\\B\\one.mp3"), oneChecksum);
    EXPECT_EQ(checksums.size(), 4u);
    ExpectWholeWithData();
    // The progress said how far the re-use had gone.
    const std::vector<std::string> steps = reporter.Texts("ShowStep");
    EXPECT_NE(std::find(steps.begin(), steps.end(), "Backup track Four ... (1 re-used, 2 copied)"),
              steps.end());
}

TEST_F(UpdateThreadTest, ADriveThatRefusesSecondNamesGetsCopiesAskingOnce) {
    const TBackup old = MakeBackup(TBackupType::btDbAndFile);
    const std::uint64_t one = Inode(FFolder / "A" / "B" / "one.mp3");
    int asked = 0;
    TJobOptions options = FastOptions();
    options.Link = [&asked](const fs::path&, const fs::path&, std::error_code& error) {
        ++asked;
        // As FAT and exFAT answer.
#ifdef _WIN32
        error = std::error_code(ERROR_INVALID_FUNCTION, std::system_category());
#else
        error = std::error_code(EPERM, std::generic_category());
#endif
        return fs::path();
    };

    TRecordingReporter reporter;
    Update(old, reporter, std::move(options));
    ASSERT_EQ(reporter.Last().Method, "ShowEnd") << reporter.Last().Text2;
    EXPECT_EQ(asked, 1);
    const TJobSummary& summary = reporter.Summary();
    EXPECT_EQ(summary.Reused, 0);
    EXPECT_EQ(summary.Copies, 2);
    EXPECT_EQ(summary.Removed, 2);
    ASSERT_EQ(summary.Notes().size(), 1u);
    EXPECT_NE(summary.Notes()[0].find("cannot give a file a second name"), std::string::npos);
    EXPECT_NE(Inode(FFolder / "A" / "B" / "one.mp3"), one);
    EXPECT_FALSE(fs::exists(FAside));
    ExpectWholeWithData();
}

TEST_F(UpdateThreadTest, ACopyFromBeforeChecksumsIsReusedWithItsChecksumTakenThen) {
    // A "DB and Files" backup of an earlier version: no CopyChecksum table.
    fs::create_directories(FFolder / "A" / "B");
    fs::copy_file(FOne->Location, FFolder / "A" / "B" / "one.mp3");
    TTrack track;
    track.Name_ = "One";
    track.Location = FOne->Location;
    track.Size64Low = static_cast<std::int32_t>(FOne->Size);
    track.BackupLocation = "A\\B\\one.mp3";
    const TBackup old = WriteOlderBackup(track);
    const std::uint64_t one = Inode(FFolder / "A" / "B" / "one.mp3");

    TRecordingReporter reporter;
    Update(old, reporter);
    ASSERT_EQ(reporter.Last().Method, "ShowEnd") << reporter.Last().Text2;
    EXPECT_EQ(reporter.Summary().Reused, 1);
    EXPECT_EQ(reporter.Summary().Copies, 1);
    EXPECT_EQ(Inode(FFolder / "A" / "B" / "one.mp3"), one);
    ExpectWholeWithData();
}

}  // namespace
}  // namespace lyra
