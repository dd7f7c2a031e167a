// The backup commands of lyrasafe-cli run as users and scripts run them: on the demo library, in
// a home and data folder of their own, with the catalog and the settings the window program uses.
#include <algorithm>
#include <map>
#include <memory>
#include <regex>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../jobs/JobTestSupport.h"
#include "CliRunner.h"
#include "JsonParse.h"
#include "itunes/standin/DemoLibrary.h"
#include "itunes/standin/LibraryXml.h"
#include "storage/Dal.h"
#include "support/ExternalReaders.h"
#include "support/TestSupport.h"

namespace lyra {
namespace {

namespace fs = std::filesystem;
using namespace lyra::test;

// The tab-separated fields of a line.
std::vector<std::string> Fields(const std::string& line) {
    // Splits on every tab and keeps empty fields: "a\t\tb" gives {"a", "", "b"}, a line without
    // tabs gives itself alone, and an empty line gives {""}.
    std::vector<std::string> fields;
    std::size_t start = 0;
    // Each field ends at the next tab; start moves past the tab just found.
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
        fields.push_back(line.substr(start, tab - start));
    }
    // The text after the last tab, possibly empty, is the last field.
    fields.push_back(line.substr(start));
    return fields;
}

// ISO 8601 to the second with the offset of Paris (the tests' time zone), winter or summer.
bool IsIsoTime(const std::string& text) {
    // Compiled once for all calls; the offset can only be +01:00 or +02:00, the two offsets of the
    // TZ rule in FEnv, e.g. 2024-01-31T15:00:00+01:00.
    static const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+0[12]:00)");
    return std::regex_match(text, iso);
}

// Fixture: a demo library and home, data and settings folders of its own for each test, with a
// fixed time zone so printed times can be compared.
class JobCommandsTest : public ::testing::Test {
protected:
    // Every test starts from a fresh demo library written by the program itself; the ASSERT stops
    // the test when that fails.
    void SetUp() override {
        const auto demo = RunCli({"library", "demo", (FDir / "demo").string()}, FEnv);
        ASSERT_EQ(demo.ExitCode, 0) << demo.Err;
    }

    // Runs a command on the demo library (with the command line's default settle delay, none).
    TCliResult Cli(std::vector<std::string> args, const TCliInput& input = {}) {
        args.insert(args.end(), {"--library", FLibraryFile.string()});
        return RunCli(args, FEnv, input);
    }
    // The rows of `list` (without its header).
    std::vector<std::vector<std::string>> List() {
        // Each call runs list anew, so it reflects the catalog at that moment.
        const auto listed = Cli({"list"});
        EXPECT_EQ(listed.ExitCode, 0) << listed.Err;
        std::vector<std::vector<std::string>> rows;
        for (const std::string& line : Lines(listed.Out)) rows.push_back(Fields(line));
        // The first line is the header; with no backups only the header comes, and the result is
        // empty.
        if (!rows.empty()) rows.erase(rows.begin());
        return rows;
    }

    // Declared first, since the paths and environment below are built from it.
    TTempDir FDir;
    // TZ is a POSIX rule: one hour ahead of UTC, two in summer between the last Sundays of March
    // and October, so the printed times never depend on the machine.
    std::map<std::string, std::string> FEnv{{"HOME", (FDir / "home").string()},
                                            {"XDG_DATA_HOME", (FDir / "data").string()},
                                            {"XDG_CONFIG_HOME", (FDir / "config").string()},
                                            {"LANG", "en_US.UTF-8"},
                                            {"TZ", "CET-1CEST,M3.5.0,M10.5.0/3"},
                                            {"PATH", "/usr/bin:/bin"}};
    // Where the "library demo" command in SetUp writes the library.
    fs::path FLibraryFile = FDir / "demo" / "iTunes Library.xml";
    // The default backup folder, derived from HOME.
    fs::path FBackups = FDir / "home" / "Documents" / "Quorvel Lyrasafe";
    // The catalog, in the lyrasafe folder under XDG_DATA_HOME.
    fs::path FCatalog = FDir / "data" / "lyrasafe" / "Lyrasafe.mdb";
};

// One backup through its whole life: made, listed, viewed, restored, imported again from a copy of
// its folder, and deleted.
TEST_F(JobCommandsTest, BacksUpListsViewsRestoresAndDeletes) {
    // The demo library has a track whose file is gone: the backup is made, says what it skipped
    // and why in its summary, and exits with the code for that.
    const auto made = Cli({"backup", "  Weekly  ", "--creator", " Me ", "--type", "files"});
    // Exit 4 is "done, but something was skipped": the demo's track whose file is gone.
    ASSERT_EQ(made.ExitCode, 4) << made.Err;
    const std::vector<std::string> out = Lines(made.Out);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front(), "Initialize backup...");
    const auto finished = std::find(out.begin(), out.end(), "Backup finished!");
    ASSERT_NE(finished, out.end()) << made.Out;
    // The four lines after "Backup finished!": what was stored, the copies, the total skipped and
    // the count by reason; the line after them names the skipped track.
    EXPECT_EQ(
        std::vector<std::string>(finished + 1, finished + 5),
        (std::vector<std::string>{"Stored: 31 tracks, 12 playlists.", "Media files copied: 28.",
                                  "Skipped: 1.", "  file not found: 1"}))
        << made.Out;
    // The named track is followed by the path of its missing file in parentheses.
    EXPECT_EQ(finished[5].rfind("    Ghost Track (", 0), 0u) << finished[5];

    const fs::path folder = FBackups / "Weekly";
    const fs::path snapshot = folder / "iTunes.mdb";
    ASSERT_TRUE(fs::exists(snapshot));
    // The first backup made the catalog, and the settings (in the XDG settings folder) record
    // this program's version as the one that made it, as the window program does.
    const fs::path settings = FDir / "config" / "lyrasafe" / "Lyrasafe.xml";
    ASSERT_TRUE(fs::exists(settings));
    // The settings did not exist before; the first backup wrote them with the version.
    EXPECT_NE(ReadFile(settings).find("<DbVersion>1.1.0.0</DbVersion>"), std::string::npos)
        << ReadFile(settings);
    EXPECT_TRUE(fs::exists(FCatalog));
    // mdb check reads the snapshot file and exits 0 only when it finds it sound.
    const auto checked = RunCli({"mdb", "check", snapshot.string()}, FEnv);
    EXPECT_EQ(checked.ExitCode, 0) << checked.Out << checked.Err;

    // Row columns: name, time, creator, type, and the track count with the size.
    const auto rows = List();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "Weekly");
    EXPECT_TRUE(IsIsoTime(rows[0][1])) << rows[0][1];
    EXPECT_EQ(rows[0][2], "Me");
    // The type given as "files" is shown in words.
    EXPECT_EQ(rows[0][3], "DB and Files");
    // The row starts with the 31 stored tracks; the size after the slash is not fixed here.
    EXPECT_EQ(rows[0][4].rfind("31 / ", 0), 0u) << rows[0][4];

    // The tree indents each level of playlist folders by two spaces.
    const auto tree = Cli({"view", "Weekly"});
    ASSERT_EQ(tree.ExitCode, 0) << tree.Err;
    EXPECT_NE(tree.Out.find("Decades\n  Eighties\n  Nineties\n    Nineties Rock\n"),
              std::string::npos)
        << tree.Out;
    const auto tracks = Cli({"view", "Weekly", "--playlist", "Eighties"});
    ASSERT_EQ(tracks.ExitCode, 0) << tracks.Err;
    const auto trackLines = Lines(tracks.Out);
    // The header and the two tracks of Eighties.
    ASSERT_EQ(trackLines.size(), 3u) << tracks.Out;
    EXPECT_EQ(trackLines[0], "Name\tTime\tArtist\tAlbum\tGenre\tRating\tPlay Count\tLast Played");

    // --yes answers the question, which is still printed, with "y".
    const auto restored = Cli({"restore", "Weekly", "--yes"});
    ASSERT_EQ(restored.ExitCode, 0) << restored.Err;
    // The library's track whose file is gone cannot come back: the question says so, and --yes
    // answers it.
    EXPECT_NE(restored.Out.find("The restore removes 32 tracks and 11 playlists from the library.\n"
                                "The backup holds 31 tracks and 11 playlists; 31 of the tracks "
                                "can be put back.\n"),
              std::string::npos)
        << restored.Out;
    // The answer is printed after the question as if typed.
    EXPECT_NE(restored.Out.find("would you like to continue? [y/N] y\n"), std::string::npos);
    // Everything the backup holds came back: nothing skipped, exit 0.
    const std::vector<std::string> restoredOut = Lines(restored.Out);
    ASSERT_GE(restoredOut.size(), 2u);
    EXPECT_EQ(restoredOut[restoredOut.size() - 2], "Restore finished!");
    EXPECT_EQ(restoredOut.back(), "Restored: 31 tracks, 11 playlists.");
    // The library now holds the 31 tracks of the backup: 28 with a file, which are the 28 media
    // copies, and 3 URL tracks.
    const auto shown = RunCli({"library", "show", "--library", FLibraryFile.string()}, FEnv);
    EXPECT_NE(shown.Out.find("Tracks: 31 (file 28, URL 3"), std::string::npos) << shown.Out;

    // The folder moved elsewhere imports as a second backup of the same name.
    const fs::path moved = FDir / "Moved";
    // A whole copy of the folder, snapshot and media, outside the backups folder.
    fs::copy(folder, moved, fs::copy_options::recursive);
    const auto imported = Cli({"import", moved.string()});
    ASSERT_EQ(imported.ExitCode, 0) << imported.Err;
    EXPECT_EQ(List().size(), 2u);
    // Two rows named Weekly: a name alone no longer says which backup, and the command exits 1.
    const auto ambiguous = Cli({"view", "Weekly"});
    EXPECT_EQ(ambiguous.ExitCode, 1);
    EXPECT_NE(ambiguous.Err.find("several backups are named \"Weekly\""), std::string::npos);

    // A folder's path picks one of the two; only that folder is removed, the copy stays.
    const auto deleted = Cli({"delete", folder.string(), "--yes"});
    ASSERT_EQ(deleted.ExitCode, 0) << deleted.Err;
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(moved / "iTunes.mdb"));
    const auto left = List();
    ASSERT_EQ(left.size(), 1u);
    // The row left is the imported one, with the same counts and size as the original.
    EXPECT_EQ(left[0][4], rows[0][4]);
}

