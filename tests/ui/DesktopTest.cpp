// How the window program fits the desktop: window titles without the program's name appended,
// message boxes wide enough for their whole title, Qt's own texts (the standard buttons) in the
// chosen language, and the Cancel button of the status panel in it too.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QToolButton>

#include "UiTestSupport.h"
#include "text/Utility.h"
#include "ui/Desktop.h"
#include "ui/MainForm.h"
#include "ui/OptionsForm.h"
#include "ui/QtTranslations.h"

namespace lyra::test {
namespace {

class DesktopTest : public TUiTest {
protected:
    ~DesktopTest() override { ui::UseQtTranslations(1033); }
};

// Qt appends the application's display name to every window title when one is set ("Options —
// Quorvel Lyrasafe"); the program sets none, so the display name follows the application name.
TEST_F(DesktopTest, WindowTitlesGetNoSuffix) {
    const QString name = QCoreApplication::applicationName();
    EXPECT_EQ(name, QStringLiteral("Quorvel Lyrasafe"));
    QCoreApplication::setApplicationName(QStringLiteral("probe"));
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QStringLiteral("probe"));
    QCoreApplication::setApplicationName(name);
    EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral("com.quorvel.Lyrasafe"));
}

// A message box with a short text is still wide enough for its title.
TEST_F(DesktopTest, ShortMessageBoxesShowTheirWholeTitle) {
    for (const QString& text : {QStringLiteral("OK?"), QStringLiteral("Are you want to delete "
                                                                      "this backup?")}) {
        const auto box = ui::MakeMessageBox(QMessageBox::Warning, text,
                                            QMessageBox::Yes | QMessageBox::No, nullptr);
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Quorvel Lyrasafe"));
        box->show();
        QApplication::processEvents();
        EXPECT_GE(box->width(), ui::TitleBarWidth(box->windowTitle())) << text.toStdString();
        EXPECT_GT(ui::TitleBarWidth(box->windowTitle()),
                  QFontMetrics(QApplication::font()).horizontalAdvance(box->windowTitle()));
        box->hide();
    }
}

QString YesButtonText() {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("t"), QStringLiteral("x"),
                    QMessageBox::Yes | QMessageBox::No);
    return box.button(QMessageBox::Yes)->text();
}

TEST_F(DesktopTest, QtsOwnTextsFollowTheLanguage) {
    EXPECT_EQ(ui::QtTranslationName(1036), QStringLiteral("fr"));
    EXPECT_EQ(ui::QtTranslationName(2052), QStringLiteral("zh_CN"));
    EXPECT_EQ(ui::QtTranslationName(1033), QString());
    EXPECT_EQ(ui::QtTranslationName(3084), QString());  // French (Canada) reads English texts

    ASSERT_TRUE(ui::UseQtTranslations(1036)) << "Qt's translations (qt6-translations-l10n)";
    EXPECT_EQ(YesButtonText(), QStringLiteral("&Oui"));
    ASSERT_TRUE(ui::UseQtTranslations(2052));
    EXPECT_TRUE(YesButtonText().contains(QStringLiteral("是"))) << YesButtonText().toStdString();
    ASSERT_TRUE(ui::UseQtTranslations(1033));
    EXPECT_EQ(YesButtonText(), QStringLiteral("&Yes"));
}

// Switching the language in Options puts the status panel's Cancel button and Qt's texts in it.
TEST_F(DesktopTest, OptionsSwitchTheCancelButtonAndQtsTexts) {
    ui::TFormMain form(FDesktop, {});
    auto* cancel = form.findChild<QToolButton*>(QStringLiteral("sbCancel"));
    EXPECT_EQ(cancel->text(), QStringLiteral("&Cancel"));
    FDesktop.Dialogs.push_back([](QDialog& dialog) {
        static_cast<ui::TFormOptions&>(dialog).rgLanguage->SetItemIndex(1);
        return static_cast<int>(QDialog::Accepted);
    });
    QTest::mouseClick(form.findChild<QToolButton*>(QStringLiteral("tbOptions")), Qt::LeftButton);
    EXPECT_EQ(cancel->text(), QStringLiteral("&Annuler"));
    EXPECT_EQ(YesButtonText(), QStringLiteral("&Oui"));
}

}  // namespace
}  // namespace lyra::test
