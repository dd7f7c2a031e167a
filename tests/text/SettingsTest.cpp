/*
 * Tests TSettings, which reads and writes an XML settings file, and the TConfig it gives. The
 * fixture pins the user's home, data folder and language through the environment, so the defaults
 * are known. Load writes the given content and reads it with a new TSettings. The tests cover the
 * defaults when there is no file, how each value is read, the character set the file declares, the
 * exact text written, the keeping of content TSettings does not know, errors for text that is not
 * well formed and for failed writes, and SaveChanges merging onto a file another TSettings has
 * changed.
 */
#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "text/Error.h"
#include "text/PathText.h"
#include "text/Settings.h"
#include "text/Utility.h"

namespace lyra {
namespace {

namespace fs = std::filesystem;

// The declaration that saved files begin with; the input tests put it before their content to
// match.
constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n";

// A settings file in a fresh folder, with the user's folders and language pinned.
class SettingsTest : public ::testing::Test {
protected:
    // Declared before FEnv and FFile because both are built from its path.
    test::TTempDir FDir;
    // With XDG_CONFIG_HOME and the locale overrides taken out of play, HOME decides the settings
    // folder and LANG alone decides the language.
    test::TScopedEnv FEnv{{"HOME", PathToUtf8(FDir / "home")},
                          {"XDG_CONFIG_HOME", std::nullopt},
                          {"XDG_DATA_HOME", PathToUtf8(FDir / "data")},
                          {"LC_ALL", std::nullopt},
                          {"LC_MESSAGES", std::nullopt},
                          {"LANG", "fr_FR.UTF-8"}};
    fs::path FFile = FDir / "Lyrasafe.xml";

