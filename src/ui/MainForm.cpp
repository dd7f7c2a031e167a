#include "ui/MainForm.h"

#include <filesystem>
#include <system_error>

#include <QCloseEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include "itunes/standin/LibraryLocation.h"
#include "jobs/BackupName.h"
#include "jobs/BackupRemoval.h"
#include "jobs/BackupThread.h"
#include "jobs/CheckThread.h"
#include "jobs/FileOps.h"
#include "jobs/JobJournal.h"
#include "jobs/RestoreThread.h"
#include "jobs/UpdateThread.h"
#include "storage/Catalog.h"
#include "storage/Dal.h"
#include "storage/FolderMigration.h"
#include "text/Error.h"
#include "text/OleDate.h"
#include "text/PathText.h"
#include "text/Utility.h"
#include "text/Version.h"
#include "ui/AboutForm.h"
#include "ui/Application.h"
#include "ui/BackupForm.h"
#include "ui/CatalogWrite.h"
#include "ui/ExceptionTrace.h"
#include "ui/OptionsForm.h"
#include "ui/QtTranslations.h"
#include "ui/Texts.h"
#include "ui/ViewForm.h"

namespace lyra::ui {
namespace {

namespace fs = std::filesystem;

constexpr int kLanguageEnglish = 1033;
constexpr int kLanguageFrench = 1036;

// Places on the window, in device-independent pixels.
constexpr int kMargin = 3;
constexpr QRect kTopPanel{3, 3, 614, 66};
constexpr QRect kList{3, 69, 614, 388};
constexpr QRect kStatusPanel{3, 457, 614, 20};
constexpr int kToolButtonTop = 24;
constexpr int kToolButtonSize = 38;
constexpr int kToolPictureSize = 32;
constexpr int kMenuPictureSize = 16;
constexpr QRect kProgressBar{412, 2, 150, 16};
constexpr QRect kCancelButton{563, 1, 50, 18};
constexpr QPoint kStatusLabelAt{6, 3};
// The status line ends this far before the progress bar.
constexpr int kStatusGap = 6;
// Window shape: corner ellipses of this many pixels.
constexpr int kCornerEllipse = 5;

bool IsFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

QString FromUtf8(const std::string& text) { return ToQString(text); }

}  // namespace

// The job's reports, converted to the window's types. Called on the main thread only (through
// TQtJobReporter), so it may touch the window.
class TFormMain::TWindowReports final : public IJobReporter {
public:
    explicit TWindowReports(TFormMain& form) : FForm(form) {}

    void ShowBegin(const std::string& text) override { FForm.ShowBegin(FromUtf8(text)); }
    void ShowStep(const std::string& label, int position) override {
        FForm.ShowStep(FromUtf8(label), position);
    }
    bool CheckStop(const std::string& question) override {
        return FForm.CheckStop(FromUtf8(question));
    }
    bool ConfirmRestore(const TRestoreForecast& forecast, const std::string& question) override {
        return FForm.ConfirmRestore(forecast, FromUtf8(question));
    }
    void Alert(const std::string& text) override { FForm.Alert(FromUtf8(text)); }
    void Cancel(const std::string& text) override { FForm.Cancel(FromUtf8(text)); }
    void ShowNoEnoughSpace(const std::string& statusText, const std::string& message) override {
        FForm.ShowNoEnoughSpace(FromUtf8(statusText), FromUtf8(message));
    }
    void ShowEnd(TJobKind kind, const TBackup& backup, const std::string& text,
                 const TJobSummary& summary) override {
        FForm.ShowEnd(kind, backup, FromUtf8(text), summary);
    }
    void ShowError(const std::string& statusText, const std::string& message) override {
        FForm.ShowError(FromUtf8(statusText), FromUtf8(message));
    }
    void Finished() noexcept override { FForm.JobFinished(); }

private:
    TFormMain& FForm;
};

TFormMain::TFormMain(IDesktop& desktop, QStringList arguments)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), FDesktop(desktop) {
    CreateControls();
    FormCreate(arguments);
}

