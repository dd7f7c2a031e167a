// The backup job on its own: what a backup folder holds, the tracks it skips and why, the space
// check, and a backup put back by the restore job once the originals are gone.
#include <fstream>
#include <memory>
#ifdef __linux__
#include <sys/mount.h>
#endif

#include <gtest/gtest.h>

#include "JobTestSupport.h"
#include "jobs/BackupThread.h"
#include "jobs/Checksum.h"
#include "jobs/RestoreThread.h"
#include "jobs/UpdateThread.h"
#include "storage/Dal.h"
#include "storage/jet/Database.h"
#include "text/PathText.h"
#include "text/Utility.h"

namespace lyra {
namespace {

namespace fs = std::filesystem;
using namespace lyra::test;

class BackupThreadTest : public ::testing::Test {
protected:
    BackupThreadTest() : FLibrary(FDir / "media") { TUtility::SetLanguageId(1033); }

    TBackup Record(TBackupType type, const std::string& name = "Sunday") const {
        TBackup backup;
        backup.Name_ = name;
        backup.BackupTime = 45000.5;
        backup.Creator = "Tester";
        backup.BackupType = type;
        backup.Location = PathToUtf8(FDir / "Backups" / PathFromUtf8(name));
        return backup;
    }

    // Runs a backup to its end with `reporter`.
    void Run(const TBackup& backup, TRecordingReporter& reporter, double freeSpace = 1e15) {
        TBackupThread job(reporter, backup, FastOptions(freeSpace));
        ASSERT_TRUE(RunToEnd(job, reporter));
        EXPECT_TRUE(reporter.Violations().empty());
    }

    TTempDir FDir;
    TTestLibrary FLibrary;
};

TEST_F(BackupThreadTest, MakesAFolderWithTheSnapshotAndTheCopies) {
    const auto one = FLibrary.AddFile("One", "AC/DC", "What?", "a/Song.mp3");
    const auto two = FLibrary.AddFile("Two", "AC/DC", "What?", "b/Song.mp3");
    const auto radio = FLibrary.AddUrl("Radio", "http://radio.example/live");
    const auto lost = FLibrary.AddMissingFile("Lost", PathToUtf8(FDir / "lost.mp3"));
    const auto folder = FLibrary.AddPlaylist("Folder", nullptr, true);
    const auto inside = FLibrary.AddPlaylist("Inside", folder);
    FLibrary.Append(*inside, one);
    FLibrary.Append(*inside, lost);
    FLibrary.Append(*inside, radio);
    FLibrary.Append(*inside, one);
    FLibrary.AddSmartPlaylist("Smart");

    TRecordingReporter reporter;
    const TBackup asked = Record(TBackupType::btDbAndFile);
    Run(asked, reporter);

    ASSERT_EQ(reporter.Last().Method, "ShowEnd") << reporter.Last().Text2;
    // No message per track: the missing file is in the summary, with the counts.
    EXPECT_TRUE(reporter.Texts("Alert").empty());
    const TJobSummary summary = reporter.Summary();
    EXPECT_EQ(reporter.Skipped(TSkipReason::FileNotFound), (std::vector<std::string>{"Lost"}));
    EXPECT_EQ(summary.Skipped().size(), 1u);
    EXPECT_EQ(summary.Skipped()[0].Detail, lost->Location);
    EXPECT_EQ(summary.Tracks, 3);
    EXPECT_EQ(summary.Copies, 2);
    EXPECT_EQ(summary.Playlists, 3);
    const TBackup made = reporter.Last().Backup;
    EXPECT_EQ(made.Name_, asked.Name_);
    EXPECT_EQ(made.BackupTime, asked.BackupTime);
    EXPECT_EQ(made.Creator, asked.Creator);
    EXPECT_EQ(made.Location, asked.Location);
    EXPECT_EQ(made.TrackCount, 3);
    EXPECT_EQ(made.TrackSize, static_cast<double>(one->Size + two->Size));
    EXPECT_EQ(made.PlaylistCount, 3);  // the folder, the playlist in it and the smart one

    const fs::path backup = made.Location;
    EXPECT_EQ(ReadFile(backup / "ACDC" / "What" / "Song.mp3"), ReadFile(one->Location));
    EXPECT_EQ(ReadFile(backup / "ACDC" / "What" / "Song-1.mp3"), ReadFile(two->Location));
    TDal dal(backup / "iTunes.mdb");
    dal.Load();
    std::vector<std::string> tracks;
    for (const TTrack* track : dal.GetTracks()) {
        tracks.push_back(track->Name_ + "|" + track->BackupLocation + "|" + track->URL);
    }
    EXPECT_EQ(tracks,
              (std::vector<std::string>{"One|ACDC\\What\\Song.mp3|", "Two|ACDC\\What\\Song-1.mp3|",
                                        "Radio||http://radio.example/live"}));
    const auto top = dal.GetPlaylistsByParent(0);
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0]->Name_, "Folder");
    const auto children = dal.GetPlaylistsByParent(top[0]->ID);
    ASSERT_EQ(children.size(), 1u);
    std::vector<std::string> members;
    for (const TTrack* track : dal.GetTracksByPlaylist(children[0]->ID)) {
        members.push_back(track->Name_);
    }
    EXPECT_EQ(members, (std::vector<std::string>{"One", "Radio", "One"}));
    // Each copy's size and checksum, taken as it was made; none for the address.
    const auto checksums = dal.LoadChecksums();
    ASSERT_TRUE(checksums);
    EXPECT_EQ(checksums->size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string content = ReadFile(i == 0 ? one->Location : two->Location);
        TChecksum expected;
        expected.Update(content.data(), content.size());
        const auto row = checksums->find(dal.GetTracks()[i]->ID);
        ASSERT_NE(row, checksums->end());
        EXPECT_EQ(row->second.Bytes, static_cast<double>(content.size()));
        EXPECT_EQ(row->second.Checksum, expected.Text());
    }
    const std::vector<TBackup> rows = dal.LoadBackups();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Name_, made.Name_);
    EXPECT_EQ(rows[0].TrackCount, made.TrackCount);
    EXPECT_EQ(rows[0].TrackSize, made.TrackSize);
    EXPECT_EQ(rows[0].PlaylistCount, made.PlaylistCount);
    EXPECT_EQ(rows[0].Location, made.Location);
    EXPECT_EQ(static_cast<int>(rows[0].BackupType), 1);
}

