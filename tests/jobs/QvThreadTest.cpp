// The job base: how a job's way out becomes its one end report, the check points, the copy of a
// media file into the backup folder and its layout, and the backup name check.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "JobTestSupport.h"
#include "itunes/iTunes.h"
#include "jobs/BackupName.h"
#include "jobs/QvThread.h"
#include "storage/Templates.h"
#include "text/Error.h"
#include "text/PathText.h"
#include "text/Unicode.h"
#include "text/Utility.h"

namespace lyra {
namespace {

namespace fs = std::filesystem;
using namespace lyra::test;

// Tests the job base through TScriptJob, whose Execute runs a lambda supplied by each test. Each
// case scripts reports, stop requests, exceptions or file copies, and afterwards checks what a
// TRecordingReporter recorded. RunToEnd drives a job to its end before any check reads the
// reports. CopyOne wraps a single CopyFile call inside such a job, and the copy tests build a
// TTestLibrary in a temporary folder. They compare the expected backup location string, the file
// reached back through it, and its bytes with the source. The last test covers CheckBackupName's
// verdict, trimmed name, message and folder.
constexpr TJobTexts kTexts{"InitializeBackup", "BackupCancelConfirm", "BackupCanceled",
                           "BackupFailed", "BackupFinished"};

// A job whose Execute is given by the test, with the base's helpers in reach.
class TScriptJob final : public TQvThread {
public:
    using TBody = std::function<void(TScriptJob&)>;
    // The base receives kTexts and FastOptions, and the body is stored for Execute.
    TScriptJob(IJobReporter& reporter, TBody body)
        : TQvThread(reporter, kTexts, FastOptions()), FBody(std::move(body)) {}