TFormMain::~TFormMain() {
    // The message loop ended while a job ran (the window itself refuses to close then): stop the
    // job and answer its reports here until it has finished, rather than wait for a job that
    // waits for the window.
    if (FThread) {
        FCloseAfterJob = true;
        FThread->RequestStop();
        while (FThread) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    // FormDestroy: the records, the catalog, the settings and the widgets go with the window's
    // members.
    if (auto* application = TLyraApplication::Instance()) application->SetErrorHandler({});
    StopExceptionTracking();
}

// --- Controls --------------------------------------------------------------------------------

TFlatButton* TFormMain::CreateToolButton(const char* name, const QString& picture, int left) {
    auto* button = new TFlatButton(pnlTop);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(left, kToolButtonTop, kToolButtonSize, kToolButtonSize);
    button->setIconSize(QSize(kToolPictureSize, kToolPictureSize));
    button->setIcon(PictureIcon(picture, kToolPictureSize));
    return button;
}

void TFormMain::CreateControls() {
    setObjectName(QStringLiteral("FormMain"));
    setFixedSize(kClientSize);
    setFont(UiFont(11));

    pnlTop = new TGradientPanel(this);
    pnlTop->setObjectName(QStringLiteral("pnlTop"));
    pnlTop->setGeometry(kTopPanel);
    pnlTop->Caption()->setFont(UiFont(11, true));
    pnlTop->PlaceCaption(-1, 4);
    pnlTop->installEventFilter(this);
    // Moves without a button reach the panel too, so that a drag whose release went elsewhere ends.
    pnlTop->setMouseTracking(true);

    tbImport = CreateToolButton("tbImport", QStringLiteral("import"), 6);
    tbBackup = CreateToolButton("tbBackup", QStringLiteral("backup"), 44);
    tbView = CreateToolButton("tbView", QStringLiteral("view"), 92);
    tbRestore = CreateToolButton("tbRestore", QStringLiteral("restore"), 130);
    tbUpdate = CreateToolButton("tbUpdate", QStringLiteral("update"), 168);
    tbDelete = CreateToolButton("tbDelete", QStringLiteral("delete"), 206);
    tbViewFromFolder = CreateToolButton("tbViewFromFolder", QStringLiteral("viewfromfolder"), 254);
    tbRestoreFromFolder =
        CreateToolButton("tbRestoreFromFolder", QStringLiteral("restorefromfolder"), 292);
    tbOptions = CreateToolButton("tbOptions", QStringLiteral("options"), 340);
    tbHelp = CreateToolButton("tbHelp", QStringLiteral("help"), 378);
    tbExit = CreateToolButton("tbExit", QStringLiteral("exit"), 416);
    tbAbout = CreateToolButton("tbAbout", QStringLiteral("about"), 573);
    int bevelIndex = 1;
    for (TBevel** bevel : {&tb1, &tb2, &tb3}) {
        static constexpr int kBevelLeft[] = {86, 248, 334};
        *bevel = new TBevel(pnlTop);
        (*bevel)->setObjectName(QStringLiteral("tb%1").arg(bevelIndex));
        (*bevel)->setGeometry(kBevelLeft[bevelIndex - 1], kToolButtonTop, 2, 37);
        ++bevelIndex;
    }
    for (QWidget* button : {tbView, tbRestore, tbUpdate, tbDelete}) button->setEnabled(false);

    lv = new TBackupListView(this);
    lv->setObjectName(QStringLiteral("lv"));
    lv->setGeometry(kList);
    FModel = new TBackupListModel(lv);
    lv->setModel(FModel);
    for (int column = 0; column < TBackupListModel::kColumnCount; ++column) {
        lv->header()->resizeSection(column, TBackupListModel::kColumnWidths[column]);
    }

    pnlStatus = new TGradientPanel(this);
    pnlStatus->setObjectName(QStringLiteral("pnlStatus"));
    pnlStatus->setGeometry(kStatusPanel);
    pnlStatus->Caption()->setFont(UiFont(11));
    pnlStatus->PlaceCaption(kStatusLabelAt.x(), kStatusLabelAt.y());
    pb = new QProgressBar(pnlStatus);
    pb->setObjectName(QStringLiteral("pb"));
    pb->setGeometry(kProgressBar);
    pb->setRange(0, 100);
    pb->setValue(0);
    pb->setTextVisible(false);
    pb->hide();
    sbCancel = new TFlatButton(pnlStatus);
    sbCancel->setObjectName(QStringLiteral("sbCancel"));
    sbCancel->setGeometry(kCancelButton);
    sbCancel->setText(QStringLiteral("&Cancel"));
    sbCancel->setFont(UiFont(11));
    sbCancel->hide();
    SetStatusText(QStringLiteral(" "));

    pm = new QMenu(this);
    pm->setObjectName(QStringLiteral("pm"));
    auto addItem = [this](const char* name, const QString& picture, TFlatButton* button) {
        QAction* item = pm->addAction(PictureIcon(picture, kMenuPictureSize), QString());
        item->setObjectName(QString::fromLatin1(name));
        // A menu item does nothing but click its button.
        connect(item, &QAction::triggered, button, &QAbstractButton::click);
        return item;
    };
    miImport = addItem("miImport", QStringLiteral("import"), tbImport);
    miBackup = addItem("miBackup", QStringLiteral("backup"), tbBackup);
    pm->addSeparator();
    miView = addItem("miView", QStringLiteral("view"), tbView);
    // Check has no tool button of its own: its item runs the command itself.
    miCheck = pm->addAction(PictureIcon(QStringLiteral("check"), kMenuPictureSize), QString());
    miCheck->setObjectName(QStringLiteral("miCheck"));
    connect(miCheck, &QAction::triggered, this, &TFormMain::miCheckClick);
    miRestore = addItem("miRestore", QStringLiteral("restore"), tbRestore);
    miUpdate = addItem("miUpdate", QStringLiteral("update"), tbUpdate);
    miDelete = addItem("miDelete", QStringLiteral("delete"), tbDelete);
    pm->addSeparator();
    miViewFromFolder =
        addItem("miViewFromFolder", QStringLiteral("viewfromfolder"), tbViewFromFolder);
    miRestoreFromFolder =
        addItem("miRestoreFromFolder", QStringLiteral("restorefromfolder"), tbRestoreFromFolder);
    pm->addSeparator();
    miOptions = addItem("miOptions", QStringLiteral("options"), tbOptions);
    miHelp = addItem("miHelp", QStringLiteral("help"), tbHelp);
    miExit = addItem("miExit", QStringLiteral("exit"), tbExit);
    pm->addSeparator();
    miAbout = addItem("miAbout", QStringLiteral("about"), tbAbout);
    for (QAction* item : {miView, miCheck, miRestore, miUpdate, miDelete}) item->setEnabled(false);

    connect(lv->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TFormMain::lvSelectItem);
    connect(lv, &QWidget::customContextMenuRequested, this, &TFormMain::lvContextPopup);
    connect(lv, &TBackupListView::DeletePressed, this, &TFormMain::tbDeleteClick);
    connect(tbImport, &QAbstractButton::clicked, this, &TFormMain::tbImportClick);
    connect(tbBackup, &QAbstractButton::clicked, this, &TFormMain::tbBackupClick);
    connect(tbView, &QAbstractButton::clicked, this, &TFormMain::tbViewClick);
    connect(tbRestore, &QAbstractButton::clicked, this, &TFormMain::tbRestoreClick);
    connect(tbUpdate, &QAbstractButton::clicked, this, &TFormMain::tbUpdateClick);
    connect(tbDelete, &QAbstractButton::clicked, this, &TFormMain::tbDeleteClick);
    connect(tbViewFromFolder, &QAbstractButton::clicked, this, &TFormMain::tbViewFromFolderClick);
    connect(tbRestoreFromFolder, &QAbstractButton::clicked, this,
            &TFormMain::tbRestoreFromFolderClick);
    connect(sbCancel, &QAbstractButton::clicked, this, &TFormMain::sbCancelClick);
    connect(tbOptions, &QAbstractButton::clicked, this, &TFormMain::tbOptionsClick);
    connect(tbHelp, &QAbstractButton::clicked, this, &TFormMain::tbHelpClick);
    connect(tbExit, &QAbstractButton::clicked, this, &TFormMain::tbExitClick);
    connect(tbAbout, &QAbstractButton::clicked, this, &TFormMain::tbAboutClick);
}

// --- Life --------------------------------------------------------------------------------------

void TFormMain::FormCreate(const QStringList& arguments) {
    try {
        StartExceptionTracking();
        if (auto* application = TLyraApplication::Instance()) {
            application->SetErrorHandler(
                [this](const TCaughtError& error) { ApplicationException(error); });
        }
        // The settings and the catalog of an earlier version move to this version's folders once.
        const TFolderMigration moved = MoveEarlierFiles();
        const fs::path dataFolder = TUtility::GetDataFolder();
        std::error_code error;
        fs::create_directories(dataFolder, error);
        if (error) throw EIoError("Cannot create the data folder", dataFolder, error);
        // A settings file that cannot be read is reported; after Continue the start-up goes on
        // with the default settings, and the file is left as it is.
        const fs::path settingsFile = TSettings::DefaultFileName();
        bool settingsKept = false;
        try {
            xfs = std::make_unique<TSettings>(settingsFile);
        } catch (const ELyraError&) {
            ApplicationException(CaptureCurrentError());
            if (auto* application = TLyraApplication::Instance();
                application != nullptr && application->TerminateRequested()) {
                return;
            }
            settingsKept = true;
        }
        LoadConfig();
        LoadString();
        if (settingsKept) {
            FDesktop.Message(
                this,
                UiText("SettingsKept").replace(QStringLiteral("%s"), PathToQString(settingsFile)));
        }
        // The window's shape: the rounded rectangle from (1, 1) to the client size.
        setMask(RoundRectRegion(QRect(1, 1, width() - 1, height() - 1), kCornerEllipse));
        FPng = Picture(QStringLiteral("iTunesIcon"), QSize(128, 128), devicePixelRatioF());
        lv->SetWatermark(FPng);

        // The catalog: made from its template when missing, and then this program's version is
        // recorded as the one that made it.
        const TCatalogFile catalog = EnsureCatalog(dataFolder);
        if (catalog.Created) {
            FDbVersion = TUtility::GetProgramVersion();
            SaveConfig();
        }
        // A catalog writer killed half-way leaves its copy behind (never the lock: see there).
        (void)jobs::RemoveEngineLeftovers(dataFolder, PathToUtf8(catalog.Path.filename()), false);
        FDal = std::make_unique<TDal>(catalog.Path);
        // What killed jobs left is finished or undone before the list is read.
        ShowRecovery(RecoverAll(FBackupFolder, RecoverySources()));
        FBackups = FDal->LoadBackups();
        FillBackups();
        ShowLibraryInUse();
        // Once, at the start that moved them: the files of an earlier version, in the language of
        // the settings that may just have moved (the library's line comes back at the next start).
        if (!moved.Moved.empty()) SetStatusText(ToQString(DescribeMigration(moved)));

        // Only as the first argument, in either letter case.
        if (!arguments.isEmpty() &&
            arguments.first().compare(QStringLiteral("/S"), Qt::CaseInsensitive) == 0) {
            FDesktop.Message(this, FormatText("UpgradeFinished", {TUtility::GetProgramVersion()}));
        }
    } catch (...) {
        const TCaughtError error = CaptureCurrentError();
        ApplicationException(error);
    }
}

void TFormMain::ShowLibraryInUse() {
    try {
        const fs::path library = standin::ChosenLibraryFile();
        SetStatusText(
            ToQString(TUtility::Format(ToUtf8(UiText("LibraryInUse")), {PathToUtf8(library)})));
    } catch (const EIoError& error) {
        // A library named by LYRASAFE_LIBRARY that does not exist: every job would fail with this.
        SetStatusText(ToQString(error.what()));
    }
}

void TFormMain::FormActivate() {
    if (!FBackups.empty()) return;
    if (FDesktop.InformationQuestion(this, Text("FormMainMessageBackupRemind"))) {
        tbBackup->click();
    }
}

bool TFormMain::FormCloseQuery() const { return !FThread; }

void TFormMain::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The reminder comes once per start, after the window first became active; it runs from the
    // message loop rather than inside the activation.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !FActivated) {
        FActivated = true;
        QTimer::singleShot(0, this, &TFormMain::FormActivate);
    }
}