// With --json each command prints one JSON document on standard output and nothing else there,
// keeping the exit codes of the plain commands.
TEST_F(JobCommandsTest, JsonForScriptsOnStandardOutputAlone) {
    // Each document is parsed whole: progress, questions and the finished text stay on standard
    // error, and the exit codes are those of the plain output.
    const auto made = Cli({"backup", "Weekly", "--creator", "Me", "--type", "files", "--json"});
    ASSERT_EQ(made.ExitCode, 4) << made.Err;
    EXPECT_NE(made.Err.find("Backup finished!"), std::string::npos) << made.Err;
    // ParseJson takes the whole of standard output, so any progress line printed there would break
    // the parse.
    const TJson backup = ParseJson(made.Out);
    EXPECT_EQ(backup["job"].Str(), "backup");
    EXPECT_FALSE(backup["dryRun"].Bool);
    EXPECT_EQ(backup["backup"]["name"].Str(), "Weekly");
    EXPECT_EQ(backup["backup"]["creator"].Str(), "Me");
    EXPECT_EQ(backup["backup"]["type"].Str(), "files");
    EXPECT_TRUE(IsIsoTime(backup["backup"]["time"].Str())) << backup["backup"]["time"].Str();
    // The folder is the full path under the default backups folder.
    EXPECT_EQ(backup["backup"]["folder"].Str(), (FBackups / "Weekly").string());
    EXPECT_EQ(backup["tracks"].Int(), 31);
    EXPECT_EQ(backup["playlists"].Int(), 12);
    EXPECT_EQ(backup["copies"].Int(), 28);
    EXPECT_EQ(backup["skippedCount"].Int(), 1);
    // Skipped items are counted by reason, with the reason written as a hyphenated word.
    EXPECT_EQ(backup["skippedByReason"]["file-not-found"].Int(), 1);
    const TJson& ghost = backup["skipped"][0];
    EXPECT_EQ(ghost["reason"].Str(), "file-not-found");
    EXPECT_EQ(ghost["kind"].Str(), "track");
    EXPECT_EQ(ghost["name"].Str(), "Ghost Track");
    EXPECT_NE(ghost["detail"].Str().find("Ghost Track.mp3"), std::string::npos);

    const auto listed = Cli({"list", "--json"});
    ASSERT_EQ(listed.ExitCode, 0) << listed.Err;
    const TJson list = ParseJson(listed.Out);
    ASSERT_EQ(list.Kind, TJson::TKind::Array);
    ASSERT_EQ(list.Size(), 1u);
    // The list's row must agree with the backup object of the job's document, field by field.
    for (const char* field : {"name", "time", "creator", "type", "folder"}) {
        EXPECT_EQ(list[0][field].Str(), backup["backup"][field].Str()) << field;
    }
    for (const char* field : {"tracks", "playlists", "size"}) {
        EXPECT_EQ(list[0][field].Int(), backup["backup"][field].Int()) << field;
    }
    // size is in bytes, not the rounded text of the plain list.
    EXPECT_GT(list[0]["size"].Int(), 100'000);       // bytes, not "156.69 K"
    EXPECT_EQ(List()[0][1], list[0]["time"].Str());  // the plain list shows the same time

    const auto treeRun = Cli({"view", "Weekly", "--json"});
    ASSERT_EQ(treeRun.ExitCode, 0) << treeRun.Err;
    const TJson tree = ParseJson(treeRun.Out);
    const TJson* decades = nullptr;
    // The top level of the tree is an array of playlists; Decades is found by name and pointed to,
    // valid while `tree` lives.
    for (const TJson& playlist : tree.Items) {
        if (playlist["name"].Str() == "Decades") decades = &playlist;
    }
    ASSERT_NE(decades, nullptr) << treeRun.Out;
    EXPECT_EQ((*decades)["kind"].Str(), "folder");
    ASSERT_EQ((*decades)["children"].Size(), 2u);
    EXPECT_EQ((*decades)["children"][0]["name"].Str(), "Eighties");
    EXPECT_EQ((*decades)["children"][0]["tracks"].Int(), 2);
    // The second child is Nineties, whose first child is Nineties Rock, as in the plain tree.
    EXPECT_EQ((*decades)["children"][1]["children"][0]["name"].Str(), "Nineties Rock");

    const auto tracksRun = Cli({"view", "Weekly", "--playlist", "Eighties", "--json"});
    ASSERT_EQ(tracksRun.ExitCode, 0) << tracksRun.Err;
    const TJson tracks = ParseJson(tracksRun.Out);
    ASSERT_EQ(tracks.Size(), 2u);
    EXPECT_EQ(tracks[0]["name"].Str(), "Laser Love");
    EXPECT_EQ(tracks[0]["artist"].Str(), "Neon Synth");
    EXPECT_EQ(tracks[0]["rating"].Int(), 80);
    EXPECT_EQ(tracks[0]["playCount"].Int(), 20);
    // The library's 14:00 UTC, in Paris time with its offset.
    EXPECT_EQ(tracks[0]["lastPlayed"].Str(), "2024-01-31T15:00:00+01:00");
    EXPECT_GT(tracks[0]["size"].Int(), 0);
    EXPECT_GE(tracks[0]["duration"].Int(), 1);
    // The plain view shows the same time.
    EXPECT_NE(
        Cli({"view", "Weekly", "--playlist", "Eighties"}).Out.find("\t2024-01-31T15:00:00+01:00\n"),
        std::string::npos);

    // Nothing changed in the library: the dry run of the update would re-use every copy.
    const auto plannedUpdate = Cli({"update", "Weekly", "--dry-run", "--json"});
    ASSERT_EQ(plannedUpdate.ExitCode, 4) << plannedUpdate.Err;
    const TJson updatePlan = ParseJson(plannedUpdate.Out);
    // All 28 copies would be taken over from the backup and none copied anew, so the plan of
    // copies is empty.
    EXPECT_EQ(updatePlan["reused"].Int(), 28);
    EXPECT_EQ(updatePlan["copies"].Int(), 0);
    EXPECT_EQ(updatePlan["copyPlan"].Size(), 0u);
    // ... and asks the drive for no room for them: only for the tracks it has no copy of.
    EXPECT_LT(updatePlan["space"]["needed"].Int() * 10, backup["backup"]["size"].Int());
    const auto updated = Cli({"update", "Weekly", "--json"});
    ASSERT_EQ(updated.ExitCode, 4) << updated.Err;
    const TJson update = ParseJson(updated.Out);
    EXPECT_EQ(update["job"].Str(), "update");
    EXPECT_EQ(update["backup"]["name"].Str(), "Weekly");
    EXPECT_EQ(update["tracks"].Int(), 31);
    // Nothing changed in the library: every copy of the backup goes on into the new one.
    EXPECT_EQ(update["reused"].Int(), 28);
    EXPECT_EQ(update["copies"].Int(), 0);
    EXPECT_EQ(update["removed"].Int(), 0);
    // The updated backup passes the check that reads every copy.
    EXPECT_EQ(Cli({"check", "Weekly", "--read-data"}).ExitCode, 0);

    const auto restored = Cli({"restore", "Weekly", "--json", "--yes"});
    ASSERT_EQ(restored.ExitCode, 0) << restored.Err;
    const TJson restore = ParseJson(restored.Out);
    EXPECT_EQ(restore["job"].Str(), "restore");
    // A restore makes no backup, so "backup" is null.
    EXPECT_TRUE(restore["backup"].IsNull());
    EXPECT_EQ(restore["tracks"].Int(), 31);
    EXPECT_EQ(restore["playlists"].Int(), 11);
    // The restore skipped nothing, hence exit 0 rather than 4.
    EXPECT_EQ(restore["skippedCount"].Int(), 0);
    EXPECT_EQ(restore["skipped"].Size(), 0u);

    // A wrong command line is still a usage error, and commands without --json refuse it.
    EXPECT_EQ(Cli({"list", "--json", "extra"}).ExitCode, 2);
    // import does not take --json: exit 2.
    EXPECT_EQ(Cli({"import", (FDir / "demo").string(), "--json"}).ExitCode, 2);
}

// Each dry run prints or returns the plan and leaves the backups folder, the catalog, the library
// and the settings' effects untouched.
TEST_F(JobCommandsTest, DryRunsSayWhatWouldHappenAndChangeNothing) {
    // Before any backup: the plan of the first one makes no folder and no catalog.
    const auto planned = Cli({"backup", "Weekly", "--type", "files", "--dry-run"});
    // Even a plan exits 4 when the job would skip something.
    EXPECT_EQ(planned.ExitCode, 4) << planned.Err;  // the demo's track whose file is gone
    // The size of the copies is printed rounded, with a unit.
    EXPECT_EQ(Lines(planned.Out),
              (std::vector<std::string>{
                  "Dry run: nothing was changed.", "Would store: 31 tracks, 12 playlists.",
                  "Media files to copy: 28 (156.69 K).", "Would skip: 1.", "  file not found: 1",
                  "    Ghost Track (" + (FDir / "demo").string() +
                      "/Media/The Vanished/Lost Tapes/01 Ghost Track.mp3)"}));
    // Neither the backups folder nor the catalog exists after the plan.
    EXPECT_FALSE(fs::exists(FBackups));
    EXPECT_FALSE(fs::exists(FCatalog));
    const auto plannedJson = Cli({"backup", "Weekly", "--type", "files", "--dry-run", "--json"});
    EXPECT_EQ(plannedJson.ExitCode, 4);
    const TJson plan = ParseJson(plannedJson.Out);
    EXPECT_TRUE(plan["dryRun"].Bool);
    // One entry per media file the backup would copy: 28.
    EXPECT_EQ(plan["copyPlan"].Size(), 28u);
    // The planned space is checked against the drive.
    EXPECT_TRUE(plan["space"]["enough"].Bool);

    // The backup then does what its plan said.
    const auto made = Cli({"backup", "Weekly", "--type", "files", "--json"});
    ASSERT_EQ(made.ExitCode, 4) << made.Err;
    const TJson done = ParseJson(made.Out);
    // The real job must store, copy and skip exactly what its plan said.
    for (const char* field : {"tracks", "playlists", "copies", "skippedCount"}) {
        EXPECT_EQ(plan[field].Int(), done[field].Int()) << field;
    }
    EXPECT_EQ(plan["backup"]["size"].Int(), done["backup"]["size"].Int());
    // The bytes the plan would copy equal the size of the backup then made.
    EXPECT_EQ(plan["copyBytes"].Int(), done["backup"]["size"].Int());
    EXPECT_EQ(plan["skipped"][0]["name"].Str(), done["skipped"][0]["name"].Str());

    // Update, restore and delete of that backup: nothing in the library, the backup folder or
    // the catalog changes, and no question is asked.
    const fs::path folder = FBackups / "Weekly";
    // A sorted list of every entry's path with its content (empty for folders); sorting makes it
    // independent of the order the directory is walked in.
    const auto folderState = [&] {
        std::vector<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            files.push_back(entry.path().string() + "|" +
                            (entry.is_regular_file() ? ReadFile(entry.path()) : ""));
        }
        std::sort(files.begin(), files.end());
        return files;
    };
    // The state before the dry runs, compared at the end.
    const auto before = folderState();
    const std::string library = ReadFile(FLibraryFile);
    const std::string catalog = ReadFile(FCatalog);
    struct TCase {
        std::vector<std::string> Args;
        int ExitCode;
        std::vector<std::string> Lines;  // each must be a line of the output
    };
    // Each case: the command, its exit code, and lines that must each appear somewhere in the
    // output.
    const std::vector<TCase> cases = {
        {{"update", "Weekly", "--dry-run"},
         4,
         {"Dry run: nothing was changed.",
          "The backup in \"" + folder.string() +
              "\" would be made anew; its old files go once the new backup is complete.",
          "Would store: 31 tracks, 12 playlists.", "  file not found: 1"}},
        // The library holds the track whose file is gone, which the backup has not.
        {{"restore", "Weekly", "--dry-run"},
         0,
         {"Restoring this backup will not bring back everything the library holds now.",
          "The restore removes 32 tracks and 11 playlists from the library.",
          "The backup holds 31 tracks and 11 playlists; 31 of the tracks can be put back."}},
        {{"restore", "--folder", folder.string(), "--dry-run", "--files-only"},
         0,
         {"The restore removes 32 tracks and 11 playlists from the library."}},
        {{"delete", "Weekly", "--dry-run"},
         0,
         {"The catalog row of \"Weekly\" would be removed.",
          "Would remove 29 files (476.69 K) from \"" + folder.string() + "\".",
          "The folder would be removed with them."}},
    };
    // SCOPED_TRACE names the command in any failure within the loop.
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Args[0] + " " + test.Args[1]);
        // Empty standard input, closed at once, and no interrupt text: a question would get no
        // answer, and the check below shows none was asked.
        const auto run = Cli(test.Args, {"", ""});
        EXPECT_EQ(run.ExitCode, test.ExitCode) << run.Out << run.Err;
        const std::vector<std::string> lines = Lines(run.Out);
        for (const std::string& line : test.Lines) {
            EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n"
                                                                                << run.Out;
        }
        // No "[y/N]" in the output: dry runs ask nothing.
        EXPECT_EQ(run.Out.find("[y/N]"), std::string::npos) << run.Out;
    }
    // libraryTracks is what the library holds now (32), tracks what the backup can put back (31),
    // so losesAnything is true.
    const TJson restore = ParseJson(Cli({"restore", "Weekly", "--dry-run", "--json"}).Out);
    EXPECT_EQ(restore["job"].Str(), "restore");
    EXPECT_EQ(restore["tracks"].Int(), 31);
    EXPECT_EQ(restore["libraryTracks"].Int(), 32);
    EXPECT_TRUE(restore["losesAnything"].Bool);
    // A file that is not the backup's stays, and the folder with it.
    WriteFile(folder / "notes.txt", "mine");
    const auto deleteRun = Cli({"delete", "Weekly", "--dry-run", "--json"});
    ASSERT_EQ(deleteRun.ExitCode, 0) << deleteRun.Err;
    const TJson removal = ParseJson(deleteRun.Out);
    // The same 29 files as the plain plan said, and the extra file listed as kept.
    EXPECT_EQ(removal["removed"].Size(), 29u);
    ASSERT_EQ(removal["kept"].Size(), 1u);
    EXPECT_EQ(removal["kept"][0].Str(), (folder / "notes.txt").string());
    EXPECT_FALSE(removal["folderRemoved"].Bool);
    // Removed so the folder compares equal to its state before.
    fs::remove(folder / "notes.txt");
    EXPECT_EQ(folderState(), before);
    EXPECT_EQ(ReadFile(FLibraryFile), library);
    EXPECT_EQ(ReadFile(FCatalog), catalog);
    // No folder set aside for an update was made either.
    EXPECT_FALSE(fs::exists(FBackups / "Weekly_bak"));

    // What would stop the job stops the dry run too, and a missing snapshot is not offered for
    // removal.
    fs::create_directories(FBackups / "Weekly_bak");
    const auto blocked = Cli({"update", "Weekly", "--dry-run"});
    EXPECT_EQ(blocked.ExitCode, 1);
    EXPECT_NE(blocked.Err.find("could not be moved aside"), std::string::npos) << blocked.Err;
    fs::remove(FBackups / "Weekly_bak");
    // With the snapshot moved away, the restore's dry run fails with exit 1.
    fs::rename(folder / "iTunes.mdb", FDir / "aside.mdb");
    // "y" is there to be read, yet the catalog row stays: a dry run does not offer to remove the
    // record.
    const auto missing = Cli({"restore", "Weekly", "--dry-run"}, {"y\n", ""});
    EXPECT_EQ(missing.ExitCode, 1);
    EXPECT_NE(missing.Err.find("There is no iTunes backup in this folder!"), std::string::npos);
    EXPECT_EQ(List().size(), 1u);
    // --json goes with delete only together with --dry-run; alone it is a usage error.
    EXPECT_EQ(Cli({"delete", "Weekly", "--json"}).ExitCode, 2);  // --json goes with --dry-run
}

