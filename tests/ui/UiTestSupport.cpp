/*
 * The test desktop records every box, folder request and dialog it is asked for. It answers from
 * queues the test fills beforehand, and falls back to No, cancel or Rejected once a queue is
 * empty. DriveDialog runs a dialog without a modal loop so that a test can click through it. The
 * fixture builds its environment from paths under FHome and puts the language back to English when
 * each test starts and ends.
 */
#include "UiTestSupport.h"

#include <QApplication>
#include <QDialog>

#include "text/Utility.h"

namespace lyra::test {

void TTestDesktop::Message(QWidget*, const QString& text) {
    Shown.push_back({TBox::Message, text, {}});
}

void TTestDesktop::ListMessage(QWidget*, const QString& text, const QString&,
                               const QStringList& items) {
    Shown.push_back({TBox::List, text, items});
}

bool TTestDesktop::WarningQuestion(QWidget*, const QString& text) {
    Shown.push_back({TBox::Warning, text, {}});
    // With an empty queue the answer is No, so a test that scripts too few answers takes the
    // window's No path instead of waiting.
    if (Answers.empty()) return false;
    const bool answer = Answers.front();
    Answers.pop_front();
    return answer;
}

bool TTestDesktop::InformationQuestion(QWidget*, const QString& text) {
    Shown.push_back({TBox::Information, text, {}});
    if (Answers.empty()) return false;
    const bool answer = Answers.front();
    Answers.pop_front();
    return answer;
}

std::optional<QString> TTestDesktop::ChooseFolder(QWidget*, const QString& title,
                                                  const QString& startFolder) {
    FolderTitles << title;
    FolderStarts << startFolder;
    if (Folders.empty()) return std::nullopt;
    auto folder = Folders.front();
    Folders.pop_front();
    return folder;
}

int TTestDesktop::ExecDialog(QDialog& dialog) {
    // The class name is recorded before the queue is checked, so a dialog that no test scripted is
    // still listed.
    DialogClasses << QString::fromLatin1(dialog.metaObject()->className());
    if (Dialogs.empty()) return QDialog::Rejected;
    auto handler = std::move(Dialogs.front());
    Dialogs.pop_front();
    return handler(dialog);
}

bool TTestDesktop::CanOpen(const QString& path) { return CanOpenPath(path); }

bool TTestDesktop::OpenUrl(const QUrl& url) {
    Opened.push_back(url);
    return OpenSucceeds;
}

bool TTestDesktop::StartSystemMove(QWidget*) {
    ++SystemMoves;
    return SystemMoveWorks;
}

QStringList TTestDesktop::Texts() const {
    QStringList texts;
    for (const auto& shown : Shown) texts << shown.Text;
    return texts;
}

int DriveDialog(QDialog& dialog, const std::function<void()>& interact) {
    // Resetting the result first keeps a result left from an earlier run from being reported for a
    // dialog that closed without accepting or rejecting.
    dialog.setResult(QDialog::Rejected);
    dialog.show();
    // Lets the events from showing the dialog be handled before interact touches it.
    QApplication::processEvents();
    interact();
    // A dialog that is still visible was neither accepted nor rejected, so it is hidden and counts
    // as cancelled.
    if (dialog.isVisible()) {
        dialog.hide();
        return QDialog::Rejected;
    }
    return dialog.result();
}

// FHome is declared before FEnvironment, so it is constructed first and its path already exists
// here.
TUiTest::TUiTest()
    : FEnvironment({{"HOME", FHome.Path().string()},
                    {"XDG_DATA_HOME", (FHome / "data").string()},
                    {"XDG_CONFIG_HOME", (FHome / "config").string()},
                    {"LANG", std::nullopt},
                    {"LC_MESSAGES", std::nullopt}}) {
    TUtility::SetLanguageId(1033);
}

// Resetting here keeps a language chosen by one test from leaking into the next.
TUiTest::~TUiTest() { TUtility::SetLanguageId(1033); }

std::filesystem::path TUiTest::DataFolder() const { return FHome / "data" / "lyrasafe"; }

std::filesystem::path TUiTest::SettingsFile() const {
    return FHome / "config" / "lyrasafe" / "Lyrasafe.xml";
}

std::filesystem::path TUiTest::DefaultBackupFolder() const {
    return FHome / "Documents" / "Quorvel Lyrasafe";
}

QColor PixelOf(QWidget& widget, int x, int y) {
    const QImage image = widget.grab().toImage();
    return image.pixelColor(x, y);
}

// Alpha is ignored. For example, (10,20,30) and (12,20,29) match with tolerance 2, but not with 1.
bool SameColour(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace lyra::test

// These are in the global namespace, where QColor and QString live, so googletest finds them when
// it prints values.
void PrintTo(const QColor& colour, std::ostream* out) { *out << colour.name().toStdString(); }

void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
