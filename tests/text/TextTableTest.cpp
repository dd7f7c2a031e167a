/*
 * Checks the program's localized text table and its helpers, all through TUtility's static
 * functions. The first tests walk every key in all three languages, fix exact texts, and check the
 * texts meant to agree or differ. Then they show that a language id is narrowed to its low 16 bits
 * and that unknown keys give empty text. The current language is one process-wide value, so the
 * test that changes it restores the earlier value at its end. The last tests cover Format's
 * placeholder filling and how the default language is picked from a locale name and the
 * environment.
 */
#include <algorithm>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "text/Utility.h"

namespace lyra {
namespace {

// The language ids the table knows; any other id falls back to English, as the cases with 1031 and
// 3084 show further down.
constexpr std::int32_t kEnglish = 1033;
constexpr std::int32_t kFrench = 1036;
constexpr std::int32_t kChinese = 2052;
constexpr std::int32_t kLanguages[] = {kEnglish, kFrench, kChinese};

// Counts non-overlapping "%s" pairs by resuming the search two characters past each hit: "%s and
// %s" finds them at 0 and 7, giving 2.
std::size_t CountPlaceholders(const std::string& text) {
    std::size_t count = 0;
    for (std::size_t at = text.find("%s"); at != std::string::npos; at = text.find("%s", at + 2)) {
        ++count;
    }
    return count;
}

TEST(TextTable, EveryKeyHasATextInEveryLanguageWithTheSamePlaceholders) {
    const auto& keys = TUtility::Keys();
    // The original 84 keys and 6 of our own (job ends, name checks, skipped tracks and playlists),
    // 14 for the summary at a job's end, 2 for names across systems (a backup name that clashes
    // with an update's folder, a track kept without its too long path), 1 for the files of an
    // earlier version moved, 5 for the restore's track details and cloud tracks, 10 for the
    // restore's checks, its question and how a failure left the library, 22 for crash-safe jobs,
    // 30 for the check of a backup, 13 for the command line's dry runs, and 5 for the copies an
    // update re-uses.
    ASSERT_EQ(keys.size(), 192u);
    // A set drops duplicates, so a set smaller than the list means some key is listed twice.
    EXPECT_EQ(std::set<std::string_view>(keys.begin(), keys.end()).size(), keys.size())
        << "a key is listed twice";
    for (const std::string_view key : keys) {
        // English is the reference: each language, English included, must have as many
        // placeholders as it, so Format is handed the same arguments whatever the language.
        const std::string english = TUtility::GetString(key, kEnglish);
        for (const std::int32_t language : kLanguages) {
            const std::string text = TUtility::GetString(key, language);
            EXPECT_FALSE(text.empty()) << key << " in " << language;
            EXPECT_EQ(CountPlaceholders(text), CountPlaceholders(english))
                << key << " in " << language;
            EXPECT_EQ(text.find('{'), std::string::npos) << "uncomposed marker: " << key;
            // Every '%' must belong to a "%s": a "%%" or "%d" in a text would raise the '%' count
            // above the placeholder count and fail here.
            EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '%')),
                      CountPlaceholders(text))
                << "a placeholder other than %s: " << key;
        }
    }
}

TEST(TextTable, GivenTextsAreExact) {
    struct TCase {
        std::string_view Key;
        std::int32_t Language;
        std::string Expected;
    };
    // Texts that carry the product name are built from it, so the expected strings follow that
    // name.
    const std::string product = "Quorvel Lyrasafe";
    const TCase cases[] = {
        {"btDbOnly", kEnglish, "DB Only"},
        {"btDbAndFile", kFrench, "Les bases de données et fichiers"},
        {"btDbOnly", kChinese, "仅数据库"},
        {"SimplifiedChinese", kEnglish, "SimplifiedChinese"},
        {"SimplifiedChinese", kFrench, "Chinois Simplifié"},
        {"SimplifiedChinese", kChinese, "简体中文(Simplified Chinese)"},
        {"ButtonOkCaption", kFrench, "&Confirmer"},
        {"ButtonCancelCaption", kChinese, "取消(&C)"},
        {"BackupTracks", kEnglish, "Backup track %s ..."},
        {"BackupTracks", kFrench, "Backup piste %s ..."},
        {"BackupIgnore", kEnglish, "The file of track \"%s\" is not found, this track is skipped!"},
        {"RestoreIgnore", kFrench,
         "Le document de piste \"%s\" est introuvable, cette piste a été sautée!"},
        {"RestoreIgnore", kChinese, "曲目“%s”的文件未找到，该曲目被跳过！"},
        {"InitializeUpdate", kChinese, "初始化..."},
        {"UpdateCanceled", kEnglish, "Update Canceled!"},
        {"UpgradeFinished", kEnglish,
         product + " has been upgraded to new version %s successfully!"},
        {"UpgradeFinished", kFrench,
         product + " a été mis à jour avec succès à la nouvelle version %s!"},
        {"UpgradeFinished", kChinese, product + " 已成功升级到新版本 %s!"},
        {"FormExceptionlbl1", kEnglish, "A unknown exception occurred."},
        {"FormExceptionbtnCloseApplication", kFrench, "Fermer &Application"},
        {"FormMainButtonAboutHint", kEnglish, "About " + product},
        {"FormMainButtonAboutHint", kFrench, "À Propos de " + product},
        {"FormAboutCaption", kFrench, "À propos de " + product},
        {"FormAboutCaption", kChinese, "关于 " + product},
        {"FormMainMessageSameName", kEnglish,
         "The backup with the same name is already exsits. Please input another name!"},
        {"FormMainMessageDelete", kEnglish, "Are you want to delete this backup?"},
        {"FormMainFolderDialogCaption", kFrench, "Veuillez sélectionner un fichier de backup:"},
        {"FormOptionsFolderDialogCaption", kFrench, "Veuillez selectionner un fichier de backup:"},
        {"FormOptionsFolderDialogCaption", kChinese, "请选择备份目录:"},
        {"FormOptionsLabelLanguageCaption", kChinese, "选择语言(&S):"},
        {"FormAboutLabelProductCaption", kChinese,
         product + " Version " + TUtility::GetProgramVersion()},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(TUtility::GetString(c.Key, c.Language), c.Expected)
            << c.Key << " in " << c.Language;
    }
}

