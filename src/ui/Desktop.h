// IDesktop: everything the window program asks of the user and of the desktop outside its own
// windows: message boxes, warning and information questions, the folder dialog, running a modal
// dialog, opening a file or link with the desktop's program for it, and the window manager's move
// of a window. The windows reach these
// only through this interface, so tests answer them instead of a person. TQtDesktop is the real
// one. Also here: the search for the help file and the nearest existing folder for a folder dialog.
// Thread affinity: main thread only. Ownership: the entry point (or the test) owns the desktop and
// keeps it alive longer than every window that uses it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QUrl>

class QDialog;
class QWidget;

namespace lyra::ui {

class IDesktop {
public:
    virtual ~IDesktop() = default;

    // A plain modal message box with `text` and an OK button.
    virtual void Message(QWidget* parent, const QString& text) = 0;
    // A modal message with `text`, then `items` in one scrollable list titled `itemsTitle` (the
    // items a job skipped, each with its reason), and an OK button.
    virtual void ListMessage(QWidget* parent, const QString& text, const QString& itemsTitle,
                             const QStringList& items) = 0;
    // A modal warning with `text` and Yes and No buttons; true only for Yes.
    virtual bool WarningQuestion(QWidget* parent, const QString& text) = 0;
    // A modal information box with `text` and Yes and No buttons; true only for Yes.
    virtual bool InformationQuestion(QWidget* parent, const QString& text) = 0;
    // The folder dialog titled `title`, opened at `startFolder`; the chosen folder, or nothing when
    // the user cancels.
    virtual std::optional<QString> ChooseFolder(QWidget* parent, const QString& title,
                                                const QString& startFolder) = 0;
    // Shows `dialog` modally and returns its result (QDialog::Accepted, Rejected or the value the
    // dialog ended with).
    virtual int ExecDialog(QDialog& dialog) = 0;
    // Whether the desktop has a program for the type of the file at `path`.
    virtual bool CanOpen(const QString& path) = 0;
    // Opens `url` (a file, a "mailto:" link) with the desktop's program; false when none started.
    virtual bool OpenUrl(const QUrl& url) = 0;
    // Asks the window manager to move `window` with the pointer while the left button stays down,
    // as if its title bar were dragged; false where it cannot (then the caller moves it itself).
    virtual bool StartSystemMove(QWidget* window) = 0;
};

class TQtDesktop final : public IDesktop {
public:
    void Message(QWidget* parent, const QString& text) override;
    void ListMessage(QWidget* parent, const QString& text, const QString& itemsTitle,
                     const QStringList& items) override;
    bool WarningQuestion(QWidget* parent, const QString& text) override;
    bool InformationQuestion(QWidget* parent, const QString& text) override;
    // Opens at the nearest existing folder of `startFolder` (see NearestExistingFolder).
    std::optional<QString> ChooseFolder(QWidget* parent, const QString& title,
                                        const QString& startFolder) override;
    int ExecDialog(QDialog& dialog) override;
    // Asks the desktop's MIME database (xdg-mime) for a default program; true where that cannot be
    // told (no xdg-mime, or not Linux), so that opening is tried.
    bool CanOpen(const QString& path) override;
    bool OpenUrl(const QUrl& url) override;
    bool StartSystemMove(QWidget* window) override;
};

// The program's message box: `text` with `buttons` and the product name as its title, never so
// narrow that the window manager would cut the title (a short text makes a small box).
[[nodiscard]] std::unique_ptr<QMessageBox> MakeMessageBox(QMessageBox::Icon icon,
                                                          const QString& text,
                                                          QMessageBox::StandardButtons buttons,
                                                          QWidget* parent);
// The width a window needs for its title bar to show `title` whole: the title in the title bar's
// (bold) font, and room for the window manager's buttons.
[[nodiscard]] int TitleBarWidth(const QString& title);

// `folder` when it exists, else its nearest existing ancestor, else the empty path (a relative path
// counts from the current folder). For folder dialogs whose start folder does not exist yet.
[[nodiscard]] std::filesystem::path NearestExistingFolder(const std::filesystem::path& folder);

// The help files to try, in order: the compiled help "Lyrasafe.chm" in `currentFolder`, then in
// `programFolder`, then in the installed share folder beside it; then the HTML help "index.html" in
// the "help" folder beside the program and in the installed share folder.
[[nodiscard]] std::vector<std::filesystem::path> HelpCandidates(
    const std::filesystem::path& currentFolder, const std::filesystem::path& programFolder);

// Opens the first of `candidates` that exists and that the desktop can open. When none could be
// opened, says so in a message box: that no program to open help files was found, naming the
// first help file that exists, or, when none exists, every place tried. Returns whether one was
// opened.
bool OpenHelpFrom(IDesktop& desktop, QWidget* parent,
                  const std::vector<std::filesystem::path>& candidates);
// OpenHelpFrom the HelpCandidates of the current folder and the running program's folder.
bool OpenHelp(IDesktop& desktop, QWidget* parent);

}  // namespace lyra::ui