    // Each call writes the file first and then reads it with a new TSettings, so the values come
    // from the file alone.
    TConfig Load(const std::string& content) {
        test::WriteFile(FFile, content);
        return TSettings(FFile).LoadConfig();
    }
};

TEST_F(SettingsTest, MissingFileGivesTheDefaultsAndWritesNothing) {
    const TConfig config = TSettings(FFile).LoadConfig();
    EXPECT_EQ(config.DbVersion, "");
    EXPECT_EQ(config.DefBackupType, TBackupType::btDbOnly);
    EXPECT_TRUE(config.RestoreTrackDetails);
    // Reading when there is no file gives the defaults and creates nothing.
    EXPECT_FALSE(fs::exists(FFile));
#ifdef _WIN32
    // The system's language and folders (the environment's locale variables mean nothing there).
    EXPECT_EQ(config.LanguageId, TUtility::GetDefaultLangId());
    EXPECT_EQ(config.BackupFolder, PathToUtf8(TUtility::GetDefaultBackupFolder()));
    EXPECT_EQ(TSettings::DefaultFileName(), TUtility::GetConfigFolder() / "Lyrasafe.xml");
#else
    EXPECT_EQ(config.LanguageId, 1036);  // French (France) system
    EXPECT_EQ(config.BackupFolder, PathToUtf8(FDir / "home/Documents/Quorvel Lyrasafe"));
    {
        test::TScopedEnv canada{{"LANG", "fr_CA.UTF-8"}};
        // A Canadian French locale does not give 1036; it gives 1033, the same value a default
        // TConfig is saved and read back as.
        EXPECT_EQ(TSettings(FFile).LoadConfig().LanguageId, 1033);
    }
    EXPECT_EQ(TSettings::DefaultFileName(), FDir / "home/.config/lyrasafe/Lyrasafe.xml");
#endif
}

TEST_F(SettingsTest, ReadsEachValueAsDescribed) {
    // Marks cases that expect the system's language, which is compared with
    // TUtility::GetDefaultLangId.
    constexpr std::int32_t kSystem = 0;
    struct TCase {
        std::string Elements;  // the children of the root
        std::int32_t LanguageId;  // kSystem for the system's language
        std::string DbVersion;
        std::string BackupFolder;  // "*" for the default folder
        TBackupType Type;
    };
    const TCase cases[] = {
        {"<LanguageId>2052</LanguageId><DbVersion>1.1.0.0</DbVersion>"
         "<BackupFolder>/srv/backups</BackupFolder><DefBackupType>btDbAndFile</DefBackupType>",
         2052, "1.1.0.0", "/srv/backups", TBackupType::btDbAndFile},
        // Any order; names of the backup type in any letter case.
        {"<DefBackupType>BTDBANDFILE</DefBackupType><LanguageId>1033</LanguageId>", 1033, "", "*",
         TBackupType::btDbAndFile},
        {"<DefBackupType>btdbonly</DefBackupType>", kSystem, "", "*", TBackupType::btDbOnly},
        // Text that names no backup type ends up as btDbOnly.
        {"<DefBackupType>btDbAndFiles</DefBackupType>", kSystem, "", "*", TBackupType::btDbOnly},
        {"<DefBackupType/>", kSystem, "", "*", TBackupType::btDbOnly},
        // A language that is not a decimal integer reads as -1.
        {"<LanguageId>French</LanguageId>", -1, "", "*", TBackupType::btDbOnly},
        {"<LanguageId/>", -1, "", "*", TBackupType::btDbOnly},
        {"<LanguageId>0x40C</LanguageId>", -1, "", "*", TBackupType::btDbOnly},
        {"<LanguageId>99999999999</LanguageId>", -1, "", "*", TBackupType::btDbOnly},
        {"<LanguageId> 1036\n</LanguageId>", 1036, "", "*", TBackupType::btDbOnly},
        {"<LanguageId>67588</LanguageId>", 67588, "", "*", TBackupType::btDbOnly},
        // A present element wins over the default, also when it is empty.
        {"<BackupFolder></BackupFolder><DbVersion/>", kSystem, "", "", TBackupType::btDbOnly},
        {"<BackupFolder> </BackupFolder>", kSystem, "", " ", TBackupType::btDbOnly},
        // References and markup in values; unknown elements are ignored.
        {"<BackupFolder>/home/jos&#233;/&#38899;&#20048; &amp; &lt;more&gt;</BackupFolder>"
         "<Unknown><Nested>1</Nested></Unknown>",
         kSystem, "", "/home/josé/音乐 & <more>", TBackupType::btDbOnly},
        {"<BackupFolder><![CDATA[/a<b>]]></BackupFolder>", kSystem, "", "/a<b>",
         TBackupType::btDbOnly},
        // Only direct children of the root count.
        {"<Group><LanguageId>2052</LanguageId></Group>", kSystem, "", "*", TBackupType::btDbOnly},
    };
    // Computed under the pinned HOME, which is the same for every case.
    const std::string defaultFolder = PathToUtf8(TUtility::GetDefaultBackupFolder());
    for (const TCase& c : cases) {
        // Each case's elements go inside the declaration and the Configuration root.
        const TConfig config =
            Load(std::string(kDeclaration) + "<Configuration>" + c.Elements + "</Configuration>");
        EXPECT_EQ(config.LanguageId,
                  c.LanguageId == kSystem ? TUtility::GetDefaultLangId() : c.LanguageId)
            << c.Elements;
        EXPECT_EQ(config.DbVersion, c.DbVersion) << c.Elements;
        EXPECT_EQ(config.BackupFolder, c.BackupFolder == "*" ? defaultFolder : c.BackupFolder)
            << c.Elements;
        EXPECT_EQ(config.DefBackupType, c.Type) << c.Elements;
    }
}

TEST_F(SettingsTest, RestoreTrackDetailsIsOnUnlessTheFileSaysNo) {
    // Case and surrounding white space do not matter; "false", "no" and "0" turn the setting off,
    // and anything else, empty included, leaves it on.
    const std::pair<const char*, bool> cases[] = {
        {"", true},
        {"<RestoreTrackDetails>True</RestoreTrackDetails>", true},
        {"<RestoreTrackDetails>FALSE</RestoreTrackDetails>", false},
        {"<RestoreTrackDetails> false\n</RestoreTrackDetails>", false},
        {"<RestoreTrackDetails>no</RestoreTrackDetails>", false},
        {"<RestoreTrackDetails>0</RestoreTrackDetails>", false},
        {"<RestoreTrackDetails>1</RestoreTrackDetails>", true},
        {"<RestoreTrackDetails/>", true},
        {"<RestoreTrackDetails>maybe</RestoreTrackDetails>", true},
    };
    for (const auto& [elements, on] : cases) {
        EXPECT_EQ(
            Load(std::string(kDeclaration) + "<Configuration>" + elements + "</Configuration>")
                .RestoreTrackDetails,
            on)
            << elements;
    }
}

// The same byte 0xE9 reads as "é" because the file declares ISO 8859-1.
TEST_F(SettingsTest, ReadsTheCharacterSetTheFileDeclares) {
    // ISO 8859-1 bytes: "é" is 0xE9.
    EXPECT_EQ(Load(std::string(kDeclaration) +
                   "<Configuration><BackupFolder>/Musique/\xE9t\xE9</BackupFolder></Configuration>")
                  .BackupFolder,
              "/Musique/été");
    // A file declared UTF-8 is read as UTF-8.
    EXPECT_EQ(Load("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Configuration><BackupFolder>"
                   "/音乐/été</BackupFolder></Configuration>")
                  .BackupFolder,
              "/音乐/été");
}

TEST_F(SettingsTest, WritesTheDocumentAsDescribed) {
    TSettings settings(FFile);
    TConfig config;
    config.LanguageId = 1036;
    config.DbVersion = "1.1.0.0";
    config.BackupFolder = "/home/josé/音乐 & \"<x>\"";
    config.DefBackupType = TBackupType::btDbAndFile;
    config.RestoreTrackDetails = false;
    settings.SaveConfig(config);
    // Fixed order and two-space indent; characters outside ASCII become decimal references (é is
    // &#233;), and & < > are escaped in text while the quotes stay.
    EXPECT_EQ(test::ReadFile(FFile),
              std::string(kDeclaration) +
                  "<Configuration>\n"
                  "  <LanguageId>1036</LanguageId>\n"
                  "  <DbVersion>1.1.0.0</DbVersion>\n"
                  "  <BackupFolder>/home/jos&#233;/&#38899;&#20048; &amp; \"&lt;x&gt;\""
                  "</BackupFolder>\n"
                  "  <DefBackupType>btDbAndFile</DefBackupType>\n"
                  "  <RestoreTrackDetails>False</RestoreTrackDetails>\n"
                  "</Configuration>\n");
    const TConfig reread = TSettings(FFile).LoadConfig();
    EXPECT_EQ(reread.LanguageId, config.LanguageId);
    EXPECT_EQ(reread.DbVersion, config.DbVersion);
    EXPECT_EQ(reread.BackupFolder, config.BackupFolder);
    EXPECT_EQ(reread.DefBackupType, config.DefBackupType);
    EXPECT_FALSE(reread.RestoreTrackDetails);
}

TEST_F(SettingsTest, ValuesSurviveARoundTripUnchanged) {
    // Edge values: white space at either end, control characters, text that looks like markup, and
    // a character outside the Basic Multilingual Plane.
    const std::string values[] = {
        "",
        " ",
        "  leading and trailing  ",
        "tab\there",
        "line\nfeed",
        "carriage\r\nreturn",
        "emoji \xF0\x9F\x8E\xB5",
        "]]> & <!-- -->",
        "C:\\Users\\Zoë\\Music",
    };
    for (const std::string& value : values) {
        TSettings settings(FFile);
        // WriteString then Flush writes one value without going through TConfig.
        settings.WriteString("BackupFolder", value);
        settings.Flush();
        // Even "\r\n", which XML line-end handling would fold to "\n", must read back unchanged.
        EXPECT_EQ(TSettings(FFile).ReadString("BackupFolder"), value) << value;
        const std::string bytes = test::ReadFile(FFile);
        // Every byte below 0x80 shows that all non-ASCII text was written as references.
        for (const unsigned char byte : bytes) EXPECT_LT(byte, 0x80) << "raw byte in " << value;
    }
}

TEST_F(SettingsTest, KeepsWhatItDoesNotKnow) {
    // Holds a comment, attributes with references, nested and mixed content, and a known value in
    // unusual letter case.
    Load(std::string(kDeclaration) +
         "<Configuration>\n"
         "<!-- written by hand -->\n"
         "<WindowState maximized=\"yes\" note=\"caf&#233;\">\n"
         "<Left>10</Left><Top>20</Top>\n"
         "</WindowState>\n"
         "<DefBackupType>BTDBANDFILE</DefBackupType>\n"
         "<Mixed>a<b>c</b>d</Mixed>\n"
         "</Configuration>\n");
    TSettings settings(FFile);
    TConfig config = settings.LoadConfig();
    EXPECT_EQ(config.DefBackupType, TBackupType::btDbAndFile);
    config.LanguageId = 1033;
    settings.SaveConfig(config);
    // Unknown content stays where it was, only indented again; a known element is rewritten in its
    // own place, its name made canonical; known elements that were missing follow in the fixed
    // order, and an empty DbVersion is written as a self-closing element.
    EXPECT_EQ(test::ReadFile(FFile), std::string(kDeclaration) +
                                         "<Configuration>\n"
                                         "  <!-- written by hand -->\n"
                                         "  <WindowState maximized=\"yes\" note=\"caf&#233;\">\n"
                                         "    <Left>10</Left>\n"
                                         "    <Top>20</Top>\n"
                                         "  </WindowState>\n"
                                         "  <DefBackupType>btDbAndFile</DefBackupType>\n"
                                         "  <Mixed>a<b>c</b>d</Mixed>\n"
                                         "  <LanguageId>1033</LanguageId>\n"
                                         "  <DbVersion/>\n"
                                         "  <BackupFolder>" +
                                         config.BackupFolder +
                                         "</BackupFolder>\n"
                                         "  <RestoreTrackDetails>True</RestoreTrackDetails>\n"
                                         "</Configuration>\n");
}

TEST_F(SettingsTest, ANonWellFormedFileNamesFileAndLine) {
    struct TCase {
        std::string Content;
        std::uint32_t Line;
    };
    const TCase cases[] = {
        {std::string(kDeclaration) + "<Configuration>\n<LanguageId>1036</Language>\n", 3},
        {std::string(kDeclaration) + "<Configuration>\n<A>\xE9\xE9\xE9\xE9</A>\n<B>x</C>\n", 4},
        {"<Configuration><A x=1/></Configuration>", 1},
        {"", 1},
        {"\n\n   ", 3},
        {"<Configuration/>\n<Second/>", 2},
    };
    for (const TCase& c : cases) {
        test::WriteFile(FFile, c.Content);
        try {
            // The constructor reads the file, so the error is expected before any other call.
            TSettings settings(FFile);
            ADD_FAILURE() << "no error for " << c.Content;
        } catch (const EParseError& error) {
            EXPECT_EQ(error.File(), FFile);
            EXPECT_EQ(error.Line(), c.Line) << c.Content << ": " << error.what();
            // The message names the file too, not only the exception's File().
            EXPECT_NE(std::string(error.what()).find(PathToUtf8(FFile)), std::string::npos);
        }
    }
}

TEST_F(SettingsTest, AFailedWriteIsReportedAndLeavesTheOldFile) {
    Load(std::string(kDeclaration) +
         "<Configuration><LanguageId>2052</LanguageId></Configuration>");
    const std::string before = test::ReadFile(FFile);
    // A file where the settings file's folder should be: the folder cannot be made.
    test::WriteFile(FDir / "blocker", "");
    // A file stands where the settings folder should be made, so saving fails with EIoError.
    TSettings blocked(FDir / "blocker" / "Lyrasafe.xml");
    EXPECT_THROW(blocked.SaveConfig(TConfig{}), EIoError);
    // A folder where the settings file should be: it cannot be replaced.
    TSettings occupied(FDir / "occupied" / "Lyrasafe.xml");
    fs::create_directories(FDir / "occupied" / "Lyrasafe.xml");
    EXPECT_THROW(occupied.Flush(), EIoError);
    // The folder in the file's place is left as it was.
    EXPECT_EQ(fs::directory_iterator(FDir / "occupied")->path().filename(), "Lyrasafe.xml");
    EXPECT_EQ(std::distance(fs::directory_iterator(FDir / "occupied"), fs::directory_iterator()),
              1);  // no temporary file left behind
    // Failing to write elsewhere leaves the real settings file as it was.
    EXPECT_EQ(test::ReadFile(FFile), before);
    // Reading a folder in place of the file fails with EIoError, whether in the constructor or in
    // LoadConfig.
    EXPECT_THROW(TSettings{FDir / "occupied" / "Lyrasafe.xml"}.LoadConfig(), EIoError);
}

// The window holds the settings it read at start-up; a `config set` from the command line while it
// is open must survive the window's next save, and the window's own change must land.
TEST_F(SettingsTest, SaveChangesKeepsWhatAnotherFrontEndWroteMeanwhile) {
    Load(std::string(kDeclaration) +
         "<Configuration><LanguageId>1033</LanguageId><BackupFolder>/old</BackupFolder>"
         "<RestoreTrackDetails>True</RestoreTrackDetails></Configuration>");
    TSettings window(FFile);
    const TConfig read = window.LoadConfig();

    // A second TSettings on the same file writes two values behind the window's back.
    TSettings cli(FFile);
    cli.WriteString(TSettings::kBackupFolder, "/from-the-command-line");
    cli.WriteString(TSettings::kDefBackupType, "btDbAndFile");
    cli.Flush();

    TConfig changed = read;
    changed.RestoreTrackDetails = false;
    // Only the fields that differ between read and changed are written, onto the file as it is
    // now: the command line's folder and type survive, the window's change lands, and the language
    // stays.
    window.SaveChanges(read, changed);
    const TConfig now = TSettings(FFile).LoadConfig();
    EXPECT_EQ(now.BackupFolder, "/from-the-command-line");
    EXPECT_EQ(now.DefBackupType, TBackupType::btDbAndFile);
    EXPECT_FALSE(now.RestoreTrackDetails);
    EXPECT_EQ(now.LanguageId, 1033);

    // Nothing changed: nothing is written, even over a file changed by hand since.
    test::WriteFile(FFile, "not even XML");
    // Equal before and after: nothing is written, so the file is not even read.
    window.SaveChanges(changed, changed);
    EXPECT_EQ(test::ReadFile(FFile), "not even XML");
    // A file that cannot be read any more is left as it is, and the save says so.
    EXPECT_THROW(window.SaveChanges(read, changed), EParseError);
    EXPECT_EQ(test::ReadFile(FFile), "not even XML");

    // No file: the first save holds every setting.
    fs::remove(FFile);
    // With no file, the save writes every setting, so reading back gives changed in full.
    window.SaveChanges(read, changed);
    EXPECT_EQ(TSettings(FFile).LoadConfig(), changed);
}

TEST_F(SettingsTest, SavingCreatesMissingFolders) {
    TSettings settings(FDir / "config" / "lyrasafe" / "Lyrasafe.xml");
    // Saving makes the missing config and lyrasafe folders.
    settings.SaveConfig(TConfig{});
    EXPECT_EQ(TSettings(FDir / "config" / "lyrasafe" / "Lyrasafe.xml").LoadConfig().LanguageId,
              1033);
    // BackupTypeName gives the canonical spellings written to the file.
    EXPECT_EQ(BackupTypeName(TBackupType::btDbOnly), "btDbOnly");
    EXPECT_EQ(BackupTypeName(TBackupType::btDbAndFile), "btDbAndFile");
}

}  // namespace
}  // namespace lyra
