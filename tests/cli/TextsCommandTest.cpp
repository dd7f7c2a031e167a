/*
 * Tests the `texts` command by running the command-line program with a controlled environment and
 * splitting its standard output into key/text pairs. Expected texts come from TUtility, so a
 * listing is checked line by line against TUtility::Keys() and TUtility::GetString. Changes to
 * FEnv or the settings file between runs show up in the next run's output.
 */
#include <sstream>

#include <gtest/gtest.h>

#include "CliRunner.h"
#include "support/TestSupport.h"
#include "text/Utility.h"

namespace lyra {
namespace {

namespace fs = std::filesystem;

struct TLine {
    std::string Key;
    std::string Text;
};

// Splits at each newline, and std::getline gives no empty entry after the final newline, so
// "a\tb\n" yields one TLine {"a", "b"}. A line without a tab keeps the whole line as its key and
// gets "<no tab>" as its text, so it still counts as a line.
std::vector<TLine> SplitLines(const std::string& output) {
    std::vector<TLine> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        const std::size_t tab = line.find('\t');
        lines.push_back(tab == std::string::npos
                            ? TLine{line, "<no tab>"}
                            : TLine{line.substr(0, tab), line.substr(tab + 1)});
    }
    return lines;
}

// A user with an empty home and data folder, in the given locale.
class TextsCommandTest : public ::testing::Test {
protected:
    test::TTempDir FDir;
    // Built from FDir, which works only because FDir is declared first and members are initialised
    // in declaration order.
    std::map<std::string, std::string> FEnv{{"HOME", (FDir / "home").string()},
                                            {"XDG_DATA_HOME", (FDir / "data").string()},
                                            {"LANG", "en_US.UTF-8"}};

    test::TCliResult Run(const std::vector<std::string>& args) { return test::RunCli(args, FEnv); }

    // Prepends the command name and expects a run with exit code 0, nothing on standard error and
    // output ending in a newline. These are EXPECT checks, so a failed run still returns its
    // lines.
    std::vector<TLine> Texts(const std::vector<std::string>& args) {
        std::vector<std::string> full{"texts"};
        full.insert(full.end(), args.begin(), args.end());
        const test::TCliResult result = Run(full);
        EXPECT_EQ(result.ExitCode, 0) << result.Err;
        EXPECT_EQ(result.Err, "");
        EXPECT_TRUE(result.Out.ends_with('\n'));
        return SplitLines(result.Out);
    }

    // Writes Lyrasafe.xml under HOME with `elements` inside the Configuration root. A later call
    // overwrites the earlier file.
    void WriteSettings(const std::string& elements) {
        fs::create_directories(FDir / "home" / ".config" / "lyrasafe");
        test::WriteFile(FDir / "home" / ".config" / "lyrasafe" / "Lyrasafe.xml",
                        "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<Configuration>" +
                            elements + "</Configuration>\n");
    }
};

TEST_F(TextsCommandTest, EveryLanguageListsEveryKeyInTableOrder) {
    // This test program carries no version note, so the texts that show the version differ
    // between it and lyrasafe-cli: here the version is simply left out.
    ASSERT_EQ(TUtility::GetProgramVersion(), "");
    // The stored caption ends in a space, and the command appends the version after it.
    EXPECT_EQ(TUtility::GetString("FormAboutLabelProductCaption", 1033),
              "Quorvel Lyrasafe Version ");
    const auto expected = [](std::string_view key, std::int32_t language) {
        const std::string text = TUtility::GetString(key, language);
        return key == "FormAboutLabelProductCaption" ? text + "1.1.0.0" : text;
    };
    const auto& keys = TUtility::Keys();
    for (const char* language : {"1033", "1036", "2052", "67588"}) {
        const std::vector<TLine> lines = Texts({"--language", language});
        // Asserted first so that keys[i] below stays in range.
        ASSERT_EQ(lines.size(), keys.size()) << language;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].Key, keys[i]) << language;
            EXPECT_EQ(lines[i].Text, expected(keys[i], std::stoi(language)))
                << language << ' ' << keys[i];
        }
    }
}

