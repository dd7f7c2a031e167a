// Jobs that never lose the user's data, run as users run them: the library's own files after a
// restore that left them in the backup folder (and after one that copied them into the library's
// media folder), two commands on one backup at once, a delete that cannot delete, and a job killed
// half-way that the next command finishes or undoes.
#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "../jobs/JobTestSupport.h"
#include "CliRunner.h"
#include "itunes/standin/LibraryXml.h"
#include "support/ExternalReaders.h"
#include "support/TestSupport.h"

namespace lyra {
namespace {

namespace fs = std::filesystem;
using namespace lyra::test;

class SafeJobsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto demo = RunCli({"library", "demo", (FDir / "demo").string()}, FEnv);
        ASSERT_EQ(demo.ExitCode, 0) << demo.Err;
    }

    // Runs a command on the demo library, without the settle delay unless `settle` says.
    TCliResult Cli(std::vector<std::string> args, const TCliInput& input = {},
                   const std::string& settle = "0") {
        args.insert(args.end(),
                    {"--library", FLibraryFile.string(), "--settle-delay", settle, "--yes"});
        return RunCli(args, FEnv, input);
    }

    // The media files the library refers to, and those of them that are missing.
    std::vector<fs::path> LibraryFiles() {
        const auto library = standin::LoadLibraryXml(FLibraryFile);
        std::vector<fs::path> files;
        for (const auto& entry : library->ItemsOf(*library->Master())) {
            if (entry.Track->Kind == ITTrackKind::ITTrackKindFile &&
                !entry.Track->Location.empty()) {
                files.emplace_back(entry.Track->Location);
            }
        }
        return files;
    }
    std::vector<fs::path> MissingLibraryFiles() {
        std::vector<fs::path> missing;
        for (const fs::path& file : LibraryFiles()) {
            if (!fs::exists(file)) missing.push_back(file);
        }
        return missing;
    }
    std::size_t LibraryFilesInside(const fs::path& folder) {
        const auto files = LibraryFiles();
        return static_cast<std::size_t>(
            std::count_if(files.begin(), files.end(), [&](const fs::path& file) {
                return file.string().starts_with(folder.string() + "/");
            }));
    }
    // A job that ended: done (0), or done with skipped items (4: the demo library has a track
    // whose file is gone).
    static bool Ended(const TCliResult& result) {
        return result.ExitCode == 0 || result.ExitCode == 4;
    }
    std::size_t CatalogRows() {
        const auto listed = Cli({"list"});
        EXPECT_EQ(listed.ExitCode, 0) << listed.Err;
        return Lines(listed.Out).size() - 1;
    }

    TTempDir FDir;
    std::map<std::string, std::string> FEnv{{"HOME", (FDir / "home").string()},
                                            {"XDG_DATA_HOME", (FDir / "data").string()},
                                            {"LANG", "en_US.UTF-8"},
                                            {"PATH", "/usr/bin:/bin"}};
    fs::path FLibraryFile = FDir / "demo" / "iTunes Library.xml";
    fs::path FBackups = FDir / "home" / "Documents" / "Quorvel Lyrasafe";
};

// Backup with files, restore, update, delete of one backup: every media file the library refers
// to is still there after each step, whether the application copies added files into its media
// folder or leaves them where they are (in the backup folder).
TEST_F(SafeJobsTest, NoSequenceOfJobsRemovesAFileTheLibraryUses) {
    for (const bool copyOnAdd : {true, false}) {
        SCOPED_TRACE(copyOnAdd ? "copying into the media folder" : "adding files where they are");
        FEnv["LYRASAFE_COPY_ON_ADD"] = copyOnAdd ? "1" : "0";
        const std::string name = copyOnAdd ? "Copied" : "InPlace";
        const fs::path folder = FBackups / name;

        ASSERT_TRUE(Ended(Cli({"backup", name, "--type", "files"})));
        const auto restored = Cli({"restore", name});
        ASSERT_EQ(restored.ExitCode, 0) << restored.Err;
        // Every restored track has its file (the demo's track whose file was gone is not
        // restored); where those files live is what the setting says.
        const std::size_t inside = LibraryFilesInside(folder);
        if (copyOnAdd) {
            EXPECT_EQ(inside, 0u);
        } else {
            EXPECT_GT(inside, 20u);
        }
        EXPECT_EQ(MissingLibraryFiles(), std::vector<fs::path>{});

        const auto updated = Cli({"update", name});
        ASSERT_EQ(updated.ExitCode, 0) << updated.Err;
        EXPECT_EQ(MissingLibraryFiles(), std::vector<fs::path>{});
        EXPECT_FALSE(fs::exists(folder.string() + "_bak"));
        // The library's paths stay valid: its files are the new backup's copies, where they were.
        EXPECT_EQ(LibraryFilesInside(folder), inside);

        const auto deleted = Cli({"delete", name});
        ASSERT_EQ(deleted.ExitCode, 0) << deleted.Err;
        EXPECT_EQ(MissingLibraryFiles(), std::vector<fs::path>{});
        EXPECT_EQ(CatalogRows(), 0u);
        if (copyOnAdd) {
            EXPECT_FALSE(fs::exists(folder));
        } else {
            EXPECT_NE(deleted.Out.find("were kept because the music library still uses them"),
                      std::string::npos)
                << deleted.Out;
            EXPECT_FALSE(fs::exists(folder / "iTunes.mdb"));
        }
        // A fresh restore the other way round starts from the demo library again.
        const auto demo = RunCli({"library", "demo", (FDir / "demo").string()}, FEnv);
        ASSERT_EQ(demo.ExitCode, 0) << demo.Err;
    }
}

