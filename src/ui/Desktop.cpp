/*
 * Implements the real desktop services with Qt and plain filesystem calls, and searches for the
 * help file. Every message box comes from MakeMessageBox, which titles it with the application
 * name and widens it to fit that title; the two questions share Ask. OpenHelpFrom walks the
 * HelpCandidates list, skips paths that are not regular files, and asks the desktop whether it can
 * open a file before opening it.
 */
#include "ui/Desktop.h"

#include <system_error>

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QProcess>
#include <QSpacerItem>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QWindow>

#include "text/Utility.h"
#include "ui/Texts.h"

namespace lyra::ui {
namespace {

namespace fs = std::filesystem;

// Room for the window manager's buttons and the frame beside the title.
constexpr int kTitleBarButtons = 110;

// Yes is the default button, so Enter answers Yes; anything but Yes gives false.
bool Ask(QWidget* parent, QMessageBox::Icon icon, const QString& text) {
    const auto box = MakeMessageBox(icon, text, QMessageBox::Yes | QMessageBox::No, parent);
    box->setDefaultButton(QMessageBox::Yes);
    return box->exec() == QMessageBox::Yes;
}

// The error_code overload makes a missing or unreadable path count as not a file instead of
// throwing.
bool IsFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

}  // namespace

int TitleBarWidth(const QString& title) {
    QFont font = QApplication::font();
    font.setBold(true);
    return QFontMetrics(font).horizontalAdvance(title) + kTitleBarButtons;
}

std::unique_ptr<QMessageBox> MakeMessageBox(QMessageBox::Icon icon, const QString& text,
                                            QMessageBox::StandardButtons buttons, QWidget* parent) {
    auto box =
        std::make_unique<QMessageBox>(icon, QApplication::applicationName(), text, buttons, parent);
    // A message box sizes itself to its text and ignores a minimum width; a spacer across its
    // grid keeps it as wide as its title needs.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
        // The spacer goes in a new row below every existing one and spans every column, so it
        // widens the grid without moving the icon, text or buttons.
        grid->addItem(new QSpacerItem(TitleBarWidth(box->windowTitle()), 0, QSizePolicy::Minimum,
                                      QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    return box;
}

void TQtDesktop::Message(QWidget* parent, const QString& text) {
    MakeMessageBox(QMessageBox::NoIcon, text, QMessageBox::Ok, parent)->exec();
}

void TQtDesktop::ListMessage(QWidget* parent, const QString& text, const QString& itemsTitle,
                             const QStringList& items) {
    QDialog dialog(parent);
    dialog.setWindowTitle(QApplication::applicationName());
    auto* layout = new QVBoxLayout(&dialog);
    auto* label = new QLabel(text, &dialog);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(label);
    auto* title = new QLabel(itemsTitle, &dialog);
    layout->addWidget(title);
    auto* list = new QListWidget(&dialog);
    list->addItems(items);
    list->setMinimumWidth(480);
    title->setBuddy(list);
    layout->addWidget(list, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    layout->addWidget(buttons);
    dialog.exec();
}

bool TQtDesktop::WarningQuestion(QWidget* parent, const QString& text) {
    return Ask(parent, QMessageBox::Warning, text);
}

bool TQtDesktop::InformationQuestion(QWidget* parent, const QString& text) {
    return Ask(parent, QMessageBox::Information, text);
}

std::optional<QString> TQtDesktop::ChooseFolder(QWidget* parent, const QString& title,
                                                const QString& startFolder) {
    // A start folder that does not exist yet opens at its nearest existing ancestor; e.g. a
    // missing "/data/new/sub" under an existing "/data" opens at "/data".
    const QString start = PathToQString(NearestExistingFolder(QStringToPath(startFolder)));
    const QString chosen = QFileDialog::getExistingDirectory(parent, title, start);
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
}

int TQtDesktop::ExecDialog(QDialog& dialog) { return dialog.exec(); }

bool TQtDesktop::CanOpen(const QString& path) {
#if defined(Q_OS_LINUX)
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (tool.isEmpty()) return true;  // cannot tell: let the desktop try
    const QString mime = QMimeDatabase().mimeTypeForFile(path).name();
    QProcess query;
    query.start(tool, {QStringLiteral("query"), QStringLiteral("default"), mime});
    // A query that is still running after three seconds is killed and waited for, and counts as no
    // default program.
    if (!query.waitForFinished(3000)) {
        query.kill();
        query.waitForFinished();
        return false;
    }
    // Only a successful query that printed something non-blank means a program exists; exit code 0
    // with empty output means none.
    return query.exitCode() == 0 && !query.readAllStandardOutput().trimmed().isEmpty();
#else
    (void)path;
    return true;
#endif
}

bool TQtDesktop::OpenUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }

bool TQtDesktop::StartSystemMove(QWidget* window) {
    QWindow* handle = window != nullptr ? window->windowHandle() : nullptr;
    return handle != nullptr && handle->startSystemMove();
}

fs::path NearestExistingFolder(const fs::path& folder) {
    std::error_code error;
    // A relative path is made absolute against the current folder, so the walk up can reach the
    // root; an empty path stays empty and gives the empty result.
    fs::path candidate = folder.empty() ? folder : fs::absolute(folder, error);
    if (error) return {};
    while (!candidate.empty()) {
        if (fs::is_directory(candidate, error)) return candidate;
        const fs::path parent = candidate.parent_path();
        // At a root the parent is the path itself; stopping here keeps a missing root from looping
        // forever.
        if (parent == candidate) break;
        candidate = parent;
    }
    return {};
}

std::vector<fs::path> HelpCandidates(const fs::path& currentFolder, const fs::path& programFolder) {
    const std::string chm = TUtility::GetBriefProductName() + ".chm";
    // The share folder sits beside the program's folder, e.g. a program folder "/opt/x/bin" gives
    // a share folder under "/opt/x/share".
    const fs::path share = programFolder.parent_path() / "share" / "lyrasafe";
    return {
        currentFolder / chm,
        programFolder / chm,
        share / chm,
        programFolder / "help" / "index.html",
        share / "help" / "index.html",
    };
}

bool OpenHelp(IDesktop& desktop, QWidget* parent) {
    std::error_code error;
    const fs::path current = fs::current_path(error);
    return OpenHelpFrom(desktop, parent,
                        HelpCandidates(current, TUtility::GetProgramPath().parent_path()));
}

bool OpenHelpFrom(IDesktop& desktop, QWidget* parent, const std::vector<fs::path>& candidates) {
    QStringList tried;
    QString existing;  // the first help file that is there, though nothing opened it
    for (const auto& candidate : candidates) {
        const QString path = PathToQString(candidate);
        tried << path;
        if (!IsFile(candidate)) continue;
        if (existing.isEmpty()) existing = path;
        // A file that exists but that the desktop cannot open, or that fails to open, does not end
        // the search; a later candidate may still open.
        if (desktop.CanOpen(path) && desktop.OpenUrl(QUrl::fromLocalFile(path))) return true;
    }
    // Picks the message: a help file existed but none opened, so that file is named; or none
    // existed, so every tried path replaces "%s", one per line.
    const QString text =
        existing.isEmpty()
            ? UiText("HelpNotFound").replace(QStringLiteral("%s"), tried.join(QLatin1Char('\n')))
            : UiText("HelpNoViewer").replace(QStringLiteral("%s"), existing);
    desktop.Message(parent, text);
    return false;
}

}  // namespace lyra::ui