// The snapshot in the backup folder holds one Backup row, equal to the catalog's in every column
// but its ID; checked with each reader that is installed.
TEST_F(JobCommandsTest, TheSnapshotHoldsOneBackupRowEqualToTheCatalogs) {
    // The wait after opening the library can still be asked for.
    const auto made = Cli({"backup", "Check", "--type", "db", "--settle-delay", "1"});
    ASSERT_EQ(made.ExitCode, 4) << made.Err;  // the demo library's missing file
    const fs::path snapshot = FBackups / "Check" / "iTunes.mdb";
    // Every column but the row's own ID.
    const auto withoutId = [](const std::string& row) { return row.substr(row.find(',') + 1); };
    // mdb-export prints a header line and then one line per row: two lines in all for one row.
    if (HaveProgram("mdb-export")) {
        const auto ours =
            Lines(RunCommand("mdb-export " + ShellQuote(snapshot.string()) + " Backup").Output);
        const auto catalog =
            Lines(RunCommand("mdb-export " + ShellQuote(FCatalog.string()) + " Backup").Output);
        ASSERT_EQ(ours.size(), 2u);
        ASSERT_EQ(catalog.size(), 2u);
        EXPECT_EQ(withoutId(ours[1]), withoutId(catalog[1]));
        // The Track table of the snapshot can be exported too.
        EXPECT_EQ(RunCommand("mdb-export " + ShellQuote(snapshot.string()) + " Track").ExitCode, 0);
    } else {
        std::cout << "mdbtools is not installed: its reading skipped\n";
    }
    // The second reader prints "table NAME COUNT" lines, so the snapshot must hold one backup row
    // and 31 tracks.
    if (HaveMdbReader()) {
        const auto ours = InspectWithMdbReader(snapshot, {"Backup", "Track", "Playlist"});
        const auto catalog = InspectWithMdbReader(FCatalog, {"Backup"});
        EXPECT_NE(ours.find("table Backup 1\n"), std::string::npos) << ours;
        EXPECT_NE(ours.find("table Track 31\n"), std::string::npos) << ours;
        // The first line starting with "row ", from its first tab on, dropping the field before
        // it.
        const auto row = [](const std::string& dump) {
            const std::size_t at = dump.find("row ");
            const std::string line = dump.substr(at, dump.find('\n', at) - at);
            return line.substr(line.find('\t'));
        };
        EXPECT_EQ(row(ours), row(catalog));
    } else {
        std::cout << "mdb-reader is not installed: its reading skipped\n";
    }
}

