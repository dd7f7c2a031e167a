// The main window's commands on a real catalog, real backup folders and the demo library: start-up
// with backups, Import, Backup with its name checks, Restore and Restore from Folder, the removal
// offered for a missing snapshot, Delete, Cancel, closing while a job runs, the viewer, and one
// backup, view, update, restore and delete of the demo library from end to end.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include "UiTestSupport.h"
#include "itunes/standin/LibraryLocation.h"
#include "itunes/standin/LibraryXml.h"
#include "jobs/BackupLock.h"
#include "jobs/QvThread.h"
#include "storage/Catalog.h"
#include "storage/Dal.h"
#include "storage/jet/Store.h"
#include "text/OleDate.h"
#include "text/Utility.h"
#include "ui/Application.h"
#include "ui/BackupForm.h"
#include "ui/ExceptionForm.h"
#include "ui/MainForm.h"
#include "ui/Texts.h"
#include "ui/ViewForm.h"

namespace lyra::test {
namespace {

namespace fs = std::filesystem;
using ui::TFormMain;

QString TextOf(const char* key) { return QString::fromStdString(TUtility::GetString(key)); }

// Holds a job in its settle delay until the test opens it.
struct TGate {
    std::atomic<bool> Open{false};
    std::atomic<bool> Reached{false};
};

class CommandsTest : public TUiTest {
protected:
    CommandsTest() { fs::create_directories(DataFolder()); }