void TFormMain::closeEvent(QCloseEvent* event) {
    if (FormCloseQuery()) {
        event->accept();
    } else {
        event->ignore();
    }
}

void TFormMain::ApplicationException(const TCaughtError& error) {
    // Another program writing to the catalog is no fault of this one: the reason is all to say.
    if (error.FileInUse) {
        FDesktop.Message(
            this, UiText("CatalogInUse").replace(QStringLiteral("%s"), ToQString(error.Message)));
        return;
    }
    TFormException dialog(nullptr, FDesktop, QStringLiteral(LYRA_SUPPORT_EMAIL), error,
                          ReadSystemInfo());
    if (FDesktop.ExecDialog(dialog) != TFormException::kAbort) return;
    if (FThread) {
        // Ending now would leave the job's work half done (an update's old backup set aside, a
        // half-written backup folder): the job stops at its next check point and puts things
        // back, and JobFinished ends the program.
        FCloseAfterJob = true;
        FThread->RequestStop();
        SetStatusText(UiText("ClosingAfterJob"));
        return;
    }
    if (auto* application = TLyraApplication::Instance()) application->RequestTerminate();
}

// --- Settings and texts ------------------------------------------------------------------------

TConfig TFormMain::Config() const {
    return TConfig{FLanguageId, FDbVersion, FBackupFolder, FDefBackupType, FRestoreTrackDetails};
}

