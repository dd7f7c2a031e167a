// Recovery from a job killed at any instant: one row per place a kill can land (the state the disk
// is left in, made from real backups), and what the next run makes of it. Every row ends with the
// old backup or the new one whole (byte for byte), no journal, no "_bak" folder and the catalog
// agreeing, or, for a "_bak" folder that nothing explains, with it reported and left alone.
#include <chrono>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "JobTestSupport.h"
#include "jobs/BackupLock.h"
#include "jobs/BackupName.h"
#include "jobs/BackupThread.h"
#include "jobs/FileOps.h"
#include "jobs/JobJournal.h"
#include "jobs/Recovery.h"
#include "storage/Catalog.h"
#include "storage/Dal.h"
#include "text/PathText.h"
#include "text/Utility.h"

namespace lyra {
namespace {

namespace fs = std::filesystem;
using namespace lyra::test;
using jobs::TJournalJob;
using jobs::TJournalStep;

class RecoveryTest : public ::testing::Test {
public:  // the rows of the table below set the disk up through the fixture
    RecoveryTest() : FLibrary(FDir / "media") {
        TUtility::SetLanguageId(1033);
        FLibrary.AddFile("One", "A", "B", "one.mp3");
        FLibrary.AddFile("Two", "A", "B", "two.mp3");
        fs::create_directories(FDir / "data");
        FCatalog = std::make_unique<TDal>(EnsureCatalog(FDir / "data").Path);
        FOldRecord = Make("Weekly");
        FCatalog->InsertBackup(FOldRecord);
        FOld = FolderContent(FFolder);
        // The new state: the library has changed, and a complete backup of it lies ready to be
        // put where a job would have written it.
        FLibrary.AddFile("Three", "C", "D", "three.mp3");
        Make("Scratch");
        FNew = FolderContent(FScratch);
    }

    // A real "DB and Files" backup of the library in Backups/`name`.
    TBackup Make(const std::string& name) {
        TBackup backup;
        backup.Name_ = name;
        backup.BackupTime = 45000.5;
        backup.BackupType = TBackupType::btDbAndFile;
        backup.Location = PathToUtf8(FBackups / name);
        TRecordingReporter reporter;
        TBackupThread job(reporter, backup, FastOptions());
        EXPECT_TRUE(RunToEnd(job, reporter));
        EXPECT_EQ(reporter.Last().Method, "ShowEnd") << reporter.Last().Text2;
        jobs::FinishJob(backup.Location);
        return reporter.Last().Backup;
    }

    void Journal(TJournalJob job, TJournalStep step, const fs::path& folder, std::int32_t id) {
        jobs::WriteJournal(folder, {job, step, PathToUtf8(folder), id});
    }
    // The ready new backup at `folder`, its snapshot still under its name while written.
    void PutNew(const fs::path& folder, bool published) {
        fs::rename(FScratch, folder);
        if (!published) fs::rename(folder / "iTunes.mdb", folder / jobs::kPartialSnapshotName);
    }
    // What the database engine leaves when its writer is killed.
    static void EngineLeftovers(const fs::path& folder) {
        PutFile(folder / ".iTunes.mdb.partial.tx-999999-1", "copy");
        PutFile(folder / ".iTunes.mdb.partial.lock", "");
    }

    TRecoveryReport Recover() {
        return RecoverAll(FBackups, {FCatalog.get(), [] { return ReadLibraryFiles(); }});
    }
    std::vector<TBackup> Rows() { return FCatalog->LoadBackups(); }

