// Texts of the window program as Qt strings: the program's text table in the current language, a
// few texts that only the window program shows (in the same three languages), and the conversions
// between the core's UTF-8 strings and paths and Qt's strings.
// Thread affinity: any thread (the language is read atomically). Ownership: values.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <QString>

namespace lyra::ui {

// TUtility::GetString(key) as a QString.
[[nodiscard]] QString Text(std::string_view key);
// TUtility::Format(Text(key), args): the text with its "%s" placeholders filled.
[[nodiscard]] QString FormatText(std::string_view key, const std::vector<std::string>& args);

// Texts of the window program that the program's text table does not hold, by key, in the current
// language (English, French or Simplified Chinese as the table chooses them); the empty text for an
// unknown key.
//   "HelpNotFound"   the help could not be opened; %s: the places that were tried, one per line
//   "CatalogNotOpen" a command needs the catalog, which could not be opened at start-up
//   "ClosingAfterJob" the program ends once the running job has stopped and put things back
//   "LibraryInUse"   the status line at start: %s is the music library file the jobs use
//   "HelpNoViewer"   a help file is there but no program opens it; %s: the file
//   "SettingsKept"   the settings file could not be read and is left alone; %s: the file
//   "CatalogInUse"   another program holds the catalog's write lock; %s: the details
[[nodiscard]] QString UiText(std::string_view key);

[[nodiscard]] inline QString ToQString(const std::string& utf8) {
    return QString::fromStdString(utf8);
}
[[nodiscard]] inline std::string ToUtf8(const QString& text) { return text.toStdString(); }
// A path as the user reads it (native separators).
[[nodiscard]] QString PathToQString(const std::filesystem::path& path);
[[nodiscard]] std::filesystem::path QStringToPath(const QString& text);

}  // namespace lyra::ui