void TFormMain::LoadConfig() {
    const TConfig config = xfs ? xfs->LoadConfig() : TSettings::Defaults();
    FLanguageId = config.LanguageId;
    FDbVersion = config.DbVersion;
    FBackupFolder = config.BackupFolder;
    FDefBackupType = config.DefBackupType;
    FRestoreTrackDetails = config.RestoreTrackDetails;
    FSavedConfig = config;
    TUtility::SetLanguageId(FLanguageId);
}

void TFormMain::SaveConfig() {
    // A settings file that could not be read at start-up is left as it is rather than replaced.
    if (!xfs) return;
    try {
        const TConfig config = Config();
        xfs->SaveChanges(FSavedConfig, config);
        FSavedConfig = config;
    } catch (const ELyraError&) {
        // The settings file could not be written: the window goes on with the values it holds.
    }
}

void TFormMain::LoadString() {
    UseQtTranslations(FLanguageId);
    sbCancel->setText(Text("ButtonCancelCaption"));
    const QString caption = Text("FormMainCaption");
    setWindowTitle(caption);
    pnlTop->Caption()->setText(caption);
    const std::pair<TFlatButton*, QAction*> commands[] = {
        {tbImport, miImport},
        {tbBackup, miBackup},
        {tbView, miView},
        {tbRestore, miRestore},
        {tbUpdate, miUpdate},
        {tbDelete, miDelete},
        {tbViewFromFolder, miViewFromFolder},
        {tbRestoreFromFolder, miRestoreFromFolder},
        {tbOptions, miOptions},
        {tbHelp, miHelp},
        {tbExit, miExit},
        {tbAbout, miAbout},
    };
    static constexpr const char* kHintKeys[] = {
        "FormMainButtonImportHint",         "FormMainButtonBackupHint",
        "FormMainButtonViewHint",           "FormMainButtonRestoreHint",
        "FormMainButtonUpdateHint",         "FormMainButtonDeleteHint",
        "FormMainButtonViewFromFolderHint", "FormMainButtonRestoreFromFolderHint",
        "FormMainButtonOptionsHint",        "FormMainButtonHelpHint",
        "FormMainButtonExitHint",           "FormMainButtonAboutHint",
    };
    for (std::size_t i = 0; i < std::size(commands); ++i) {
        const QString hint = Text(kHintKeys[i]);
        commands[i].first->setToolTip(hint);
        commands[i].second->setText(hint);
        commands[i].second->setToolTip(hint);
    }
    miCheck->setText(Text("FormMainMenuCheckCaption"));
    miCheck->setToolTip(Text("FormMainMenuCheckCaption"));
    FBfdTitle = Text("FormMainFolderDialogCaption");
    FModel->SetTitles({Text("FormMainColumnNameCaption"), Text("FormMainColumnBackupTimeCaption"),
                       Text("FormMainColumnCreatorCaption"), Text("FormMainColumnTypeCaption"),
                       Text("FormMainColumnTracksCaption")});
}

// --- The list ----------------------------------------------------------------------------------

void TFormMain::FillBackup(TBackup* backup) { FModel->Append(backup); }

void TFormMain::FillBackups() {
    FModel->Clear();
    for (TBackup& backup : FBackups) FillBackup(&backup);
}

void TFormMain::UpdateBackupType() { FModel->RefreshTypes(); }

bool TFormMain::IsBackupExists(const QString& folder) const {
    const QLocale locale;
    const QString wanted = locale.toLower(folder);
    for (int row = 0; row < FModel->Count(); ++row) {
        if (locale.toLower(ToQString(FModel->Backup(row)->Location)) == wanted) return true;
    }
    return false;
}

TBackup* TFormMain::KeepBackup(TBackup backup) {
    FAddedBackups.push_back(std::move(backup));
    return &FAddedBackups.back();
}

void TFormMain::lvSelectItem() {
    const bool selected = lv->SelectedRow() >= 0;
    for (QWidget* button : {static_cast<QWidget*>(tbView), static_cast<QWidget*>(tbRestore),
                            static_cast<QWidget*>(tbUpdate), static_cast<QWidget*>(tbDelete)}) {
        button->setEnabled(selected);
    }
    for (QAction* item : {miView, miCheck, miRestore, miUpdate, miDelete}) {
        item->setEnabled(selected);
    }
}

void TFormMain::lvContextPopup(const QPoint& at) {
    if (!lv->isEnabled()) return;
    pm->popup(lv->viewport()->mapToGlobal(at));
}

// --- Jobs on the window ------------------------------------------------------------------------

// Enable true: Backup, View from Folder, Restore from Folder, Options, Exit and About usable; the
// four commands that need a selected row wait for one; the list usable with no row selected.
// Enable false: all of these and the list switched off. Import and Help stay as they are.
void TFormMain::EnableMainForm(bool enable) {
    for (QWidget* button :
         {tbBackup, tbViewFromFolder, tbRestoreFromFolder, tbOptions, tbExit, tbAbout}) {
        button->setEnabled(enable);
    }
    for (QWidget* button : {tbView, tbRestore, tbUpdate, tbDelete}) button->setEnabled(false);
    lv->setEnabled(enable);
    if (enable) lv->ClearSelection();
}