TEST_F(BackupThreadTest, SkipsAMissingFileInBothTypes) {
    FLibrary.AddFile("Here", "A", "B", "here.mp3");
    FLibrary.AddMissingFile("Gone", PathToUtf8(FDir / "gone.mp3"));
    for (const TBackupType type : {TBackupType::btDbOnly, TBackupType::btDbAndFile}) {
        SCOPED_TRACE(static_cast<int>(type));
        TRecordingReporter reporter;
        Run(Record(type, type == TBackupType::btDbOnly ? "db" : "files"), reporter);
        EXPECT_EQ(reporter.Shape(), (std::vector<std::string>{"ShowBegin", "ShowEnd"}));
        EXPECT_EQ(reporter.Skipped(TSkipReason::FileNotFound), (std::vector<std::string>{"Gone"}));
        EXPECT_EQ(reporter.Last().Backup.TrackCount, 1);
    }
}

TEST_F(BackupThreadTest, ChecksTheSpaceOnlyForMediaCopies) {
    FLibrary.AddFile("One", "A", "B", "one.mp3");
    FLibrary.AddFile("Two", "A", "B", "two.mp3");
    const double needed = FLibrary.TotalSize();
    struct TCase {
        const char* Name;
        TBackupType Type;
        double Free;
        bool Made;
    };
    const TCase cases[] = {
        {"just enough", TBackupType::btDbAndFile, needed, true},
        {"one byte short", TBackupType::btDbAndFile, needed - 1, false},
        {"a full drive, database only", TBackupType::btDbOnly, 0, true},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        TRecordingReporter reporter;
        const TBackup backup = Record(test.Type, test.Name);
        Run(backup, reporter, test.Free);
        if (test.Made) {
            EXPECT_EQ(reporter.Last().Method, "ShowEnd") << reporter.Last().Text2;
            EXPECT_TRUE(fs::exists(fs::path(backup.Location) / "iTunes.mdb"));
        } else {
            EXPECT_EQ(reporter.Shape(),
                      (std::vector<std::string>{"ShowBegin", "ShowNoEnoughSpace"}));
            EXPECT_EQ(reporter.Last().Text, "Backup failed!");
            EXPECT_EQ(reporter.Last().Text2, TUtility::GetString("FormMainNoEnoughSpace"));
            EXPECT_FALSE(fs::exists(backup.Location));
        }
    }
}

