// `lyrasafe-cli config` shows and changes the settings through the settings class the window
// program uses; and the files of an earlier version move to the XDG folders at the first command.
#include <gtest/gtest.h>

#include "CliRunner.h"
#include "storage/Catalog.h"
#include "storage/Dal.h"
#include "support/ExternalReaders.h"
#include "support/TestSupport.h"
#include "text/Settings.h"

namespace lyra {
namespace {

namespace fs = std::filesystem;
using namespace lyra::test;

// Fixture that gives each test its own temporary folder and a closed environment, so the settings,
// data and home folders of the program all lie under FDir and nothing of the person running the
// tests is read or written.
class ConfigCommandTest : public ::testing::Test {
protected:
    // Every run gets exactly FEnv; RunCli passes nothing else on, so a variable missing here is
    // missing in the child.
    TCliResult Cli(const std::vector<std::string>& args) { return RunCli(args, FEnv); }

    // Declared before FEnv and FSettings, which are built from it: members are initialized in
    // declaration order, so moving this below them would read a folder not yet made.
    TTempDir FDir;
    // LANG fixes the locale, so the texts compared below are the English ones; XDG_CONFIG_HOME
    // decides where the settings file goes.
    std::map<std::string, std::string> FEnv{{"HOME", (FDir / "home").string()},
                                            {"XDG_CONFIG_HOME", (FDir / "config").string()},
                                            {"XDG_DATA_HOME", (FDir / "data").string()},
                                            {"LANG", "en_US.UTF-8"},
                                            {"PATH", "/usr/bin:/bin"}};
    // Where the settings live given XDG_CONFIG_HOME above: <FDir>/config/lyrasafe/Lyrasafe.xml.
    // The tests check that it stays absent until a command has something to write.
    fs::path FSettings = FDir / "config" / "lyrasafe" / "Lyrasafe.xml";
};

// With no settings file, show lists every key with its default; then set and get round-trip
// through the file, with keys matched without regard to case and values given as a word or a
// number.
TEST_F(ConfigCommandTest, ShowsGetsSetsAndUnsetsThroughTheSettingsFile) {
    const auto shown = Cli({"config"});
    ASSERT_EQ(shown.ExitCode, 0) << shown.Err;
    // The default backup folder is derived from HOME, not from the XDG folders.
    const std::string documents = (FDir / "home" / "Documents" / "Quorvel Lyrasafe").string();
    // Each line is key, tab, value, tab, "(default)"; DbVersion has no default value, so its two
    // tabs sit side by side.
    EXPECT_EQ(shown.Out, "LanguageId\t1033\t(default)\nDbVersion\t\t(default)\nBackupFolder\t" +
                             documents +
                             "\t(default)\nDefBackupType\tbtDbOnly\t(default)"
                             "\nRestoreTrackDetails\tTrue\t(default)\n");
    // Showing and asking for the path only read: the file must still not exist.
    EXPECT_FALSE(fs::exists(FSettings));
    EXPECT_EQ(Cli({"config", "path"}).Out, FSettings.string() + "\n");

    // A file with an element the program does not know: it stays.
    fs::create_directories(FSettings.parent_path());
    // The file declares iso-8859-1 and holds an element the settings class does not know; the
    // check after the loop shows that four rewrites keep it.
    WriteFile(FSettings,
              "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<Configuration>\n"
              "  <Theme>dark</Theme>\n</Configuration>\n");
    struct TSet {
        std::vector<std::string> Args;
        std::string Key;
        std::string Stored;
    };
    // Each case gives the arguments after "set", the key as spelled for the following get (in
    // another case), and the stored form, e.g. "fr" is stored as 1036 and "files" as btDbAndFile.
    const TSet sets[] = {
        {{"languageid", "fr"}, "LanguageId", "1036"},
        {{"LanguageId", "2052"}, "languageid", "2052"},
        {{"DefBackupType", "files"}, "DEFBACKUPTYPE", "btDbAndFile"},
        // A folder named from where the user is (the program's working folder is the test's).
        {{"BackupFolder", "relative/./backups/"},
         "BackupFolder",
         (fs::current_path() / "relative" / "backups").string()},
    };
    // Each set runs in its own process and a separate get reads the value back, so the value must
    // survive being written to and read from the file.
    for (const TSet& set : sets) {
        std::vector<std::string> args{"config", "set"};
        args.insert(args.end(), set.Args.begin(), set.Args.end());
        const auto changed = Cli(args);
        ASSERT_EQ(changed.ExitCode, 0) << changed.Err;
        const auto got = Cli({"config", "get", set.Key});
        EXPECT_EQ(got.Out, set.Stored + "\n") << set.Key;
    }
    // Read back with the settings class itself: LanguageId was set twice, and the later 2052
    // replaced the earlier 1036.
    const TConfig saved = TSettings(FSettings).LoadConfig();
    EXPECT_EQ(saved.LanguageId, 2052);
    EXPECT_EQ(saved.DefBackupType, TBackupType::btDbAndFile);
    EXPECT_NE(ReadFile(FSettings).find("<Theme>dark</Theme>"), std::string::npos);
    // The language set here is the one the texts speak.
    EXPECT_EQ(Lines(Cli({"texts"}).Out).at(0), "btDbOnly\t仅数据库");

    // Unsetting removes the element from the file, so show falls back to the default 1033 and
    // marks it as such.
    ASSERT_EQ(Cli({"config", "unset", "LanguageId"}).ExitCode, 0);
    EXPECT_EQ(Lines(Cli({"config"}).Out).at(0), "LanguageId\t1033\t(default)");
    EXPECT_EQ(ReadFile(FSettings).find("LanguageId"), std::string::npos);
}

// Every refused call exits 2 with the message as the first line of standard error, and none of
// them creates the settings file.
TEST_F(ConfigCommandTest, RefusesWhatTheSettingsCannotHold) {
    struct TCase {
        std::vector<std::string> Args;
        std::string Message;
    };
    const TCase cases[] = {
        {{"config", "set", "LanguageId", "german"},
         "lyrasafe-cli: config: LanguageId takes 1033 (en), 1036 (fr) or 2052 (zh), not 'german'"},
        {{"config", "set", "DefBackupType", "all"},
         "lyrasafe-cli: config: DefBackupType takes btDbOnly (db) or btDbAndFile (files), not "
         "'all'"},
        {{"config", "set", "DbVersion", "9"},
         "lyrasafe-cli: config: DbVersion is recorded by the program and cannot be set"},
        {{"config", "get", "Colour"},
         "lyrasafe-cli: config: no setting 'Colour'; the settings are LanguageId, DbVersion, "
         "BackupFolder, DefBackupType, RestoreTrackDetails"},
        {{"config", "set", "RestoreTrackDetails", "maybe"},
         "lyrasafe-cli: config: RestoreTrackDetails takes True (yes) or False (no), not 'maybe'"},
        {{"config", "set", "LanguageId"}, "lyrasafe-cli: config: give a KEY and a VALUE"},
        {{"config", "get", "LanguageId", "x"},
         "lyrasafe-cli: config: unexpected argument 'x' (give a KEY)"},
        {{"config", "reset"},
         "lyrasafe-cli: config: unknown action 'reset'; say get, set, unset or path"},
    };
    // The expectation carries the message, so a failing exit code names the case it came from.
    for (const TCase& c : cases) {
        const auto result = Cli(c.Args);
        EXPECT_EQ(result.ExitCode, 2) << c.Message;
        EXPECT_EQ(Lines(result.Err).at(0), c.Message);
    }
    // Neither the refused sets nor the gets wrote anything.
    EXPECT_FALSE(fs::exists(FSettings));
    // A settings file that is not XML is an error, and stays as it is.
    fs::create_directories(FSettings.parent_path());
    // A root element that is never closed: not well-formed.
    WriteFile(FSettings, "<Configuration>");
    const auto broken = Cli({"config", "set", "LanguageId", "fr"});
    // A file that cannot be read is a run-time error, exit 1, not the usage error 2 of the cases
    // above.
    EXPECT_EQ(broken.ExitCode, 1);
    // rfind at position 0 tests that the message starts with the program's name and then the
    // file's path.
    EXPECT_EQ(broken.Err.rfind("lyrasafe-cli: " + FSettings.string(), 0), 0u) << broken.Err;
    EXPECT_EQ(ReadFile(FSettings), "<Configuration>");
}

// A user of an earlier version kept the settings and the catalog in the data folder named after
// the product: the first command moves both and says so in one line; nothing is lost.
TEST_F(ConfigCommandTest, FilesOfAnEarlierVersionMoveOnceAtTheFirstCommand) {
    // The earlier layout kept both files in <XDG_DATA_HOME>/Quorvel Lyrasafe rather than in the
    // lyrasafe folders.
    const fs::path old = FDir / "data" / "Quorvel Lyrasafe";
    fs::create_directories(old);
    WriteFile(old / "Lyrasafe.xml",
              "<Configuration><DefBackupType>btDbAndFile</DefBackupType>"
              "</Configuration>");
    {
        // The block ends the TDal's lifetime before the first command runs; the catalog is made in
        // the old folder and given one backup row.
        TDal catalog(EnsureCatalog(old).Path);
        TBackup backup;
        backup.Name_ = "Kept";
        backup.Location = (FDir / "b" / "Kept").string();
        catalog.InsertBackup(backup);
    }
    // list is the first command, so it is the one that moves the files; its output is the header
    // and the row of Kept.
    const auto listed = Cli({"list"});
    ASSERT_EQ(listed.ExitCode, 0) << listed.Err;
    ASSERT_EQ(Lines(listed.Out).size(), 2u) << listed.Out;
    EXPECT_EQ(Lines(listed.Out)[1].rfind("Kept\t", 0), 0u);
    // Exactly one line on standard error: the notice of the move, which names the old settings
    // file first.
    ASSERT_EQ(Lines(listed.Err).size(), 1u) << listed.Err;
    EXPECT_EQ(Lines(listed.Err)[0].rfind("lyrasafe-cli: Moved the files of an earlier version: " +
                                             (old / "Lyrasafe.xml").string(),
                                         0),
              0u)
        << listed.Err;
    // The catalog now sits in <XDG_DATA_HOME>/lyrasafe.
    EXPECT_TRUE(fs::exists(FDir / "data" / "lyrasafe" / "Lyrasafe.mdb"));
    // The value from the old settings file came across with it.
    EXPECT_EQ(Cli({"config", "get", "DefBackupType"}).Out, "btDbAndFile\n");
    // Once only.
    const auto again = Cli({"list"});
    // A second run finds nothing to move: no notice, and the same list.
    EXPECT_EQ(again.Err, "");
    EXPECT_EQ(again.Out, listed.Out);
}

}  // namespace
}  // namespace lyra