void TFormMain::SetStatusText(const QString& text) {
    FStatusText = text;
    QLabel* label = pnlStatus->Caption();
    // The line ends before the progress bar, which shows while a job runs.
    const int right = pb->isVisible() ? kProgressBar.left() - kStatusGap : pnlStatus->width();
    const int width = right - kStatusLabelAt.x();
    label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, width));
}

void TFormMain::ShowBegin(const QString& text) {
    setCursor(Qt::WaitCursor);
    pb->setValue(0);
    pb->show();
    sbCancel->show();
    SetStatusText(text);
    EnableMainForm(false);
}

void TFormMain::ShowStep(const QString& label, int position) {
    SetStatusText(label);
    pb->setValue(position);
}

bool TFormMain::CheckStop(const QString& question) {
    // Closing the program was asked for: the job is to stop without another question.
    if (FCloseAfterJob) return true;
    return FDesktop.WarningQuestion(this, question);
}

bool TFormMain::ConfirmRestore(const TRestoreForecast&, const QString& question) {
    if (FCloseAfterJob) return false;
    return FDesktop.WarningQuestion(this, question);
}

void TFormMain::Alert(const QString& text) {
    if (!FCloseAfterJob) FDesktop.Message(this, text);
}

void TFormMain::EndJobDisplay(const QString& status) {
    EnableMainForm(true);
    pb->hide();
    pb->setValue(0);
    sbCancel->hide();
    SetStatusText(FCloseAfterJob ? UiText("ClosingAfterJob") : status);
    unsetCursor();
}

void TFormMain::Cancel(const QString& text) { EndJobDisplay(text); }

void TFormMain::ShowNoEnoughSpace(const QString& statusText, const QString& message) {
    EndJobDisplay(statusText);
    if (!FCloseAfterJob) FDesktop.Message(this, message);
}

void TFormMain::ShowCheckEnd(const QString& text, const TJobSummary& summary) {
    EndJobDisplay(text);
    if (FCloseAfterJob) return;
    QString message = text;
    for (const std::string& line : summary.Notes()) message += QLatin1Char('\n') + FromUtf8(line);
    if (summary.Problems().empty()) {
        FDesktop.Message(this, message);
        return;
    }
    QStringList items;
    for (const std::string& line : summary.Problems()) items << FromUtf8(line);
    FDesktop.ListMessage(this, message, Text("CheckProblemsTitle"), items);
}

void TFormMain::ShowError(const QString& statusText, const QString& message) {
    EndJobDisplay(statusText);
    // Shown even while closing: it may say where an old backup was left.
    FDesktop.Message(this, statusText + QStringLiteral("\n\n") + message);
}

void TFormMain::ShowEnd(TJobKind kind, const TBackup& backup, const QString& text,
                        const TJobSummary& summary) {
    if (kind == TJobKind::Check) {
        ShowCheckEnd(text, summary);
        return;
    }
    try {
        if (kind == TJobKind::Backup) {
            TBackup made = backup;
            WriteCatalog(*FDal, FCatalogWait, [&] { FDal->InsertBackup(made); });
            jobs::FinishJob(made.Location);
            FillBackup(KeepBackup(std::move(made)));
        } else if (kind == TJobKind::Update) {
            WriteCatalog(*FDal, FCatalogWait, [&] { FDal->UpdateBackup(backup); });
            jobs::FinishJob(backup.Location);
            if (FUpdating != nullptr) {
                FUpdating->BackupTime = backup.BackupTime;
                FUpdating->TrackCount = backup.TrackCount;
                FUpdating->TrackSize = backup.TrackSize;
                FUpdating->PlaylistCount = backup.PlaylistCount;
                FModel->RefreshRow(FModel->RowOf(FUpdating));
            }
        }
    } catch (const std::exception& error) {
        // The job's work is done and on disk; only the catalog failed. The window comes back and
        // the crash report says what to do.
        EndJobDisplay(text);
        const std::string what = kind == TJobKind::Backup
                                     ? "The backup is complete in " + backup.Location +
                                           " but could not be added to the catalog yet; the "
                                           "next start adds it. "
                                     : "The backup in " + backup.Location +
                                           " was updated but its catalog row could not be yet; "
                                           "the list shows the old time and counts until the "
                                           "next start. ";
        if (dynamic_cast<const EFileInUse*>(&error) != nullptr) {
            FDesktop.Message(this,
                             UiText("CatalogInUse")
                                 .replace(QStringLiteral("%s"), ToQString(what + error.what())));
            return;
        }
        throw ELyraError(what + error.what());
    }
    EndJobDisplay(text);
    if (FCloseAfterJob) return;
    // One message at the end: what was done, and every skipped item in one list.
    QString message = text;
    for (const std::string& line : summary.Lines(kind != TJobKind::Restore)) {
        message += QLatin1Char('\n') + FromUtf8(line);
    }
    if (!summary.SkippedAny()) {
        FDesktop.Message(this, message);
        return;
    }
    QStringList items;
    for (const std::string& line : summary.SkippedLines()) items << FromUtf8(line);
    FDesktop.ListMessage(this, message, FromUtf8(TUtility::GetString("SummarySkippedTitle")),
                         items);
}

void TFormMain::JobFinished() {
    // The job has made its last report; its thread ends at once, so releasing it (which joins
    // the thread) does not wait.
    FThread.reset();
    FReporter.reset();
    FUpdating = nullptr;
    if (FCloseAfterJob) {
        if (auto* application = TLyraApplication::Instance()) application->RequestTerminate();
    }
}