TEST_F(TextsCommandTest, PrintsTheTextsOfTheChosenLanguage) {
    const auto text = [this](const char* language, std::string_view key) {
        for (const TLine& line : Texts({std::string("--language=") + language})) {
            if (line.Key == key) return line.Text;
        }
        return std::string("<missing>");
    };
    EXPECT_EQ(text("1033", "FormMainMessageSameName"),
              "The backup with the same name is already exsits. Please input another name!");
    EXPECT_EQ(text("1033", "FormAboutLabelProductCaption"), "Quorvel Lyrasafe Version 1.1.0.0");
    EXPECT_EQ(text("1036", "BackupIgnore"),
              "Le document de piste \"%s\" est introuvable, cette piste a été sautée!");
    EXPECT_EQ(text("1036", "FormMainButtonAboutHint"), "À Propos de Quorvel Lyrasafe");
    EXPECT_EQ(text("2052", "RestoreIgnore"), "曲目“%s”的文件未找到，该曲目被跳过！");
    EXPECT_EQ(text("67588", "SimplifiedChinese"), "简体中文(Simplified Chinese)");
    // A language outside the four listed above still gets a text.
    EXPECT_EQ(text("1031", "btDbAndFile"), "DB and Files");
}

TEST_F(TextsCommandTest, DefaultsToTheConfiguredLanguage) {
    const auto firstText = [this] { return Texts({}).at(0).Text; };  // btDbOnly
    EXPECT_EQ(firstText(), "DB Only");
    FEnv["LANG"] = "fr_FR.UTF-8";
    EXPECT_EQ(firstText(), "Les bases de données seulement");
    // LC_ALL takes precedence over LANG, and this locale does not select French.
    FEnv["LC_ALL"] = "fr_CA.UTF-8";  // French (Canada) is not French (France)
    EXPECT_EQ(firstText(), "DB Only");
    WriteSettings("<LanguageId>2052</LanguageId>");  // the settings file wins
    EXPECT_EQ(firstText(), "仅数据库");
    // A LanguageId that is not a number reads as -1 and gives English, even with LC_ALL set to
    // fr_FR.
    WriteSettings("<LanguageId>French</LanguageId>");  // unreadable: -1, English
    FEnv["LC_ALL"] = "fr_FR.UTF-8";
    EXPECT_EQ(firstText(), "DB Only");
}

TEST_F(TextsCommandTest, ReportsWrongInput) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"texts", "--language"},
          std::vector<std::string>{"texts", "--language", "French"},
          std::vector<std::string>{"texts", "--language", "1036x"},
          std::vector<std::string>{"texts", "--language", "99999999999"},
          std::vector<std::string>{"texts", "extra"}}) {
        const test::TCliResult result = Run(args);
        EXPECT_EQ(result.ExitCode, 2) << args.back();
        EXPECT_EQ(result.Out, "");
        EXPECT_NE(result.Err.find("--help"), std::string::npos) << result.Err;
    }
    // The LanguageId end tag lacks its closing '>', so the XML is not well-formed. The run exits
    // with 1, not the usage code 2, and names the file and line.
    WriteSettings("<LanguageId>1036</LanguageId");
    const test::TCliResult broken = Run({"texts"});
    EXPECT_EQ(broken.ExitCode, 1);
    EXPECT_NE(broken.Err.find("Lyrasafe.xml, line 2"), std::string::npos) << broken.Err;
}

TEST_F(TextsCommandTest, VersionComesFromTheProgramFile) {
    // The printed version comes from the program file, unlike TUtility::GetProgramVersion() here,
    // which is empty.
    const test::TCliResult result = Run({"--version"});
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Out, "lyrasafe-cli 1.1.0.0\n");
}

}  // namespace
}  // namespace lyra
