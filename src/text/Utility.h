// TUtility: the program's small shared functions, as static members of a class that is never
// instantiated: the text table, product names, file versions, size texts, free space, unique file
// names and clean folder names. All are pure functions of their arguments, of the file system and
// of the current language. Thread affinity: any thread. The current language is an atomic value set
// by the front end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lyra {

// The longest name a file or folder may have: Linux file systems count UTF-8 bytes, Windows counts
// UTF-16 code units; 255 of each. A smaller UTF-16 count also serves a text column that a name
// must fit.
struct TNameLimit {
    std::size_t Bytes = 255;
    std::size_t Utf16Units = 255;
};

// Separators used by GetSizeString ("%.2n"): the user's locale by default, injectable for tests.
// The defaults are those of English (United States).
struct TNumberFormat {
    std::string ThousandSeparator = ",";
    std::string DecimalSeparator = ".";

    // The separators of the user's locale (LC_ALL, LC_NUMERIC, LANG), as UTF-8, read once per
    // process. A locale that is not installed counts as the "C" locale, which has no thousands
    // separator.
    [[nodiscard]] static const TNumberFormat& FromUserLocale();
};

class TUtility {
public:
    TUtility() = delete;

    // --- Text table -------------------------------------------------------------------------
    // The text of `key` in the current language (low 16 bits of LanguageId(): 2052 Simplified
    // Chinese, 1036 French, anything else English), as UTF-8; the empty string for an unknown key.
    // Keys compare exactly, case-sensitively. Texts that name the product, the company or the
    // version are put together at each call (the version is that of the running program's file,
    // nothing when it carries none). "%s" placeholders are left for the caller (see Format).
    [[nodiscard]] static std::string GetString(std::string_view key);
    // The same in an explicitly given language.
    [[nodiscard]] static std::string GetString(std::string_view key, std::int32_t languageId);
    // Every key of the table, in table order.
    [[nodiscard]] static const std::vector<std::string_view>& Keys();
    // The current user-interface language (a Windows language identifier). Set by the front end;
    // read from any thread.
    [[nodiscard]] static std::int32_t LanguageId();
    static void SetLanguageId(std::int32_t languageId);
    // 1036 when the system's default language is exactly French (France), else 1033. On POSIX the
    // system language comes from LC_ALL, LC_MESSAGES or LANG (the first that is set and not empty);
    // on Windows it is the system's default language identifier.
    [[nodiscard]] static std::int32_t GetDefaultLangId();
    // The language identifier that GetDefaultLangId gives for one POSIX locale name such as
    // "fr_FR.UTF-8" or "fr_FR@euro": 1036 for language "fr" with territory "FR", else 1033.
    [[nodiscard]] static std::int32_t LanguageIdFromLocale(std::string_view localeName);
    // Fills the "%s" placeholders of `text` with `args` in order. Extra placeholders stay empty,
    // extra arguments are dropped; "%%" gives "%". Never fails.
    [[nodiscard]] static std::string Format(std::string_view text,
                                            const std::vector<std::string>& args);

    // --- Names ------------------------------------------------------------------------------
    [[nodiscard]] static std::string GetCompanyName();       // "Quorvel, Inc."
    [[nodiscard]] static std::string GetProductName();       // "Quorvel Lyrasafe"
    [[nodiscard]] static std::string GetBriefProductName();  // "Lyrasafe"

