// TSettings: the program's settings file, Lyrasafe.xml in the settings folder (on Linux
// $XDG_CONFIG_HOME/lyrasafe). An XML document whose
// root ("Configuration") holds one element per setting, named by its key, with the value as text.
// The window program and the command-line program share it. Elements the program does not know are
// kept and written back. The file declares ISO 8859-1 and every character outside ASCII is written
// as a numeric character reference, so the file is valid whatever a reader assumes and no
// character is lost. The file is replaced atomically (a temporary file renamed over it).
// Thread affinity: one thread at a time (the main thread of a front end). Ownership: the object
// owns its document; nothing refers into it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "storage/Backup.h"

namespace pugi {
class xml_document;
}

namespace lyra {

// The name of a backup type, as the settings file stores it and as the key of its label in the
// text table: "btDbOnly" or "btDbAndFile".
[[nodiscard]] std::string_view BackupTypeName(TBackupType type);

// The settings of the main window.
struct TConfig {
    std::int32_t LanguageId = 1033;  // a Windows language identifier
    std::string DbVersion;           // product version of the program that made the catalog
    std::string BackupFolder;        // where new backups are made
    TBackupType DefBackupType = TBackupType::btDbOnly;  // preselected in the Backup dialog
    // Whether a restore gives the tracks and playlists back their details (jobs/RestoreThread.h,
    // TRestoreOptions); off, it restores only the files and addresses.
    bool RestoreTrackDetails = true;

    friend bool operator==(const TConfig&, const TConfig&) = default;
};

// One setting as the command line shows and changes it (the `config` command).
struct TSettingInfo {
    std::string_view Key;      // the element's name, e.g. "LanguageId"
    std::string_view Values;   // what it takes, e.g. "1033 (en), 1036 (fr) or 2052 (zh)"
    std::string_view Meaning;  // one line
    bool Settable = true;      // false for a value that the program records itself
};

class TSettings {
public:
    static constexpr std::string_view kRootName = "Configuration";
    static constexpr std::string_view kLanguageId = "LanguageId";
    static constexpr std::string_view kDbVersion = "DbVersion";
    static constexpr std::string_view kBackupFolder = "BackupFolder";
    static constexpr std::string_view kDefBackupType = "DefBackupType";
    static constexpr std::string_view kRestoreTrackDetails = "RestoreTrackDetails";

    // The settings file of this user: the settings folder, then the brief product name and ".xml".
    [[nodiscard]] static std::filesystem::path DefaultFileName();

    // Every setting the program knows, in the file's order.
    [[nodiscard]] static std::span<const TSettingInfo> Known();
    // The setting named `key` without regard to letter case, or null.
    [[nodiscard]] static const TSettingInfo* Find(std::string_view key);
    // `text` in the form the file stores for the setting `key` ("fr" gives "1036", "files" gives
    // "btDbAndFile"). Throws EInvalidArgument saying what the setting takes.
    [[nodiscard]] static std::string ParseValue(const TSettingInfo& setting, std::string_view text);
    // The value of `setting` in `config`, in the file's form.
    [[nodiscard]] static std::string ValueOf(const TConfig& config, const TSettingInfo& setting);
    // The settings that apply when the file holds none.
    [[nodiscard]] static TConfig Defaults();

    // Points the storage at `fileName` and reads the file when it exists; a missing file gives an
    // empty root. Throws EParseError (naming the file and the line) for a file that is not
    // well-formed XML, and EIoError for one that exists but cannot be read.
    explicit TSettings(std::filesystem::path fileName);
    ~TSettings();
    TSettings(TSettings&&) noexcept;
    TSettings& operator=(TSettings&&) noexcept;
    TSettings(const TSettings&) = delete;
    TSettings& operator=(const TSettings&) = delete;

    [[nodiscard]] const std::filesystem::path& FileName() const noexcept { return FFileName; }

    // The text of the root's first element named `key` (case-sensitive), or nothing when there is
    // no such element. An element that is present but empty gives the empty text.
    [[nodiscard]] std::optional<std::string> ReadString(std::string_view key) const;
    // Sets the text of the root's first element named `key`, adding the element at the end of
    // the root when it is missing. Changes only the document in memory.
    void WriteString(std::string_view key, std::string_view value);
    // Removes the root's elements named `key`, so that the setting takes its default. Changes only
    // the document in memory.
    void Remove(std::string_view key);
    // Writes the whole document to the file, creating missing folders and replacing the old file
    // in one step. Throws EIoError when that fails; the file is then unchanged.
    void Flush() const;

    // The settings, each with its default when its element is missing: LanguageId the
    // system's default language (a text that is not a decimal integer reads as -1), DbVersion
    // empty, BackupFolder the default backup folder, DefBackupType btDbOnly (its name compares
    // without regard to letter case; a text naming neither type also gives btDbOnly),
    // RestoreTrackDetails on ("False", "No" or "0" in any letter case turn it off; any other
    // text leaves it on).
    [[nodiscard]] TConfig LoadConfig() const;
    // Writes the settings into the document in that order (RestoreTrackDetails as "True" or
    // "False"), then Flush(). Throws EIoError as Flush does; the window program ignores that and
    // goes on with the values it holds.
    void SaveConfig(const TConfig& config);
    // Saves what a front end changed while another may have written the same file: reads the file
    // again, writes each setting that differs between `before` (what this front end read or last
    // saved) and `after`, and leaves every other setting as the file now holds it. Writes nothing
    // when nothing changed, and every setting when there is no file yet. Throws as the constructor and Flush do; the file is then unchanged.
    void SaveChanges(const TConfig& before, const TConfig& after);

    // The whole document as Flush writes it.
    [[nodiscard]] std::string ToXml() const;

private:
    std::filesystem::path FFileName;
    std::unique_ptr<pugi::xml_document> FDocument;
};

}  // namespace lyra
