#include <cmath>
#include <cstdlib>
#include <limits>
#ifndef _WIN32
#include <sys/statvfs.h>
#endif

#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "text/PathText.h"
#include "text/Unicode.h"
#include "text/Utility.h"
#ifdef _WIN32
#include "text/WinApi.h"
#endif

namespace lyra {
namespace {

namespace fs = std::filesystem;

TEST(Names, AreTheProductsOwn) {
    EXPECT_EQ(TUtility::GetCompanyName(), "Quorvel, Inc.");
    EXPECT_EQ(TUtility::GetProductName(), "Quorvel Lyrasafe");
    EXPECT_EQ(TUtility::GetBriefProductName(), "Lyrasafe");
}

TEST(SizeString, KilobytesUpToOneMegabyteThenMegabytes) {
    struct TCase {
        double Bytes;
        std::string Expected;
    };
    const TCase cases[] = {
        {0, "0.00 K"},
        {1, "0.00 K"},
        {5.12, "0.01 K"},  // 0.005 K rounds up
        {1152, "1.13 K"},  // 1.125 exactly: half rounds away from zero
        {1536, "1.50 K"},
        {1'048'575, "1,024.00 K"},  // 1,023.999 rounds to the next thousand
        {1'048'576, "1,024.00 K"},  // exactly one megabyte is still shown in K
        {1'048'577, "1.00 M"},
        {5'368'709'120, "5,120.00 M"},
        {1.5 * 1024 * 1024 * 1024 * 1024, "1,572,864.00 M"},
        {-0.0, "0.00 K"},  // no minus sign on a zero
        // No size is negative: a total that wrapped in an older version is shown as unknown.
        {-385'678'632, "?"},
        {-1, "?"},
        {1e300, ""},  // checked below: huge values do not fail
        {std::numeric_limits<double>::quiet_NaN(), "?"},
        {std::numeric_limits<double>::infinity(), "INF M"},
    };
    const TNumberFormat english;
    for (const TCase& c : cases) {
        const std::string text = TUtility::GetSizeString(c.Bytes, english);
        if (c.Expected.empty()) {
            EXPECT_TRUE(text.ends_with(".00 M")) << text;
        } else {
            EXPECT_EQ(text, c.Expected) << c.Bytes;
        }
    }
}

TEST(SizeString, UsesTheGivenSeparators) {
    const TNumberFormat french{"\u202F", ","};
    EXPECT_EQ(TUtility::GetSizeString(5'368'709'120, french), "5\u202F120,00 M");
    EXPECT_EQ(TUtility::GetSizeString(1536, french), "1,50 K");
    const TNumberFormat none{"", "."};
    EXPECT_EQ(TUtility::GetSizeString(1'048'576, none), "1024.00 K");
    // The user's own separators: whatever they are, a decimal separator is there.
    EXPECT_FALSE(TNumberFormat::FromUserLocale().DecimalSeparator.empty());
}

TEST(CleanPath, RemovesTheNineCharactersWindowsForbids) {
    struct TCase {
        std::string_view Text;
        std::string Expected;
    };
    const TCase cases[] = {
        {"AC/DC: Live?", "ACDC Live"},
        {"/\\:*?\"<>|", ""},
        {"a/b\\c:d*e?f\"g<h>i|j", "abcdefghij"},
        {" .. spaces and dots . ", " .. spaces and dots . "},
        {"Björk – Homogenic", "Björk – Homogenic"},
        {"周杰伦/范特西", "周杰伦范特西"},
        {"", ""},
    };
    for (const TCase& c : cases) EXPECT_EQ(TUtility::CleanPath(c.Text), c.Expected) << c.Text;
}

TEST(CleanFileName, GivesANameThatWindowsAndLinuxBothTake) {
    struct TCase {
        std::string Text;
        std::string Expected;
    };
    const std::string long300(300, 'a');
    const TCase cases[] = {
        // The nine forbidden characters go, as in the folders made before.
        {"Act I: Overture.mp3", "Act I Overture.mp3"},
        {"AC/DC", "ACDC"},
        {"a\\b", "ab"},
        {"Why*", "Why"},
        {"What?", "What"},
        {"\"Quoted\"", "Quoted"},
        {"<Tag>", "Tag"},
        {"Left|Right", "LeftRight"},
        {"/\\:*?\"<>|", ""},
        // Control characters become spaces (C0, DEL, C1).
        {"Line\nBreak\tTab", "Line Break Tab"},
        {"Esc\x1b]0;title\x07.mp3", "Esc ]0;title .mp3"},
        {"Del\x7f C1\u0085", "Del  C1"},
        // Dots and spaces at the end go; elsewhere they stay.
        {"Vol. 2...", "Vol. 2"},
        {"Trailing space ", "Trailing space"},
        {" . ", ""},
        {"..", ""},
        {".hidden", ".hidden"},
        {"Song .mp3", "Song .mp3"},
        // Device names in any case, with or without an extension, get a mark.
        {"CON", "CON_"},
        {"prn", "prn_"},
        {"Aux.txt", "Aux_.txt"},
        {"nul.tar.gz", "nul_.tar.gz"},
        {"COM1", "COM1_"},
        {"lpt9.mp3", "lpt9_.mp3"},
        {"COM\u00B9.mp3", "COM\u00B9_.mp3"},
        {"CON .mp3", "CON_ .mp3"},
        {"CON.", "CON_"},
        {"CONCERT.mp3", "CONCERT.mp3"},
        {"COM0", "COM0"},
        {"COM10", "COM10"},
        {"LPT", "LPT"},
        {"Con Te Partirò.mp3", "Con Te Partirò.mp3"},
        // Other scripts are kept; ill-formed UTF-8 becomes U+FFFD.
        {"周杰伦/范特西", "周杰伦范特西"},
        {"Bad\xff\xfe"
         "Bytes",
         "Bad\uFFFD\uFFFDBytes"},
        // Long names are cut to 255 bytes, keeping a short extension.
        {long300, std::string(255, 'a')},
        {long300 + ".flac", std::string(250, 'a') + ".flac"},
        {long300 + "." + std::string(20, 'e'), std::string(255, 'a')},
        {std::string(252, 'a') + "   " + std::string(10, 'b'), std::string(252, 'a')},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(TUtility::CleanFileName(c.Text), c.Expected) << c.Text;
    }
}

TEST(CleanFileName, CutsLongUtf8BetweenCharactersWithinBothLimits) {
    // 100 three-byte characters (300 bytes): 85 fit in 255 bytes.
    std::string chinese;
    for (int i = 0; i < 100; ++i) chinese += "夏";
    EXPECT_EQ(TUtility::CleanFileName(chinese), chinese.substr(0, 85 * 3));
    EXPECT_EQ(TUtility::CleanFileName(chinese + ".mp3"), chinese.substr(0, 83 * 3) + ".mp3");
    // Characters outside the basic plane take two UTF-16 units and four bytes.
    std::string notes;
    for (int i = 0; i < 100; ++i) notes += "\U0001D11E";
    EXPECT_EQ(TUtility::CleanFileName(notes), notes.substr(0, 63 * 4));
    EXPECT_EQ(TUtility::CleanFileName(notes, {255, 21}), notes.substr(0, 10 * 4));
    // A smaller UTF-16 limit (a text column) counts characters, not bytes.
    EXPECT_EQ(TUtility::CleanFileName(chinese, {255, 40}), chinese.substr(0, 40 * 3));
    // A cut that leaves a device name marks it within the limit.
    EXPECT_EQ(TUtility::CleanFileName("AUX         more", {10, 10}), "AUX_");
    for (const std::string& text : {chinese, notes, std::string(400, 'x') + ".mp3"}) {
        const std::string name = TUtility::CleanFileName(text);
        EXPECT_LE(name.size(), 255u);
        EXPECT_TRUE(IsValidUtf8(name));
    }
}

TEST(Abbreviate, KeepsShortTextsAndCutsLongOnesBetweenCharacters) {
    EXPECT_EQ(TUtility::Abbreviate("short", 10), "short");
    EXPECT_EQ(TUtility::Abbreviate("exactly10!", 10), "exactly10!");
    EXPECT_EQ(TUtility::Abbreviate("a longer text", 10), "a longe\u2026");
    // "é" takes two bytes: the cut does not split it.
    EXPECT_EQ(TUtility::Abbreviate("aaaaaaé and more", 10), "aaaaaa\u2026");
    // A four-byte character at the cut goes whole.
    EXPECT_EQ(TUtility::Abbreviate("ab\U0001F3B5\U0001F3B5", 8), "ab\u2026");
    EXPECT_EQ(TUtility::Abbreviate(std::string(1 << 20, 'n'), 256).size(), 256u);
}

TEST(CheckRepeateName, ReturnsTheFirstFreeNumberedName) {
    test::TTempDir dir;
    const auto touch = [&dir](const std::string& name) {
        test::WriteFile(dir / PathFromUtf8(name), "x");
    };
    touch("x.mp3");
    touch("x-1.mp3");
    touch("Readme");
    touch("a.b.c");
    fs::create_directory(dir / "folder.mp3");
    fs::create_directory(dir / "dotted.dir");
    touch("dotted.dir/Track");
    // Where no link can be made, a plain file takes the name instead.
    if (test::CanMakeSymlinks()) {
        fs::create_symlink(dir / "missing", dir / "dangling.mp3");
    } else {
        touch("dangling.mp3");
    }

    struct TCase {
        std::string Name;
        std::string Expected;
    };
    const TCase cases[] = {
        {"new.mp3", "new.mp3"},                      // nothing there: the path itself
        {"x.mp3", "x-2.mp3"},                        // x.mp3 and x-1.mp3 taken
        {"Readme", "Readme-1"},                      // no extension
        {"a.b.c", "a.b-1.c"},                        // the extension starts at the last dot
        {"folder.mp3", "folder.mp3"},                // a directory does not count as a file
        {"dotted.dir/Track", "dotted.dir/Track-1"},  // a dot in a folder name is no extension
        {"dangling.mp3", "dangling-1.mp3"},          // a dangling link still takes the name
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(TUtility::CheckRepeateName(dir / PathFromUtf8(c.Name)),
                  dir / PathFromUtf8(c.Expected))
            << c.Name;
    }
}

TEST(CheckRepeateName, KeepsANumberedNameWithin255Bytes) {
    test::TTempDir dir;
    const std::string longest = std::string(251, 'x') + ".mp3";
    test::WriteFile(dir / PathFromUtf8(longest), "x");
    EXPECT_EQ(TUtility::CheckRepeateName(dir / PathFromUtf8(longest)),
              dir / PathFromUtf8(std::string(249, 'x') + "-1.mp3"));
    // Three-byte characters are cut whole: 83 of them and "-1.mp" take 254 bytes.
    std::string chinese;
    for (int i = 0; i < 84; ++i) chinese += "夏";
    test::WriteFile(dir / PathFromUtf8(chinese + ".mp"), "x");  // 255 bytes
    const fs::path numbered = TUtility::CheckRepeateName(dir / PathFromUtf8(chinese + ".mp"));
    EXPECT_EQ(PathToUtf8(numbered.filename()), chinese.substr(0, 83 * 3) + "-1.mp");
}

TEST(FreeSpace, MeasuresTheNearestExistingFolder) {
    test::TTempDir dir;
#ifdef _WIN32
    const double expected = static_cast<double>(fs::space(dir.Path()).available);
#else
    struct statvfs info {};
    ASSERT_EQ(::statvfs(dir.Path().c_str(), &info), 0);
    const double expected = static_cast<double>(info.f_bavail) * static_cast<double>(info.f_frsize);
#endif
    // Other processes may write in between: allow a little drift.
    constexpr double kDrift = 256.0 * 1024 * 1024;
    EXPECT_NEAR(TUtility::GetFreeSpace(dir.Path()), expected, kDrift);
    EXPECT_NEAR(TUtility::GetFreeSpace(dir / "not" / "yet" / "made"), expected, kDrift);
    EXPECT_NEAR(TUtility::GetFreeSpace(dir / "a" / ".." / "b"), expected, kDrift);
    EXPECT_GE(TUtility::GetFreeSpace(""), 0.0);               // the current folder
    EXPECT_GE(TUtility::GetFreeSpace("relative/path"), 0.0);  // below the current folder
}

#ifdef _WIN32
// The room is asked of the nearest folder that exists, in the long form: past 260 characters as
// anywhere else, and a file system mounted below a drive's root answers for itself (under Wine,
// Linux's /dev/shm below "Z:\").
TEST(FreeSpace, AsksTheNearestFolderInTheLongForm) {
    test::TTempDir dir;
    const fs::path deep = dir / PathFromUtf8(std::string(120, 'x') + "/" + std::string(120, 'y') +
                                             "/" + std::string(40, 'z'));
    ASSERT_GT(deep.native().size(), 260u);
    fs::create_directories(deep);
    const double expected = static_cast<double>(fs::space(dir.Path()).available);
    constexpr double kDrift = 256.0 * 1024 * 1024;
    EXPECT_NEAR(TUtility::GetFreeSpace(deep), expected, kDrift);
    EXPECT_NEAR(TUtility::GetFreeSpace(deep / "not" / "yet" / "made"), expected, kDrift);

    const fs::path mounted = L"Z:\\dev\\shm";
    std::error_code error;
    if (!fs::is_directory(mounted, error)) return;  // not under Wine on Linux
    // Asked with the trailing '\\' a folder needs (without it, as fs::space asks, Wine measures
    // the folder above).
    ULARGE_INTEGER room{};
    ULARGE_INTEGER rootRoom{};
    ASSERT_TRUE(GetDiskFreeSpaceExW(L"Z:\\dev\\shm\\", &room, nullptr, nullptr));
    ASSERT_TRUE(GetDiskFreeSpaceExW(L"Z:\\", &rootRoom, nullptr, nullptr));
    const auto bytes = [](ULARGE_INTEGER value) { return static_cast<double>(value.QuadPart); };
    if (std::abs(bytes(room) - bytes(rootRoom)) < 2 * kDrift) return;  // not told apart here
    EXPECT_NEAR(TUtility::GetFreeSpace(mounted / "Lyrasafe" / "Backup"), bytes(room), kDrift);
}

// On Windows the folders are the system's: the settings and the catalog in the common application
// data folder, the backups in the user's documents, each under the product's name.
TEST(Folders, AreTheSystemFoldersUnderTheProductName) {
    const fs::path data = TUtility::GetDataFolder();
    const wchar_t* programData = _wgetenv(L"ProgramData");
    ASSERT_NE(programData, nullptr);
    EXPECT_EQ(data, fs::path(programData) / PathFromUtf8("Quorvel Lyrasafe"));
    EXPECT_EQ(TUtility::GetConfigFolder(), data);
    EXPECT_EQ(TUtility::GetEarlierDataFolder(), data);
    const fs::path documents = TUtility::GetDocumentsFolder();
    EXPECT_TRUE(documents.is_absolute());
    EXPECT_TRUE(fs::is_directory(documents));
    EXPECT_EQ(TUtility::GetDefaultBackupFolder(), documents / PathFromUtf8("Quorvel Lyrasafe"));
}
#else
TEST(Folders, FollowTheXdgVariables) {
    test::TTempDir dir;
    const fs::path home = dir / "home";
    test::TScopedEnv env{{"HOME", PathToUtf8(home)},
                         {"XDG_DATA_HOME", std::nullopt},
                         {"XDG_CONFIG_HOME", std::nullopt}};
    EXPECT_EQ(TUtility::GetDataFolder(), home / ".local/share/lyrasafe");
    EXPECT_EQ(TUtility::GetConfigFolder(), home / ".config/lyrasafe");
    EXPECT_EQ(TUtility::GetEarlierDataFolder(), home / ".local/share/Quorvel Lyrasafe");
    EXPECT_EQ(TUtility::GetDocumentsFolder(), home / "Documents");
    EXPECT_EQ(TUtility::GetDefaultBackupFolder(), home / "Documents/Quorvel Lyrasafe");
    {
        test::TScopedEnv data{{"XDG_DATA_HOME", PathToUtf8(dir / "data")}};
        EXPECT_EQ(TUtility::GetDataFolder(), dir / "data/lyrasafe");
        EXPECT_EQ(TUtility::GetEarlierDataFolder(), dir / "data/Quorvel Lyrasafe");
    }
    {
        test::TScopedEnv relative{{"XDG_DATA_HOME", "relative/data"}};  // invalid: ignored
        EXPECT_EQ(TUtility::GetDataFolder(), home / ".local/share/lyrasafe");
    }
    {
        test::TScopedEnv config{{"XDG_CONFIG_HOME", PathToUtf8(dir / "config")}};
        EXPECT_EQ(TUtility::GetConfigFolder(), dir / "config/lyrasafe");
    }
}

TEST(Folders, DocumentsComeFromUserDirs) {
    test::TTempDir dir;
    const fs::path home = dir / "home";
    const fs::path config = dir / "config";
    fs::create_directories(config);
    test::TScopedEnv env{{"HOME", PathToUtf8(home)}, {"XDG_CONFIG_HOME", PathToUtf8(config)}};
    struct TCase {
        std::string Content;
        fs::path Expected;
    };
    const TCase cases[] = {
        {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", home / "Dokumente"},
        {"# comment\n  XDG_DOCUMENTS_DIR=\"/srv/docs\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n",
         "/srv/docs"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n", home / "My \"Docs\""},
        {"XDG_DOCUMENTS_DIR=\"$HOME/\"\n", home},
        {"XDG_DOCUMENTS_DIR=\"$HOME/Mes documents\"\nXDG_DOCUMENTS_DIR=\"$HOME/Later\"\n",
         home / "Later"},                                               // the last line wins
        {"XDG_DOCUMENTS_DIR=\"relative/docs\"\n", home / "Documents"},  // not allowed: default
        {"XDG_DOCUMENTS_DIR=\"$HOMEWORK/x\"\n", home / "Documents"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/unterminated\n", home / "Documents"},
        {"", home / "Documents"},
    };
    for (const TCase& c : cases) {
        test::WriteFile(config / "user-dirs.dirs", c.Content);
        EXPECT_EQ(TUtility::GetDocumentsFolder(), c.Expected) << c.Content;
    }
}
#endif

}  // namespace
}  // namespace lyra