    TTempDir FDir;
    TTestLibrary FLibrary;
    fs::path FBackups = FDir / "Backups";
    fs::path FFolder = FBackups / "Weekly";
    fs::path FAside = FBackups / "Weekly_bak";
    fs::path FScratch = FBackups / "Scratch";
    fs::path FFresh = FBackups / "Fresh";
    std::unique_ptr<TDal> FCatalog;
    TBackup FOldRecord;
    std::map<std::string, std::string> FOld;
    std::map<std::string, std::string> FNew;
};

// Where the kill landed, the state it left, and what the next run must make of it.
TEST_F(RecoveryTest, EveryStateAKillCanLeaveIsFinishedOrUndone) {
    enum class TOutcome { Old, New, NoBackup, NewBackupListed };
    struct TRow {
        const char* Where;
        std::function<void(RecoveryTest&)> Leave;
        TOutcome Outcome;
    };
    const TRow rows[] = {
        {"update: before moving the old backup aside",
         [](RecoveryTest& t) {
             t.Journal(TJournalJob::Update, TJournalStep::Started, t.FFolder, t.FOldRecord.ID);
         },
         TOutcome::Old},
        {"update: right after moving the old backup aside",
         [](RecoveryTest& t) {
             t.Journal(TJournalJob::Update, TJournalStep::Started, t.FFolder, t.FOldRecord.ID);
             fs::rename(t.FFolder, t.FAside);
         },
         TOutcome::Old},
        {"update: while writing the new backup",
         [](RecoveryTest& t) {
             t.Journal(TJournalJob::Update, TJournalStep::Writing, t.FFolder, t.FOldRecord.ID);
             fs::rename(t.FFolder, t.FAside);
             t.PutNew(t.FFolder, false);
             EngineLeftovers(t.FFolder);
         },
         TOutcome::Old},
        {"update: before the new folder was made",
         [](RecoveryTest& t) {
             t.Journal(TJournalJob::Update, TJournalStep::Writing, t.FFolder, t.FOldRecord.ID);
             fs::rename(t.FFolder, t.FAside);
         },
         TOutcome::Old},
        {"update: recovery killed after putting the old backup back",
         [](RecoveryTest& t) {
             t.Journal(TJournalJob::Update, TJournalStep::Writing, t.FFolder, t.FOldRecord.ID);
         },
         TOutcome::Old},
        {"update: committed, the new snapshot not yet named",
         [](RecoveryTest& t) {
             t.Journal(TJournalJob::Update, TJournalStep::Committed, t.FFolder, t.FOldRecord.ID);
             fs::rename(t.FFolder, t.FAside);
             t.PutNew(t.FFolder, false);
             EngineLeftovers(t.FFolder);
         },
         TOutcome::New},
        {"update: committed, while removing the old backup",
         [](RecoveryTest& t) {
             t.Journal(TJournalJob::Update, TJournalStep::Committed, t.FFolder, t.FOldRecord.ID);
             fs::rename(t.FFolder, t.FAside);
             fs::rename(t.FAside / "iTunes.mdb", t.FAside / jobs::kRemovingSnapshotName);
             fs::remove(t.FAside / "A" / "B" / "one.mp3");
             t.PutNew(t.FFolder, true);
         },
         TOutcome::New},
        {"update: committed, only the catalog row left to write",
         [](RecoveryTest& t) {
             t.Journal(TJournalJob::Update, TJournalStep::Committed, t.FFolder, t.FOldRecord.ID);
             fs::remove_all(t.FFolder);
             t.PutNew(t.FFolder, true);
         },
         TOutcome::New},
        {"backup: before making its folder",
         [](RecoveryTest& t) {
             t.Journal(TJournalJob::Backup, TJournalStep::Started, t.FFresh, 0);
         },
         TOutcome::NoBackup},
        {"backup: right after making its folder",
         [](RecoveryTest& t) {
             t.Journal(TJournalJob::Backup, TJournalStep::Started, t.FFresh, 0);
             fs::create_directory(t.FFresh);
         },
         TOutcome::NoBackup},
        {"backup: while writing",
         [](RecoveryTest& t) {
             t.Journal(TJournalJob::Backup, TJournalStep::Writing, t.FFresh, 0);
             t.PutNew(t.FFresh, false);
             EngineLeftovers(t.FFresh);
         },
         TOutcome::NoBackup},
        {"backup: committed, the snapshot not yet named",
         [](RecoveryTest& t) {
             t.Journal(TJournalJob::Backup, TJournalStep::Committed, t.FFresh, 0);
             t.PutNew(t.FFresh, false);
         },
         TOutcome::NewBackupListed},
        {"backup: committed and in the catalog, the journal not yet removed",
         [](RecoveryTest& t) {
             t.Journal(TJournalJob::Backup, TJournalStep::Committed, t.FFresh, 0);
             t.PutNew(t.FFresh, true);
             TBackup row = TDal(t.FFresh / "iTunes.mdb").LoadBackups().at(0);
             row.Location = PathToUtf8(t.FFresh);
             t.FCatalog->InsertBackup(row);
         },
         TOutcome::NewBackupListed},
        {"delete: before removing anything",
         [](RecoveryTest& t) {
             t.Journal(TJournalJob::Delete, TJournalStep::Removing, t.FFolder, t.FOldRecord.ID);
         },
         TOutcome::NoBackup},
        {"delete: half-way through the files",
         [](RecoveryTest& t) {
             t.Journal(TJournalJob::Delete, TJournalStep::Removing, t.FFolder, t.FOldRecord.ID);
             fs::rename(t.FFolder / "iTunes.mdb", t.FFolder / jobs::kRemovingSnapshotName);
             fs::remove(t.FFolder / "A" / "B" / "one.mp3");
         },
         TOutcome::NoBackup},
        {"delete: files gone, the catalog row left",
         [](RecoveryTest& t) {
             t.Journal(TJournalJob::Delete, TJournalStep::Removing, t.FFolder, t.FOldRecord.ID);
             fs::remove_all(t.FFolder);
         },
         TOutcome::NoBackup},
        {"an earlier version: the old backup aside and nothing in its place",
         [](RecoveryTest& t) { fs::rename(t.FFolder, t.FAside); }, TOutcome::Old},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Where);
        TTempDir scratch;
        // Each row starts from the same disk: the old backup, the new one ready, the catalog.
        const fs::path saved = scratch / "saved";
        fs::copy(FBackups, saved, fs::copy_options::recursive);
        const fs::path catalogCopy = scratch / "catalog.mdb";
        fs::copy_file(CatalogPath(FDir / "data"), catalogCopy);

        row.Leave(*this);
        const TRecoveryReport report = Recover();
        EXPECT_TRUE(report.Problems.empty()) << report.Problems.front();
        EXPECT_TRUE(report.Leftovers.empty());

        EXPECT_FALSE(jobs::Exists(FAside));
        EXPECT_FALSE(jobs::Exists(jobs::JournalPath(FFolder)));
        EXPECT_FALSE(jobs::Exists(jobs::JournalPath(FFresh)));
        const std::vector<TBackup> listed = Rows();
        switch (row.Outcome) {
            case TOutcome::Old:
                EXPECT_EQ(FolderContent(FFolder), FOld);
                ASSERT_EQ(listed.size(), 1u);
                EXPECT_EQ(listed[0].TrackCount, 2);
                break;
            case TOutcome::New:
                EXPECT_EQ(FolderContent(FFolder), FNew);
                ASSERT_EQ(listed.size(), 1u);
                EXPECT_EQ(listed[0].Location, PathToUtf8(FFolder));
                EXPECT_EQ(listed[0].TrackCount, 3);
                break;
            case TOutcome::NoBackup: {
                EXPECT_FALSE(jobs::Exists(FFresh));
                const bool deleted = std::string(row.Where).starts_with("delete");
                EXPECT_EQ(jobs::Exists(FFolder), !deleted);
                EXPECT_EQ(listed.size(), deleted ? 0u : 1u);
                // The name is free for a new backup again.
                EXPECT_EQ(CheckBackupName("Fresh", FBackups).Verdict, TBackupNameVerdict::Ok);
                break;
            }
            case TOutcome::NewBackupListed:
                EXPECT_EQ(FolderContent(FFresh), FNew);
                ASSERT_EQ(listed.size(), 2u);
                EXPECT_EQ(listed[1].Location, PathToUtf8(FFresh));
                EXPECT_EQ(listed[1].TrackCount, 3);
                break;
        }

        // Back to the starting disk for the next row.
        FCatalog.reset();
        fs::remove_all(FBackups);
        fs::rename(saved, FBackups);
        // Removed first: mingw's copy_file refuses to overwrite ("File exists").
        fs::remove(CatalogPath(FDir / "data"));
        fs::copy_file(catalogCopy, CatalogPath(FDir / "data"));
        FCatalog = std::make_unique<TDal>(CatalogPath(FDir / "data"));
    }
}

TEST_F(RecoveryTest, ABakFolderThatNothingExplainsIsReportedAndLeftAlone) {
    fs::copy(FFolder, FAside, fs::copy_options::recursive);
    const TRecoveryReport report = Recover();
    ASSERT_EQ(report.Leftovers.size(), 1u);
    const TLeftoverAside& leftover = report.Leftovers[0];
    EXPECT_EQ(leftover.Folder, FFolder);
    EXPECT_EQ(leftover.Aside, FAside);
    EXPECT_TRUE(leftover.CanPutBack);
    EXPECT_NE(leftover.Description.find("a whole backup made on"), std::string::npos)
        << leftover.Description;
    EXPECT_NE(leftover.Description.find("with 2 tracks"), std::string::npos);
    EXPECT_EQ(FolderContent(FAside), FOld);
    EXPECT_EQ(FolderContent(FFolder), FOld);

    // A half-removed one says so, and cannot take the backup's place.
    fs::rename(FAside / "iTunes.mdb", FAside / jobs::kRemovingSnapshotName);
    const TRecoveryReport again = Recover();
    ASSERT_EQ(again.Leftovers.size(), 1u);
    EXPECT_FALSE(again.Leftovers[0].CanPutBack);
    EXPECT_NE(again.Leftovers[0].Description.find("being removed"), std::string::npos);
    const jobs::TBackupLock lock = jobs::TBackupLock::Take(FFolder, jobs::TLockMode::Exclusive);
    TRecoveryReport answered;
    EXPECT_THROW(PutBackAside(FFolder, lock, {FCatalog.get(), {}}, answered), ELyraError);
    EXPECT_EQ(FolderContent(FFolder), FOld);
}

// The user's two answers to such a folder: put it back (the backup there is removed as an old
// backup is) or discard it; either way every file the library refers to stays where it is looked
// for.
TEST_F(RecoveryTest, PutBackAndDiscardKeepTheLibrarysFiles) {
    // The new backup holds the name and the old one is aside; the library uses a copy of the new.
    fs::rename(FFolder, FAside);
    fs::rename(FScratch, FFolder);
    FLibrary.AddMissingFile("Restored", PathToUtf8(FFolder / "C" / "D" / "three.mp3"));
    {
        const jobs::TBackupLock lock = jobs::TBackupLock::Take(FFolder, jobs::TLockMode::Exclusive);
        TRecoveryReport report;
        PutBackAside(FFolder, lock, {FCatalog.get(), {}}, report);
        EXPECT_TRUE(report.Problems.empty()) << report.Problems.front();
    }
    EXPECT_FALSE(jobs::Exists(FAside));
    EXPECT_EQ(Rows().at(0).TrackCount, 2);  // the old backup's record again
    // The old backup, and the library's file where the library looks for it.
    std::map<std::string, std::string> expected = FOld;
    expected["C/"] = "";
    expected["C/D/"] = "";
    expected["C/D/three.mp3"] = FNew.at("C/D/three.mp3");
    EXPECT_EQ(FolderContent(FFolder), expected);

    // Discard an aside that the library uses one file of: that file stays where it is, the
    // rest of the old backup goes.
    fs::copy(FFolder, FAside, fs::copy_options::recursive);
    FLibrary.AddMissingFile("Aside", PathToUtf8(FAside / "A" / "B" / "two.mp3"));
    {
        const jobs::TBackupLock lock = jobs::TBackupLock::Take(FFolder, jobs::TLockMode::Exclusive);
        TRecoveryReport report;
        DiscardAside(FFolder, lock, {FCatalog.get(), {}}, report);
        EXPECT_TRUE(report.Problems.empty()) << report.Problems.front();
        EXPECT_EQ(report.Done.size(), 2u);  // the kept file, and the removal
        // What is left is said again, for the user to deal with.
        ASSERT_EQ(report.Leftovers.size(), 1u);
        EXPECT_NE(report.Leftovers[0].Description.find("1 files but no backup"), std::string::npos)
            << report.Leftovers[0].Description;
    }
    EXPECT_EQ(FolderContent(FAside),
              (std::map<std::string, std::string>{
                  {"A/", ""}, {"A/B/", ""}, {"A/B/two.mp3", FOld.at("A/B/two.mp3")}}));
    EXPECT_EQ(FolderContent(FFolder), expected);
}

// Where two folders cannot exchange names in one step (Windows), putting an old backup back takes
// three renames; a stop between them is completed, and nothing is lost.
TEST_F(RecoveryTest, AnExchangeOfNamesStoppedHalfWayIsCompleted) {
    const fs::path swap = jobs::SwapOf(FFolder);
    EXPECT_EQ(swap, FBackups / ".Weekly.lyrasafe-swap");
    struct TRow {
        const char* Where;
        bool AsideTookTheName;
        bool AsideGone;
    };
    const TRow rows[] = {
        {"after the backup went to its waiting place", false, false},
        {"after the \"_bak\" folder took the name", true, false},
        {"after the backup went, with the \"_bak\" folder gone since", false, true},
    };
    const fs::path old = FDir / "old";
    fs::copy(FFolder, old, fs::copy_options::recursive);
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Where);
        // The new backup holds the name and the old one is aside, as a put back finds them.
        fs::remove_all(FFolder);
        fs::remove_all(FAside);
        fs::copy(old, FAside, fs::copy_options::recursive);
        fs::copy(FScratch, FFolder, fs::copy_options::recursive);
        fs::rename(FFolder, swap);
        if (row.AsideTookTheName) fs::rename(FAside, FFolder);
        if (row.AsideGone) fs::remove_all(FAside);