    // --- Files ------------------------------------------------------------------------------
    // The product version recorded inside an executable of ours; "" for a missing file or a file
    // that carries none. Never throws.
    [[nodiscard]] static std::string GetFileVersion(const std::filesystem::path& path);
    // The program's data folder (the catalog, the demo library): $XDG_DATA_HOME (by default
    // ~/.local/share) followed by "lyrasafe", the brief product name in lower case. Not created
    // here. A relative XDG value is ignored, as the XDG rules say. Throws ELyraError when no home
    // folder is known.
    [[nodiscard]] static std::filesystem::path GetDataFolder();
    // The program's settings folder: $XDG_CONFIG_HOME (by default ~/.config) followed by
    // "lyrasafe". Not created here. Throws ELyraError when no home folder is known.
    [[nodiscard]] static std::filesystem::path GetConfigFolder();
    // The data folder of earlier versions, which kept the settings and the catalog together:
    // $XDG_DATA_HOME followed by the product name. Their files are moved out of it once (see
    // storage/FolderMigration.h).
    [[nodiscard]] static std::filesystem::path GetEarlierDataFolder();
    // The user's documents folder: XDG_DOCUMENTS_DIR of user-dirs.dirs in $XDG_CONFIG_HOME (by
    // default ~/.config), else ~/Documents. Throws ELyraError when no home folder is known.
    [[nodiscard]] static std::filesystem::path GetDocumentsFolder();
    // The default folder for new backups: the documents folder followed by the product name.
    [[nodiscard]] static std::filesystem::path GetDefaultBackupFolder();
    // The running program's own file (from /proc/self/exe); empty when the system cannot tell.
    [[nodiscard]] static std::filesystem::path GetProgramPath();
    // GetFileVersion of the running program's own file, read once per process.
    [[nodiscard]] static const std::string& GetProgramVersion();
    // `bytes` in kilobytes ("%.2n K") or, above 1,048,576 bytes, megabytes ("%.2n M"): two
    // decimals rounded half away from zero, thousands grouped, with the user's separators or the
    // given ones. A negative count or NaN, which no size can be (a total that overflowed in an
    // older version reads back negative), gives "?"; infinity gives "INF M".
    [[nodiscard]] static std::string GetSizeString(double bytes);
    [[nodiscard]] static std::string GetSizeString(double bytes, const TNumberFormat& format);
    // Bytes available to the calling user on the file system that holds `path`, measured at the
    // nearest existing ancestor of `path` (a relative path counts from the current folder, the
    // empty path is the current folder). When the system cannot tell (no ancestor can be
    // measured), the result is 0: callers that compare it with the bytes they need then refuse
    // the work with the no-space message instead of starting a copy whose room is unknown.
    [[nodiscard]] static double GetFreeSpace(const std::filesystem::path& path);
    // `path` itself when no file exists there, else the first of base-1.ext, base-2.ext ... at
    // which no file exists (a directory does not count as a file; a dangling link does). The
    // extension runs from the last "." after the last path separator or ":" to the end. A
    // numbered name stays within the default TNameLimit: its base is cut (between characters)
    // to make room for the number.
    [[nodiscard]] static std::filesystem::path CheckRepeateName(const std::filesystem::path& path);
    // `text` without the nine characters / \ : * ? " < > |.
    [[nodiscard]] static std::string CleanPath(std::string_view text);
    // `text` made into a name that Windows and Linux both take for a file or a folder, so that a
    // backup folder can be copied between them as it is:
    // - ill-formed UTF-8 becomes U+FFFD;
    // - the nine characters that CleanPath removes are removed (as CleanPath does, so that
    //   folders keep their names: "AC/DC" gives "ACDC"); control characters (U+0000 to U+001F,
    //   U+007F to U+009F) become spaces;
    // - dots and spaces at the end go (Windows drops them, and the name would no longer match);
    // - a name that Windows reserves for a device (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to
    //   LPT9, COM and LPT with a superscript 1, 2 or 3; in any letter case, with or without an
    //   extension or spaces after it) gets "_" after the device name: "aux.txt" gives "aux_.txt";
    // - a name longer than `limit` is cut between characters, keeping a short extension (a last
    //   "." and up to 15 more bytes without a space): UTF-8 characters stay whole.
    // The empty text when nothing is left (a text of dots, spaces or forbidden characters only):
    // the caller supplies a name of its own then.
    [[nodiscard]] static std::string CleanFileName(std::string_view text, TNameLimit limit = {});
    // `text` itself when it has at most `maxBytes` bytes, else its longest start (cut between
    // UTF-8 characters) that leaves room for "…" within `maxBytes`, followed by "…". For names
    // echoed in messages, which must stay short whatever a library holds.
    [[nodiscard]] static std::string Abbreviate(std::string_view text, std::size_t maxBytes);
};

}  // namespace lyra