    using TQvThread::CheckPoint;
    using TQvThread::CopyFile;
    using TQvThread::NoteCleanupProblem;
    using TQvThread::OpenSession;
    using TQvThread::Reporter;

protected:
    // Execute only forwards to the scripted body, so any exception the body throws leaves Execute
    // unchanged, and the tests below see how the base turns it into an end report.
    void Execute() override { FBody(*this); }

private:
    // Runs on the job's thread and may capture test locals by reference, as CopyOne does, so those
    // locals must live until the run has ended.
    TBody FBody;
};

class QvThreadTest : public ::testing::Test {
protected:
    // The expected texts, such as "Backup canceled!" and "Are you sure to cancel the backup?", are
    // English strings, so every test fixes the language before it runs.
    void SetUp() override { TUtility::SetLanguageId(1033); }
};

// One way a job can end: Shape is the expected Shape() of the recorded reports, and Text and
// Message are the expected Text and Text2 of the last report.
struct TEndCase {
    const char* Name;
    TScriptJob::TBody Body;
    std::vector<std::string> Shape;
    std::string Text;
    std::string Message;
};

// Each case gets a fresh reporter and job, and each must end in exactly one end report after its
// ShowBegin, with no reporting violation.
TEST_F(QvThreadTest, TurnsEveryWayOutIntoOneEndReportThenFinished) {
    const std::vector<TEndCase> cases = {
        {"ends by its own report",
         [](TScriptJob& job) {
             job.Reporter().ShowBegin("begin");
             // When the body sends ShowEnd itself, the base adds no further end report, so the
             // shape stays ShowBegin, ShowEnd.
             job.Reporter().ShowEnd(TJobKind::Backup, TBackup{}, "done", TJobSummary{});
         },
         {"ShowBegin", "ShowEnd"},
         "done",
         ""},
        {"a confirmed cancel",
         [](TScriptJob& job) {
             job.Reporter().ShowBegin("begin");
             // A confirmed cancel ends as a single Cancel report whose text is "Backup canceled!",
             // with no message.
             throw EJobCancelled();
         },
         {"ShowBegin", "Cancel"},
         "Backup canceled!",
         ""},
        {"an error",
         [](TScriptJob& job) {
             job.Reporter().ShowBegin("begin");
             // An ordinary EIoError ends as ShowError with "Backup failed!" and a message built as
             // "what: path", here "cannot write: /x/y".
             throw EIoError("cannot write", "/x/y");
         },
         {"ShowBegin", "ShowError"},
         "Backup failed!",
         "cannot write: /x/y"},
        {"a full drive ends as the space check does, with what failed",
         [](TScriptJob& job) {
             job.Reporter().ShowBegin("begin");
             // An EIoError that carries no_space_on_device goes to ShowNoEnoughSpace instead. Its
             // message puts the space warning first, then a line "what: path (system message)".
             throw EIoError("cannot copy", "/m/a.mp3",
                            std::make_error_code(std::errc::no_space_on_device));
         },
         {"ShowBegin", "ShowNoEnoughSpace"},
         "Backup failed!",
         TUtility::GetString("FormMainNoEnoughSpace") + "\ncannot copy: /m/a.mp3 (" +
             std::make_error_code(std::errc::no_space_on_device).message() + ")"},
        {"an error of no known kind",
         [](TScriptJob& job) {
             job.Reporter().ShowBegin("begin");
             // Even a thrown int, which is no exception class, still becomes a ShowError with a
             // fixed message.
             throw 42;
         },
         {"ShowBegin", "ShowError"},
         "Backup failed!",
         "an error of unknown kind"},
        {"a cancel whose clean-up failed is an error naming the problem",
         [](TScriptJob& job) {
             job.Reporter().ShowBegin("begin");
             // A clean-up problem noted before the cancel turns the cancel into a ShowError, and
             // the noted text becomes the message.
             job.NoteCleanupProblem("could not remove /b/x");
             throw EJobCancelled();
         },
         {"ShowBegin", "ShowError"},
         "Backup failed!",
         "could not remove /b/x"},
    };
    for (const TEndCase& test : cases) {
        SCOPED_TRACE(test.Name);
        TRecordingReporter reporter;
        TScriptJob job(reporter, test.Body);
        ASSERT_TRUE(RunToEnd(job, reporter));
        // Shape drops ShowStep reports and consecutive repeats, so each list names the phases of
        // the run once.
        EXPECT_EQ(reporter.Shape(), test.Shape);
        EXPECT_EQ(reporter.Last().Text, test.Text);
        EXPECT_EQ(reporter.Last().Text2, test.Message);
        // Violations records a report after Finished and a second Finished, so an empty list means
        // the run ended cleanly by both rules.
        EXPECT_TRUE(reporter.Violations().empty());
    }
}

TEST_F(QvThreadTest, ACheckPointAsksOnlyWhenAskedToStopAndGoesOnWhenTheAnswerIsNo) {
    TRecordingReporter reporter;
    // CheckStop answers No first and then Yes; once these run out it would answer true.
    reporter.ScriptAnswers({false, true});
    std::vector<bool> stopFlags;
    TScriptJob job(reporter, [&](TScriptJob& self) {
        self.CheckPoint();  // no request: no question
        self.RequestStop();
        self.CheckPoint();  // asked, answered No: the request is cleared
        stopFlags.push_back(self.ToStop());
        self.CheckPoint();  // no new request: no question
        self.RequestStop();
        self.CheckPoint();  // asked, answered Yes: cancelled
        ADD_FAILURE() << "the job went on after a confirmed cancel";
    });
    ASSERT_TRUE(RunToEnd(job, reporter));
    // Only the two CheckPoints that follow a RequestStop ask a question. That gives two CheckStop
    // reports, then the Cancel that follows the Yes.
    EXPECT_EQ(reporter.Methods(), (std::vector<std::string>{"CheckStop", "CheckStop", "Cancel"}));
    EXPECT_EQ(reporter.Texts("CheckStop").front(), "Are you sure to cancel the backup?");
    // A single entry: the stop flag read right after the No answer was already false.
    EXPECT_EQ(stopFlags, (std::vector<bool>{false}));
}

TEST_F(QvThreadTest, CreateMdbWritesTheSnapshotTemplateOverAnyFile) {
    TTempDir dir;
    const fs::path file = dir / "iTunes.mdb";
    WriteFile(file, "an older file");
    // The older content is replaced wholly by the snapshot template bytes, not appended to.
    TQvThread::CreateMdb(file);
    const auto bytes = TemplateBytes(TTemplate::Snapshot);
    EXPECT_EQ(ReadFile(file), std::string(bytes.begin(), bytes.end()));
    // CreateMdb does not create a missing parent folder; it throws EIoError instead.
    EXPECT_THROW(TQvThread::CreateMdb(dir / "no such folder" / "iTunes.mdb"), EIoError);
}

// CopyFile on one track of the test library, for a backup of `type` into `backupFolder`.
TCopyResult CopyOne(const std::shared_ptr<standin::TLibTrack>& wanted, TBackupType type,
                    const fs::path& backupFolder) {
    TRecordingReporter reporter;
    TCopyResult result;
    TScriptJob job(reporter, [&](TScriptJob& self) {
        // Track indexes run from 1 to Count inclusive, as the loop bounds show.
        auto session = self.OpenSession();
        auto tracks = session->GetTracks();
        for (std::int32_t i = 1; i <= tracks->Count(); ++i) {
            auto track = tracks->Item(i);
            // Only the track whose database id matches is copied. If none matches, the result
            // stays default-constructed.
            if (track->TrackDatabaseID() != wanted->DatabaseID) continue;
            TBackup backup;
            backup.BackupType = type;
            backup.Location = PathToUtf8(backupFolder);
            TTrackReads reads(*track);
            result = self.CopyFile(backup, reads, *session);
        }
        // The body ends the run itself, so a failure inside it shows up as a different last
        // method, and the check then prints its Text2.
        self.Reporter().ShowEnd(TJobKind::Backup, TBackup{}, "done", TJobSummary{});
    });
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void and
    // this helper returns a result.
    EXPECT_TRUE(RunToEnd(job, reporter));
    EXPECT_EQ(reporter.Last().Method, "ShowEnd") << reporter.Last().Text2;
    return result;
}

TEST_F(QvThreadTest, CopiesMediaFilesIntoArtistAndAlbumFoldersWithoutOverwriting) {
    TTempDir dir;
    TTestLibrary library(dir / "media");
    const fs::path backup = dir / "backup";
    fs::create_directories(backup);

    struct TCase {
        const char* Name;
        std::shared_ptr<standin::TLibTrack> Track;
        std::string Location;  // expected BackupLocation
    };
    std::vector<TCase> cases = {
        {"empty artist and album", library.AddFile("A", "", "", "a/Song.mp3"),
         "Unknown Artist\\Unknown Album\\Song.mp3"},
        {"characters no file name may hold", library.AddFile("B", "AC/DC", "What?", "b/Back.mp3"),
         "ACDC\\What\\Back.mp3"},
        {"the same file name twice", library.AddFile("C", "AC/DC", "What?", "c/Back.mp3"),
         "ACDC\\What\\Back-1.mp3"},
        {"names that would leave the backup folder", library.AddFile("D", "..", "/", "d/Up.mp3"),
         "Unknown Artist\\Unknown Album\\Up.mp3"},
        {"a name taken by a file that was there before",
         library.AddFile("E", "Band", "Live", "e/Taken.mp3"), "Band\\Live\\Taken-1.mp3"},
    };
#ifndef _WIN32  // Windows holds no original file by these names
    // These names need a file system that accepts ':', '?' and control characters, so they are
    // added only off Windows. The expected locations still use backslashes.
    cases.insert(
        cases.end(),
        {
            {"a file name that Windows refuses",
             library.AddFile("F", "Band", "Live", "f/Act I: Overture?.mp3"),
             "Band\\Live\\Act I Overture.mp3"},
            {"device names and a dot at the end",
             library.AddFile("G", "Con", "Vol. 2.", "g/aux.mp3"), "Con_\\Vol. 2\\aux_.mp3"},
            {"control characters", library.AddFile("H", "Tab\tBand", "Live", "h/Line\nBreak.mp3"),
             "Tab Band\\Live\\Line Break.mp3"},
        });
#endif
    // Created before any copy: this existing Taken.mp3 forces case E to store its copy as
    // Taken-1.mp3.
    fs::create_directories(backup / "Band" / "Live");
    WriteFile(backup / "Band" / "Live" / "Taken.mp3", "not to be overwritten");

    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        // The cases run in order and share one backup folder, so case C finds B's Back.mp3 already
        // there and gets Back-1.mp3.
        const TCopyResult result = CopyOne(test.Track, TBackupType::btDbAndFile, backup);
        ASSERT_TRUE(result.Ok) << result.Problem;
        EXPECT_EQ(result.BackupLocation, test.Location);
        // BackupLocation is relative and backslash-separated; resolving it must lead back to
        // exactly the path CopyFile wrote.
        const auto copy = TiTunes::ResolveBackupLocation(backup, result.BackupLocation);
        ASSERT_TRUE(copy.has_value());
        EXPECT_EQ(*copy, result.Copy);
        // The copy must hold the same bytes as the library's source file.
        EXPECT_EQ(ReadFile(*copy), ReadFile(PathFromUtf8(test.Track->Location)));
    }
    // Checked after every case has run: no copy overwrote the file that was there before.
    EXPECT_EQ(ReadFile(backup / "Band" / "Live" / "Taken.mp3"), "not to be overwritten");
}

TEST_F(QvThreadTest, KeepsTheWholeLocationOfACopyWithinItsColumn) {
    TTempDir dir;
    TTestLibrary library(dir / "media");
    const fs::path backup = dir / "backup";
    fs::create_directories(backup);
    std::string chinese;
    // 200 copies of one character that takes a single UTF-16 code unit, so it counts as 200 units
    // even though it takes 600 bytes in UTF-8.
    for (int i = 0; i < 200; ++i) chinese += "夏";
    // A 244-unit file name, 240 letters plus ".mp3": it fits 255 units alone, but not with long
    // folder names in front.
    const std::string longName = std::string(240, 'n') + ".mp3";
    struct TCase {
        const char* Name;
        std::shared_ptr<standin::TLibTrack> Track;
        std::size_t ArtistUnits;  // what the artist folder keeps
        std::size_t AlbumUnits;   // what the album folder keeps
    };
    // Worked numbers: in B, 82 + 1 + 83 + 1 leaves 88 units for the file name. In C, 4 + 1 + 4 + 1
    // leaves 245 units, enough for the 244-unit name. In D, the added "-1" would make 246, so the
    // name must shrink to keep the total at 255.
    const std::vector<TCase> cases = {
        {"an artist longer than a folder name may be",
         library.AddFile("A", std::string(300, 'a'), "Album", "a/" + longName), 160, 5},
        {"two long names share the room",
         library.AddFile("B", std::string(200, 'b'), chinese, "b/" + longName), 82, 83},
        {"a long file name gets what the folders leave",
         library.AddFile("C", "Band", "Live", "c/" + longName), 4, 4},
        {"the same long file name again, numbered",
         library.AddFile("D", "Band", "Live", "d/" + longName), 4, 4},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        const TCopyResult result = CopyOne(test.Track, TBackupType::btDbAndFile, backup);
        ASSERT_TRUE(result.Ok) << result.Problem;
        const std::u16string location = Utf8ToUtf16(result.BackupLocation);
        // Length is counted in UTF-16 code units, not UTF-8 bytes, so the Chinese album weighs 200
        // and not 600.
        EXPECT_LE(location.size(), 255u) << result.BackupLocation;
        const std::size_t first = location.find(u'\\');
        // The first two backslashes bound the artist and album folder names, whose unit counts are
        // compared with the case's expectations.
        const std::size_t second = location.find(u'\\', first + 1);
        EXPECT_EQ(first, test.ArtistUnits);
        EXPECT_EQ(second - first - 1, test.AlbumUnits);
        // However much the name is shortened, its extension must survive.
        EXPECT_TRUE(result.BackupLocation.ends_with(".mp3")) << result.BackupLocation;
        // FindBackupCopy must lead from the stored location back to the very file CopyFile wrote.
        EXPECT_EQ(TiTunes::FindBackupCopy(backup, result.BackupLocation), result.Copy);
    }
}

TEST_F(QvThreadTest, DecidesWhichTracksCanBeBackedUpInBothTypes) {
    TTempDir dir;
    TTestLibrary library(dir / "media");
    const auto present = library.AddFile("Here", "Artist", "Album", "here.mp3");
    const auto missing = library.AddMissingFile("Gone", PathToUtf8(dir / "gone.mp3"));
    // A location that names an existing folder is expected to be FileNotFound too, since only a
    // file counts.
    const auto folder = library.AddMissingFile("A folder", PathToUtf8(dir.Path()));
    const auto windows = library.AddMissingFile("Windows", "C:\\Music\\here.mp3");
    const auto nowhere = library.AddMissingFile("Nowhere", "");
    // A URL track has no file to check or copy.
    const auto url = library.AddUrl("Radio", "http://radio.example/stream");

    for (const TBackupType type : {TBackupType::btDbOnly, TBackupType::btDbAndFile}) {
        SCOPED_TRACE(static_cast<int>(type));
        const fs::path backup = dir / (type == TBackupType::btDbOnly ? "db" : "files");
        fs::create_directories(backup);
        // For these three tracks, both backup types report FileNotFound, with the track's location
        // as Problem, even DB Only, which copies nothing.
        for (const auto& track : {missing, folder, windows}) {
            const TCopyResult result = CopyOne(track, type, backup);
            EXPECT_FALSE(result.Ok) << track->Name;
            EXPECT_EQ(result.Reason, TSkipReason::FileNotFound) << track->Name;
            EXPECT_EQ(result.Problem, track->Location);
        }
        const TCopyResult none = CopyOne(nowhere, type, backup);
        EXPECT_FALSE(none.Ok);
        EXPECT_EQ(none.Reason, TSkipReason::NoLocation);
        const TCopyResult web = CopyOne(url, type, backup);
        // A URL track is accepted but gets no backup location.
        EXPECT_TRUE(web.Ok);
        EXPECT_EQ(web.BackupLocation, "");
        const TCopyResult file = CopyOne(present, type, backup);
        EXPECT_TRUE(file.Ok);
        // Only a DbAndFile backup gives the present file a backup location.
        EXPECT_EQ(file.BackupLocation.empty(), type == TBackupType::btDbOnly);
        // Nothing is copied for a "DB Only" backup, nor for tracks that are not copied.
        EXPECT_EQ(FolderContent(backup).size(), type == TBackupType::btDbOnly ? 0u : 3u);
    }
}

TEST_F(QvThreadTest, AFailedCopyIsReportedWithItsReasonAndLeavesNothing) {
    TTempDir dir;
    TTestLibrary library(dir / "media");
    const auto track = library.AddFile("Song", "Blocked", "Album", "song.mp3");
    const fs::path backup = dir / "backup";
    fs::create_directories(backup);
    // A plain file named like the artist folder keeps that folder from being created, which forces
    // the copy to fail.
    WriteFile(backup / "Blocked", "a file where the artist folder should go");

    const TCopyResult result = CopyOne(track, TBackupType::btDbAndFile, backup);
    EXPECT_FALSE(result.Ok);
    EXPECT_EQ(result.Reason, TSkipReason::CopyFailed);
    // The problem text names the blocking path.
    EXPECT_NE(result.Problem.find("Blocked"), std::string::npos) << result.Problem;
    EXPECT_TRUE(result.BackupLocation.empty());
    // Only the blocking file remains: the failed copy left no folder and no partial file.
    EXPECT_EQ(FolderContent(backup).size(), 1u);
}

TEST_F(QvThreadTest, ChecksBackupNamesAsTheFrontEndsShowThem) {
    TTempDir dir;
    // An existing folder and a _bak folder serve the Exists and Clash cases, and a plain file
    // shows that any existing entry makes a name taken.
    fs::create_directories(dir / "Weekly");
    fs::create_directories(dir / "Daily_bak");
    WriteFile(dir / "Notes", "a file");
    struct TCase {
        std::string Typed;
        TBackupNameVerdict Verdict;
        std::string Name;
        std::string Message;
    };
    // Messages are matched by substring, so only this part of the invalid-name text is fixed.
    const std::string invalid = "can not be used as a folder name";
    // Worked trims: " \t Monday \r\n" becomes "Monday" and is accepted, while " . " becomes "."
    // and is still invalid.
    const std::vector<TCase> cases = {
        {" \t Monday \r\n", TBackupNameVerdict::Ok, "Monday", ""},
        {"Mix: 2024?", TBackupNameVerdict::Invalid, "Mix: 2024?", invalid},
        {"a/b", TBackupNameVerdict::Invalid, "a/b", invalid},
        {"a\\b", TBackupNameVerdict::Invalid, "a\\b", invalid},
        {"..", TBackupNameVerdict::Invalid, "..", invalid},
        {" . ", TBackupNameVerdict::Invalid, ".", invalid},
        {"...", TBackupNameVerdict::Invalid, "...", invalid},
        {"tab\there", TBackupNameVerdict::Invalid, "tab\there", invalid},
        {std::string(256, 'x'), TBackupNameVerdict::Invalid, std::string(256, 'x'), invalid},
        {"   ", TBackupNameVerdict::Empty, "", "Please input a backup name!"},
        {" Weekly ", TBackupNameVerdict::Exists, "Weekly", "The backup with the same name"},
        {"Notes", TBackupNameVerdict::Exists, "Notes", "The backup with the same name"},
        {"Chanson d'été 夏", TBackupNameVerdict::Ok, "Chanson d'été 夏", ""},
        {"v1.0", TBackupNameVerdict::Ok, "v1.0", ""},
        // Names that Windows reserves, and a dot at the end that Windows would drop.
        {"CON", TBackupNameVerdict::Invalid, "CON", invalid},
        {"aux.txt", TBackupNameVerdict::Invalid, "aux.txt", invalid},
        {"Lpt1", TBackupNameVerdict::Invalid, "Lpt1", invalid},
        {"name.", TBackupNameVerdict::Invalid, "name.", invalid},
        {"Console", TBackupNameVerdict::Ok, "Console", ""},
        // An update sets a folder aside as NAME_bak: neither may take the other's place.
        {"Weekly_bak", TBackupNameVerdict::Clash, "Weekly_bak", "beside the folder \"Weekly\""},
        {"Weekly_BAK", TBackupNameVerdict::Clash, "Weekly_BAK", "beside the folder \"Weekly\""},
        {"Daily", TBackupNameVerdict::Clash, "Daily", "beside the folder \"Daily_bak\""},
        {"Monthly_bak", TBackupNameVerdict::Ok, "Monthly_bak", ""},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Typed);
        const TBackupNameCheck check = CheckBackupName(test.Typed, dir.Path());
        EXPECT_EQ(check.Verdict, test.Verdict);
        EXPECT_EQ(check.Name, test.Name);
        // An empty expected message marks the accepted cases, whose Folder must be the trimmed
        // name inside dir.
        if (test.Message.empty()) {
            EXPECT_EQ(check.Message, "");
            EXPECT_EQ(check.Folder, dir / PathFromUtf8(test.Name));
        } else {
            // Other messages only need to contain the expected part, so the wording around it may
            // change.
            EXPECT_NE(check.Message.find(test.Message), std::string::npos) << check.Message;
        }
    }
}

}  // namespace
}  // namespace lyra