// One backup named Weekly exists first, so the duplicate name and the name of its aside folder can
// be refused.
TEST_F(JobCommandsTest, RefusesNamesThatCannotBeAFolderAndWrongCommandLines) {
    ASSERT_EQ(Cli({"backup", "Weekly"}).ExitCode, 4);
    struct TCase {
        std::vector<std::string> Args;
        int ExitCode;
        std::string Text;
    };
    // Names are trimmed before they are checked: "   " becomes empty and " Weekly" the name
    // already used; name refusals exit 1, command-line mistakes 2.
    const std::vector<TCase> cases = {
        {{"backup", "   "}, 1, "Please input a backup name!"},
        {{"backup", "a/b"}, 1, "can not be used as a folder name"},
        {{"backup", ".."}, 1, "can not be used as a folder name"},
        {{"backup", "CON"}, 1, "can not be used as a folder name"},
        {{"backup", "aux.txt"}, 1, "can not be used as a folder name"},
        {{"backup", "name."}, 1, "can not be used as a folder name"},
        {{"backup", "Weekly_bak"}, 1, "can not be used beside the folder \"Weekly\""},
        {{"backup", " Weekly"}, 1, "The backup with the same name is already exsits."},
        {{"backup"}, 2, "backup: give the name of the new backup"},
        {{"backup", "a", "b"}, 2, "backup: unexpected argument 'b'"},
        {{"backup", "x", "--type", "all"}, 2, "--type is db or files"},
        {{"backup", "x", "--wat"}, 2, "unknown option '--wat'"},
        {{"update", "Nobody"}, 1, "no backup named \"Nobody\""},
        {{"import", (FDir / "demo").string()}, 1, "There is no iTunes backup in this folder!"},
    };
    // Each case is traced by the command and its first argument, if any.
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Args[0] + " " + (test.Args.size() > 1 ? test.Args[1] : ""));
        const auto result = Cli(test.Args);
        EXPECT_EQ(result.ExitCode, test.ExitCode) << result.Err;
        EXPECT_NE(result.Err.find(test.Text), std::string::npos) << result.Err;
    }
    // None of the refused commands added a row.
    EXPECT_EQ(List().size(), 1u);
}

