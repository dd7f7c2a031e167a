/*
 * Turns texts into Qt strings for the window program. Text and FormatText wrap the core text table
 * (TUtility::GetString, then TUtility::Format fills the "%s" fields). UiText looks keys up in a
 * small table of its own, whose rows carry each text in three languages. The language is read at
 * every call, so a change shows in the next text asked for. Paths cross to and from QString by way
 * of UTF-8.
 */
#include "ui/Texts.h"

#include <array>

#include "text/PathText.h"
#include "text/Utility.h"

namespace lyra::ui {
namespace {

// One row per key. All four views point at string literals, so the table needs no storage of its
// own and can be constexpr.
struct TUiTextRow {
    std::string_view Key;
    std::string_view English;
    std::string_view French;
    std::string_view Chinese;
};

// std::to_array takes the array's size from the rows listed, so adding a row needs no count
// changed elsewhere.
constexpr std::array kUiTexts = std::to_array<TUiTextRow>({
    {"HelpNotFound", "The help could not be opened. It was looked for here:\n%s",
     "L'aide n'a pas pu être ouverte. Elle a été cherchée ici:\n%s",
     "无法打开帮助。查找过以下位置：\n%s"},
    {"CatalogNotOpen", "The backup catalog is not open, so this command cannot run.",
     "Le catalogue des backups n'est pas ouvert, cette commande ne peut pas s'exécuter.",
     "备份目录数据库未打开，无法执行此命令。"},
    {"ClosingAfterJob", "Closing: the running job is stopping...",
     "Fermeture : la tâche en cours s'arrête...", "正在关闭：正在停止当前任务..."},
    {"LibraryInUse", "Library: %s", "Bibliothèque : %s", "资料库：%s"},

    // Linux desktop: help without a viewer, a broken settings file, a catalog held by another
    // program.
    {"HelpNoViewer", "No program to open help files was found. The help is in this file:\n%s",
     "Aucun programme pour ouvrir les fichiers d'aide n'a été trouvé. L'aide se trouve dans ce "
     "fichier :\n%s",
     "未找到可打开帮助文件的程序。帮助位于此文件：\n%s"},
    {"SettingsKept",
     "The settings file could not be read and was kept as it was:\n%s\nThe program uses the "
     "default settings and does not write over that file.",
     "Le fichier des réglages n'a pas pu être lu et a été conservé tel quel :\n%s\nLe programme "
     "utilise les réglages par défaut et n'écrase pas ce fichier.",
     "无法读取设置文件，已保持原样：\n%s\n程序使用默认设置，且不会覆盖该文件。"},
    {"CatalogInUse",
     "Another program is writing to the backup catalog, so this could not be done. Try again "
     "when it has finished.\n\n%s",
     "Un autre programme écrit dans le catalogue des backups, l'opération n'a pas pu être "
     "effectuée. Réessayez quand il aura terminé.\n\n%s",
     "另一个程序正在写入备份目录数据库，无法完成此操作。请在其结束后重试。\n\n%s"},
});

}  // namespace

QString Text(std::string_view key) { return QString::fromStdString(TUtility::GetString(key)); }

QString FormatText(std::string_view key, const std::vector<std::string>& args) {
    return QString::fromStdString(TUtility::Format(TUtility::GetString(key), args));
}

QString UiText(std::string_view key) {
    // Only the low 16 bits take part: 2052 picks the Chinese column, 1036 the French, and any
    // other value the English.
    const std::int32_t language = TUtility::LanguageId() & 0xFFFF;
    // A linear scan over a handful of rows; keys must match exactly, and the first matching row
    // wins.
    for (const auto& row : kUiTexts) {
        if (row.Key != key) continue;
        const std::string_view text = language == 2052   ? row.Chinese
                                      : language == 1036 ? row.French
                                                         : row.English;
        // The length is passed, so the view's own end is used rather than a terminating zero.
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    }
    // An unknown key gives the empty QString, not the key.
    return {};
}

QString PathToQString(const std::filesystem::path& path) {
    return QString::fromStdString(PathToUtf8(path));
}

std::filesystem::path QStringToPath(const QString& text) {
    return PathFromUtf8(text.toStdString());
}

}  // namespace lyra::ui