    // Job options that never sleep, with a clock that moves on by one day at each reading.
    TJobOptions FastOptions() {
        TJobOptions options;
        options.SettleDelay = std::chrono::milliseconds(0);
        options.Now = [clock = FClock] { return clock->fetch_add(1) + 1.0; };
        options.Session.Sleep = [](std::chrono::milliseconds) { std::this_thread::yield(); };
        return options;
    }
    // Options whose job waits in its settle delay until `gate` opens.
    TJobOptions HeldOptions(const std::shared_ptr<TGate>& gate) {
        TJobOptions options = FastOptions();
        options.SettleDelay = std::chrono::milliseconds(1);
        options.Sleep = [gate](std::chrono::milliseconds) {
            gate->Reached = true;
            while (!gate->Open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        return options;
    }
    std::unique_ptr<TFormMain> MakeForm(QStringList arguments = {}) {
        auto form = std::make_unique<TFormMain>(FDesktop, std::move(arguments));
        form->SetJobOptions(FastOptions());
        return form;
    }

    fs::path CatalogFile() const { return CatalogPath(DataFolder()); }
    std::vector<TBackup> CatalogRows() const { return TDal(CatalogFile()).LoadBackups(); }
    void AddCatalogRow(TBackup backup) {
        (void)EnsureCatalog(DataFolder());
        TDal(CatalogFile()).InsertBackup(backup);
    }
    // A backup folder with an empty snapshot whose Backup table holds one record named `name`.
    static void MakeBackupFolder(const fs::path& folder, const std::string& name) {
        fs::create_directories(folder);
        TQvThread::CreateMdb(folder / kSnapshotFileName);
        TBackup record;
        record.Name_ = name;
        record.Creator = "Ann";
        record.BackupTime = 45000.25;
        record.Location = folder.string();
        TDal(folder / kSnapshotFileName).InsertBackup(record);
    }
    static TBackup Record(const std::string& name, const fs::path& folder) {
        TBackup backup;
        backup.Name_ = name;
        backup.Creator = "Ann";
        backup.BackupTime = 45000.5;
        backup.Location = folder.string();
        return backup;
    }

    static QToolButton* Button(TFormMain& form, const char* name) {
        return form.findChild<QToolButton*>(QString::fromLatin1(name));
    }
    static void Click(TFormMain& form, const char* name) {
        QTest::mouseClick(Button(form, name), Qt::LeftButton);
    }
    static QTreeView* List(TFormMain& form) {
        return form.findChild<QTreeView*>(QStringLiteral("lv"));
    }
    static int Rows(TFormMain& form) { return List(form)->model()->rowCount({}); }
    static QString Cell(TFormMain& form, int row, int column) {
        return List(form)->model()->index(row, column).data().toString();
    }
    static void Select(TFormMain& form, int row) {
        List(form)->selectionModel()->select(
            List(form)->model()->index(row, 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    static QString Status(TFormMain& form) {
        return form.findChild<QWidget*>(QStringLiteral("pnlStatus"))->findChild<QLabel*>()->text();
    }
    static bool WaitForJob(TFormMain& form) {
        return QTest::qWaitFor([&] { return form.Thread() == nullptr; }, 60000);
    }
    // Scripts the Backup dialog: `name` typed, type `type`, then OK.
    void ScriptBackupDialog(const QString& name, TBackupType type = TBackupType::btDbOnly) {
        FDesktop.Dialogs.push_back([name, type](QDialog& dialog) {
            auto& backup = dynamic_cast<ui::TFormBackup&>(dialog);
            backup.edName->setText(name);
            backup.edCreator->setText(QStringLiteral(" Ann "));
            backup.rgBackupType->SetItemIndex(static_cast<int>(type));
            return static_cast<int>(QDialog::Accepted);
        });
    }
    // Starts a backup named Weekly that waits in its settle delay until the returned gate opens;
    // null when it did not get there.
    std::shared_ptr<TGate> StartHeldBackup(TFormMain& form) {
        auto gate = std::make_shared<TGate>();
        form.SetJobOptions(HeldOptions(gate));
        ScriptBackupDialog(QStringLiteral("Weekly"));
        Click(form, "tbBackup");
        if (!QTest::qWaitFor([&] { return gate->Reached.load(); })) return nullptr;
        return gate;
    }
    // Makes a backup of the demo library through the window and waits for it.
    void MakeBackup(TFormMain& form, const QString& name, TBackupType type) {
        ScriptBackupDialog(name, type);
        Click(form, "tbBackup");
        ASSERT_NE(form.Thread(), nullptr);
        ASSERT_TRUE(WaitForJob(form));
        ASSERT_EQ(Status(form), TextOf("BackupFinished"));
    }

    std::shared_ptr<std::atomic<int>> FClock = std::make_shared<std::atomic<int>>(45000);
};

TEST_F(CommandsTest, StartWithBackupsListsThemInCatalogOrderWithoutReminder) {
    AddCatalogRow(Record("Weekly", FHome / "b" / "Weekly"));
    AddCatalogRow(Record("Monthly", FHome / "b" / "Monthly"));
    auto form = MakeForm();
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QTest::qWait(50);
    EXPECT_TRUE(FDesktop.Shown.empty());
    ASSERT_EQ(Rows(*form), 2);
    EXPECT_EQ(Cell(*form, 0, 0), QStringLiteral("Weekly"));
    EXPECT_EQ(Cell(*form, 1, 0), QStringLiteral("Monthly"));
    EXPECT_EQ(Cell(*form, 1, 2), QStringLiteral("Ann"));
    // An existing catalog is used as it is: no settings are written.
    EXPECT_FALSE(fs::exists(SettingsFile()));
}

TEST_F(CommandsTest, ImportTakesAFolderOnceWhateverItsLetterCase) {
    const fs::path weekly = FHome / "b" / "Weekly";
    MakeBackupFolder(weekly, "Weekly");
    // On a file system that tells letter case apart this is another folder, but the catalog
    // compares folders without regard to case.
    MakeBackupFolder(FHome / "b" / "WEEKLY", "Weekly");
    fs::create_directories(FHome / "b" / "empty");
    auto form = MakeForm();
    const QString folder = QString::fromStdString(weekly.string());
    FDesktop.Folders = {folder, folder, QString::fromStdString((FHome / "b" / "WEEKLY").string()),
                        QString::fromStdString((FHome / "b" / "empty").string()), std::nullopt};
    for (int i = 0; i < 5; ++i) Click(*form, "tbImport");

    EXPECT_EQ(FDesktop.Texts(),
              (QStringList{TextOf("FormMainBackupExists"), TextOf("FormMainBackupExists"),
                           TextOf("FormMainNoBackup")}));
    EXPECT_EQ(FDesktop.FolderStarts.first(),
              QString::fromStdString(DefaultBackupFolder().string()));
    EXPECT_EQ(FDesktop.FolderTitles.first(), TextOf("FormMainFolderDialogCaption"));
    const auto rows = CatalogRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Name_, "Weekly");
    EXPECT_EQ(rows[0].Location, weekly.string());
    ASSERT_EQ(Rows(*form), 1);
    EXPECT_EQ(Cell(*form, 0, 2), QStringLiteral("Ann"));
}

// A snapshot whose Backup table is empty cannot be imported: the crash report says why and
// nothing changes.
TEST_F(CommandsTest, ImportOfASnapshotWithoutRecordIsReportedAndChangesNothing) {
    const fs::path folder = FHome / "b" / "Bare";
    fs::create_directories(folder);
    TQvThread::CreateMdb(folder / kSnapshotFileName);
    auto form = MakeForm();
    FDesktop.Folders = {QString::fromStdString(folder.string())};
    QString report;
    FDesktop.Dialogs.push_back([&](QDialog& dialog) {
        report = dynamic_cast<ui::TFormException&>(dialog).mm->toPlainText();
        return ui::TFormException::kIgnore;
    });
    Click(*form, "tbImport");
    EXPECT_TRUE(report.contains(QStringLiteral("holds no backup record")));
    EXPECT_TRUE(CatalogRows().empty());
    EXPECT_EQ(Rows(*form), 0);
}

TEST_F(CommandsTest, BackupNameIsTrimmedAndRefusedWhenTakenOrUnsafe) {
    auto form = MakeForm();
    MakeBackup(*form, QStringLiteral("  Weekly  "), TBackupType::btDbOnly);
    const fs::path folder = DefaultBackupFolder() / "Weekly";
    EXPECT_TRUE(fs::is_regular_file(folder / kSnapshotFileName));
    auto rows = CatalogRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Name_, "Weekly");
    EXPECT_EQ(rows[0].Creator, "Ann");
    EXPECT_EQ(rows[0].Location, folder.string());
    ASSERT_EQ(Rows(*form), 1);

    // The same name again, then one that would leave the backup folder, then one that Windows
    // reserves: each is refused and the dialog comes back with what the user typed.
    FDesktop.Shown.clear();
    ScriptBackupDialog(QStringLiteral("Weekly"));
    QString shownAgain;
    FDesktop.Dialogs.push_back([&](QDialog& dialog) {
        auto& backup = dynamic_cast<ui::TFormBackup&>(dialog);
        shownAgain = backup.edName->text();
        backup.edName->setText(QStringLiteral("../Elsewhere"));
        return static_cast<int>(QDialog::Accepted);
    });
    ScriptBackupDialog(QStringLiteral("aux.txt"));
    FDesktop.Dialogs.push_back([](QDialog&) { return static_cast<int>(QDialog::Rejected); });
    Click(*form, "tbBackup");
    EXPECT_EQ(shownAgain, QStringLiteral("Weekly"));
    ASSERT_EQ(FDesktop.Shown.size(), 3u);
    EXPECT_EQ(FDesktop.Shown[0].Text, TextOf("FormMainMessageSameName"));
    EXPECT_EQ(FDesktop.Shown[1].Text,
              QString::fromStdString(
                  TUtility::Format(TUtility::GetString("BackupNameInvalid"), {"../Elsewhere"})));
    EXPECT_EQ(FDesktop.Shown[2].Text, QString::fromStdString(TUtility::Format(
                                          TUtility::GetString("BackupNameInvalid"), {"aux.txt"})));
    EXPECT_EQ(form->Thread(), nullptr);
    EXPECT_EQ(CatalogRows().size(), 1u);
    EXPECT_FALSE(fs::exists(DefaultBackupFolder().parent_path() / "Elsewhere"));
}

// Restore and Restore from Folder ask before the library is emptied, with the numbers when
// anything would be lost (here: a backup without tracks, and the demo library's tracks); No leaves
// the library as it was.
TEST_F(CommandsTest, RestoreAndRestoreFromFolderAskBeforeEmptyingTheLibrary) {
    const fs::path folder = FHome / "b" / "Weekly";
    MakeBackupFolder(folder, "Weekly");
    AddCatalogRow(Record("Weekly", folder));
    auto form = MakeForm();
    const fs::path libraryFile = standin::LibraryFileInUse();
    const std::string library = ReadFile(libraryFile);
    const std::size_t tracks = standin::LoadLibraryXml(libraryFile)->TrackCount();
    ASSERT_GT(tracks, 0u);
    Select(*form, 0);

    FDesktop.Answers = {false};
    Click(*form, "tbRestore");
    ASSERT_TRUE(WaitForJob(*form));
    ASSERT_EQ(FDesktop.Shown.size(), 1u);
    EXPECT_EQ(FDesktop.Shown[0].Kind, TTestDesktop::TBox::Warning);
    const QString question = FDesktop.Shown[0].Text;
    EXPECT_TRUE(question.startsWith(TextOf("RestoreLossIntro") + QLatin1Char('\n')))
        << question.toStdString();
    EXPECT_TRUE(question.contains(QStringLiteral("The restore removes %1 tracks").arg(tracks)));
    EXPECT_TRUE(question.contains(TextOf("RestoreLossNoTracks")));
    EXPECT_TRUE(question.endsWith(QLatin1Char('\n') + TextOf("FormMainMessageRestore")));
    EXPECT_EQ(Status(*form), TextOf("RestoreCanceled"));
    EXPECT_EQ(ReadFile(libraryFile), library);

    FDesktop.Shown.clear();
    FDesktop.Answers = {true};
    Select(*form, 0);  // the end of a job leaves no row selected
    Click(*form, "tbRestore");
    ASSERT_TRUE(WaitForJob(*form));
    const QString finished =
        TextOf("RestoreFinished") + QStringLiteral("\nRestored: 0 tracks, 0 playlists.");
    EXPECT_EQ(FDesktop.Texts(), (QStringList{question, finished}));

    FDesktop.Shown.clear();
    FDesktop.Answers = {true};
    FDesktop.Folders = {QString::fromStdString(folder.string())};
    Click(*form, "tbRestoreFromFolder");
    ASSERT_NE(form->Thread(), nullptr);
    ASSERT_TRUE(WaitForJob(*form));
    ASSERT_EQ(FDesktop.Shown.size(), 2u);
    EXPECT_EQ(FDesktop.Shown[0].Kind, TTestDesktop::TBox::Warning);
    EXPECT_TRUE(FDesktop.Shown[0].Text.contains(
        QStringLiteral("The restore removes 0 tracks and 0 playlists from the library")));
    EXPECT_EQ(FDesktop.Shown[1].Text, finished);
    EXPECT_EQ(Status(*form), TextOf("RestoreFinished"));
    // The snapshot was empty: so is the library now.
    EXPECT_EQ(standin::LoadLibraryXml(libraryFile)->TrackCount(), 0u);
}

TEST_F(CommandsTest, ViewFromFolderOpensTheViewerOnlyOnABackupFolder) {
    const fs::path folder = FHome / "b" / "Weekly";
    MakeBackupFolder(folder, "Weekly");
    fs::create_directories(FHome / "b" / "empty");
    auto form = MakeForm();
    FDesktop.Folders = {QString::fromStdString((FHome / "b" / "empty").string()),
                        QString::fromStdString(folder.string())};
    Click(*form, "tbViewFromFolder");
    Click(*form, "tbViewFromFolder");
    EXPECT_EQ(FDesktop.Texts(), QStringList{TextOf("FormMainNoBackup")});
    EXPECT_EQ(FDesktop.DialogClasses, QStringList{QStringLiteral("lyra::ui::TFormView")});
    // The catalog is neither read nor changed.
    EXPECT_TRUE(CatalogRows().empty());
    EXPECT_EQ(Rows(*form), 0);
}

// A job that ends by an error gives the window back and says why: here an update whose old
// backup cannot be moved aside, because a folder of the aside name is left from before.
TEST_F(CommandsTest, JobEndingByAnErrorRestoresTheWindowAndSaysWhy) {
    const fs::path folder = FHome / "b" / "Weekly";
    MakeBackupFolder(folder, "Weekly");
    AddCatalogRow(Record("Weekly", folder));
    // The music library cannot be opened: the update fails after it moved the old backup aside.
    const fs::path library = standin::DemoLibraryFolder() / "iTunes Library.xml";
    fs::create_directories(library.parent_path());
    WriteFile(library, "not a library");
    auto form = MakeForm();
    Select(*form, 0);
    Click(*form, "tbUpdate");
    ASSERT_TRUE(WaitForJob(*form));
    ASSERT_EQ(FDesktop.Shown.size(), 1u);
    EXPECT_TRUE(FDesktop.Shown[0].Text.startsWith(TextOf("UpdateFailed")));
    EXPECT_TRUE(FDesktop.Shown[0].Text.contains(QString::fromStdString(library.string())));
    EXPECT_FALSE(fs::exists(folder.string() + "_bak"));
    EXPECT_EQ(Status(*form), TextOf("UpdateFailed"));
    EXPECT_TRUE(Button(*form, "tbBackup")->isEnabled());
    EXPECT_FALSE(Button(*form, "sbCancel")->isVisible());
    EXPECT_TRUE(List(*form)->isEnabled());
    EXPECT_EQ(form->cursor().shape(), Qt::ArrowCursor);
    EXPECT_TRUE(fs::is_regular_file(folder / kSnapshotFileName));
    EXPECT_EQ(CatalogRows().at(0).BackupTime, 45000.5);
}

// View, Restore and Update of a backup whose snapshot is gone offer to remove its record: No keeps
// everything, Yes removes the catalog row, the list row and the empty folder.
TEST_F(CommandsTest, MissingSnapshotIsOfferedForRemoval) {
    for (const char* button : {"tbView", "tbRestore", "tbUpdate"}) {
        SCOPED_TRACE(button);
        const fs::path folder = FHome / "b" / button;
        fs::create_directories(folder);
        AddCatalogRow(Record(button, folder));
        auto form = MakeForm();
        const std::size_t rowsBefore = CatalogRows().size();
        const QStringList asked{TextOf("FormMainMessageBackupFileNotExists")};
        const int last = Rows(*form) - 1;

        FDesktop.Shown.clear();
        FDesktop.Answers = {false};
        Select(*form, last);
        Click(*form, button);
        EXPECT_EQ(FDesktop.Texts(), asked);
        EXPECT_EQ(CatalogRows().size(), rowsBefore);
        EXPECT_EQ(Rows(*form), last + 1);
        EXPECT_TRUE(fs::is_directory(folder));

        FDesktop.Shown.clear();
        FDesktop.Answers = {true};
        Select(*form, last);
        Click(*form, button);
        EXPECT_EQ(FDesktop.Texts(), asked);
        EXPECT_EQ(CatalogRows().size(), rowsBefore - 1);
        EXPECT_EQ(Rows(*form), last);
        EXPECT_FALSE(fs::exists(folder));
        EXPECT_EQ(form->Thread(), nullptr);
        EXPECT_EQ(FDesktop.DialogClasses, QStringList{});
    }
}

TEST_F(CommandsTest, DeleteAndTheDeleteKeyAskThenRemoveTheBackup) {
    const fs::path folder = FHome / "b" / "Weekly";
    MakeBackupFolder(folder, "Weekly");
    WriteFile(folder / "notes.txt", "not the backup's");
    AddCatalogRow(Record("Weekly", folder));
    auto form = MakeForm();

    QTest::keyClick(List(*form), Qt::Key_Delete);  // no row selected: nothing
    EXPECT_TRUE(FDesktop.Shown.empty());
    Select(*form, 0);
    FDesktop.Answers = {false};
    QTest::keyClick(List(*form), Qt::Key_Delete, Qt::ShiftModifier);
    EXPECT_EQ(FDesktop.Texts(), QStringList{TextOf("FormMainMessageDelete")});
    EXPECT_EQ(Rows(*form), 1);
    EXPECT_TRUE(fs::exists(folder / kSnapshotFileName));

    FDesktop.Answers = {true};
    Click(*form, "tbDelete");
    EXPECT_EQ(Rows(*form), 0);
    EXPECT_TRUE(CatalogRows().empty());
    EXPECT_FALSE(fs::exists(folder / kSnapshotFileName));
    // A file the backup does not own stays.
    EXPECT_EQ(ReadFile(folder / "notes.txt"), "not the backup's");
    EXPECT_FALSE(Button(*form, "tbDelete")->isEnabled());
}

// After a row is removed no other row takes its place in the selection: the commands that need
// one are off until the user selects again.
TEST_F(CommandsTest, RemovingARowLeavesNoRowSelected) {
    for (const char* name : {"First", "Second", "Third"}) {
        const fs::path folder = FHome / "b" / name;
        MakeBackupFolder(folder, name);
        AddCatalogRow(Record(name, folder));
    }
    fs::remove(FHome / "b" / "Third" / kSnapshotFileName);
    auto form = MakeForm();
    form->show();
    const auto selectionCommandsOff = [&] {
        for (const char* name : {"tbView", "tbRestore", "tbUpdate", "tbDelete"}) {
            if (Button(*form, name)->isEnabled()) return false;
        }
        for (const char* name : {"miView", "miCheck", "miRestore", "miUpdate", "miDelete"}) {
            if (form->findChild<QAction*>(QString::fromLatin1(name))->isEnabled()) return false;
        }
        return List(*form)->selectionModel()->selectedRows().isEmpty();
    };
    FDesktop.Answers = {true};
    QTest::mouseClick(List(*form)->viewport(), Qt::LeftButton, {}, QPoint(50, 5));
    ASSERT_TRUE(Button(*form, "tbDelete")->isEnabled());
    Click(*form, "tbDelete");
    EXPECT_EQ(Rows(*form), 2);
    EXPECT_TRUE(selectionCommandsOff());
    // The removal offered for a missing snapshot.
    FDesktop.Answers = {true};
    Select(*form, 1);
    Click(*form, "tbView");
    EXPECT_EQ(Rows(*form), 1);
    EXPECT_EQ(Cell(*form, 0, 0), QStringLiteral("Second"));
    EXPECT_TRUE(selectionCommandsOff());
}

// A catalog that another program is writing to: the window waits for it without freezing (its
// timers run), goes on when the other program lets go, and otherwise says why in a plain message,
// not in the crash report.
TEST_F(CommandsTest, CatalogHeldByAnotherProgramIsWaitedForAndThenExplained) {
    for (const char* name : {"First", "Second"}) {
        const fs::path folder = FHome / "b" / name;
        MakeBackupFolder(folder, name);
        AddCatalogRow(Record(name, folder));
    }
    auto form = MakeForm();
    form->SetCatalogWait(std::chrono::milliseconds(300));
    jet::TDiskStore otherProgram(CatalogFile());
    otherProgram.Lock(std::chrono::milliseconds(0));

    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    FDesktop.Answers = {true};
    Select(*form, 0);
    Click(*form, "tbDelete");
    EXPECT_GT(ticks, 3);  // the window went on with its events while it waited
    EXPECT_EQ(Rows(*form), 2);
    EXPECT_EQ(CatalogRows().size(), 2u);
    EXPECT_TRUE(fs::exists(FHome / "b" / "First" / kSnapshotFileName));
    EXPECT_EQ(FDesktop.DialogClasses, QStringList{});
    ASSERT_EQ(FDesktop.Shown.size(), 2u);
    EXPECT_TRUE(FDesktop.Shown[1].Text.startsWith(
        QStringLiteral("Another program is writing to the backup catalog")))
        << FDesktop.Shown[1].Text.toStdString();
    EXPECT_TRUE(FDesktop.Shown[1].Text.contains(QStringLiteral("the database is in use")));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // The other program lets go while the window waits: the removal goes through.
    form->SetCatalogWait(std::chrono::milliseconds(5000));
    QTimer::singleShot(100, [&] { otherProgram.Unlock(); });
    FDesktop.Shown.clear();
    FDesktop.Answers = {true};
    Select(*form, 0);
    Click(*form, "tbDelete");
    EXPECT_EQ(FDesktop.Texts(), QStringList{TextOf("FormMainMessageDelete")});
    EXPECT_EQ(Rows(*form), 1);
    EXPECT_EQ(CatalogRows().size(), 1u);
}

TEST_F(CommandsTest, CancelWithoutAJobDoesNothing) {
    auto form = MakeForm();
    const QString status = Status(*form);
    Button(*form, "sbCancel")->click();
    EXPECT_EQ(form->Thread(), nullptr);
    EXPECT_TRUE(FDesktop.Shown.empty());
    EXPECT_EQ(Status(*form), status);
}

// The window refuses to close while a job runs; Cancel asks the job to stop, and the job asks the
// user at its next check point.
TEST_F(CommandsTest, ClosingIsRefusedWhileAJobRunsAndCancelStopsIt) {
    auto form = MakeForm();
    form->show();
    const auto gate = StartHeldBackup(*form);
    ASSERT_NE(gate, nullptr);
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());

    FDesktop.Shown.clear();
    FDesktop.Answers = {true};
    Button(*form, "sbCancel")->click();
    gate->Open = true;
    ASSERT_TRUE(WaitForJob(*form));
    EXPECT_EQ(FDesktop.Texts(), QStringList{TextOf("BackupCancelConfirm")});
    EXPECT_EQ(Status(*form), TextOf("BackupCanceled"));
    EXPECT_FALSE(fs::exists(DefaultBackupFolder() / "Weekly"));
    EXPECT_TRUE(CatalogRows().empty());
    EXPECT_TRUE(form->close());
}

// Close Application in the crash report while a job runs: the job stops without asking, puts
// everything back, and then the program ends; the window never waits for the job.
TEST_F(CommandsTest, CloseApplicationWhileAJobRunsEndsTheProgramWhenTheJobHasStopped) {
    auto* application = ui::TLyraApplication::Instance();
    ASSERT_NE(application, nullptr);
    auto form = MakeForm();
    const auto gate = StartHeldBackup(*form);
    ASSERT_NE(gate, nullptr);

    FDesktop.Shown.clear();
    FDesktop.Dialogs.push_back([](QDialog&) { return ui::TFormException::kAbort; });
    form->ApplicationException({"lyra::ELyraError", "something failed", {}});
    EXPECT_FALSE(application->TerminateRequested());
    EXPECT_EQ(Status(*form), ui::UiText("ClosingAfterJob"));
    EXPECT_FALSE(form->close());

    gate->Open = true;
    ASSERT_TRUE(WaitForJob(*form));
    EXPECT_TRUE(application->TerminateRequested());
    EXPECT_TRUE(FDesktop.Shown.empty());  // no cancel question, no message
    EXPECT_FALSE(fs::exists(DefaultBackupFolder() / "Weekly"));
    application->ResetTerminateRequest();
}

// A backup whose catalog row cannot be written: the window comes back and the crash report says
// where the finished backup is; the next start adds it to the catalog.
TEST_F(CommandsTest, FinishedBackupThatTheCatalogRefusesIsReportedWithTheWindowRestored) {
    auto form = MakeForm();
    const auto gate = StartHeldBackup(*form);
    ASSERT_NE(gate, nullptr);
    // The catalog's file is taken away and a folder put in its place.
    fs::remove(CatalogFile());
    fs::create_directory(CatalogFile());
    QString report;
    FDesktop.Dialogs.push_back([&](QDialog& dialog) {
        report = dynamic_cast<ui::TFormException&>(dialog).mm->toPlainText();
        return ui::TFormException::kIgnore;
    });
    gate->Open = true;
    ASSERT_TRUE(WaitForJob(*form));
    const fs::path folder = DefaultBackupFolder() / "Weekly";
    EXPECT_TRUE(report.contains(QString::fromStdString(folder.string())));
    EXPECT_TRUE(report.contains(QStringLiteral("the next start adds it")));
    EXPECT_TRUE(fs::is_regular_file(folder / kSnapshotFileName));
    EXPECT_EQ(Rows(*form), 0);
    EXPECT_TRUE(Button(*form, "tbBackup")->isEnabled());
    EXPECT_FALSE(Button(*form, "sbCancel")->isVisible());

    form.reset();
    fs::remove(CatalogFile());
    FDesktop.Shown.clear();
    auto next = MakeForm();
    ASSERT_EQ(Rows(*next), 1);
    EXPECT_EQ(Cell(*next, 0, 0), QStringLiteral("Weekly"));
    EXPECT_EQ(FDesktop.Texts(), QStringList{ui::FormatText("RecoveryBackupFinished", {"Weekly"})});
}

// A restore that leaves the library's files in the backup folder (the application does not copy
// them into its media folder), then Update and Delete in the window: every file the library
// refers to is still there, and the window says which ones the removal kept.
TEST_F(CommandsTest, TheLibrarysFilesInTheBackupFolderOutliveUpdateAndDelete) {
    TScopedEnv copyOff{{"LYRASAFE_COPY_ON_ADD", "0"}};
    auto form = MakeForm();
    MakeBackup(*form, QStringLiteral("Demo"), TBackupType::btDbAndFile);
    const fs::path folder = DefaultBackupFolder() / "Demo";
    const auto libraryFiles = [] {
        std::vector<fs::path> files;
        const auto library = standin::LoadLibraryXml(standin::LibraryFileInUse());
        for (const auto& entry : library->ItemsOf(*library->Master())) {
            if (!entry.Track->Location.empty()) files.emplace_back(entry.Track->Location);
        }
        return files;
    };
    const auto allThere = [&] {
        const auto files = libraryFiles();
        return std::all_of(files.begin(), files.end(),
                           [](const fs::path& file) { return fs::exists(file); });
    };

    FDesktop.Answers = {true};
    Select(*form, 0);
    Click(*form, "tbRestore");
    ASSERT_TRUE(WaitForJob(*form));
    const auto restored = libraryFiles();
    ASSERT_FALSE(restored.empty());
    EXPECT_TRUE(restored.front().string().starts_with(folder.string()));
    EXPECT_TRUE(allThere());

    Select(*form, 0);
    Click(*form, "tbUpdate");
    ASSERT_TRUE(WaitForJob(*form));
    EXPECT_EQ(Status(*form), TextOf("UpdateFinished"));
    EXPECT_TRUE(allThere());

    FDesktop.Shown.clear();
    FDesktop.Answers = {true};
    Select(*form, 0);
    Click(*form, "tbDelete");
    EXPECT_EQ(Rows(*form), 0);
    EXPECT_TRUE(allThere());
    EXPECT_FALSE(fs::exists(folder / kSnapshotFileName));
    ASSERT_EQ(FDesktop.Shown.size(), 2u);  // the question, then what was kept
    EXPECT_EQ(
        FDesktop.Shown[1].Text,
        ui::FormatText("RecoveryKeptInUse", {std::to_string(restored.size()), folder.string()}));
}

// A backup that another program is working on: Update, Delete, Restore and View say that it is in
// use and change nothing.
TEST_F(CommandsTest, ABackupInUseElsewhereIsRefused) {
    const fs::path folder = FHome / "b" / "Weekly";
    MakeBackupFolder(folder, "Weekly");
    AddCatalogRow(Record("Weekly", folder));
    auto form = MakeForm();
    const jobs::TBackupLock elsewhere = jobs::TBackupLock::Take(folder, jobs::TLockMode::Exclusive);
    const QString inUse = ui::FormatText("BackupInUse", {folder.string()});
    for (const char* button : {"tbUpdate", "tbDelete", "tbRestore", "tbView"}) {
        SCOPED_TRACE(button);
        FDesktop.Shown.clear();
        FDesktop.Answers = {true};
        Select(*form, 0);
        Click(*form, button);
        EXPECT_EQ(form->Thread(), nullptr);
        ASSERT_FALSE(FDesktop.Shown.empty());
        EXPECT_EQ(FDesktop.Shown.back().Text, inUse);
        EXPECT_EQ(Rows(*form), 1);
        EXPECT_TRUE(fs::is_regular_file(folder / kSnapshotFileName));
    }
}

// A "_bak" folder that nothing explains, at start-up: the window says what it holds and asks
// whether to put it back, else whether to remove it; No to both leaves it, and Update refuses.
TEST_F(CommandsTest, ABakFolderNothingExplainsIsOfferedBackOrForRemoval) {
    auto first = MakeForm();
    MakeBackup(*first, QStringLiteral("Weekly"), TBackupType::btDbOnly);
    first.reset();
    const fs::path folder = DefaultBackupFolder() / "Weekly";
    const fs::path aside = DefaultBackupFolder() / "Weekly_bak";
    fs::copy(folder, aside, fs::copy_options::recursive);

    FDesktop.Shown.clear();
    FDesktop.Answers = {false, false};
    auto form = MakeForm();
    ASSERT_EQ(FDesktop.Shown.size(), 2u);
    EXPECT_TRUE(FDesktop.Shown[0].Text.contains(QString::fromStdString(aside.string())));
    EXPECT_TRUE(FDesktop.Shown[0].Text.contains(ui::FormatText("RecoveryAskPutBack", {"Weekly"})));
    EXPECT_TRUE(
        FDesktop.Shown[1].Text.contains(ui::FormatText("RecoveryAskDiscard", {aside.string()})));
    EXPECT_TRUE(fs::exists(aside));
    // Update asks again, and cannot move the backup aside while it is there.
    FDesktop.Shown.clear();
    FDesktop.Answers = {false, false};
    Select(*form, 0);
    Click(*form, "tbUpdate");
    EXPECT_EQ(form->Thread(), nullptr);
    ASSERT_EQ(FDesktop.Shown.size(), 3u);
    EXPECT_TRUE(FDesktop.Shown[2].Text.contains(QString::fromStdString(aside.string())));

    // Yes to the removal: the folder goes, the backup stays.
    FDesktop.Shown.clear();
    FDesktop.Answers = {false, true};
    form = MakeForm();
    EXPECT_FALSE(fs::exists(aside));
    EXPECT_TRUE(fs::exists(folder / kSnapshotFileName));
    EXPECT_EQ(FDesktop.Shown.back().Text,
              ui::FormatText("RecoveryAsideDiscarded", {aside.string()}));
    EXPECT_EQ(Rows(*form), 1);
}

// The viewer on the demo library's backup: every playlist, folders expanded to the third level,
// and the tracks of the selected playlist, with empty cells for what is zero.
TEST_F(CommandsTest, ViewerShowsTheWholeTreeAndTheTracksOfTheSelectedPlaylist) {
    auto form = MakeForm();
    MakeBackup(*form, QStringLiteral("Demo"), TBackupType::btDbOnly);
    const fs::path snapshot = DefaultBackupFolder() / "Demo" / kSnapshotFileName;
    TDal dal(snapshot);
    dal.Load();

    ui::TFormView view(nullptr, snapshot);
    EXPECT_EQ(view.windowTitle(), TextOf("FormViewCaption"));
    EXPECT_TRUE(view.windowState() & Qt::WindowMaximized);
    EXPECT_EQ(view.lv->model()->columnCount({}), 8);
    EXPECT_EQ(view.lv->model()->headerData(6, Qt::Horizontal).toString(),
              TextOf("FormViewColumnPlayCount"));
    EXPECT_EQ(view.lv->model()->rowCount({}), 0);
    EXPECT_EQ(view.tv->currentItem(), nullptr);
    EXPECT_EQ(view.tv->topLevelItemCount(), static_cast<int>(dal.GetPlaylistsByParent(0).size()));

    // Decades > Nineties > Nineties Rock, all open.
    const auto found =
        view.tv->findItems(QStringLiteral("Nineties Rock"), Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_EQ(found.size(), 1);
    QTreeWidgetItem* rock = found.first();
    ASSERT_NE(rock->parent(), nullptr);
    EXPECT_EQ(rock->parent()->text(0), QStringLiteral("Nineties"));
    ASSERT_NE(rock->parent()->parent(), nullptr);
    EXPECT_EQ(rock->parent()->parent()->text(0), QStringLiteral("Decades"));
    EXPECT_TRUE(rock->parent()->isExpanded());
    EXPECT_TRUE(rock->parent()->parent()->isExpanded());

    // Selecting another playlist replaces the rows.
    for (const char* name : {"Favourites", "Road Trip", "Empty Playlist", "Favourites"}) {
        SCOPED_TRACE(name);
        const auto items =
            view.tv->findItems(QString::fromLatin1(name), Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_EQ(items.size(), 1);
        view.tv->setCurrentItem(items.first());
        const auto tracks = dal.GetTracksByPlaylist(ui::TFormView::PlaylistOf(items.first())->ID);
        ASSERT_EQ(view.lv->model()->rowCount({}), static_cast<int>(tracks.size()));
        for (int row = 0; row < static_cast<int>(tracks.size()); ++row) {
            const TTrack& track = *tracks[static_cast<std::size_t>(row)];
            auto cell = [&](int column) {
                return view.lv->model()->index(row, column).data().toString();
            };
            EXPECT_EQ(cell(0), QString::fromStdString(track.Name_));
            EXPECT_EQ(cell(5).isEmpty(), track.Rating == 0);
            EXPECT_EQ(cell(6).isEmpty(), track.PlayedCount == 0);
            EXPECT_EQ(cell(7).isEmpty(), track.PlayedDate == 0);
        }
    }
    // The demo has unplayed and unrated tracks, so the empty cells were seen.
    bool unplayed = false;
    for (const TTrack* track : dal.GetTracks()) unplayed |= track->PlayedCount == 0;
    EXPECT_TRUE(unplayed);
}

// A whole life of a backup of the demo library, driven through the window.
TEST_F(CommandsTest, BackupViewUpdateRestoreAndDeleteTheDemoLibrary) {
    auto form = MakeForm();
    form->show();
    // The reminder of an empty catalog, answered Yes, opens the Backup dialog.
    FDesktop.Answers = {true};
    ScriptBackupDialog(QStringLiteral("Demo"), TBackupType::btDbAndFile);
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Thread() != nullptr; }));
    ASSERT_TRUE(WaitForJob(*form));
    EXPECT_EQ(FDesktop.Shown.front().Text, TextOf("FormMainMessageBackupRemind"));
    // One message at the end: what was stored, and the track whose file is gone in one list.
    EXPECT_EQ(FDesktop.Shown.size(), 2u);
    EXPECT_EQ(FDesktop.Shown.back().Kind, TTestDesktop::TBox::List);
    EXPECT_TRUE(FDesktop.Shown.back().Text.startsWith(
        TextOf("BackupFinished") +
        QStringLiteral("\nStored: 31 tracks, 12 playlists.\nMedia files copied: 28.\n")))
        << FDesktop.Shown.back().Text.toStdString();
    ASSERT_EQ(FDesktop.Shown.back().Items.size(), 1);
    EXPECT_TRUE(
        FDesktop.Shown.back().Items[0].startsWith(QStringLiteral("file not found: Ghost Track (")))
        << FDesktop.Shown.back().Items[0].toStdString();
    EXPECT_EQ(Status(*form), TextOf("BackupFinished"));

    // Catalog, list and folder agree with the snapshot.
    const fs::path folder = DefaultBackupFolder() / "Demo";
    const fs::path snapshot = folder / kSnapshotFileName;
    std::vector<TBackup> rows = CatalogRows();
    ASSERT_EQ(rows.size(), 1u);
    const TBackup inSnapshot = TDal(snapshot).LoadBackups().at(0);
    EXPECT_EQ(rows[0].Name_, "Demo");
    EXPECT_EQ(rows[0].BackupType, TBackupType::btDbAndFile);
    EXPECT_EQ(rows[0].Location, folder.string());
    EXPECT_EQ(rows[0].TrackCount, inSnapshot.TrackCount);
    EXPECT_EQ(rows[0].PlaylistCount, inSnapshot.PlaylistCount);
    EXPECT_GT(rows[0].TrackCount, 0);
    ASSERT_EQ(Rows(*form), 1);
    EXPECT_EQ(Cell(*form, 0, 3), TextOf("btDbAndFile"));
    EXPECT_EQ(Cell(*form, 0, 4),
              QString::number(rows[0].TrackCount) + QStringLiteral(" / ") +
                  QString::fromStdString(TUtility::GetSizeString(rows[0].TrackSize)));
    std::size_t copies = 0;
    {
        TDal dal(snapshot);
        dal.Load();
        for (const TTrack* track : dal.GetTracks()) {
            if (track->BackupLocation.empty()) continue;
            ++copies;
            std::string relative = track->BackupLocation;
            std::replace(relative.begin(), relative.end(), '\\', '/');
            EXPECT_TRUE(fs::is_regular_file(folder / relative)) << relative;
        }
    }
    EXPECT_GT(copies, 0u);

    // View: the viewer opens on the backup's snapshot.
    Select(*form, 0);
    int topLevel = -1;
    FDesktop.Dialogs.push_back([&](QDialog& dialog) {
        topLevel = dynamic_cast<ui::TFormView&>(dialog).tv->topLevelItemCount();
        return static_cast<int>(QDialog::Rejected);
    });
    Click(*form, "tbView");
    EXPECT_GT(topLevel, 0);

    // Check: a job that reads every copy; whole, then a copy gone is named in the list.
    const auto check = [&] {
        FDesktop.Shown.clear();
        Select(*form, 0);
        form->findChild<QAction*>(QStringLiteral("miCheck"))->trigger();
        return WaitForJob(*form);
    };
    ASSERT_TRUE(check());
    ASSERT_EQ(FDesktop.Shown.size(), 1u);
    EXPECT_EQ(FDesktop.Shown.back().Kind, TTestDesktop::TBox::Message);
    EXPECT_TRUE(FDesktop.Shown.back().Text.startsWith(TextOf("CheckFinished")));
    EXPECT_TRUE(FDesktop.Shown.back().Text.endsWith(
        QStringLiteral("Media copies read and compared with their checksum: 28.\n") +
        TextOf("CheckWhole")))
        << FDesktop.Shown.back().Text.toStdString();
    std::string firstCopy;
    {
        TDal dal(snapshot);
        dal.Load();
        for (const TTrack* track : dal.GetTracks()) {
            if (track->BackupLocation.empty()) continue;
            firstCopy = track->BackupLocation;
            std::string relative = firstCopy;
            std::replace(relative.begin(), relative.end(), '\\', '/');
            fs::rename(folder / relative, FHome / "aside.mp3");
            ASSERT_TRUE(check());
            fs::rename(FHome / "aside.mp3", folder / relative);
            break;
        }
    }
    ASSERT_EQ(FDesktop.Shown.size(), 1u);
    EXPECT_EQ(FDesktop.Shown.back().Kind, TTestDesktop::TBox::List);
    ASSERT_EQ(FDesktop.Shown.back().Items.size(), 1);
    EXPECT_TRUE(FDesktop.Shown.back().Items[0].startsWith(QStringLiteral("copy missing: \"")));
    EXPECT_TRUE(FDesktop.Shown.back().Items[0].endsWith(QString::fromStdString(firstCopy)))
        << FDesktop.Shown.back().Items[0].toStdString();

    // Update, without a question: new time, same name, creator and type, no "_bak" folder left.
    FDesktop.Shown.clear();
    Select(*form, 0);
    const QString timeBefore = Cell(*form, 0, 1);
    Click(*form, "tbUpdate");
    ASSERT_TRUE(WaitForJob(*form));
    EXPECT_TRUE(
        FDesktop.Shown.back().Text.startsWith(TextOf("UpdateFinished") + QLatin1Char('\n')));
    EXPECT_EQ(FDesktop.Shown.back().Items.size(), 1);
    EXPECT_FALSE(fs::exists(folder.string() + "_bak"));
    rows = CatalogRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_GT(rows[0].BackupTime, inSnapshot.BackupTime);
    EXPECT_EQ(rows[0].Name_, "Demo");
    EXPECT_EQ(rows[0].Creator, "Ann");
    EXPECT_EQ(rows[0].BackupType, TBackupType::btDbAndFile);
    EXPECT_EQ(Cell(*form, 0, 1), QString::fromStdString(FormatOleDate(rows[0].BackupTime)));
    EXPECT_NE(Cell(*form, 0, 1), timeBefore);
    EXPECT_EQ(TDal(snapshot).LoadBackups().at(0).BackupTime, rows[0].BackupTime);

    // Restore, after its question: the library holds the backup's tracks again, but those whose
    // file was already missing when the backup was made. That track would be lost: the question
    // says so with the numbers.
    FDesktop.Shown.clear();
    FDesktop.Answers = {true};
    Select(*form, 0);
    Click(*form, "tbRestore");
    ASSERT_TRUE(WaitForJob(*form));
    ASSERT_EQ(FDesktop.Shown.size(), 2u);
    EXPECT_EQ(FDesktop.Shown.front().Kind, TTestDesktop::TBox::Warning);
    EXPECT_TRUE(FDesktop.Shown.front().Text.contains(
        QStringLiteral("The restore removes %1 tracks").arg(rows[0].TrackCount + 1)))
        << FDesktop.Shown.front().Text.toStdString();
    EXPECT_TRUE(FDesktop.Shown.front().Text.contains(
        QStringLiteral("The backup holds %1 tracks and").arg(rows[0].TrackCount)));
    EXPECT_EQ(FDesktop.Shown.back().Kind, TTestDesktop::TBox::Message);
    EXPECT_EQ(FDesktop.Shown.back().Text,
              TextOf("RestoreFinished") + QStringLiteral("\nRestored: 31 tracks, 11 playlists."));
    const auto library = standin::LoadLibraryXml(standin::LibraryFileInUse());
    EXPECT_EQ(library->TrackCount(), static_cast<std::size_t>(rows[0].TrackCount));

    // Delete: the folder goes with the media copies, then the catalog row and the list row.
    FDesktop.Answers = {true};
    Select(*form, 0);
    Click(*form, "tbDelete");
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(CatalogRows().empty());
    EXPECT_EQ(Rows(*form), 0);
}

}  // namespace
}  // namespace lyra::test
