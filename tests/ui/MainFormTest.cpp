// The main window's start-up, texts and language switch, context menu, selection, help, and the
// reports of a job arriving from another thread.
#include <atomic>
#include <thread>

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include "UiTestSupport.h"
#include "storage/Catalog.h"
#include "storage/Dal.h"
#include "text/OleDate.h"
#include "text/Settings.h"
#include "text/Utility.h"
#include "ui/Application.h"
#include "ui/BackupList.h"
#include "ui/ExceptionForm.h"
#include "ui/MainForm.h"
#include "ui/OptionsForm.h"
#include "ui/QtJobReporter.h"

namespace lyra::test {
namespace {

namespace fs = std::filesystem;
using ui::TFormMain;

// Object names of the twelve tool buttons, in the order EnabledButtons lists them. The job test
// compares whole lists against this order, so reordering the array changes what those expectations
// must say.
const char* const kCommandButtons[] = {
    "tbImport",  "tbBackup", "tbView",           "tbRestore",
    "tbUpdate",  "tbDelete", "tbViewFromFolder", "tbRestoreFromFolder",
    "tbOptions", "tbHelp",   "tbExit",           "tbAbout"};

// Each test builds its own TFormMain over the fixture's FDesktop and finds controls by their
// object names. FDesktop answers the window's dialogs and message boxes from queued handlers and
// records what was shown.
class MainFormTest : public TUiTest {
protected:
    // Returns null when the form has no QToolButton with that name; callers dereference the
    // result, so `name` must be one of the form's buttons.
    QToolButton* Button(TFormMain& form, const char* name) {
        return form.findChild<QToolButton*>(QString::fromLatin1(name));
    }
    QTreeView* List(TFormMain& form) { return form.findChild<QTreeView*>(QStringLiteral("lv")); }
    // Reads the horizontal header text from the list's model, so it checks the caption the model
    // gives, whatever the header paints.
    QString HeaderTitle(TFormMain& form, int column) {
        return List(form)->model()->headerData(column, Qt::Horizontal).toString();
    }
    // Display text of one cell; an index outside the model gives an invalid variant, which
    // converts to an empty string.
    QString Cell(TFormMain& form, int row, int column) {
        return List(form)->model()->index(row, column).data().toString();
    }
    // The names of the buttons that are enabled.
    QStringList EnabledButtons(TFormMain& form) {
        // Walks kCommandButtons, not the form's children, so the result has a fixed order whatever
        // the layout.
        QStringList enabled;
        for (const char* name : kCommandButtons) {
            if (Button(form, name)->isEnabled()) enabled << QString::fromLatin1(name);
        }
        return enabled;
    }
    // Creates the settings folder first, then writes a file whose root element wraps `body`. Keys
    // left out of `body` are absent from the file, so the form falls back to its defaults for
    // them.
    void WriteSettings(const std::string& body) {
        fs::create_directories(SettingsFile().parent_path());
        WriteFile(SettingsFile(),
                  "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<Configuration>" + body +
                      "</Configuration>\n");
    }
    // Takes the first QLabel under pnlStatus as the status line's text.
    QString FormStatus(TFormMain& form) {
        return form.findChild<QWidget*>(QStringLiteral("pnlStatus"))->findChild<QLabel*>()->text();
    }
    // KeepBackup returns the form's kept record. Tests change fields through this pointer after
    // FillBackup and expect the cells to show the new values, so rows read the kept record when
    // asked for their data.
    TBackup* AddRow(TFormMain& form, const std::string& name, const std::string& location) {
        TBackup backup;
        backup.Name_ = name;
        backup.Location = location;
        TBackup* kept = form.KeepBackup(backup);
        form.FillBackup(kept);
        return kept;
    }
};

// First start: the data folder, the catalog from its template, and the settings with every default
// and this program's version as the catalog's.
TEST_F(MainFormTest, FirstStartCreatesTheCatalogAndWritesTheSettings) {
    // With an empty home, constructing the form is the first start: it makes the catalog file and
    // the settings file.
    TFormMain form(FDesktop, {});
    EXPECT_TRUE(fs::is_regular_file(DataFolder() / "Lyrasafe.mdb"));
    ASSERT_NE(form.Dal(), nullptr);
    EXPECT_TRUE(form.Dal()->LoadBackups().empty());
    // The form's own config takes the program version, and the settings read back from disk show
    // the same value.
    EXPECT_EQ(form.Config().DbVersion, TUtility::GetProgramVersion());
    const TConfig saved = TSettings(SettingsFile()).LoadConfig();
    EXPECT_EQ(saved.LanguageId, 1033);
    EXPECT_EQ(saved.DbVersion, TUtility::GetProgramVersion());
    EXPECT_EQ(saved.BackupFolder, DefaultBackupFolder().string());
    EXPECT_EQ(saved.DefBackupType, TBackupType::btDbOnly);
    // Reads the raw file because LoadConfig would give defaults for absent keys too. Searching for
    // each tag proves the keys were actually written.
    const std::string file = ReadFile(SettingsFile());
    for (const char* key : {"<LanguageId>", "<DbVersion>", "<BackupFolder>", "<DefBackupType>"}) {
        EXPECT_NE(file.find(key), std::string::npos) << key;
    }
    // A first start opens no message box.
    EXPECT_TRUE(FDesktop.Shown.empty());
}

TEST_F(MainFormTest, TheStatusLineNamesTheLibraryInUseOrWhyItCannotBeUsed) {
    // Same lookup as FormStatus, kept local to this test.
    const auto status = [](TFormMain& form) {
        return form.findChild<QWidget*>(QStringLiteral("pnlStatus"))->findChild<QLabel*>()->text();
    };
    {
        // This form lives in its own block, so it is destroyed before the environment variable is
        // set for the second form.
        TFormMain form(FDesktop, {});
        EXPECT_TRUE(status(form).startsWith(QStringLiteral("Library: ")))
            << status(form).toStdString();
        EXPECT_TRUE(status(form).contains(QStringLiteral("Demo Library")))
            << status(form).toStdString();
        // Nothing is made just to be named.
        EXPECT_FALSE(fs::exists(DataFolder() / "Demo Library"));
    }
    const fs::path missing = FHome / "missing.xml";
    // The variable is set only while `named` lives; it points at a file that does not exist.
    TScopedEnv named({{"LYRASAFE_LIBRARY", missing.string()}});
    TFormMain form(FDesktop, {});
    EXPECT_TRUE(status(form).startsWith(QStringLiteral("LYRASAFE_LIBRARY names no library file")))
        << status(form).toStdString();
    // Naming a missing library file does not create it.
    EXPECT_FALSE(fs::exists(missing));
}

// A catalog already present but no settings file: the form starts with defaults and does not write
// the settings. Unlike a first start, DbVersion therefore stays empty.
TEST_F(MainFormTest, StartWithACatalogButNoSettingsUsesDefaultsAndWritesNothing) {
    fs::create_directories(DataFolder());
    (void)EnsureCatalog(DataFolder());
    TFormMain form(FDesktop, {});
    EXPECT_FALSE(fs::exists(SettingsFile()));
    const TConfig config = form.Config();
    EXPECT_EQ(config.LanguageId, 1033);
    EXPECT_EQ(config.DbVersion, "");
    EXPECT_EQ(config.BackupFolder, DefaultBackupFolder().string());
    EXPECT_EQ(config.DefBackupType, TBackupType::btDbOnly);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Quorvel Lyrasafe"));
    EXPECT_EQ(HeaderTitle(form, 1), QStringLiteral("Backup Time"));
    EXPECT_EQ(Button(form, "tbAbout")->toolTip(), QStringLiteral("About Quorvel Lyrasafe"));
    EXPECT_TRUE(FDesktop.Shown.empty());
}

// A settings file that is not XML is reported in the crash report; after Continue the start-up
// finishes with the default settings (texts, catalog, rows), says that the file was kept, and
// never writes over it.
TEST_F(MainFormTest, BrokenSettingsFileIsReportedAndTheStartUpFinishesWithDefaults) {
    fs::create_directories(SettingsFile().parent_path());
    // Truncated XML: the root and LanguageId elements are never closed, so parsing fails.
    WriteFile(SettingsFile(), "<Configuration><LanguageId>1036");
    fs::create_directories(DataFolder());
    {
        // The inner block closes this TDal before the form opens the same catalog.
        TDal catalog(EnsureCatalog(DataFolder()).Path);
        for (const char* name : {"One", "Two", "Three", "Four"}) {
            TBackup backup;
            backup.Name_ = name;
            backup.Location = "/b/" + std::string(name);
            catalog.InsertBackup(backup);
        }
    }
    QString report;
    // The next modal dialog is the crash report. The handler copies its text and answers kIgnore,
    // the Continue choice.
    FDesktop.Dialogs.push_back([&](QDialog& dialog) {
        report = static_cast<ui::TFormException&>(dialog).mm->toPlainText();
        return ui::TFormException::kIgnore;
    });
    TFormMain form(FDesktop, {});
    // The report names the exception type and the settings path.
    EXPECT_TRUE(report.contains(QStringLiteral("lyra::EParseError: ")));
    EXPECT_TRUE(report.contains(QString::fromStdString(SettingsFile().string())));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Quorvel Lyrasafe"));
    EXPECT_EQ(HeaderTitle(form, 0), QStringLiteral("Name"));
    EXPECT_EQ(Button(form, "tbBackup")->toolTip(), QStringLiteral("Backup"));
    // All four rows inserted above are listed, so the catalog was still loaded after the report.
    EXPECT_EQ(List(form)->model()->rowCount(), 4);
    EXPECT_EQ(form.Config().BackupFolder, DefaultBackupFolder().string());
    // Exactly one message box: the one saying the file was kept.
    ASSERT_EQ(FDesktop.Shown.size(), 1u);
    EXPECT_TRUE(FDesktop.Shown[0].Text.startsWith(
        QStringLiteral("The settings file could not be read and was kept as it was:\n") +
        QString::fromStdString(SettingsFile().string())))
        << FDesktop.Shown[0].Text.toStdString();
    // Accepting Options unchanged would save the settings. The unchanged bytes below show the
    // broken file is never overwritten.
    FDesktop.Dialogs.push_back([](QDialog&) { return static_cast<int>(QDialog::Accepted); });
    QTest::mouseClick(Button(form, "tbOptions"), Qt::LeftButton);
    EXPECT_EQ(ReadFile(SettingsFile()), "<Configuration><LanguageId>1036");
}

// Close Application in that report ends the start-up there.
TEST_F(MainFormTest, BrokenSettingsFileAndCloseApplicationEndTheStartUp) {
    // An unclosed root element, again unreadable.
    fs::create_directories(SettingsFile().parent_path());
    WriteFile(SettingsFile(), "<Configuration>");
    // kAbort is the Close Application choice of the report.
    FDesktop.Dialogs.push_back([](QDialog&) { return ui::TFormException::kAbort; });
    TFormMain form(FDesktop, {});
    auto* application = ui::TLyraApplication::Instance();
    ASSERT_NE(application, nullptr);
    // The application only records the request to end. It is reset next so later tests do not
    // inherit it.
    EXPECT_TRUE(application->TerminateRequested());
    application->ResetTerminateRequest();
    // Start-up stopped before the catalog was opened.
    EXPECT_EQ(form.Dal(), nullptr);
    EXPECT_TRUE(FDesktop.Shown.empty());
}

// The settings and catalog of an earlier version move to the XDG folders at the first start: the
// window lists the old backups, speaks the old language, and says on its status line what moved.
TEST_F(MainFormTest, FilesOfAnEarlierVersionMoveAtTheFirstStart) {
    // The earlier version kept its settings and catalog together in one folder under FHome.
    const fs::path old = FHome / "data" / "Quorvel Lyrasafe";
    fs::create_directories(old);
    WriteFile(old / "Lyrasafe.xml", "<Configuration><LanguageId>1036</LanguageId></Configuration>");
    {
        // The block closes the catalog before the form moves it.
        TDal catalog(EnsureCatalog(old).Path);
        TBackup backup;
        backup.Name_ = "Kept";
        backup.Location = "/b/Kept";
        catalog.InsertBackup(backup);
    }
    TFormMain form(FDesktop, {});
    EXPECT_TRUE(fs::exists(SettingsFile()));
    EXPECT_TRUE(fs::exists(DataFolder() / "Lyrasafe.mdb"));
    // The old folder is gone after the move, not copied.
    EXPECT_FALSE(fs::exists(old));
    // The language read from the old settings file survives the move.
    EXPECT_EQ(form.LanguageId(), 1036);
    ASSERT_EQ(List(form)->model()->rowCount(), 1);
    EXPECT_EQ(Cell(form, 0, 0), QStringLiteral("Kept"));
    const QString status = FormStatus(form);
    EXPECT_TRUE(status.startsWith(QStringLiteral("Fichiers d'une version précédente déplacés")))
        << status.toStdString();
    EXPECT_TRUE(FDesktop.Shown.empty());
}

// The upgrade message appears only when the first argument is "/S" or "/s" exactly; later
// arguments are ignored.
TEST_F(MainFormTest, UpgradeSwitchOnlyAsFirstArgumentInEitherCase) {
    const QString message =
        QStringLiteral("Quorvel Lyrasafe has been upgraded to new version %1 successfully!")
            .arg(QString::fromStdString(TUtility::GetProgramVersion()));
    // An empty version would leave the message's placeholder blank, making the expected text
    // meaningless.
    ASSERT_FALSE(TUtility::GetProgramVersion().empty());
    // Each case pairs the arguments with whether the upgrade message must appear. A match must be
    // the whole first argument, so "/Sx" and a second-place "/S" do not count.
    const std::pair<QStringList, bool> cases[] = {
        {{QStringLiteral("/S")}, true},
        {{QStringLiteral("/s"), QStringLiteral("more")}, true},
        {{QStringLiteral("x"), QStringLiteral("/S")}, false},
        {{QStringLiteral("/Sx")}, false},
        {{}, false},
    };
    // Shown is cleared before each form, so Texts holds only the messages of that form's start-up.
    for (const auto& [arguments, shown] : cases) {
        FDesktop.Shown.clear();
        TFormMain form(FDesktop, arguments);
        EXPECT_EQ(FDesktop.Texts(), shown ? QStringList{message} : QStringList{})
            << arguments.join(QLatin1Char(' ')).toStdString();
    }
}

// The reminder of an empty catalog waits for the window to become active, and comes only the first
// time.
TEST_F(MainFormTest, ReminderComesOnceWhenTheCatalogHasNoBackup) {
    TFormMain form(FDesktop, {});
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    // The reminder arrives through the event loop after activation, so the test waits for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !FDesktop.Shown.empty(); }));
    ASSERT_EQ(FDesktop.Shown.size(), 1u);
    EXPECT_EQ(FDesktop.Shown[0].Kind, TTestDesktop::TBox::Information);
    EXPECT_EQ(FDesktop.Shown[0].Text,
              QStringLiteral("There has no backup of your iTunes library, would you like to "
                             "create a backup now?"));
    // Activating another window and then the form again is a second activation, which must not
    // repeat the reminder.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    // Gives a late second reminder time to arrive before counting.
    QTest::qWait(20);
    EXPECT_EQ(FDesktop.Shown.size(), 1u);
}

// A settings file with 2052 makes the form start with Chinese texts.
TEST_F(MainFormTest, ChineseFromTheSettingsFile) {
    WriteSettings("<LanguageId>2052</LanguageId>");
    TFormMain form(FDesktop, {});
    EXPECT_EQ(form.LanguageId(), 2052);
    EXPECT_EQ(Button(form, "tbHelp")->toolTip(), QStringLiteral("帮助"));
    // Compares with the string table rather than a literal, so the test does not depend on the
    // translated caption.
    EXPECT_EQ(HeaderTitle(form, 0),
              QString::fromStdString(TUtility::GetString("FormMainColumnNameCaption", 2052)));
}

// Accepting Options applies the new language to buttons, header, cells and menu at once, and saves
// every changed setting.
TEST_F(MainFormTest, OptionsChangeTextsAtOnceAndAreSaved) {
    TFormMain form(FDesktop, {});
    TBackup* row = AddRow(form, "Weekly", "/b/Weekly");
    row->BackupType = TBackupType::btDbAndFile;
    // The handler first checks the dialog shows the current settings: language index 0, default
    // backup type index 0, track details checked. Then it changes all four.
    FDesktop.Dialogs.push_back([](QDialog& dialog) {
        auto& options = static_cast<ui::TFormOptions&>(dialog);
        EXPECT_EQ(options.rgLanguage->ItemIndex(), 0);
        EXPECT_EQ(options.rgDefBackupType->ItemIndex(), 0);
        EXPECT_TRUE(options.cbRestoreTrackDetails->isChecked());
        options.rgLanguage->SetItemIndex(1);
        options.rgDefBackupType->SetItemIndex(1);
        options.edBackupFolder->setText(QStringLiteral("/srv/backups"));
        options.cbRestoreTrackDetails->setChecked(false);
        return static_cast<int>(QDialog::Accepted);
    });
    QTest::mouseClick(Button(form, "tbOptions"), Qt::LeftButton);
    // Language index 1, chosen from English, gives 1036, whose texts the following checks expect
    // in French.
    EXPECT_EQ(form.LanguageId(), 1036);
    EXPECT_EQ(Button(form, "tbHelp")->toolTip(), QStringLiteral("Aide"));
    EXPECT_EQ(HeaderTitle(form, 0),
              QString::fromStdString(TUtility::GetString("FormMainColumnNameCaption", 1036)));
    // The type cell of the existing row is in the new language at once, with no refill.
    EXPECT_EQ(Cell(form, 0, 3), QStringLiteral("Les bases de données et fichiers"));
    EXPECT_EQ(form.findChild<QAction*>(QStringLiteral("miHelp"))->text(), QStringLiteral("Aide"));
    const TConfig saved = TSettings(SettingsFile()).LoadConfig();
    EXPECT_EQ(saved.LanguageId, 1036);
    EXPECT_EQ(saved.BackupFolder, "/srv/backups");
    EXPECT_EQ(saved.DefBackupType, TBackupType::btDbAndFile);
    EXPECT_FALSE(saved.RestoreTrackDetails);
    // The form's in-memory config changes too, not only the file.
    EXPECT_FALSE(form.Config().RestoreTrackDetails);
}

// The command line may change the settings while the window is open: the window's next save
// writes only what its own Options changed.
TEST_F(MainFormTest, OptionsKeepASettingTheCommandLineChangedMeanwhile) {
    WriteSettings("<BackupFolder>/srv/old</BackupFolder>");
    TFormMain form(FDesktop, {});
    {
        // A second TSettings on the same file stands in for the command line, writing and flushing
        // while the form is already open.
        TSettings cli(SettingsFile());
        cli.WriteString(TSettings::kBackupFolder, "/srv/from-the-command-line");
        cli.Flush();
    }
    FDesktop.Dialogs.push_back([](QDialog& dialog) {
        // Only the default backup type is changed in this Options dialog.
        static_cast<ui::TFormOptions&>(dialog).rgDefBackupType->SetItemIndex(1);
        return static_cast<int>(QDialog::Accepted);
    });
    QTest::mouseClick(Button(form, "tbOptions"), Qt::LeftButton);
    const TConfig saved = TSettings(SettingsFile()).LoadConfig();
    // The folder written meanwhile survives the form's save, so the form writes only the keys its
    // Options changed.
    EXPECT_EQ(saved.BackupFolder, "/srv/from-the-command-line");
    EXPECT_EQ(saved.DefBackupType, TBackupType::btDbAndFile);
}

TEST_F(MainFormTest, OptionsFromChineseOfferEnglishAndCancelChangesNothing) {
    // Starts in Chinese with the default backup type set to BTDBANDFILE.
    WriteSettings("<LanguageId>2052</LanguageId><DefBackupType>BTDBANDFILE</DefBackupType>");
    TFormMain form(FDesktop, {});
    const std::string before = ReadFile(SettingsFile());
    FDesktop.Dialogs.push_back([](QDialog& dialog) {
        auto& options = static_cast<ui::TFormOptions&>(dialog);
        // In the Chinese dialog the current language is index 0, and BTDBANDFILE shows as index 1.
        EXPECT_EQ(options.rgLanguage->ItemIndex(), 0);
        EXPECT_EQ(options.rgDefBackupType->ItemIndex(), 1);
        options.rgLanguage->SetItemIndex(1);
        // Rejecting the dialog discards the index change just made.
        return static_cast<int>(QDialog::Rejected);
    });
    QTest::mouseClick(Button(form, "tbOptions"), Qt::LeftButton);
    EXPECT_EQ(form.LanguageId(), 2052);
    // Cancel leaves the file byte for byte as it was.
    EXPECT_EQ(ReadFile(SettingsFile()), before);

    // This second handler changes nothing and accepts; the form ends at 1033, saves it, and shows
    // the English tooltip.
    FDesktop.Dialogs.push_back([](QDialog&) { return static_cast<int>(QDialog::Accepted); });
    QTest::mouseClick(Button(form, "tbOptions"), Qt::LeftButton);
    EXPECT_EQ(form.LanguageId(), 1033);
    EXPECT_EQ(TSettings(SettingsFile()).LoadConfig().LanguageId, 1033);
    EXPECT_EQ(Button(form, "tbHelp")->toolTip(), QStringLiteral("Help"));
}

TEST_F(MainFormTest, SelectionEnablesTheEightControlsAndRowsShowTheirRecord) {
    TFormMain form(FDesktop, {});
    TBackup* backup = AddRow(form, "Weekly", "/b/Weekly");
    // These fields are set after the row was filled, yet the cells read below show them.
    backup->BackupTime = EncodeOleDate({2024, 3, 9, 14, 30, 0, 0});
    backup->Creator = "Ann";
    backup->TrackCount = 1250;
    backup->TrackSize = 5432.10 * 1048576;
    const QStringList cells = {Cell(form, 0, 0), Cell(form, 0, 1), Cell(form, 0, 2),
                               Cell(form, 0, 3), Cell(form, 0, 4)};
    // The cells are name, formatted time, creator, type and "count / size". The type was never set
    // here and shows as "DB Only".
    EXPECT_EQ(cells, (QStringList{
                         QStringLiteral("Weekly"),
                         QString::fromStdString(FormatOleDate(backup->BackupTime)),
                         QStringLiteral("Ann"), QStringLiteral("DB Only"),
                         QStringLiteral("1250 / ") +
                             QString::fromStdString(TUtility::GetSizeString(backup->TrackSize))}));
    // Four buttons and five context-menu items depend on a selected row.
    const QStringList selectionCommands = {QStringLiteral("tbView"), QStringLiteral("tbRestore"),
                                           QStringLiteral("tbUpdate"), QStringLiteral("tbDelete")};
    auto selectionItemsEnabled = [&] {
        int enabled = 0;
        for (const char* name : {"miView", "miCheck", "miRestore", "miUpdate", "miDelete"}) {
            enabled += form.findChild<QAction*>(QString::fromLatin1(name))->isEnabled() ? 1 : 0;
        }
        return enabled;
    };
    for (const auto& name : selectionCommands) {
        EXPECT_FALSE(Button(form, name.toLatin1().constData())->isEnabled());
    }
    EXPECT_EQ(selectionItemsEnabled(), 0);
    // The form is shown so the viewport has a size and a click at (50, 5) lands on the first row.
    form.show();
    QTest::mouseClick(List(form)->viewport(), Qt::LeftButton, {}, QPoint(50, 5));
    for (const auto& name : selectionCommands) {
        EXPECT_TRUE(Button(form, name.toLatin1().constData())->isEnabled());
    }
    EXPECT_EQ(selectionItemsEnabled(), 5);
    // Clearing the selection disables the selection commands again.
    List(form)->selectionModel()->clear();
    EXPECT_EQ(selectionItemsEnabled(), 0);
    EXPECT_FALSE(Button(form, "tbView")->isEnabled());
}

// Locations match without regard to letter case, including the accented É, but a trailing slash
// makes a different location.
TEST_F(MainFormTest, IsBackupExistsIgnoresLetterCaseButNotSeparators) {
    TFormMain form(FDesktop, {});
    AddRow(form, "Weekly", "/b/Weekly");
    AddRow(form, "Été", "/b/Été");
    EXPECT_TRUE(form.IsBackupExists(QStringLiteral("/b/Weekly")));
    EXPECT_TRUE(form.IsBackupExists(QStringLiteral("/B/WEEKLY")));
    EXPECT_TRUE(form.IsBackupExists(QStringLiteral("/b/ÉTÉ")));
    EXPECT_FALSE(form.IsBackupExists(QStringLiteral("/b/Weekly/")));
    EXPECT_FALSE(form.IsBackupExists(QStringLiteral("/b/Monthly")));
}

TEST_F(MainFormTest, ContextMenuListsTheCommandsInOrderAndItsItemsClickTheButtons) {
    TFormMain form(FDesktop, {});
    auto* menu = form.findChild<QMenu*>(QStringLiteral("pm"));
    ASSERT_NE(menu, nullptr);
    QStringList order;
    // Separators are recorded as "-", so the joined string shows where the menu is divided.
    for (QAction* action : menu->actions()) {
        order << (action->isSeparator() ? QStringLiteral("-") : action->objectName());
    }
    EXPECT_EQ(order.join(QLatin1Char(' ')),
              QStringLiteral("miImport miBackup - miView miCheck miRestore miUpdate miDelete - "
                             "miViewFromFolder miRestoreFromFolder - miOptions miHelp miExit - "
                             "miAbout"));
    int clicks = 0;
    // Counts clicks on the About button to prove the menu item works by clicking it.
    QObject::connect(Button(form, "tbAbout"), &QAbstractButton::clicked, [&] { ++clicks; });
    form.findChild<QAction*>(QStringLiteral("miAbout"))->trigger();
    EXPECT_EQ(clicks, 1);
    // DialogClasses records the class of each dialog opened; the click opened the About form.
    EXPECT_EQ(FDesktop.DialogClasses, QStringList{QStringLiteral("lyra::ui::TFormAbout")});
    // Every item that is not a separator carries an icon.
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator()) {
            EXPECT_FALSE(action->icon().isNull()) << action->objectName().toStdString();
        }
    }
}