TEST(TextTable, SharedAndComposedTextsAgreeAsDesigned) {
    for (const std::int32_t language : kLanguages) {
        const auto text = [language](std::string_view key) {
            return TUtility::GetString(key, language);
        };
        EXPECT_EQ(text("FormMainCaption"), TUtility::GetProductName());
        // The product caption carries the version and is the same in every language, so each
        // language equals the English text.
        EXPECT_EQ(text("FormAboutLabelProductCaption"),
                  TUtility::GetString("FormAboutLabelProductCaption", kEnglish));
        // Backup and restore share one skipped-track message in each language.
        EXPECT_EQ(text("BackupIgnore"), text("RestoreIgnore"));
        EXPECT_NE(text("FormAboutLabelCopyrightCaption").find(TUtility::GetCompanyName()),
                  std::string::npos);
    }
    const auto chinese = [](std::string_view key) { return TUtility::GetString(key, kChinese); };
    // Only Chinese is required to use one initializing text for backup, restore and update.
    EXPECT_EQ(chinese("InitializeBackup"), chinese("InitializeRestore"));
    EXPECT_EQ(chinese("InitializeBackup"), chinese("InitializeUpdate"));
    for (const std::int32_t language : {kEnglish, kChinese}) {
        EXPECT_EQ(TUtility::GetString("FormMainButtonAboutHint", language),
                  TUtility::GetString("FormAboutCaption", language));
    }
    // In French the two differ only in case: "À Propos de" on the button hint against "À propos
    // de" in the About caption.
    EXPECT_NE(TUtility::GetString("FormMainButtonAboutHint", kFrench),
              TUtility::GetString("FormAboutCaption", kFrench));
    EXPECT_EQ(TUtility::GetString("FormMainFolderDialogCaption", kEnglish),
              TUtility::GetString("FormOptionsFolderDialogCaption", kEnglish));
    // In French the two folder-dialog captions differ by one accent, "sélectionner" against
    // "selectionner".
    for (const std::int32_t language : {kFrench, kChinese}) {
        EXPECT_NE(TUtility::GetString("FormMainFolderDialogCaption", language),
                  TUtility::GetString("FormOptionsFolderDialogCaption", language));
    }
}