// An update replaces the backup under the same name: the aside folder is gone afterwards and the
// row keeps its name, type and counts with size.
TEST_F(JobCommandsTest, UpdatesABackupInPlace) {
    ASSERT_EQ(Cli({"backup", "Weekly", "--type", "files"}).ExitCode, 4);
    const auto before = List();
    const auto updated = Cli({"update", "Weekly"});
    ASSERT_EQ(updated.ExitCode, 4) << updated.Err;
    const std::vector<std::string> out = Lines(updated.Out);
    EXPECT_NE(std::find(out.begin(), out.end(), "Update finished!"), out.end()) << updated.Out;
    EXPECT_FALSE(fs::exists(FBackups / "Weekly_bak"));
    const auto after = List();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0][0], before[0][0]);
    EXPECT_EQ(after[0][3], before[0][3]);
    EXPECT_EQ(after[0][4], before[0][4]);
}

// A Ctrl-C during a backup asks whether to cancel: "y" cancels with exit 3 and leaves nothing; "n"
// lets the backup finish.
TEST_F(JobCommandsTest, CtrlCAsksAndCancelsOrGoesOn) {
    // A settle delay of three seconds leaves time for the Ctrl-C before the first check point.
    const auto run = [&](const std::string& answer) {
        // The interrupt is sent once standard output first shows "Initialize backup..."; the
        // answer waits on standard input.
        return RunCli(
            {"backup", "Weekly", "--library", FLibraryFile.string(), "--settle-delay", "3000"},
            FEnv, {answer, "Initialize backup..."});
    };
    // Cancelled: exit 3, no backup folder and no catalog row.
    const auto cancelled = run("y\n");
    EXPECT_EQ(cancelled.ExitCode, 3) << cancelled.Out << cancelled.Err;
    EXPECT_NE(cancelled.Out.find("Are you sure to cancel the backup? [y/N]"), std::string::npos)
        << cancelled.Out;
    EXPECT_EQ(Lines(cancelled.Out).back(), "Backup canceled!");
    EXPECT_FALSE(fs::exists(FBackups / "Weekly"));
    EXPECT_TRUE(List().empty());

    // Gone on: the backup finishes and exits 4 for the skipped track.
    const auto goneOn = run("n\n");
    EXPECT_EQ(goneOn.ExitCode, 4) << goneOn.Out << goneOn.Err;
    const std::vector<std::string> out = Lines(goneOn.Out);
    EXPECT_NE(std::find(out.begin(), out.end(), "Backup finished!"), out.end()) << goneOn.Out;
    EXPECT_EQ(List().size(), 1u);
}

// restore and delete ask first, and only "y" goes on; empty input, closed at once, counts as "n"
// with exit 3.
TEST_F(JobCommandsTest, AsksBeforeRestoringDeletingAndRemovingARecord) {
    ASSERT_EQ(Cli({"backup", "Weekly"}).ExitCode, 4);
    const std::string library = ReadFile(FLibraryFile);
    const auto notRestored = Cli({"restore", "Weekly"}, {"n\n", ""});
    EXPECT_EQ(notRestored.ExitCode, 3);
    EXPECT_NE(notRestored.Out.find("The restore removes 32 tracks"), std::string::npos)
        << notRestored.Out;
    EXPECT_NE(notRestored.Out.find("would you like to continue? [y/N]"), std::string::npos);
    // The library file is byte for byte unchanged after the refused restore.
    EXPECT_EQ(ReadFile(FLibraryFile), library);
    EXPECT_EQ(Cli({"restore", "Weekly"}, {"", ""}).ExitCode, 3);  // no answer is no
    EXPECT_EQ(ReadFile(FLibraryFile), library);
    EXPECT_EQ(Cli({"delete", "Weekly"}, {"", ""}).ExitCode, 3);  // no answer is no
    EXPECT_EQ(List().size(), 1u);

    // A backup whose snapshot is gone: its record goes only when the user agrees.
    fs::remove(FBackups / "Weekly" / "iTunes.mdb");
    const auto kept = Cli({"view", "Weekly"}, {"n\n", ""});
    EXPECT_EQ(kept.ExitCode, 1);
    EXPECT_NE(kept.Err.find("There is no iTunes backup in this folder!"), std::string::npos);
    EXPECT_NE(kept.Out.find("would you like to remove this backup record?"), std::string::npos);
    EXPECT_EQ(List().size(), 1u);
    const auto removed = Cli({"update", "Weekly"}, {"y\n", ""});
    EXPECT_EQ(removed.ExitCode, 1);
    EXPECT_TRUE(List().empty());
    EXPECT_FALSE(fs::exists(FBackups / "Weekly"));
}

TEST_F(JobCommandsTest, RestoreBringsBackTheDetailsUnlessFilesOnlyOrTheSettingSayNo) {
    ASSERT_EQ(Cli({"backup", "Weekly"}).ExitCode, 4);  // the demo's track whose file is gone
    // What a restore can bring back beyond the files: play counts, and the names of streams.
    const auto details = [&] {
        auto library = standin::LoadLibraryXml(FLibraryFile);
        std::pair<int, int> found{0, 0};  // total play count, streams named by their address
        for (const auto& entry : library->ItemsOf(*library->Master())) {
            found.first += entry.Track->PlayCount;
            // The bool adds 0 or 1.
            found.second += entry.Track->Kind == ITTrackKind::ITTrackKindURL &&
                            entry.Track->Name == entry.Track->URL;
        }
        return found;
    };
    // Less the play count of the demo's track whose file is gone: the backup skipped it.
    int lost = 0;
    const auto demo = standin::LoadLibraryXml(FLibraryFile);
    for (const auto& entry : demo->ItemsOf(*demo->Master())) {
        // The play count of the track that the backup skipped and cannot bring back.
        if (entry.Track->Name == "Ghost Track") lost = entry.Track->PlayCount;
    }
    const std::pair<int, int> before = details();
    // The demo has play counts beyond the lost one and no track named by its address, so the pairs
    // below can tell the restores apart.
    ASSERT_GT(before.first, lost);
    ASSERT_EQ(before.second, 0);

    // --files-only puts back the tracks without details: play counts are 0 and the three URL
    // tracks are named by their address.
    const auto bare = Cli({"restore", "Weekly", "--files-only", "--yes"});
    ASSERT_EQ(bare.ExitCode, 0) << bare.Err;
    EXPECT_EQ(details(), std::make_pair(0, 3));
    ASSERT_EQ(Cli({"restore", "Weekly", "--yes"}).ExitCode, 0);
    // A full restore brings back all play counts but the lost one, and the names of the streams.
    EXPECT_EQ(details(), std::make_pair(before.first - lost, 0));

    // The setting set to "no" makes a plain restore act like --files-only.
    ASSERT_EQ(RunCli({"config", "set", "RestoreTrackDetails", "no"}, FEnv).ExitCode, 0);
    ASSERT_EQ(Cli({"restore", "Weekly", "--yes"}).ExitCode, 0);
    EXPECT_EQ(details(), std::make_pair(0, 3));
}

