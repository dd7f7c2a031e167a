#include "ui/Texts.h"

#include <array>

#include "text/Utility.h"

namespace lyra::ui {
namespace {

struct TUiTextRow {
    std::string_view Key;
    std::string_view English;
    std::string_view French;
    std::string_view Chinese;
};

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
});

}  // namespace

QString Text(std::string_view key) { return QString::fromStdString(TUtility::GetString(key)); }

QString FormatText(std::string_view key, const std::vector<std::string>& args) {
    return QString::fromStdString(TUtility::Format(TUtility::GetString(key), args));
}

QString UiText(std::string_view key) {
    const std::int32_t language = TUtility::LanguageId() & 0xFFFF;
    for (const auto& row : kUiTexts) {
        if (row.Key != key) continue;
        const std::string_view text = language == 2052   ? row.Chinese
                                      : language == 1036 ? row.French
                                                         : row.English;
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    }
    return {};
}

QString PathToQString(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

std::filesystem::path QStringToPath(const QString& text) {
    return std::filesystem::path(text.toStdString());
}

}  // namespace lyra::ui