// Two commands on one backup at once: the second is told the backup is in use and changes
// nothing; the first finishes as if alone.
TEST_F(SafeJobsTest, ASecondCommandOnABackupInUseIsRefused) {
    ASSERT_TRUE(Ended(Cli({"backup", "Weekly", "--type", "files"})));
    const auto before = FolderContent(FBackups / "Weekly");
    std::vector<TCliResult> meanwhile;
    TCliInput input;
    // The update holds the backup's lock from before its first report to its end; its settle
    // delay keeps it there long enough.
    input.ActAfter = "Initialize update...";
    input.Act = [&] {
        meanwhile.push_back(Cli({"delete", "Weekly"}));
        meanwhile.push_back(Cli({"update", "Weekly"}));
        meanwhile.push_back(Cli({"restore", "Weekly"}));
        meanwhile.push_back(Cli({"view", "Weekly"}));
    };
    const auto updated = Cli({"update", "Weekly"}, input, "5000");
    EXPECT_TRUE(Ended(updated)) << updated.Err;
    ASSERT_EQ(meanwhile.size(), 4u);
    for (const TCliResult& refused : meanwhile) {
        EXPECT_EQ(refused.ExitCode, 1);
        EXPECT_NE(refused.Err.find("is in use: another job of Quorvel Lyrasafe is working on it"),
                  std::string::npos)
            << refused.Err;
    }
    EXPECT_EQ(CatalogRows(), 1u);
    EXPECT_TRUE(fs::exists(FBackups / "Weekly" / "iTunes.mdb"));
    EXPECT_FALSE(fs::exists(FBackups / "Weekly_bak"));
    EXPECT_EQ(FolderContent(FBackups / "Weekly").size(), before.size());
    EXPECT_EQ(Cli({"delete", "Weekly"}).ExitCode, 0);
}

// A delete that cannot delete (the backup on a read-only file system) fails, keeps the catalog
// row and the backup whole, and does not call the backup's copies someone else's files.
TEST_F(SafeJobsTest, ADeleteThatCannotDeleteFailsAndKeepsTheBackup) {
    if (RunProgram("/usr/bin/unshare", {"-rm", "true"}, FEnv).ExitCode != 0) {
        GTEST_SKIP() << "no user and mount namespaces here to make a read-only folder";
    }
    ASSERT_TRUE(Ended(Cli({"backup", "Frozen", "--type", "files"})));
    const fs::path folder = FBackups / "Frozen";
    const auto before = FolderContent(folder);
    const std::string script =
        "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" "
        "\"$1\" && shift && exec \"$@\"";
    const auto deleted =
        RunProgram("/usr/bin/unshare",
                   {"-rm", "/bin/sh", "-c", script, "sh", folder.string(), LYRA_CLI_PATH, "delete",
                    "Frozen", "--yes", "--library", FLibraryFile.string()},
                   FEnv);
    EXPECT_EQ(deleted.ExitCode, 1) << deleted.Out << deleted.Err;
    EXPECT_NE(deleted.Err.find("could not be removed completely"), std::string::npos)
        << deleted.Err;
    EXPECT_NE(deleted.Err.find("Read-only file system"), std::string::npos) << deleted.Err;
    EXPECT_EQ(deleted.Out.find("did not belong"), std::string::npos) << deleted.Out;
    EXPECT_EQ(CatalogRows(), 1u);
    EXPECT_TRUE(FolderContent(folder) == before);  // byte for byte (not printed)
    // Nothing is left to finish: the next command has nothing to say about it.
    const auto listed = Cli({"list"});
    EXPECT_EQ(listed.Err, "");
}

// A job killed half-way is undone by the next command, whatever it is, and its backup works.
TEST_F(SafeJobsTest, AKilledJobIsUndoneByTheNextCommand) {
    ASSERT_TRUE(Ended(Cli({"backup", "Weekly", "--type", "files"})));
    const auto before = FolderContent(FBackups / "Weekly");

    TCliInput killUpdate;
    killUpdate.KillAfter = "Backup track";
    EXPECT_EQ(Cli({"update", "Weekly"}, killUpdate).ExitCode, -1);
    EXPECT_TRUE(fs::exists(FBackups / "Weekly_bak"));
    const auto listed = Cli({"list"});
    EXPECT_NE(listed.Err.find("The update of the backup \"Weekly\" was interrupted; the backup "
                              "is as it was before."),
              std::string::npos)
        << listed.Err;
    EXPECT_TRUE(FolderContent(FBackups / "Weekly") == before);  // byte for byte (not printed)
    EXPECT_FALSE(fs::exists(FBackups / "Weekly_bak"));
    EXPECT_TRUE(Ended(Cli({"update", "Weekly"})));

    TCliInput killBackup;
    killBackup.KillAfter = "Backup track";
    EXPECT_EQ(Cli({"backup", "Sunday", "--type", "files"}, killBackup).ExitCode, -1);
    EXPECT_TRUE(fs::exists(FBackups / "Sunday"));
    // The name is free again for the backup the user makes next.
    const auto again = Cli({"backup", "Sunday", "--type", "files"});
    EXPECT_TRUE(Ended(again)) << again.Err;
    EXPECT_NE(again.Err.find("The backup \"Sunday\" was interrupted before it was complete"),
              std::string::npos)
        << again.Err;
    EXPECT_EQ(CatalogRows(), 2u);
}

}  // namespace
}  // namespace lyra