        const TRecoveryReport report = Recover();
        EXPECT_TRUE(report.Problems.empty()) << report.Problems.front();
        EXPECT_FALSE(jobs::Exists(swap));
        if (row.AsideGone) {
            // As before the put back began.
            EXPECT_EQ(FolderContent(FFolder), FNew);
            EXPECT_FALSE(jobs::Exists(FAside));
            EXPECT_TRUE(report.Leftovers.empty());
        } else {
            // Put back: the old backup has the name, the new one is aside and said so.
            EXPECT_EQ(FolderContent(FFolder), FOld);
            EXPECT_EQ(FolderContent(FAside), FNew);
            ASSERT_EQ(report.Leftovers.size(), 1u);
            EXPECT_EQ(report.Leftovers[0].Aside, FAside);
        }
    }
}

TEST_F(RecoveryTest, AFolderWhoseLockAnotherJobHoldsIsLeftAlone) {
    Journal(TJournalJob::Update, TJournalStep::Writing, FFolder, FOldRecord.ID);
    fs::rename(FFolder, FAside);
    {
        const jobs::TBackupLock live = jobs::TBackupLock::Take(FFolder, jobs::TLockMode::Exclusive);
        const TRecoveryReport report = Recover();
        EXPECT_TRUE(report.Empty());
        EXPECT_TRUE(jobs::Exists(FAside));
        EXPECT_TRUE(jobs::Exists(jobs::JournalPath(FFolder)));
    }
    // The job died with its lock: now it is undone.
    const TRecoveryReport report = Recover();
    EXPECT_EQ(FolderContent(FFolder), FOld);
    EXPECT_EQ(report.Done.size(), 1u);
    // A job killed before it wrote anything leaves only its lock file, and half a journal.
    PutFile(FBackups / ".Sunday.lyrasafe-lock", "");
    PutFile(FBackups / ".Sunday.lyrasafe-job.new", "lyrasafe job");
    EXPECT_TRUE(Recover().Empty());
    EXPECT_FALSE(jobs::Exists(FBackups / ".Sunday.lyrasafe-lock"));
    EXPECT_FALSE(jobs::Exists(FBackups / ".Sunday.lyrasafe-job.new"));
}