// A restore into a library that cannot be saved (on a read-only file system where mounting one is
// allowed, else in a folder without write access) is refused before anything changes, with the
// reason and exit code 1.
TEST_F(JobCommandsTest, RefusesToRestoreIntoALibraryThatCannotBeSaved) {
    // A backup must exist before a restore can be refused.
    ASSERT_EQ(Cli({"backup", "Weekly"}).ExitCode, 4);
    TTempDir mountPoint;
    // Mounting needs privilege; where it fails the test uses a folder without write access
    // instead.
    const bool mounted = ::mount("tmpfs", mountPoint.Path().c_str(), "tmpfs", 0, "size=4m") == 0;
    // The deleter detaches the mount when the test leaves, even through a failed ASSERT; with a
    // null pointer, as when nothing was mounted, unique_ptr calls no deleter.
    const std::unique_ptr<const char, void (*)(const char*)> unmount(
        mounted ? mountPoint.Path().c_str() : nullptr,
        [](const char* path) { ::umount2(path, MNT_DETACH); });
    // Root ignores permission bits, so without a mount nothing would refuse the write.
    if (!mounted && ::geteuid() == 0) GTEST_SKIP() << "no way to refuse writes here";
    const fs::path folder = mounted ? mountPoint.Path() : FDir / "read-only";
    fs::create_directories(folder);
    const fs::path library = folder / "iTunes Library.xml";
    fs::copy_file(FLibraryFile, library);
    const std::string before = ReadFile(library);
    if (mounted) {
        // The copy is written first, then the file system is made read-only beneath it.
        ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=4m"), 0);
    } else {
        // Otherwise the folder loses its owner's write bit.
        fs::permissions(folder, fs::perms::owner_write, fs::perm_options::remove);
    }

    const auto refused = RunCli(
        {"restore", "Weekly", "--yes", "--library", library.string(), "--settle-delay", "0"}, FEnv);
    // The write bit is given back right after the run, before any assertion can end the test.
    if (!mounted) fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(refused.ExitCode, 1);
    // The reason is the folder's path and the system's error text, which differs with the way
    // writes were refused.
    EXPECT_NE(refused.Err.find("Restore failed!\nlyrasafe-cli: The library can not be saved (" +
                               folder.string() + ": " +
                               (mounted ? "Read-only file system" : "Permission denied") +
                               "), so the restore was not started; the library was not changed."),
              std::string::npos)
        << refused.Err;
    // The check comes before the question: nothing is asked.
    EXPECT_EQ(refused.Out.find("[y/N]"), std::string::npos) << "nothing is asked";
    EXPECT_EQ(ReadFile(library), before);
}

// A snapshot written as on another system: backslashes in BackupLocation and drive-letter
// locations that mean nothing here.
TEST_F(JobCommandsTest, ImportsViewsAndRestoresAFolderMadeOnWindows) {
    const fs::path folder = FDir / "From Windows";
    standin::WriteSilentMp3(folder / "Artist" / "Album" / "Song.mp3", "Song", "Artist", "Album");
    TSnapshotContent content;
    TTrack song;
    song.ID = 1;
    song.Name_ = "Song";
    song.Kind = 1;
    song.Location = "C:\\Users\\me\\Music\\Song.mp3";
    // Relative to the backup folder with backslashes; the copy was written above at
    // Artist/Album/Song.mp3.
    song.BackupLocation = "Artist\\Album\\Song.mp3";
    content.Tracks = {song};
    TPlaylist list;
    list.ID = 1;
    list.Name_ = "Favourites";
    list.Kind = 2;
    content.Playlists = {list};
    // Puts track 1 into playlist 1.
    content.Members = {{1, 1}};
    TBackup made;
    made.Name_ = "Laptop";
    made.BackupTime = 45000.5;
    made.Creator = "Me";
    made.BackupType = TBackupType::btDbAndFile;
    made.Location = "C:\\Backups\\Laptop";
    made.TrackCount = 1;
    made.TrackSize = 5000;
    content.Backups = {made};
    WriteSnapshot(folder / "iTunes.mdb", content);

    // A trailing slash on the folder is accepted.
    const auto imported = Cli({"import", folder.string() + "/"});
    ASSERT_EQ(imported.ExitCode, 0) << imported.Err;
    const auto rows = List();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "Laptop");
    // 5000 bytes shown in K: 5000 / 1024 = 4.8828…, printed 4.88.
    EXPECT_EQ(rows[0][4], "1 / 4.88 K");
    // The same folder spelled in capitals, holding a copy of the snapshot.
    std::string upper = folder.string();
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    fs::create_directories(upper);
    fs::copy_file(folder / "iTunes.mdb", fs::path(upper) / "iTunes.mdb");
    const auto twice = Cli({"import", upper});
    // Folders are compared without regard to case, so importing it again is refused with exit 1.
    EXPECT_EQ(twice.ExitCode, 1);
    EXPECT_NE(twice.Err.find("already exists, can not import it again!"), std::string::npos);

    const auto viewed = Cli({"view", "--folder", folder.string(), "--playlist", "Favourites"});
    ASSERT_EQ(viewed.ExitCode, 0) << viewed.Err;
    // The header and the one track of Favourites.
    EXPECT_EQ(Lines(viewed.Out).size(), 2u);
    // Restore from a folder asks too: one track of the library's 32 comes back.
    const std::string library = ReadFile(FLibraryFile);
    // Restoring from a folder asks as well; "n" gives exit 3 and an unchanged library.
    const auto refused = Cli({"restore", "--folder", folder.string()}, {"n\n", ""});
    EXPECT_EQ(refused.ExitCode, 3);
    EXPECT_NE(refused.Out.find("The restore removes 32 tracks"), std::string::npos) << refused.Out;
    EXPECT_EQ(ReadFile(FLibraryFile), library);
    const auto restored = Cli({"restore", "--folder", folder.string(), "--yes"});
    ASSERT_EQ(restored.ExitCode, 0) << restored.Err;
    const auto shown = RunCli({"library", "show", "--library", FLibraryFile.string()}, FEnv);
    // The library now holds the one track, in Favourites.
    EXPECT_NE(shown.Out.find("Tracks: 1 (file 1"), std::string::npos) << shown.Out;
    EXPECT_NE(shown.Out.find("Favourites (1 track)"), std::string::npos) << shown.Out;
}