TEST_F(BackupThreadTest, AFullDriveStopsTheBackupAtTheFirstCopyThatFails) {
    // A file system of 2 MiB of its own; skipped where mounting is not allowed.
#ifdef __linux__
    TTempDir mountPoint;
    if (::mount("tmpfs", mountPoint.Path().c_str(), "tmpfs", 0, "size=2m") != 0) {
        GTEST_SKIP() << "cannot mount a small file system here";
    }
    const std::unique_ptr<const char, void (*)(const char*)> unmount(
        mountPoint.Path().c_str(), [](const char* path) { ::umount2(path, MNT_DETACH); });
#else
    GTEST_SKIP() << "a small file system of its own is mounted with Linux's mount(2)";
    TTempDir mountPoint;
#endif
    // Ten tracks of 400 KiB each: the snapshot and a few copies fit, the rest do not.
    for (int i = 0; i < 10; ++i) {
        const auto track = FLibrary.AddFile("Song " + std::to_string(i), "A", "B",
                                            "song" + std::to_string(i) + ".mp3");
        std::ofstream(track->Location, std::ios::binary | std::ios::app)
            << std::string(400 * 1024, static_cast<char>('a' + i));
    }
    TBackup backup = Record(TBackupType::btDbAndFile);
    backup.Location = PathToUtf8(mountPoint / "Full");

    TRecordingReporter reporter;
    Run(backup, reporter);  // the space check before is told that there is room
    EXPECT_EQ(reporter.Shape(), (std::vector<std::string>{"ShowBegin", "ShowNoEnoughSpace"}));
    EXPECT_EQ(reporter.Last().Text, "Backup failed!");
    EXPECT_EQ(reporter.Last().Text2.rfind(TUtility::GetString("FormMainNoEnoughSpace"), 0), 0u)
        << reporter.Last().Text2;
    // It stopped at the first copy that did not fit, not after trying every other track.
    const std::vector<int> steps = reporter.Positions("Backup track");
    EXPECT_LT(steps.size(), 10u);
    EXPECT_FALSE(fs::exists(backup.Location));
}

TEST_F(BackupThreadTest, AnEmptyLibraryGivesAnEmptyBackup) {
    TRecordingReporter reporter;
    Run(Record(TBackupType::btDbAndFile), reporter);
    ASSERT_EQ(reporter.Last().Method, "ShowEnd");
    EXPECT_EQ(reporter.Last().Backup.TrackCount, 0);
    EXPECT_EQ(reporter.Last().Backup.TrackSize, 0);
    TDal dal(fs::path(reporter.Last().Backup.Location) / "iTunes.mdb");
    EXPECT_EQ(dal.LoadBackups().size(), 1u);
}