// Readers share a backup, a writer has it alone, and nobody waits on a lock whose file its last
// holder removed.
// A folder that no catalog row lists (left by an earlier version killed while it made a backup,
// or put there by hand) blocks its name; the refusal says what it holds and leaves it alone.
TEST_F(RecoveryTest, AFolderNoBackupListsIsDescribedWhenItBlocksAName) {
    fs::create_directories(FBackups / "Stray" / "Music");
    const std::vector<TBackup> listed = Rows();
    const std::string whole = "holds a whole backup: Import adds it";
    const std::string none = "holds no backup; it was left as it is";
    struct TCase {
        const char* Name;
        std::string Said;  // what follows the refusal; empty for nothing
    };
    for (const TCase& test : {TCase{"Weekly", ""}, TCase{"Scratch", whole}, TCase{"Stray", none}}) {
        SCOPED_TRACE(test.Name);
        const TBackupNameCheck check = CheckBackupName(test.Name, FBackups, &listed);
        EXPECT_EQ(check.Verdict, TBackupNameVerdict::Exists);
        EXPECT_EQ(check.Message.rfind(TUtility::GetString("FormMainMessageSameName"), 0), 0u);
        for (const std::string& said : {whole, none}) {
            EXPECT_EQ(check.Message.find(said) != std::string::npos, said == test.Said)
                << check.Message;
        }
        // Without the catalog at hand, the refusal alone.
        EXPECT_EQ(CheckBackupName(test.Name, FBackups).Message,
                  TUtility::GetString("FormMainMessageSameName"));
    }
    EXPECT_EQ(FolderContent(FScratch), FNew);
    EXPECT_TRUE(fs::is_directory(FBackups / "Stray" / "Music"));
}