// The lines of `out` that start with `prefix`.
std::vector<std::string> LinesStartingWith(const std::string& out, std::string_view prefix) {
    // Compares the prefix at position 0 only, so a line holding the prefix further in is not
    // taken.
    std::vector<std::string> found;
    for (const std::string& line : Lines(out)) {
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    }
    return found;
}

// A fresh backup passes the check by name, by folder and with its copies read; then three broken
// copies are named, each by its track and file.
TEST_F(JobCommandsTest, CheckPassesAFreshBackupAndNamesEveryCopyThatIsGoneCutOrChanged) {
    ASSERT_EQ(Cli({"backup", "Weekly", "--type", "files"}).ExitCode, 4);
    const fs::path folder = FBackups / "Weekly";
    // The three ways of checking must all pass.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"check", "Weekly"},
                                                 {"check", "--folder", folder.string()},
                                                 {"check", "Weekly", "--read-data"}}) {
        const auto checked = Cli(args);
        EXPECT_EQ(checked.ExitCode, 0) << args.back() << '\n' << checked.Out << checked.Err;
        // A backup with copies checks them, not the original files: 0 originals.
        EXPECT_NE(checked.Out.find("Looked at: 31 tracks, 12 playlists, 28 media copies, 0 "
                                   "original files.\n"),
                  std::string::npos)
            << checked.Out;
        EXPECT_EQ(Lines(checked.Out).back(), "The backup is whole.");
    }
    EXPECT_NE(Cli({"check", "Weekly", "--read-data"})
                  .Out.find("Media copies read and compared with their checksum: 28."),
              std::string::npos);

    // Three copies, by the tracks they belong to.
    std::vector<std::pair<std::string, std::string>> copies;  // (name, BackupLocation)
    {
        TDal dal(folder / "iTunes.mdb");
        dal.Load();
        for (const TTrack* track : dal.GetTracks()) {
            // Tracks without a BackupLocation, such as URL tracks, have no copy.
            if (!track->BackupLocation.empty() && copies.size() < 4) {
                copies.emplace_back(track->Name_, track->BackupLocation);
            }
        }
    }
    ASSERT_EQ(copies.size(), 4u);
    // The stored location turned into a path under the backup folder, backslashes to slashes.
    const auto path = [&](const std::string& location) {
        std::string relative = location;
        std::replace(relative.begin(), relative.end(), '\\', '/');
        return folder / relative;
    };
    // The line the check prints for a problem with copy number `copy`.
    const auto line = [&](std::string_view what, std::size_t copy) {
        return std::string(what) + ": \"" + copies[copy].first + "\", " + copies[copy].second;
    };
    // Kept to put the files back afterwards.
    const std::string first = ReadFile(path(copies[0].second));
    const std::string second = ReadFile(path(copies[1].second));
    const std::size_t size = second.size();
    fs::remove(path(copies[0].second));
    // Cut to half its size, e.g. a copy of 5000 bytes is reported as "5000 bytes recorded, 2500
    // bytes found".
    fs::resize_file(path(copies[1].second), size / 2);
    const fs::path linked = path(copies[2].second);
    fs::rename(linked, FDir / "elsewhere.mp3");
    // The link leads to a file of the same content and size, and is still named as a problem.
    fs::create_symlink(FDir / "elsewhere.mp3", linked);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"check", "Weekly"}, {"check", "--folder", folder.string()}}) {
        const auto checked = Cli(args);
        EXPECT_EQ(checked.ExitCode, 1) << checked.Out;
        // The copy problems come in the order of their tracks: missing, then wrong size.
        EXPECT_EQ(LinesStartingWith(checked.Out, "copy"),
                  (std::vector<std::string>{
                      line("copy missing", 0),
                      line("copy has the wrong size", 1) + " (" + std::to_string(size) +
                          " bytes recorded, " + std::to_string(size / 2) + " bytes found)",
                  }))
            << checked.Out;
        EXPECT_EQ(LinesStartingWith(checked.Out, "symbolic link"),
                  std::vector<std::string>{line("symbolic link in the copy's place", 2)});
        // Three problems in all, with exit 1.
        EXPECT_NE(checked.Out.find("Problems found: 3."), std::string::npos) << checked.Out;
    }
    // The same problems for scripts: the document alone on standard output, the same exit code.
    const auto json = Cli({"check", "Weekly", "--json"});
    EXPECT_EQ(json.ExitCode, 1) << json.Err;
    const TJson checked = ParseJson(json.Out);
    EXPECT_EQ(checked["job"].Str(), "check");
    EXPECT_FALSE(checked["whole"].Bool);
    EXPECT_EQ(checked["tracks"].Int(), 31);
    EXPECT_EQ(checked["copies"].Int(), 28);
    ASSERT_EQ(checked["problems"].Size(), 3u);
    // Keyed by kind, so the comparison does not depend on the order of the problems.
    std::map<std::string, std::pair<std::string, std::string>> found;  // kind -> (track, file)
    for (std::size_t i = 0; i < checked["problems"].Size(); ++i) {
        const TJson& problem = checked["problems"][i];
        found[problem["kind"].Str()] = {problem["track"].Str(), problem["file"].Str()};
    }
    EXPECT_EQ(
        found,
        (std::map<std::string, std::pair<std::string, std::string>>{
            {"copy-missing", copies[0]}, {"copy-size", copies[1]}, {"copy-linked", copies[2]}}));

    // Put back, the backup is whole again; a copy changed at the same size passes the check of
    // the files and fails the one that reads them.
    PutFile(path(copies[0].second), first);
    PutFile(path(copies[1].second), second);
    fs::remove(linked);
    fs::rename(FDir / "elsewhere.mp3", linked);
    ASSERT_EQ(Cli({"check", "Weekly", "--read-data"}).ExitCode, 0);
    std::string changed = ReadFile(path(copies[3].second));
    // XOR with 0x20 flips one bit of the middle byte: the size stays, so the plain check passes,
    // and only the checksum read by --read-data finds it.
    changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 0x20);
    PutFile(path(copies[3].second), changed);
    EXPECT_EQ(Cli({"check", "Weekly"}).ExitCode, 0);
    const auto read = Cli({"check", "Weekly", "--read-data"});
    EXPECT_EQ(read.ExitCode, 1);
    const auto content = LinesStartingWith(read.Out, "copy's content has changed: ");
    ASSERT_EQ(content.size(), 1u) << read.Out;
    EXPECT_EQ(content[0].rfind(line("copy's content has changed", 3) + " (recorded xxh3-64:", 0),
              0u)
        << content[0];
}