IJobReporter& TFormMain::JobReporter() {
    if (!FWindowReports) FWindowReports = std::make_unique<TWindowReports>(*this);
    FReporter = std::make_unique<TQtJobReporter>(*this, *FWindowReports);
    return *FReporter;
}

void TFormMain::StartJob(std::unique_ptr<TQvThread> job) {
    FThread = std::move(job);
    try {
        FThread->Start();
    } catch (...) {
        FThread.reset();
        FReporter.reset();
        FUpdating = nullptr;
        throw;
    }
}

double TFormMain::Now() const { return FJobOptions.Now ? FJobOptions.Now() : OleDateNow(); }

// --- Commands ----------------------------------------------------------------------------------

bool TFormMain::RequireCatalog() {
    if (FDal) return true;
    FDesktop.Message(this, UiText("CatalogNotOpen"));
    return false;
}

TBackup* TFormMain::SelectedBackup() const { return FModel->Backup(lv->SelectedRow()); }

QString TFormMain::SelectedSnapshotOrOfferRemoval(jobs::TBackupLock& lock) {
    const TBackup* backup = SelectedBackup();
    if (backup == nullptr) return {};
    const fs::path snapshot = PathFromUtf8(backup->Location) / kSnapshotFileName;
    if (IsFile(snapshot)) return PathToQString(snapshot);
    if (FDesktop.WarningQuestion(this, Text("FormMainMessageBackupFileNotExists"))) {
        if (lock.Mode() != jobs::TLockMode::Exclusive) {
            lock.Release();
            std::optional<jobs::TBackupLock> exclusive = LockToChange(backup->Location);
            if (!exclusive) return {};
            lock = std::move(*exclusive);
        }
        RemoveSelectedBackup(lock);
    }
    return {};
}

void TFormMain::RemoveSelectedBackup(const jobs::TBackupLock& lock) {
    const int row = lv->SelectedRow();
    const TBackup* backup = FModel->Backup(row);
    if (backup == nullptr || !RequireCatalog()) return;
    // Only what the backup owns goes, and of that not what the library still uses; what else is
    // left and why is not reported.
    const TLibraryFilesSource library = LibraryFilesOnce();
    TRemovalReport report;
    WriteCatalog(*FDal, FCatalogWait,
                 [&] { report = RemoveBackup(*FDal, *backup, library, lock); });
    if (report.Incomplete) {
        std::string reasons;
        for (const std::string& problem : report.Problems) {
            reasons += (reasons.empty() ? "" : "\n") + problem;
        }
        FDesktop.Message(this, FormatText("DeleteNotFinished", {reasons}));
        return;
    }
    const std::string location = backup->Location;
    FModel->RemoveRow(row);
    // No other row takes the removed one's place in the selection.
    lv->ClearSelection();
    lvSelectItem();
    if (!report.InUse.empty()) {
        FDesktop.Message(
            this, FormatText("RecoveryKeptInUse", {std::to_string(report.InUse.size()), location}));
    }
}

TRecoverySources TFormMain::RecoverySources() { return {FDal.get(), LibraryFilesOnce()}; }

void TFormMain::ShowRecovery(const TRecoveryReport& report, const jobs::TBackupLock* held) {
    QStringList said;
    for (const std::string& done : report.Done) said << ToQString(done);
    for (const std::string& problem : report.Problems) said << ToQString(problem);
    if (!said.isEmpty()) FDesktop.Message(this, said.join(QStringLiteral("\n\n")));
    for (const TLeftoverAside& leftover : report.Leftovers) {
        std::optional<jobs::TBackupLock> own;
        const jobs::TBackupLock* lock = held;
        if (lock == nullptr || lock->Folder() != leftover.Folder) {
            own = jobs::TBackupLock::TryTake(leftover.Folder, jobs::TLockMode::Exclusive);
            if (!own) continue;  // another job works on it now
            lock = &*own;
        }
        TRecoveryReport answered;
        try {
            const std::string name = PathToUtf8(leftover.Folder.filename());
            if (leftover.CanPutBack &&
                FDesktop.WarningQuestion(this, ToQString(leftover.Description) +
                                                   QStringLiteral("\n\n") +
                                                   FormatText("RecoveryAskPutBack", {name}))) {
                PutBackAside(leftover.Folder, *lock, RecoverySources(), answered);
            } else if (FDesktop.WarningQuestion(
                           this,
                           ToQString(leftover.Description) + QStringLiteral("\n\n") +
                               FormatText("RecoveryAskDiscard", {PathToUtf8(leftover.Aside)}))) {
                DiscardAside(leftover.Folder, *lock, RecoverySources(), answered);
            }
        } catch (const std::exception& error) {
            answered.Problems.push_back(error.what());
        }
        // What the answer left (files that had to stay) is not asked about again now.
        answered.Leftovers.clear();
        ShowRecovery(answered);
    }
}

std::optional<jobs::TBackupLock> TFormMain::LockToChange(const fs::path& folder) {
    try {
        jobs::TBackupLock lock = jobs::TBackupLock::Take(folder, jobs::TLockMode::Exclusive);
        TRecoveryReport report;
        RecoverFolder(folder, lock, RecoverySources(), report);
        ShowRecovery(report, &lock);
        return lock;
    } catch (const jobs::EBackupInUse& inUse) {
        FDesktop.Message(this, ToQString(inUse.what()));
        return std::nullopt;
    }
}

std::optional<jobs::TBackupLock> TFormMain::LockToRead(const fs::path& folder) {
    TRecoveryReport report;
    RecoverFolder(folder, RecoverySources(), report);
    ShowRecovery(report);
    try {
        return jobs::TBackupLock::Take(folder, jobs::TLockMode::Shared);
    } catch (const jobs::EBackupInUse& inUse) {
        FDesktop.Message(this, ToQString(inUse.what()));
        return std::nullopt;
    }
}