TEST(BackupLockTest, ReadersShareAndOneWriterHasItAlone) {
    TTempDir dir;
    const fs::path folder = dir / "Weekly";
    using jobs::TBackupLock;
    using jobs::TLockMode;
    {
        const TBackupLock one = TBackupLock::Take(folder, TLockMode::Shared);
        const TBackupLock two = TBackupLock::Take(folder, TLockMode::Shared);
        EXPECT_FALSE(TBackupLock::TryTake(folder, TLockMode::Exclusive));
        EXPECT_THROW(TBackupLock::Take(folder, TLockMode::Exclusive, std::chrono::milliseconds(20)),
                     jobs::EBackupInUse);
    }
    {
        std::optional<TBackupLock> writer = TBackupLock::TryTake(folder, TLockMode::Exclusive);
        ASSERT_TRUE(writer);
        EXPECT_FALSE(TBackupLock::TryTake(folder / "", TLockMode::Shared));  // one spelling
        EXPECT_TRUE(TBackupLock::TryTake(dir / "Other", TLockMode::Exclusive));
        writer->Release();
        EXPECT_TRUE(TBackupLock::TryTake(folder, TLockMode::Shared));
    }
    // The last holder takes the file with it.
    EXPECT_FALSE(jobs::Exists(TBackupLock::LockPath(folder)));
    // A folder that cannot exist needs no guarding.
    EXPECT_TRUE(TBackupLock::Take(dir / "gone" / "Weekly", TLockMode::Exclusive).Holds());
}

TEST(JobJournalTest, KeepsAnyFolderNameAndSaysWhenItIsNotAJournal) {
    TTempDir dir;
#ifdef _WIN32
    // Windows allows no line break in a name.
    const fs::path folder = dir / PathFromUtf8("odd 100% name; été");
#else
    const fs::path folder = dir / "odd 100% name\nwith a line";
#endif
    const jobs::TJournalEntry written{TJournalJob::Update, TJournalStep::Committed,
                                      PathToUtf8(folder) + "/", 42};
    jobs::WriteJournal(folder, written);
    const auto read = jobs::ReadJournal(folder);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Job, TJournalJob::Update);
    EXPECT_EQ(read->Step, TJournalStep::Committed);
    EXPECT_EQ(read->Location, written.Location);
    EXPECT_EQ(read->Id, 42);
    EXPECT_EQ(jobs::JournalFolder(jobs::JournalPath(folder)), folder);
    WriteFile(jobs::JournalPath(folder), "something else\n");
    EXPECT_THROW((void)jobs::ReadJournal(folder), ELyraError);
    jobs::RemoveJournal(folder);
    EXPECT_FALSE(jobs::ReadJournal(folder));
}

}  // namespace
}  // namespace lyra