TEST_F(BackupThreadTest, KeepsATrackWhosePathIsTooLongWithItsCopyAndSkipsOtherLongTexts) {
    // A path longer than the column's 255 characters, an artist that fits its column but is too
    // long for a folder name (100 characters of three bytes), and a title too long for its column
    // (and far too long to be echoed whole).
    const std::string deep = "d/" + std::string(120, 'x') + "/" + std::string(120, 'y') + "/";
    const auto longPath = FLibrary.AddFile("Long path", "A", "B", deep + "long.mp3");
    std::string artist;
    for (int i = 0; i < 100; ++i) artist += "夏";
    FLibrary.AddFile("Long artist", artist, "B", "la.mp3");
    const std::string longTitle(100'000, 't');
    FLibrary.AddFile(longTitle, "A", "B", "title.mp3");
    FLibrary.AddFile("Fine", "A", "B", "fine.mp3");
    ASSERT_GT(longPath->Location.size(), 255u);
    // Names are shown cut to 300 bytes.
    const std::string shownTitle = std::string(297, 't') + "\u2026";

    // Without a copy nothing could restore the track with the long path: it is skipped.
    TRecordingReporter dbOnly;
    Run(Record(TBackupType::btDbOnly, "Database"), dbOnly);
    ASSERT_EQ(dbOnly.Last().Method, "ShowEnd") << dbOnly.Last().Text2;
    EXPECT_EQ(dbOnly.Skipped(TSkipReason::TextTooLong),
              (std::vector<std::string>{"Long path", shownTitle}));
    const TJobSummary dbOnlySummary = dbOnly.Summary();
    EXPECT_NE(dbOnlySummary.Skipped()[0].Detail.find("Location"), std::string::npos);
    EXPECT_EQ(dbOnlySummary.Skipped().size(), 2u);
    EXPECT_TRUE(dbOnlySummary.Notes().empty());
    EXPECT_EQ(dbOnly.Last().Backup.TrackCount, 2);
    for (const std::string& step : dbOnly.Texts("ShowStep")) EXPECT_LT(step.size(), 1024u);

    // With its copy it is kept, without its Location, and the summary says so; the long artist
    // gets a shorter folder.
    TRecordingReporter files;
    Run(Record(TBackupType::btDbAndFile, "Files"), files);
    ASSERT_EQ(files.Last().Method, "ShowEnd") << files.Last().Text2;
    EXPECT_EQ(files.Skipped(TSkipReason::TextTooLong), (std::vector<std::string>{shownTitle}));
    EXPECT_EQ(files.Summary().Skipped().size(), 1u);
    EXPECT_EQ(files.Summary().Notes(),
              (std::vector<std::string>{TUtility::Format(
                  TUtility::GetString("BackupLocationNotStored"), {"Long path"})}));
    EXPECT_EQ(files.Last().Backup.TrackCount, 3);
    const fs::path backup = files.Last().Backup.Location;
    EXPECT_EQ(FolderContent(backup / "A" / "B"),
              (std::map<std::string, std::string>{
                  {"fine.mp3", ReadFile(FLibrary.MediaFolder() / "fine.mp3")},
                  {"long.mp3", ReadFile(longPath->Location)}}));
    const std::string artistFolder = artist.substr(0, 85 * 3);  // 255 bytes
    EXPECT_TRUE(fs::exists(backup / PathFromUtf8(artistFolder) / "B" / "la.mp3"));
    {
        TDal dal(backup / "iTunes.mdb");
        dal.Load();
        const std::vector<const TTrack*> tracks = dal.GetTracks();
        ASSERT_EQ(tracks.size(), 3u);
        EXPECT_EQ(tracks[0]->Name_, "Long path");
        EXPECT_EQ(tracks[0]->Location, "");
        EXPECT_EQ(tracks[0]->BackupLocation, "A\\B\\long.mp3");
        EXPECT_EQ(tracks[1]->Artist, artist);
        EXPECT_EQ(tracks[1]->BackupLocation, artistFolder + "\\B\\la.mp3");
    }
    ExpectReadersAgree(backup / "iTunes.mdb");

    // The restore takes the copy.
    fs::remove_all(FLibrary.MediaFolder());
    TRecordingReporter restored;
    TRestoreThread job(restored, backup / "iTunes.mdb", FastOptions());
    ASSERT_TRUE(RunToEnd(job, restored));
    EXPECT_EQ(restored.Shape(),
              (std::vector<std::string>{"ShowBegin", "ConfirmRestore", "ShowEnd"}));
    EXPECT_FALSE(restored.Summary().SkippedAny());
    const std::vector<std::string> tracks = FLibrary.Tracks();
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_EQ(tracks[0], "Long path|1|" + PathToUtf8(backup / "A" / "B" / "long.mp3") + "|");
}

TEST_F(BackupThreadTest, SumsTheSizesFrom64Bits) {
    // A video of 3.9 GB: its 32-bit size is negative, its 64-bit size is right.
    const auto video = FLibrary.AddFile("Video", "A", "B", "video.mp3");
    video->Size = 3'909'288'664;
    const auto song = FLibrary.AddFile("Song", "A", "B", "song.mp3");

    TRecordingReporter reporter;
    Run(Record(TBackupType::btDbOnly), reporter);
    ASSERT_EQ(reporter.Last().Method, "ShowEnd") << reporter.Last().Text2;
    const TBackup made = reporter.Last().Backup;
    EXPECT_EQ(made.TrackSize, 3'909'288'664.0 + static_cast<double>(song->Size));
    EXPECT_EQ(TUtility::GetSizeString(made.TrackSize, TNumberFormat{}).find('-'),
              std::string::npos);
    TDal dal(fs::path(made.Location) / "iTunes.mdb");
    EXPECT_EQ(dal.LoadBackups().at(0).TrackSize, made.TrackSize);
    dal.Load();
    const TTrack& stored = *dal.GetTracks().at(0);
    EXPECT_EQ(stored.Size_, -385'678'632);  // as the application gives it
    EXPECT_EQ(stored.Size64High, 0);
    EXPECT_EQ(stored.Size64Low, -385'678'632);

    // The space check counts the video whole: 3 GB free is not enough for its copy.
    TRecordingReporter refused;
    Run(Record(TBackupType::btDbAndFile, "Files"), refused, 3.0e9);
    EXPECT_EQ(refused.Shape(), (std::vector<std::string>{"ShowBegin", "ShowNoEnoughSpace"}));
}

TEST_F(BackupThreadTest, TitlesWithCharactersWindowsRefusesComeBackFromTheirCopies) {
    // File names and tags with the characters Windows refuses, device names, control characters
    // and dots at the end.
#ifdef _WIN32
    // Windows holds no original file by such names: there only the tags carry them.
    const std::vector<std::string> files = {"Act I - Overture.mp3", "What.mp3", "A B.mp3",
                                            "Quoted.mp3"};
#else
    const std::vector<std::string> files = {"Act I: Overture.mp3", "What?.mp3", "A*B.mp3",
                                            "\"Quoted\".mp3",      "<x>|y.mp3", "con.mp3",
                                            "Tab\tin name.mp3",    "a\\b.mp3"};
#endif
    for (std::size_t i = 0; i < files.size(); ++i) {
        FLibrary.AddFile("Track " + std::to_string(i), i % 2 == 0 ? "AC/DC" : "Nul",
                         i % 3 == 0 ? "Live: 1977." : "What?", "m/" + files[i]);
    }
    TRecordingReporter made;
    Run(Record(TBackupType::btDbAndFile), made);
    ASSERT_EQ(made.Last().Method, "ShowEnd") << made.Last().Text2;
    EXPECT_FALSE(made.Summary().SkippedAny());
    EXPECT_EQ(made.Last().Backup.TrackCount, static_cast<std::int32_t>(files.size()));
    const fs::path backup = made.Last().Backup.Location;
    // No name in the backup folder holds a character or a form that Windows refuses.
    for (const auto& [relative, content] : FolderContent(backup)) {
        std::string path = relative;
        if (path.ends_with("/")) path.pop_back();
        for (const fs::path& part : fs::path(path)) {
            EXPECT_EQ(TUtility::CleanFileName(PathToUtf8(part)), PathToUtf8(part)) << relative;
        }
    }
    ExpectReadersAgree(backup / "iTunes.mdb");

    // Two updates in a row succeed and leave nothing aside.
    TBackup current = made.Last().Backup;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        TRecordingReporter updated;
        TUpdateThread update(updated, current, FastOptions());
        ASSERT_TRUE(RunToEnd(update, updated));
        ASSERT_EQ(updated.Last().Method, "ShowEnd") << updated.Last().Text2;
        EXPECT_FALSE(updated.Summary().SkippedAny());
        EXPECT_TRUE(updated.Summary().Notes().empty());
        EXPECT_FALSE(fs::exists(PathToUtf8(backup) + "_bak"));
        current = updated.Last().Backup;
    }
    EXPECT_EQ(current.TrackCount, static_cast<std::int32_t>(files.size()));

    // The originals go; the restore brings every track back from its copy.
    fs::remove_all(FLibrary.MediaFolder());
    TRecordingReporter restored;
    TRestoreThread restore(restored, backup / "iTunes.mdb", FastOptions());
    ASSERT_TRUE(RunToEnd(restore, restored));
    EXPECT_EQ(restored.Shape(),
              (std::vector<std::string>{"ShowBegin", "ConfirmRestore", "ShowEnd"}));
    EXPECT_FALSE(restored.Forecast().LosesAnything());
    EXPECT_FALSE(restored.Summary().SkippedAny());
    const std::vector<std::string> after = FLibrary.Tracks();
    ASSERT_EQ(after.size(), files.size());
    for (const std::string& track : after) {
        EXPECT_NE(track.find("|" + PathToUtf8(backup / "")), std::string::npos) << track;
    }
}

// Every name is UTF-8 text to the jobs, and a path on every system: a backup named outside ASCII,
// of files, artists and albums named outside ASCII, is written, read and restored under the very
// names (Windows' own narrow code page holds none of these).
TEST_F(BackupThreadTest, NamesOutsideAsciiSurviveTheBackupAndTheRestore) {
    const auto cafe = FLibrary.AddFile("Ça va", "Björk", "Été 2024", "Café/Ça va.mp3");
    const auto summer = FLibrary.AddFile("夏の歌", "坂本", "夏", "夏/夏の歌 ♫.mp3");
    TRecordingReporter made;
    Run(Record(TBackupType::btDbAndFile, "Sauvegarde d’été 夏"), made);
    ASSERT_EQ(made.Last().Method, "ShowEnd") << made.Last().Text2;
    EXPECT_FALSE(made.Summary().SkippedAny());
    const fs::path backup = PathFromUtf8(made.Last().Backup.Location);
    EXPECT_EQ(backup, FDir / "Backups" / PathFromUtf8("Sauvegarde d’été 夏"));
    EXPECT_EQ(ReadFile(backup / PathFromUtf8("Björk") / PathFromUtf8("Été 2024") /
                       PathFromUtf8("Ça va.mp3")),
              ReadFile(PathFromUtf8(cafe->Location)));
    EXPECT_EQ(
        ReadFile(backup / PathFromUtf8("坂本") / PathFromUtf8("夏") / PathFromUtf8("夏の歌 ♫.mp3")),
        ReadFile(PathFromUtf8(summer->Location)));
    TDal dal(backup / "iTunes.mdb");
    dal.Load();
    std::vector<std::string> stored;
    for (const TTrack* track : dal.GetTracks()) {
        stored.push_back(track->Name_ + "|" + track->BackupLocation);
    }
    EXPECT_EQ(stored, (std::vector<std::string>{"Ça va|Björk\\Été 2024\\Ça va.mp3",
                                                "夏の歌|坂本\\夏\\夏の歌 ♫.mp3"}));

    fs::remove_all(FLibrary.MediaFolder());
    TRecordingReporter restored;
    TRestoreThread restore(restored, backup / "iTunes.mdb", FastOptions());
    ASSERT_TRUE(RunToEnd(restore, restored));
    ASSERT_EQ(restored.Last().Method, "ShowEnd") << restored.Last().Text2;
    EXPECT_FALSE(restored.Summary().SkippedAny());
    const std::vector<std::string> after = FLibrary.Tracks();
    ASSERT_EQ(after.size(), 2u);
    for (const std::string& track : after) {
        const std::string location = track.substr(track.find('|', track.find('|') + 1) + 1);
        const fs::path file = PathFromUtf8(location.substr(0, location.find('|')));
        EXPECT_TRUE(fs::is_regular_file(file)) << track;
        EXPECT_EQ(file.parent_path().parent_path().parent_path(), backup) << track;
    }
}

TEST_F(BackupThreadTest, SkipsAPlaylistThatCannotBeStoredWithWhatItHolds) {
    // A folder whose name is longer than the column's 255 characters holds a playlist and a folder
    // with a playlist; a plain playlist has such a name too. The playlists around them are kept.
    const auto one = FLibrary.AddFile("One", "A", "B", "one.mp3");
    const auto two = FLibrary.AddFile("Two", "A", "B", "two.mp3");
    const std::string longFolder(300, 'f');
    const std::string longPlain(300, 'p');
    FLibrary.Append(*FLibrary.AddPlaylist("Kept"), one);
    const auto folder = FLibrary.AddPlaylist(longFolder, nullptr, true);
    FLibrary.Append(*FLibrary.AddPlaylist("Inside", folder), two);
    const auto sub = FLibrary.AddPlaylist("Sub", folder, true);
    FLibrary.Append(*FLibrary.AddPlaylist("Deep", sub), one);
    FLibrary.Append(*FLibrary.AddPlaylist(longPlain), one);
    FLibrary.Append(*FLibrary.AddPlaylist("After"), two);

    TRecordingReporter reporter;
    Run(Record(TBackupType::btDbOnly), reporter);
    ASSERT_EQ(reporter.Last().Method, "ShowEnd") << reporter.Last().Text2;
    // In the summary, in the order met: what does not fit, then what sat in a skipped folder.
    const std::vector<TSkippedItem> skipped = reporter.Summary().Skipped();
    std::vector<std::string> seen;
    for (const TSkippedItem& item : skipped) {
        EXPECT_EQ(item.Kind, TSkippedItem::TKind::Playlist);
        seen.push_back(std::string(SkipReasonKey(item.Reason)) + "|" + item.Name + "|" +
                       (item.Reason == TSkipReason::FolderSkipped ? item.Detail : ""));
    }
    EXPECT_EQ(seen,
              (std::vector<std::string>{
                  "SkipTextTooLong|" + longFolder + "|", "SkipFolderSkipped|Inside|" + longFolder,
                  "SkipFolderSkipped|Sub|" + longFolder, "SkipFolderSkipped|Deep|Sub",
                  "SkipTextTooLong|" + longPlain + "|"}));
    EXPECT_NE(skipped[0].Detail.find("Name_"), std::string::npos) << skipped[0].Detail;
    EXPECT_EQ(reporter.Last().Backup.PlaylistCount, 2);
    EXPECT_EQ(reporter.Last().Backup.TrackCount, 2);

    // Nothing of the skipped playlists is in the snapshot: two rows, each with its one track.
    TDal dal(fs::path(reporter.Last().Backup.Location) / "iTunes.mdb");
    const auto rows = [&](const char* table) {
        jet::TCommand command(dal.Connection());
        command.SetCommandText(std::string("select * from ") + table);
        int count = 0;
        for (jet::TRecordset set = command.Query(); !set.Eof(); set.Next()) ++count;
        return count;
    };
    EXPECT_EQ(rows("Playlist"), 2);
    EXPECT_EQ(rows("PlaylistTrack"), 2);
    dal.Load();
    const auto top = dal.GetPlaylistsByParent(0);
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0]->Name_, "Kept");
    EXPECT_EQ(top[1]->Name_, "After");
    ASSERT_EQ(dal.GetTracksByPlaylist(top[1]->ID).size(), 1u);
    EXPECT_EQ(dal.GetTracksByPlaylist(top[1]->ID)[0]->Name_, "Two");
}

