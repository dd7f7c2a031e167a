// Helpers for the window program's tests: a desktop whose message boxes, questions, folder dialogs
// and modal dialogs the test answers, a fixture that gives each test its own data, documents and
// settings folders, and pixel access to a widget's offscreen rendering.
// Thread affinity: the test's (main) thread.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include <QColor>
#include <QDialog>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "ui/Desktop.h"

namespace lyra::test {

// Answers what the window asks, in the order the test scripted, and records what it showed.
class TTestDesktop final : public ui::IDesktop {
public:
    enum class TBox { Message, List, Warning, Information };
    struct TShown {
        TBox Kind;
        QString Text;
        QStringList Items;  // a List's items
    };
    // Runs a dialog the way a user would and returns the dialog's result.
    using TDialogHandler = std::function<int(QDialog&)>;

    void Message(QWidget* parent, const QString& text) override;
    void ListMessage(QWidget* parent, const QString& text, const QString& itemsTitle,
                     const QStringList& items) override;
    // Answers from Answers, in order; No when none is left.
    bool WarningQuestion(QWidget* parent, const QString& text) override;
    bool InformationQuestion(QWidget* parent, const QString& text) override;
    // Answers from Folders, in order; cancelled when none is left. Records the start folders.
    std::optional<QString> ChooseFolder(QWidget* parent, const QString& title,
                                        const QString& startFolder) override;
    // Runs the next of Dialogs; a dialog nobody scripted is cancelled.
    int ExecDialog(QDialog& dialog) override;
    bool CanOpen(const QString& path) override;
    bool OpenUrl(const QUrl& url) override;
    // Counts the requests; answers SystemMoveWorks.
    bool StartSystemMove(QWidget* window) override;

    // The texts of the boxes shown, in order.
    [[nodiscard]] QStringList Texts() const;

    std::vector<TShown> Shown;
    std::deque<bool> Answers;
    std::deque<std::optional<QString>> Folders;
    QStringList FolderStarts;
    QStringList FolderTitles;
    std::deque<TDialogHandler> Dialogs;
    QStringList DialogClasses;  // the class name of every dialog run, in order
    std::function<bool(const QString&)> CanOpenPath = [](const QString&) { return true; };
    bool OpenSucceeds = true;
    std::vector<QUrl> Opened;
    int SystemMoves = 0;
    bool SystemMoveWorks = true;
};

// Shows `dialog` without a modal loop, lets `interact` work on it as a user would, and returns its
// result (Rejected when it is still open afterwards).
int DriveDialog(QDialog& dialog, const std::function<void()>& interact);

// Each test gets fresh data, documents and configuration folders (through the XDG variables and
// HOME), English as the language, and a test desktop.
class TUiTest : public ::testing::Test {
protected:
    TUiTest();
    ~TUiTest() override;

    // $XDG_DATA_HOME/lyrasafe, where the catalog is.
    [[nodiscard]] std::filesystem::path DataFolder() const;
    // $XDG_CONFIG_HOME/lyrasafe/Lyrasafe.xml.
    [[nodiscard]] std::filesystem::path SettingsFile() const;
    [[nodiscard]] std::filesystem::path DefaultBackupFolder() const;

    TTempDir FHome;
    TScopedEnv FEnvironment;
    TTestDesktop FDesktop;
};

// The colour of the pixel at (x, y) of `widget`'s offscreen rendering.
[[nodiscard]] QColor PixelOf(QWidget& widget, int x, int y);
// Whether two colours are equal in red, green and blue within `tolerance`.
[[nodiscard]] bool SameColour(const QColor& a, const QColor& b, int tolerance = 0);

}  // namespace lyra::test

// Readable colours in failure messages.
void PrintTo(const QColor& colour, std::ostream* out);
void PrintTo(const QString& text, std::ostream* out);