std::optional<QString> TFormMain::ChooseBackupFolder() {
    return FDesktop.ChooseFolder(this, FBfdTitle, ToQString(FBackupFolder));
}

QString TFormMain::SnapshotInFolderOrSay(const QString& folder) {
    const fs::path snapshot = QStringToPath(folder) / kSnapshotFileName;
    if (IsFile(snapshot)) return PathToQString(snapshot);
    FDesktop.Message(this, Text("FormMainNoBackup"));
    return {};
}

void TFormMain::View(const QString& filePath, jobs::TBackupLock lock) {
    TFormView view(this, QStringToPath(filePath));
    // The viewer has read all it shows.
    lock.Release();
    // Close Application chosen in the crash report of a viewer that failed to open.
    if (auto* application = TLyraApplication::Instance();
        application != nullptr && application->TerminateRequested()) {
        return;
    }
    FDesktop.ExecDialog(view);
}

void TFormMain::tbImportClick() {
    if (!RequireCatalog()) return;
    const std::optional<QString> folder = ChooseBackupFolder();
    if (!folder) return;
    const std::optional<jobs::TBackupLock> lock = LockToRead(QStringToPath(*folder));
    if (!lock) return;
    const QString snapshot = SnapshotInFolderOrSay(*folder);
    if (snapshot.isEmpty()) return;
    if (IsBackupExists(*folder)) {
        FDesktop.Message(this, Text("FormMainBackupExists"));
        return;
    }
    TBackup descriptor;
    {
        TDal dal(QStringToPath(snapshot));
        std::vector<TBackup> descriptors = dal.LoadBackups();
        if (descriptors.empty()) {
            throw ELyraError(ToUtf8(snapshot) + " holds no backup record: it cannot be imported");
        }
        descriptor = std::move(descriptors.front());
    }
    // The folder exactly as the dialog gave it.
    descriptor.Location = ToUtf8(*folder);
    WriteCatalog(*FDal, FCatalogWait, [&] { FDal->InsertBackup(descriptor); });
    FillBackup(KeepBackup(std::move(descriptor)));
}

void TFormMain::tbBackupClick() {
    if (FThread || !RequireCatalog()) return;
    TFormBackup dialog(this, FDesktop);
    dialog.rgBackupType->SetItemIndex(static_cast<int>(FDefBackupType));
    for (;;) {
        if (FDesktop.ExecDialog(dialog) != QDialog::Accepted) return;
        // The name as typed, trimmed; refused when it cannot name a new folder in the backup
        // folder, and then the dialog comes back with the user's entries. A folder in the way
        // that the catalog does not list is described.
        std::optional<std::vector<TBackup>> listed;
        try {
            listed = FDal->LoadBackups();
        } catch (const std::exception&) {
            // A catalog that cannot be read now: the refusal alone.
        }
        const TBackupNameCheck check =
            CheckBackupName(ToUtf8(dialog.edName->text()), PathFromUtf8(FBackupFolder),
                            listed ? &*listed : nullptr);
        if (check.Verdict != TBackupNameVerdict::Ok) {
            FDesktop.Message(this, ToQString(check.Message));
            continue;
        }
        TBackup backup;
        backup.Name_ = check.Name;
        backup.BackupTime = Now();
        backup.Creator = TrimName(ToUtf8(dialog.edCreator->text()));
        backup.BackupType = dialog.rgBackupType->ItemIndex() == 1 ? TBackupType::btDbAndFile
                                                                  : TBackupType::btDbOnly;
        backup.Location = PathToUtf8(check.Folder);
        std::error_code ignored;
        fs::create_directories(check.Folder.parent_path(), ignored);  // where the lock is kept
        std::optional<jobs::TBackupLock> lock = LockToChange(check.Folder);
        if (!lock) return;
        if (jobs::Exists(check.Folder)) {
            // Taken in between by another program.
            FDesktop.Message(this, Text("FormMainMessageSameName"));
            continue;
        }
        auto job = std::make_unique<TBackupThread>(JobReporter(), std::move(backup), FJobOptions);
        job->HoldLock(std::move(*lock));
        StartJob(std::move(job));
        return;
    }
}

void TFormMain::tbViewClick() {
    const TBackup* backup = SelectedBackup();
    if (backup == nullptr) return;
    std::optional<jobs::TBackupLock> lock = LockToRead(backup->Location);
    if (!lock) return;
    const QString snapshot = SelectedSnapshotOrOfferRemoval(*lock);
    if (!snapshot.isEmpty()) View(snapshot, std::move(*lock));
}

void TFormMain::miCheckClick() {
    if (FThread) return;
    const TBackup* backup = SelectedBackup();
    if (backup == nullptr) return;
    std::optional<jobs::TBackupLock> lock = LockToRead(backup->Location);
    if (!lock) return;
    // The window's check reads every copy: it shows its progress and can be cancelled.
    auto job = std::make_unique<TCheckThread>(JobReporter(), PathFromUtf8(backup->Location),
                                              *backup, true, FJobOptions);
    job->HoldLock(std::move(*lock));
    StartJob(std::move(job));
}

void TFormMain::StartRestore(const QString& snapshot, jobs::TBackupLock lock) {
    // The job asks before it empties the library, once it knows what would be lost.
    auto job = std::make_unique<TRestoreThread>(JobReporter(), QStringToPath(snapshot), FJobOptions,
                                                TRestoreOptions{FRestoreTrackDetails});
    job->HoldLock(std::move(lock));
    StartJob(std::move(job));
}