TEST(TextTable, LanguageComesFromTheLowSixteenBits) {
    struct TCase {
        std::int32_t LanguageId;
        std::string Expected;  // the text of "French"
    };
    // Only the low 16 bits pick the language: 67588 is 0x10804, whose low half 0x0804 is 2052, so
    // Chinese; 1036 + 0x30000 keeps 1036; -1 leaves 0xFFFF, which is unknown, so English like 0,
    // 1031 and 3084.
    const TCase cases[] = {
        {2052, "法语(French)"}, {67588, "法语(French)"},
        {1036, "Français"},     {1036 + 0x30000, "Français"},
        {1033, "French"},       {0, "French"},
        {1031, "French"},       {3084, "French"},
        {-1, "French"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(TUtility::GetString("French", c.LanguageId), c.Expected) << c.LanguageId;
    }
}

TEST(TextTable, UnknownKeysGiveTheEmptyTextInEveryLanguage) {
    for (const std::int32_t language : kLanguages) {
        // Lookup is exact: a different case or a trailing space misses, and a miss gives the empty
        // text, not the English text or the key itself.
        for (const std::string_view key : {"", "btdbonly", "BTDBONLY", "btDbOnly ", "NoSuchKey"}) {
            EXPECT_EQ(TUtility::GetString(key, language), "") << '"' << key << '"';
        }
    }
}

TEST(TextTable, CurrentLanguageIsSharedWithOtherThreads) {
    // Saving the process-wide language first lets the test hand it back unchanged to later tests.
    const std::int32_t before = TUtility::LanguageId();
    // 67588 narrows to 2052, so the thread below sees Chinese.
    TUtility::SetLanguageId(67588);
    std::string fromThread;
    // The one-argument GetString reads the current language; the thread is joined before the
    // check, so fromThread is written before it is read.
    std::thread([&fromThread] { fromThread = TUtility::GetString("btDbAndFile"); }).join();
    EXPECT_EQ(fromThread, "数据库和文件");
    TUtility::SetLanguageId(1036);
    EXPECT_EQ(TUtility::GetString("btDbAndFile"), "Les bases de données et fichiers");
    // Reached even after a failed EXPECT, since EXPECT_EQ does not end the test.
    TUtility::SetLanguageId(before);
}

TEST(TextTable, FormatFillsPlaceholdersWithoutEverFailing) {
    struct TCase {
        std::string_view Text;
        std::vector<std::string> Args;
        std::string Expected;
    };
    // Each "%s" takes the next argument in order. Missing arguments fill with nothing and spare
    // ones are dropped. "%%" becomes one '%', while a lone '%' or any other '%' sequence is copied
    // as is. Inserted text is never scanned for further placeholders.
    const TCase cases[] = {
        {"Backup track %s ...", {"Song"}, "Backup track Song ..."},
        {"%s and %s", {"a", "b"}, "a and b"},
        {"%s and %s", {"a"}, "a and "},                    // more placeholders than arguments
        {"no placeholder", {"x", "y"}, "no placeholder"},  // more arguments than placeholders
        {"100%% of %s", {"50%s"}, "100% of 50%s"},         // arguments are not scanned again
        {"trailing %", {}, "trailing %"},
        {"%d %x %", {"a"}, "%d %x %"},  // other sequences stay as they are
        {"", {"a"}, ""},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(TUtility::Format(c.Text, c.Args), c.Expected) << c.Text;
    }
}

TEST(DefaultLanguage, OnlyFrenchFranceGivesFrench) {
    struct TCase {
        std::string_view Locale;
        std::int32_t Expected;
    };
    // French comes only from "fr_FR" that ends the string or is followed by '.' (codeset) or '@'
    // (modifier). "fr_FRX" and "xfr_FR" show that both ends must match, and every other locale,
    // the empty one included, gives English.
    const TCase cases[] = {
        {"fr_FR", 1036},
        {"fr_FR.UTF-8", 1036},
        {"fr_FR@euro", 1036},
        {"fr_FR.ISO-8859-15@euro", 1036},
        {"fr_CA.UTF-8", 1033},
        {"fr_BE", 1033},
        {"fr", 1033},
        {"zh_CN.UTF-8", 1033},
        {"de_DE", 1033},
        {"en_US.UTF-8", 1033},
        {"C", 1033},
        {"POSIX", 1033},
        {"", 1033},
        {"fr_FRX", 1033},
        {"xfr_FR", 1033},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(TUtility::LanguageIdFromLocale(c.Locale), c.Expected) << c.Locale;
    }
}

TEST(DefaultLanguage, FirstSetLocaleVariableDecides) {
#ifdef _WIN32
    // GTEST_SKIP returns from the test body, so the cases below run only where the variables
    // decide.
    GTEST_SKIP() << "Windows names its default language itself; no environment variable decides";
#endif
    struct TCase {
        // std::nullopt leaves a variable unset; a string, even an empty one, sets it.
        std::optional<std::string> All, Messages, Lang;
        std::int32_t Expected;
    };
    // LC_ALL, then LC_MESSAGES, then LANG: the first set, non-empty one decides alone, even when
    // it gives English. So fr_CA.UTF-8 in LC_ALL outweighs fr_FR in LANG, and with none set the
    // result is English.
    const TCase cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, 1033},
        {std::nullopt, std::nullopt, "fr_FR.UTF-8", 1036},
        {std::nullopt, "en_US.UTF-8", "fr_FR.UTF-8", 1033},
        {"fr_FR", "en_US", "en_US", 1036},
        {"", "fr_FR.UTF-8", "en_US", 1036},  // an empty variable counts as unset
        {"fr_CA.UTF-8", std::nullopt, "fr_FR", 1033},
    };
    for (const TCase& c : cases) {
        // Every case names all three variables, setting or unsetting each, so no value from an
        // earlier case reaches this one.
        test::TScopedEnv env{{"LC_ALL", c.All}, {"LC_MESSAGES", c.Messages}, {"LANG", c.Lang}};
        EXPECT_EQ(TUtility::GetDefaultLangId(), c.Expected)
            << c.All.value_or("-") << ' ' << c.Messages.value_or("-") << ' '
            << c.Lang.value_or("-");
    }
}

}  // namespace
}  // namespace lyra