// A snapshot without checksums is checked by the sizes it records; a DB-only one by looking for
// the original files and comparing its counts.
TEST_F(JobCommandsTest, CheckReadsBackupsOfEarlierVersionsAndLooksForTheOriginalsOfDbOnlyOnes) {
    // A folder from an earlier version: no checksums; the track's 32-bit size is what the copy
    // is held to.
    const fs::path folder = FDir / "Earlier";
    const fs::path original = FDir / "Music" / "Song.mp3";
    standin::WriteSilentMp3(original, "Song", "Artist", "Album");
    fs::create_directories(folder / "Artist" / "Album");
    fs::copy_file(original, folder / "Artist" / "Album" / "Song.mp3");
    TSnapshotContent content;
    TTrack song;
    song.ID = 1;
    song.Name_ = "Song";
    song.Kind = 1;
    // The recorded 32-bit size is the original file's, and the copy is a byte-for-byte copy.
    song.Size_ = static_cast<std::int32_t>(fs::file_size(original));
    song.Location = original.string();
    song.BackupLocation = "Artist\\Album\\Song.mp3";
    content.Tracks = {song};
    TBackup made;
    made.Name_ = "Earlier";
    made.BackupType = TBackupType::btDbAndFile;
    made.TrackCount = 1;
    content.Backups = {made};
    WriteSnapshot(folder / "iTunes.mdb", content);
    const auto plain = Cli({"check", "--folder", folder.string()});
    EXPECT_EQ(plain.ExitCode, 0) << plain.Out;
    const auto read = Cli({"check", "--folder", folder.string(), "--read-data"});
    // --read-data passes too, saying that nothing could be compared.
    EXPECT_EQ(read.ExitCode, 0) << read.Out;
    EXPECT_NE(read.Out.find("This backup records no checksums (it was made by an earlier "
                            "version): the content of its media copies was not compared.\n"),
              std::string::npos)
        << read.Out;
    // Cut to 10 bytes, the copy no longer has the recorded size: exit 1.
    fs::resize_file(folder / "Artist" / "Album" / "Song.mp3", 10);
    EXPECT_EQ(Cli({"check", "--folder", folder.string()}).ExitCode, 1);

    // "DB Only": the originals are looked for; a record whose counts differ is named too.
    content.Tracks[0].BackupLocation.clear();
    content.Backups[0].BackupType = TBackupType::btDbOnly;
    content.Backups[0].TrackCount = 2;
    // The old folder, with its copies, goes, and a fresh snapshot is written.
    fs::remove_all(folder);
    WriteSnapshot(folder / "iTunes.mdb", content);
    // The original is gone, so the check names it as missing.
    fs::remove(original);
    const auto gone = Cli({"check", "--folder", folder.string()});
    EXPECT_EQ(gone.ExitCode, 1);
    EXPECT_EQ(LinesStartingWith(gone.Out, "original"),
              std::vector<std::string>{"original file missing: \"Song\", " + original.string()})
        << gone.Out;
    // The record's count against the number of rows: 2 against 1.
    EXPECT_EQ(LinesStartingWith(gone.Out, "counts"),
              std::vector<std::string>{
                  "counts differ: TrackCount, the snapshot's record against its rows: 2 "
                  "against 1"})
        << gone.Out;
}

// LYRASAFE_LIBRARY takes the place of --library; naming a file that is not there stops every
// command that opens the library, and the file is not made.
TEST_F(JobCommandsTest, ALibraryNamedInTheEnvironmentMustExist) {
    // The demo library holds tracks to skip: done with something skipped.
    ASSERT_EQ(Cli({"backup", "Weekly", "--type", "files"}).ExitCode, 4);
    const fs::path missing = FDir / "missing.xml";
    // A copy of FEnv, so the fixture's own runs stay without the variable.
    auto env = FEnv;
    env["LYRASAFE_LIBRARY"] = missing.string();
    const std::vector<std::vector<std::string>> commands = {
        {"backup", "Other"},
        {"update", "Weekly"},
        {"restore", "Weekly", "--yes"},
        {"restore", "--folder", (FBackups / "Weekly").string()},
    };
    for (std::vector<std::string> args : commands) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        // No wait, so each refusal comes quickly.
        args.insert(args.end(), {"--settle-delay", "0"});
        const auto run = RunCli(args, env);
        EXPECT_EQ(run.ExitCode, 1) << run.Out << run.Err;
        EXPECT_NE(run.Err.find("LYRASAFE_LIBRARY names no library file: " + missing.string()),
                  std::string::npos)
            << run.Err;
        EXPECT_FALSE(fs::exists(missing));
    }
    // Nothing was begun: no new folder, no aside folder, still one row.
    EXPECT_FALSE(fs::exists(FBackups / "Other"));
    EXPECT_FALSE(fs::exists(FBackups / "Weekly_bak"));
    EXPECT_EQ(List().size(), 1u);
    // Commands that do not open the library are not concerned.
    EXPECT_EQ(RunCli({"list"}, env).ExitCode, 0);
}

// Names read from a snapshot are printed with their control characters shown as escapes in plain
// output, and kept whole in JSON.
TEST_F(JobCommandsTest, NamesFromABackupReachTheTerminalWithoutTheirControlCharacters) {
    // A snapshot made elsewhere whose names hold ESC, OSC and CSI sequences and line breaks.
    const fs::path folder = FDir / "Hostile";
    TSnapshotContent content;
    TTrack track;
    track.ID = 1;
    track.Name_ = "Song\x1b]0;pwned\x07";
    track.Artist = "Band\x1b[2J";
    track.Kind = 3;
    track.URL = "http://radio.example/live";
    content.Tracks = {track};
    TPlaylist list;
    list.ID = 1;
    list.Name_ = "List\nwith a second line\u009b";
    list.Kind = 2;
    content.Playlists = {list};
    content.Members = {{1, 1}};
    TBackup made;
    made.Name_ = "Hostile\x1b[31m";
    made.Creator = "Me\r";
    made.Location = folder.string();
    content.Backups = {made};
    WriteSnapshot(folder / "iTunes.mdb", content);

    // Indexes used below: 1 is the plain list, 2 the plain tree, 3 the plain playlist, 5 to 7
    // their JSON forms.
    const std::vector<TCliResult> runs = {
        Cli({"import", folder.string()}),
        Cli({"list"}),
        Cli({"view", "--folder", folder.string()}),
        Cli({"view", "--folder", folder.string(), "--playlist", list.Name_}),
        RunCli({"catalog", "list"}, FEnv),
        Cli({"list", "--json"}),
        Cli({"view", "--folder", folder.string(), "--json"}),
        Cli({"view", "--folder", folder.string(), "--playlist", list.Name_, "--json"}),
    };
    for (const TCliResult& run : runs) {
        EXPECT_EQ(run.ExitCode, 0) << run.Err;
        // Neither output holds ESC, BEL, CR or the two-byte UTF-8 form of U+009B.
        for (const std::string* output : {&run.Out, &run.Err}) {
            for (const char control : {'\x1b', '\x07', '\r'}) {
                EXPECT_EQ(output->find(control), std::string::npos) << *output;
            }
            EXPECT_EQ(output->find("\u009b"), std::string::npos) << *output;
        }
    }
    EXPECT_NE(runs[1].Out.find("\nHostile\\x1b[31m\t"), std::string::npos) << runs[1].Out;
    // The line break inside the name is shown as \x0a, so the name stays on one line.
    EXPECT_NE(runs[2].Out.find("List\\x0awith a second line\\u009b\n"), std::string::npos)
        << runs[2].Out;
    EXPECT_NE(runs[3].Out.find("Song\\x1b]0;pwned\\x07\t"), std::string::npos) << runs[3].Out;
    // In JSON the names come back whole, escaped as JSON escapes them.
    EXPECT_EQ(ParseJson(runs[5].Out)[0]["name"].Str(), made.Name_);
    EXPECT_EQ(ParseJson(runs[5].Out)[0]["creator"].Str(), made.Creator);
    EXPECT_EQ(ParseJson(runs[6].Out)[0]["name"].Str(), list.Name_);
    EXPECT_EQ(ParseJson(runs[7].Out)[0]["name"].Str(), track.Name_);
    EXPECT_EQ(ParseJson(runs[7].Out)[0]["artist"].Str(), track.Artist);
}

}  // namespace
}  // namespace lyra
