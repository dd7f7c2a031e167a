// The Backup, Options and About dialogs: their sizes and places, their texts, and how they answer a
// user's keys and clicks.
#include <QApplication>
#include <QKeyEvent>
#include <QRadioButton>
#include <QTest>

#include "UiTestSupport.h"
#include "jobs/BackupName.h"
#include "text/Utility.h"
#include "text/Version.h"
#include "ui/AboutForm.h"
#include "ui/BackupForm.h"
#include "ui/OptionsForm.h"

namespace lyra::test {
namespace {

using ui::TFormAbout;
using ui::TFormBackup;
using ui::TFormOptions;

// The fixture adds nothing to TUiTest, so these tests get their own name while using its FDesktop.
class DialogsTest : public TUiTest {};

// Each name is looked up as a child's object name, and its geometry, relative to the dialog, is
// compared with the rectangle. An ASSERT inside a void helper returns only from the helper, so a
// missing child skips the names after it while the test goes on.
void ExpectPlaces(QWidget& dialog, std::initializer_list<std::pair<const char*, QRect>> places) {
    for (const auto& [name, place] : places) {
        auto* widget = dialog.findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(widget, nullptr) << name;
        EXPECT_EQ(widget->geometry(), place) << name;
    }
}

TEST_F(DialogsTest, BackupDialogHasItsSizeTextsAndNoTypeSelected) {
    TFormBackup dialog(nullptr, FDesktop);
    EXPECT_EQ(dialog.size(), QSize(344, 268));
    // Equal minimum and maximum sizes mean the dialog cannot be resized.
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    ExpectPlaces(dialog, {{"edName", {106, 61, 209, 21}},
                          {"edCreator", {106, 93, 209, 21}},
                          {"btnOk", {93, 228, 75, 25}},
                          {"btnCancel", {184, 228, 75, 25}},
                          {"rgBackupType", {24, 137, 291, 73}}});
    EXPECT_EQ(dialog.lblName->pos(), QPoint(24, 64));
    EXPECT_EQ(dialog.lblCreator->pos(), QPoint(24, 96));
    EXPECT_EQ(dialog.lbl->pos(), QPoint(24, 24));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Backup"));
    EXPECT_EQ(dialog.lbl->text(), QStringLiteral("Please input backup info:"));
    EXPECT_EQ(dialog.rgBackupType->title(), QStringLiteral("Backup Type"));
    // ASSERT here, so that a group with fewer items stops the test before Item(0) or Item(1) is
    // read.
    ASSERT_EQ(dialog.rgBackupType->ItemCount(), 2);
    EXPECT_EQ(dialog.rgBackupType->Item(0)->text(), QStringLiteral("DB Only"));
    EXPECT_EQ(dialog.rgBackupType->Item(1)->text(), QStringLiteral("DB and Files"));
    // An index of -1 means no item is checked; setting index 1 must then check the second radio
    // button.
    EXPECT_EQ(dialog.rgBackupType->ItemIndex(), -1);
    dialog.rgBackupType->SetItemIndex(1);
    EXPECT_TRUE(dialog.rgBackupType->Item(1)->isChecked());
}

// Tab goes from the name to the creator, the type, OK and Cancel, as the dialog declares.
TEST_F(DialogsTest, BackupDialogTabOrderIsNameCreatorTypeOkCancel) {
    TFormBackup dialog(nullptr, FDesktop);
    // Checking an item first gives the group a checked button for Tab to land on.
    dialog.rgBackupType->SetItemIndex(0);
    QStringList order;
    DriveDialog(dialog, [&] {
        dialog.activateWindow();
        dialog.edName->setFocus();
        // Five Tab presses record five focus owners; any radio button inside the group counts as
        // "type", so the check does not depend on which item holds focus.
        for (int i = 0; i < 5; ++i) {
            QWidget* focus = QApplication::focusWidget();
            order << (focus == nullptr                               ? QStringLiteral("none")
                      : focus->parentWidget() == dialog.rgBackupType ? QStringLiteral("type")
                                                                     : focus->objectName());
            // With no focus the key goes to the dialog itself, so the loop still makes five steps
            // and "none" shows up in the order.
            QTest::keyClick(focus != nullptr ? focus : &dialog, Qt::Key_Tab);
        }
    });
    EXPECT_EQ(order, (QStringList{QStringLiteral("edName"), QStringLiteral("edCreator"),
                                  QStringLiteral("type"), QStringLiteral("btnOk"),
                                  QStringLiteral("btnCancel")}));
}

// A radio item takes a click anywhere on it: its circle, its text, and the space beside and
// around them.
TEST_F(DialogsTest, RadioItemsTakeClicksOnTheWholeItem) {
    TFormOptions dialog(nullptr, FDesktop);
    for (ui::TRadioGroup* group : {dialog.rgLanguage, dialog.rgDefBackupType}) {
        QRadioButton* second = group->Item(1);
        const QRect item = second->geometry();
        // Click positions are in the button's own coordinates, chosen away from the circle and the
        // glyphs.
        const QPoint spots[] = {
            {item.width() - 3, item.height() / 2},  // far right of the text
            {item.width() / 2, 1},                  // above the text line
            {5, item.height() - 2},                 // below the circle
        };
        for (const QPoint spot : spots) {
            // Resetting to item 0 before each click means each click has to select item 1 by
            // itself.
            group->SetItemIndex(0);
            QTest::mouseClick(second, Qt::LeftButton, {}, spot);
            EXPECT_EQ(group->ItemIndex(), 1)
                << group->objectName().toStdString() << " at " << spot.x() << "," << spot.y();
        }
        // The items share the frame: together they cover it from below the title to the bottom.
        EXPECT_GE(group->Item(1)->geometry().top(), group->Item(0)->geometry().bottom());
        // Items taller than their size hint show they are stretched to fill the frame, which is
        // what puts the spots above and below the text on the button.
        EXPECT_GT(group->Item(0)->height(), group->Item(0)->sizeHint().height());
    }
}

// OK with a name that is empty once trimmed, by click or by Enter, keeps the dialog open.
TEST_F(DialogsTest, BackupDialogRefusesAnEmptyName) {
    struct TCase {
        QString Name;
        bool ByEnter;
    };
    // The cases cover both ways of pressing OK, with an empty name and with names made only of
    // spaces or a tab.
    const TCase cases[] = {
        {{}, false}, {QStringLiteral("   "), false}, {QStringLiteral(" \t "), true}, {{}, true}};
    for (const auto& [name, byEnter] : cases) {
        // Shown is cleared so each case checks only the messages its own OK caused.
        FDesktop.Shown.clear();
        TFormBackup dialog(nullptr, FDesktop);
        // The structured bindings are copied into the lambda through init-captures.
        const int result = DriveDialog(dialog, [&, byEnter = byEnter, name = name] {
            // Focus starts on the creator field, so the later check proves the refusal moved focus
            // to the name field.
            dialog.edCreator->setFocus();
            dialog.edName->setText(name);
            if (byEnter) {
                QTest::keyClick(dialog.edCreator, Qt::Key_Return);
            } else {
                QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
            }
            EXPECT_TRUE(dialog.isVisible()) << name.toStdString();
            EXPECT_EQ(dialog.focusWidget(), dialog.edName);
        });
        // The refused OK never accepted the dialog, so the run ends Rejected.
        EXPECT_EQ(result, QDialog::Rejected);
        // Exactly one message per case, with the same text for click and Enter.
        EXPECT_EQ(FDesktop.Texts(), QStringList{QStringLiteral("Please input a backup name!")});
    }
}

TEST_F(DialogsTest, BackupDialogClosesWithOkOrCancelOrEscape) {
    {
        TFormBackup dialog(nullptr, FDesktop);
        EXPECT_EQ(DriveDialog(dialog,
                              [&] {
                                  // The spaces are typed into the field and kept there; Key_Enter
                                  // is the keypad key, which accepts just like Return.
                                  QTest::keyClicks(dialog.edName, QStringLiteral(" Weekly "));
                                  QTest::keyClick(dialog.edName, Qt::Key_Enter);
                              }),
                  QDialog::Accepted);
        // The accepted field still holds the spaces; trimming gives the name the backup uses.
        EXPECT_EQ(TrimName(dialog.edName->text().toStdString()), "Weekly");
    }
    {
        TFormBackup dialog(nullptr, FDesktop);
        EXPECT_EQ(DriveDialog(dialog, [&] { QTest::keyClick(dialog.edName, Qt::Key_Escape); }),
                  QDialog::Rejected);
    }
    {
        TFormBackup dialog(nullptr, FDesktop);
        EXPECT_EQ(DriveDialog(dialog, [&] { QTest::mouseClick(dialog.btnCancel, Qt::LeftButton); }),
                  QDialog::Rejected);
    }
    // None of the three closings showed a message.
    EXPECT_TRUE(FDesktop.Shown.empty());
}

// The dialog and the window trim names alike (and as the command line does).
TEST_F(DialogsTest, TrimRemovesSpacesAndControlCharactersAtBothEnds) {
    // The leading 0x01 and the trailing tab, CR and LF go, while the inner space stays.
    EXPECT_EQ(TrimName("\x01 Week ly\t\r\n"), "Week ly");
    // The literal is split so that "\x7F" ends its escape and "a" stays a separate character; DEL
    // counts as a control character.
    EXPECT_EQ(TrimName("\x7F"
                       "a"),
              "a");
    // Only spaces and control characters leave an empty name.
    EXPECT_EQ(TrimName(" \x02 "), "");
}

TEST_F(DialogsTest, OptionsDialogHasItsSizeAndFrenchTexts) {
    // The language is set before the dialog is built, so its texts come out in French.
    TUtility::SetLanguageId(1036);
    TFormOptions dialog(nullptr, FDesktop);
    EXPECT_EQ(dialog.size(), QSize(294, 372));
    ExpectPlaces(dialog, {{"rgLanguage", {16, 16, 262, 81}},
                          {"rgDefBackupType", {16, 120, 262, 81}},
                          {"edBackupFolder", {16, 251, 233, 21}},
                          {"sbFolder", {255, 251, 23, 22}},
                          {"cbRestoreTrackDetails", {16, 288, 262, 21}},
                          {"btnOk", {64, 325, 75, 25}},
                          {"btnCancel", {152, 325, 75, 25}}});
    EXPECT_EQ(dialog.cbRestoreTrackDetails->text(),
              QStringLiteral("&Restaurer les détails (lectures, notes ...)"));
    // The check box's text fits its place in every language.
    for (const std::int32_t language : {1033, 1036, 2052}) {
        TUtility::SetLanguageId(language);
        TFormOptions other(nullptr, FDesktop);
        EXPECT_LE(other.cbRestoreTrackDetails->sizeHint().width(), 262)
            << language << ": " << other.cbRestoreTrackDetails->text().toStdString();
    }
    // The loop left the language at 2052, so French is set again for the remaining checks on the
    // French dialog.
    TUtility::SetLanguageId(1036);
    EXPECT_EQ(dialog.lblBackupFolder->pos(), QPoint(16, 232));
    EXPECT_EQ(dialog.rgLanguage->Item(0)->text(), QStringLiteral("Anglais"));
    EXPECT_EQ(dialog.rgLanguage->Item(1)->text(), QStringLiteral("Français"));
    EXPECT_EQ(dialog.btnOk->text(), QStringLiteral("&Confirmer"));
    EXPECT_TRUE(dialog.edBackupFolder->isReadOnly());
    EXPECT_EQ(dialog.FolderDialogTitle(),
              QStringLiteral("Veuillez selectionner un fichier de backup:"));
}

TEST_F(DialogsTest, OptionsFolderButtonChangesTheFolderOnlyWhenOneIsChosen) {
    TFormOptions dialog(nullptr, FDesktop);
    dialog.edBackupFolder->setText(QStringLiteral("/music/backups"));
    // The folder answers are used in order: nullopt stands for a cancelled chooser, the second for
    // a chosen folder.
    FDesktop.Folders = {std::nullopt, QStringLiteral("/elsewhere")};
    QTest::mouseClick(dialog.sbFolder, Qt::LeftButton);
    EXPECT_EQ(dialog.edBackupFolder->text(), QStringLiteral("/music/backups"));
    QTest::mouseClick(dialog.sbFolder, Qt::LeftButton);
    EXPECT_EQ(dialog.edBackupFolder->text(), QStringLiteral("/elsewhere"));
    // Both choosers start at the old folder, since the first, cancelled one changed nothing.
    EXPECT_EQ(FDesktop.FolderStarts,
              (QStringList{QStringLiteral("/music/backups"), QStringLiteral("/music/backups")}));
    // value(0) gives an empty string rather than failing if no title was recorded.
    EXPECT_EQ(FDesktop.FolderTitles.value(0), QStringLiteral("Please select a backup folder:"));
}

TEST_F(DialogsTest, AboutDialogShowsVersionNoticeAndMailLink) {
    // The mail address comes from the caller and is shown as given.
    TFormAbout dialog(nullptr, FDesktop, QStringLiteral("help@example.org"));
    EXPECT_EQ(dialog.size(), QSize(294, 235));
    ExpectPlaces(dialog, {{"lblProduct", {20, 20, 253, 13}},
                          {"lblCopyright", {20, 137, 253, 13}},
                          {"lblEmail", {20, 156, 253, 13}},
                          {"btnOk", {198, 192, 75, 25}}});
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("About Quorvel Lyrasafe"));
    EXPECT_EQ(dialog.lblProduct->text(),
              QStringLiteral("Quorvel Lyrasafe Version ") + QStringLiteral(LYRA_VERSION));
    EXPECT_EQ(dialog.lblCopyright->text(),
              QStringLiteral("Copyright (C) Quorvel, Inc. All rights reserved."));
    EXPECT_EQ(dialog.lblEmail->text(), QStringLiteral("help@example.org"));
    DriveDialog(dialog, [&] {
        // Clicking the address opens a mailto link through FDesktop and leaves the dialog open.
        QTest::mouseClick(dialog.lblEmail, Qt::LeftButton);
        EXPECT_TRUE(dialog.isVisible());
    });
    // ASSERT before Opened[0] is read.
    ASSERT_EQ(FDesktop.Opened.size(), 1u);
    EXPECT_EQ(FDesktop.Opened[0], QUrl(QStringLiteral("mailto:help@example.org")));
}

TEST_F(DialogsTest, AboutDialogClosesWithEnterAndEscape) {
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        TFormAbout dialog(nullptr, FDesktop, QStringLiteral("help@example.org"));
        // Unlike the Backup dialog, Escape here ends with Accepted just as Return does.
        EXPECT_EQ(DriveDialog(dialog, [&] { QTest::keyClick(&dialog, key); }), QDialog::Accepted);
    }
}

}  // namespace
}  // namespace lyra::test