TEST_F(MainFormTest, ExitClosesTheWindow) {
    TFormMain form(FDesktop, {});
    form.show();
    // Exit closes the window, leaving it hidden.
    QTest::mouseClick(Button(form, "tbExit"), Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
}

TEST_F(MainFormTest, HelpOpensTheFirstHelpFileTheDesktopCanOpen) {
    const fs::path chm = FHome / "cwd" / "Lyrasafe.chm";
    const fs::path html = FHome / "bin" / "help" / "index.html";
    fs::create_directories(chm.parent_path());
    fs::create_directories(html.parent_path());
    // Candidates come from the working folder (`chm`'s parent) and the program folder (FHome /
    // "bin"); five places in all.
    const auto candidates = ui::HelpCandidates(chm.parent_path(), FHome / "bin");
    ASSERT_EQ(candidates.size(), 5u);
    EXPECT_EQ(candidates[0], chm);
    EXPECT_EQ(candidates[1], FHome / "bin" / "Lyrasafe.chm");
    EXPECT_EQ(candidates[3], html);

    // Nothing there: a message names every place tried.
    EXPECT_FALSE(ui::OpenHelpFrom(FDesktop, nullptr, candidates));
    ASSERT_EQ(FDesktop.Shown.size(), 1u);
    EXPECT_TRUE(FDesktop.Shown[0].Text.startsWith(QStringLiteral("The help could not be opened")));
    for (const auto& candidate : candidates) {
        EXPECT_TRUE(FDesktop.Shown[0].Text.contains(QString::fromStdString(candidate.string())));
    }
    // The HTML help is there, but the desktop has no program for it: the message says so and
    // names the file, not the places where nothing was.
    WriteFile(html, "<html></html>");
    // The desktop claims no program can open any path.
    FDesktop.CanOpenPath = [](const QString&) { return false; };
    EXPECT_FALSE(ui::OpenHelpFrom(FDesktop, nullptr, candidates));
    ASSERT_EQ(FDesktop.Shown.size(), 2u);
    // When a file exists but no program opens it, the message names only that file.
    EXPECT_EQ(
        FDesktop.Shown[1].Text,
        QStringLiteral("No program to open help files was found. The help is in this file:\n") +
            QString::fromStdString(html.string()));
    FDesktop.CanOpenPath = [](const QString&) { return true; };
    FDesktop.Shown.clear();
    // The compiled help when the desktop has a viewer for it, else the HTML help.
    WriteFile(chm, "ITSF");
    WriteFile(html, "<html></html>");
    EXPECT_TRUE(ui::OpenHelpFrom(FDesktop, nullptr, candidates));
    // A desktop without a viewer for ".chm" falls through to the HTML help.
    FDesktop.CanOpenPath = [](const QString& path) {
        return !path.endsWith(QStringLiteral(".chm"));
    };
    EXPECT_TRUE(ui::OpenHelpFrom(FDesktop, nullptr, candidates));
    // Opened records each URL handed to the desktop, in call order: the compiled help, then the
    // HTML one.
    ASSERT_EQ(FDesktop.Opened.size(), 2u);
    EXPECT_EQ(FDesktop.Opened[0], QUrl::fromLocalFile(QString::fromStdString(chm.string())));
    EXPECT_EQ(FDesktop.Opened[1], QUrl::fromLocalFile(QString::fromStdString(html.string())));
    // A desktop that fails to start its program counts as having none.
    FDesktop.OpenSucceeds = false;
    EXPECT_FALSE(ui::OpenHelpFrom(FDesktop, nullptr, candidates));
    ASSERT_EQ(FDesktop.Shown.size(), 1u);
    EXPECT_TRUE(FDesktop.Shown[0].Text.startsWith(QStringLiteral("No program to open help files")));
    EXPECT_TRUE(FDesktop.Shown[0].Text.endsWith(QString::fromStdString(chm.string())));
}

// A job's reports, made from another thread as a job makes them, each waiting for the window.
TEST_F(MainFormTest, ReportsFromAJobThreadDriveTheStatusPanelAndCommands) {
    TFormMain form(FDesktop, {});
    AddRow(form, "Weekly", "/b/Weekly");
    form.show();
    // The reminder of an empty catalog comes once the window is active: let it pass first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !FDesktop.Shown.empty(); }));
    FDesktop.Shown.clear();
    // A row is selected so the test can see it cleared when the job is cancelled.
    List(form)->selectionModel()->select(List(form)->model()->index(0, 0),
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
    auto* bar = form.findChild<QProgressBar*>(QStringLiteral("pb"));
    auto* cancel = form.findChild<QToolButton*>(QStringLiteral("sbCancel"));
    auto* status = form.findChild<QWidget*>(QStringLiteral("pnlStatus"))->findChild<QLabel*>();

    // TWindowTarget adapts the job's std::string reports to the form's QString methods. ShowEnd
    // does nothing, and Finished only records its thread.
    struct TWindowTarget final : IJobReporter {
        TFormMain& Form;
        explicit TWindowTarget(TFormMain& form) : Form(form) {}
        void ShowBegin(const std::string& text) override {
            Form.ShowBegin(QString::fromStdString(text));
        }
        void ShowStep(const std::string& label, int position) override {
            Form.ShowStep(QString::fromStdString(label), position);
        }
        bool CheckStop(const std::string& question) override {
            return Form.CheckStop(QString::fromStdString(question));
        }
        bool ConfirmRestore(const TRestoreForecast& forecast,
                            const std::string& question) override {
            return Form.ConfirmRestore(forecast, QString::fromStdString(question));
        }
        void Alert(const std::string& text) override { Form.Alert(QString::fromStdString(text)); }
        void Cancel(const std::string& text) override { Form.Cancel(QString::fromStdString(text)); }
        void ShowNoEnoughSpace(const std::string& s, const std::string& m) override {
            Form.ShowNoEnoughSpace(QString::fromStdString(s), QString::fromStdString(m));
        }
        void ShowEnd(TJobKind, const TBackup&, const std::string&, const TJobSummary&) override {}
        void ShowError(const std::string& s, const std::string& m) override {
            Form.ShowError(QString::fromStdString(s), QString::fromStdString(m));
        }
        void Finished() noexcept override {
            // True only if the reporter delivered Finished on the application's main thread.
            FinishedOnMain = QThread::currentThread() == qApp->thread();
        }
        bool FinishedOnMain = false;
    } target(form);
    // The reporter takes calls on the job's thread and passes them to `target` on the form's
    // thread.
    ui::TQtJobReporter reporter(form, target);

    // Each step runs on the job's thread; the test checks the window between steps.
    std::atomic<int> step{0};
    std::atomic<int> done{0};
    std::vector<bool> answers;
    std::thread job([&] {
        // Spins with yield until the test releases the next stage.
        auto waitFor = [&](int wanted) {
            while (step.load() < wanted) std::this_thread::yield();
        };
        reporter.ShowBegin("Initialize backup...");
        done = 1;
        waitFor(1);
        reporter.ShowStep("Backup track One ...", 42);
        // The two CheckStop calls and ConfirmRestore take FDesktop.Answers in order: false, true,
        // false.
        answers.push_back(reporter.CheckStop("Are you sure to cancel the backup?"));
        answers.push_back(reporter.CheckStop("Are you sure to cancel the backup?"));
        answers.push_back(reporter.ConfirmRestore({}, "3 tracks cannot come back. Continue?"));
        reporter.Alert("skipped");
        done = 2;
        waitFor(2);
        reporter.Cancel("Backup canceled!");
        done = 3;
        waitFor(3);
        reporter.ShowNoEnoughSpace("Backup failed!", "no space");
        reporter.ShowError("Backup failed!", "the disk failed");
        reporter.Finished();
        done = 4;
    });
    // qWaitFor processes events while it waits. The job's reports run only as the main thread
    // handles events, so a plain spin here would never let the job advance.
    auto waitDone = [&](int wanted) {
        return QTest::qWaitFor([&] { return done.load() >= wanted; });
    };

    ASSERT_TRUE(waitDone(1));
    // After ShowBegin: the progress bar at 0 and Cancel visible, a wait cursor, only Import and
    // Help enabled, and the list disabled.
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->value(), 0);
    EXPECT_TRUE(cancel->isVisible());
    EXPECT_EQ(status->text(), QStringLiteral("Initialize backup..."));
    EXPECT_EQ(form.cursor().shape(), Qt::WaitCursor);
    EXPECT_EQ(EnabledButtons(form),
              (QStringList{QStringLiteral("tbImport"), QStringLiteral("tbHelp")}));
    EXPECT_FALSE(List(form)->isEnabled());

    // The answers are queued before stage 1 is released, so the questions find them.
    FDesktop.Answers = {false, true, false};
    step = 1;
    ASSERT_TRUE(waitDone(2));
    EXPECT_EQ(bar->value(), 42);
    EXPECT_EQ(status->text(), QStringLiteral("Backup track One ..."));
    EXPECT_EQ(answers, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(FDesktop.Texts(), (QStringList{QStringLiteral("Are you sure to cancel the backup?"),
                                             QStringLiteral("Are you sure to cancel the backup?"),
                                             QStringLiteral("3 tracks cannot come back. Continue?"),
                                             QStringLiteral("skipped")}));
    // Both CheckStop questions and the ConfirmRestore question appear as warnings.
    EXPECT_EQ(FDesktop.Shown[0].Kind, TTestDesktop::TBox::Warning);
    EXPECT_EQ(FDesktop.Shown[2].Kind, TTestDesktop::TBox::Warning);

    step = 2;
    ASSERT_TRUE(waitDone(3));
    // Cancel hides the bar and Cancel button, restores the cursor and the list, and clears the
    // selection. The selection commands stay off, leaving eight buttons enabled.
    EXPECT_FALSE(bar->isVisible());
    EXPECT_FALSE(cancel->isVisible());
    EXPECT_EQ(status->text(), QStringLiteral("Backup canceled!"));
    EXPECT_NE(form.cursor().shape(), Qt::WaitCursor);
    EXPECT_TRUE(List(form)->isEnabled());
    EXPECT_EQ(List(form)->selectionModel()->selectedRows().size(), 0);
    EXPECT_EQ(
        EnabledButtons(form),
        (QStringList{QStringLiteral("tbImport"), QStringLiteral("tbBackup"),
                     QStringLiteral("tbViewFromFolder"), QStringLiteral("tbRestoreFromFolder"),
                     QStringLiteral("tbOptions"), QStringLiteral("tbHelp"),
                     QStringLiteral("tbExit"), QStringLiteral("tbAbout")}));

    step = 3;
    ASSERT_TRUE(waitDone(4));
    job.join();
    // mid(4) skips the four messages of stage 2. The no-space box shows only its message; the
    // error box joins caption and message with a blank line, and the status line takes the
    // caption.
    EXPECT_EQ(FDesktop.Texts().mid(4),
              (QStringList{QStringLiteral("no space"),
                           QStringLiteral("Backup failed!\n\nthe disk failed")}));
    EXPECT_EQ(status->text(), QStringLiteral("Backup failed!"));
    // Finished arrives later through the event loop, so the test waits for it rather than checking
    // at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return target.FinishedOnMain; }));
}

}  // namespace
}  // namespace lyra::test