void TFormMain::tbRestoreClick() {
    if (FThread || SelectedBackup() == nullptr) return;
    std::optional<jobs::TBackupLock> lock = LockToRead(SelectedBackup()->Location);
    if (!lock) return;
    const QString snapshot = SelectedSnapshotOrOfferRemoval(*lock);
    if (!snapshot.isEmpty()) StartRestore(snapshot, std::move(*lock));
}

void TFormMain::tbUpdateClick() {
    if (FThread || !RequireCatalog()) return;
    TBackup* backup = SelectedBackup();
    if (backup == nullptr) return;
    std::optional<jobs::TBackupLock> lock = LockToChange(backup->Location);
    if (!lock) return;
    // An old backup beside it that the user chose to keep: the update cannot move this one aside.
    const fs::path aside = jobs::AsideOf(backup->Location);
    if (jobs::Exists(aside)) {
        FDesktop.Message(
            this, FormatText(
                      "UpdateMoveAsideFailed",
                      {PathToUtf8(aside), std::make_error_code(std::errc::file_exists).message()}));
        return;
    }
    if (SelectedSnapshotOrOfferRemoval(*lock).isEmpty()) return;
    FUpdating = backup;
    auto job = std::make_unique<TUpdateThread>(JobReporter(), *backup, FJobOptions);
    job->HoldLock(std::move(*lock));
    StartJob(std::move(job));
}

void TFormMain::tbDeleteClick() {
    const TBackup* backup = SelectedBackup();
    if (backup == nullptr) return;
    if (!FDesktop.WarningQuestion(this, Text("FormMainMessageDelete"))) return;
    const std::optional<jobs::TBackupLock> lock = LockToChange(backup->Location);
    if (lock) RemoveSelectedBackup(*lock);
}

void TFormMain::tbViewFromFolderClick() {
    const std::optional<QString> folder = ChooseBackupFolder();
    if (!folder) return;
    std::optional<jobs::TBackupLock> lock = LockToRead(QStringToPath(*folder));
    if (!lock) return;
    const QString snapshot = SnapshotInFolderOrSay(*folder);
    if (!snapshot.isEmpty()) View(snapshot, std::move(*lock));
}

void TFormMain::tbRestoreFromFolderClick() {
    if (FThread) return;
    const std::optional<QString> folder = ChooseBackupFolder();
    if (!folder) return;
    std::optional<jobs::TBackupLock> lock = LockToRead(QStringToPath(*folder));
    if (!lock) return;
    const QString snapshot = SnapshotInFolderOrSay(*folder);
    if (!snapshot.isEmpty()) StartRestore(snapshot, std::move(*lock));
}

void TFormMain::sbCancelClick() {
    if (FThread) FThread->RequestStop();
}

void TFormMain::tbOptionsClick() {
    TFormOptions dialog(this, FDesktop);
    dialog.rgLanguage->SetItemIndex(FLanguageId == kLanguageFrench ? 1 : 0);
    dialog.edBackupFolder->setText(ToQString(FBackupFolder));
    dialog.rgDefBackupType->SetItemIndex(static_cast<int>(FDefBackupType));
    dialog.cbRestoreTrackDetails->setChecked(FRestoreTrackDetails);
    if (FDesktop.ExecDialog(dialog) != QDialog::Accepted) return;
    FLanguageId = dialog.rgLanguage->ItemIndex() == 1 ? kLanguageFrench : kLanguageEnglish;
    TUtility::SetLanguageId(FLanguageId);
    FDefBackupType =
        dialog.rgDefBackupType->ItemIndex() == 1 ? TBackupType::btDbAndFile : TBackupType::btDbOnly;
    FBackupFolder = ToUtf8(dialog.edBackupFolder->text());
    FRestoreTrackDetails = dialog.cbRestoreTrackDetails->isChecked();
    LoadString();
    lv->header()->viewport()->update();
    UpdateBackupType();
    SaveConfig();
}

void TFormMain::tbHelpClick() { OpenHelp(FDesktop, this); }

void TFormMain::tbExitClick() { close(); }

void TFormMain::tbAboutClick() {
    TFormAbout dialog(this, FDesktop, QStringLiteral(LYRA_SUPPORT_EMAIL));
    FDesktop.ExecDialog(dialog);
}

// --- Look and dragging ---------------------------------------------------------------------------

void TFormMain::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), colours::kBackground);
    // The outline: the rounded rectangle from (1, 1) to one pixel inside the client size.
    const QRegion outline =
        RegionOutline(RoundRectRegion(QRect(1, 1, width() - 2, height() - 2), kCornerEllipse));
    for (const QRect& part : outline) painter.fillRect(part, colours::kOutline);
}

void TFormMain::pnlTopMouseDown(const QMouseEvent& event) {
    // The window manager moves the window as if its caption were dragged, but only for the left
    // button: a move it started for another button would not end when that button is released,
    // and the window would stick to the pointer. For the other buttons, and where the window
    // manager cannot, the panel moves the window itself while the button is held.
    if (event.button() == Qt::LeftButton && FDesktop.StartSystemMove(this)) return;
    FDragging = true;
    FDragButton = event.button();
    FDragOffset = event.globalPosition().toPoint() - pos();
}

bool TFormMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == pnlTop) {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
                pnlTopMouseDown(*static_cast<QMouseEvent*>(event));
                return true;
            case QEvent::MouseMove:
                if (FDragging) {
                    const auto* mouse = static_cast<QMouseEvent*>(event);
                    // A release that went elsewhere ends the drag all the same.
                    if (!(mouse->buttons() & FDragButton)) {
                        FDragging = false;
                        break;
                    }
                    move(mouse->globalPosition().toPoint() - FDragOffset);
                    return true;
                }
                break;
            case QEvent::MouseButtonRelease:
                if (static_cast<QMouseEvent*>(event)->button() == FDragButton) FDragging = false;
                break;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace lyra::ui