TEST_F(BackupThreadTest, NeverTakesOverAFolderThatExists) {
    FLibrary.AddFile("One", "A", "B", "one.mp3");
    const TBackup backup = Record(TBackupType::btDbAndFile);
    PutFile(fs::path(backup.Location) / "mine.txt", "the user's");
    TRecordingReporter reporter;
    Run(backup, reporter);
    EXPECT_EQ(reporter.Last().Method, "ShowError");
    EXPECT_EQ(FolderContent(backup.Location),
              (std::map<std::string, std::string>{{"mine.txt", "the user's"}}));
}

TEST_F(BackupThreadTest, RestoresFromTheCopiesOnceTheOriginalsAreGone) {
    const auto one = FLibrary.AddFile("One", "A", "B", "one.mp3");
    FLibrary.AddUrl("Radio", "http://radio.example/live");
    const auto list = FLibrary.AddPlaylist("List");
    FLibrary.Append(*list, one);
    TRecordingReporter made;
    Run(Record(TBackupType::btDbAndFile), made);
    ASSERT_EQ(made.Last().Method, "ShowEnd");
    fs::remove_all(FLibrary.MediaFolder());

    TRecordingReporter restored;
    TRestoreThread job(restored, fs::path(made.Last().Backup.Location) / "iTunes.mdb",
                       FastOptions());
    ASSERT_TRUE(RunToEnd(job, restored));
    // Every track comes back from its copy: nothing would be lost, so the plain question.
    EXPECT_EQ(restored.Shape(),
              (std::vector<std::string>{"ShowBegin", "ConfirmRestore", "ShowEnd"}));
    EXPECT_FALSE(restored.Forecast().LosesAnything());
    EXPECT_EQ(restored.Texts("ConfirmRestore"),
              std::vector<std::string>{TUtility::GetString("FormMainMessageRestore")});
    const fs::path copy = fs::path(made.Last().Backup.Location) / "A" / "B" / "one.mp3";
    EXPECT_EQ(FLibrary.Tracks(), (std::vector<std::string>{"One|1|" + PathToUtf8(copy) + "|",
                                                           "Radio|3||http://radio.example/live"}));
    EXPECT_EQ(FLibrary.Playlists(), (std::vector<std::string>{"List: One"}));
}

}  // namespace
}  // namespace lyra
