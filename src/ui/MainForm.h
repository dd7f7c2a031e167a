// TFormMain: the program's one main window and its whole life: start-up (data folder, settings,
// texts, window shape, catalog, the list of backups), the twelve commands of its tool buttons and
// context menu, the reports of a running job (status line, progress bar, Cancel button, commands
// switched off and on), and the handler that shows every escaped error in the crash report.
//
// The window has no system frame: a rounded shape with a dark outline, a gradient top panel that
// carries the title and the tool buttons and by which the window is dragged, the list of backups,
// and a gradient status panel.
//
// Jobs: the window owns the one running job (Thread) and the bridge that carries the job's reports
// onto the main thread. While a job runs the window refuses to close. The job's Finished report
// reaches the main thread last and releases the job there, so the window never waits for a job:
// every report the job makes is answered by the message loop. Choosing Close Application in the
// crash report while a job runs does not end the program at once (the window would have to wait
// for a job that may itself be waiting for the window): the window asks the job to stop, answers
// its cancel question itself with Yes, shows no further messages but an error, and ends the
// program as soon as the job has finished and put everything back.
//
// Writes to the catalog wait for another program that is writing to it without freezing the window
// (see CatalogWrite.h), and a catalog that stays in use is said in a plain message box.
//
// Interrupted jobs: at start-up, and before each command on a backup, the window finishes or undoes
// what a killed job left (jobs/Recovery.h), says what it did, and asks what to do with a "_bak"
// folder that nothing explains. Each command on a backup holds that backup's lock
// (jobs/BackupLock.h) for as long as it works on it (a job holds it until it is released), so that
// another program cannot change a backup that the window is updating, deleting, restoring or
// viewing; a backup that another job holds is refused with a message.
//
// Thread affinity: main thread only; a job's reports reach it through TQtJobReporter. Ownership:
// the window owns its settings storage, its catalog connection, its backup records (those loaded
// at start-up and those added later, which the list rows refer to), the running job with its
// reporter, and its widgets (as Qt children). `desktop` must outlive the window.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QPoint>
#include <QProgressBar>
#include <QStringList>
#include <QWidget>

#include "jobs/BackupLock.h"
#include "jobs/JobReporter.h"
#include "jobs/QvThread.h"
#include "jobs/Recovery.h"
#include "storage/Backup.h"
#include "text/Settings.h"
#include "ui/BackupList.h"
#include "ui/Desktop.h"
#include "ui/ExceptionForm.h"
#include "ui/Look.h"
#include "ui/QtJobReporter.h"

namespace lyra {
class TDal;
}

namespace lyra::ui {

class TFormMain : public QWidget {
    Q_OBJECT
public:
    // The client size of the window at 96 dpi.
    static constexpr QSize kClientSize{620, 480};

    // Creates the window and runs its start-up steps (FormCreate). `arguments` are the program's
    // command-line arguments without the program's name ("/S" as the first one announces a
    // finished upgrade). An error in a start-up step is shown in the crash report and ends the
    // start-up at that step; the window is still usable unless the user chose to close the
    // application (TLyraApplication::TerminateRequested).
    TFormMain(IDesktop& desktop, QStringList arguments);
    // Puts the error handler back and stops recording exception stacks (FormDestroy). A job that
    // still runs (only when the message loop ended in some other way) is stopped and waited for
    // while its reports are answered.
    ~TFormMain() override;

    // The catalog connection, or null when start-up could not open it.
    [[nodiscard]] TDal* Dal() const noexcept { return FDal.get(); }
    // The running job, or null.
    [[nodiscard]] TQvThread* Thread() const noexcept { return FThread.get(); }
    // What the jobs the window starts take from the world (tests shorten the waits).
    void SetJobOptions(TJobOptions options) { FJobOptions = std::move(options); }
    // How long a write to the catalog waits for another program that is writing to it.
    void SetCatalogWait(std::chrono::milliseconds wait) noexcept { FCatalogWait = wait; }

    // The current user-interface language, a Windows language identifier.
    [[nodiscard]] std::int32_t LanguageId() const noexcept { return FLanguageId; }

    // The settings as the window holds them.
    [[nodiscard]] TConfig Config() const;
    // Reads the settings from the settings file (defaults for missing ones).
    void LoadConfig();
    // Writes the settings to the settings file; a failure to write is ignored, and a file that
    // could not be read at start-up is not replaced (the window then holds the defaults).
    void SaveConfig();
    // Puts the texts of the current language on the window (title, hints, menu, column titles,
    // the Cancel button) and Qt's own texts in that language (message box buttons).
    void LoadString();

    // Appends a row for `backup`, which must live as long as the window (records loaded at
    // start-up and records the window keeps, see KeepBackup).
    void FillBackup(TBackup* backup);
    // Empties the list and adds one row per backup loaded at start-up, in catalog order.
    void FillBackups();
    // Shows every row's Type column again in the current language.
    void UpdateBackupType();
    // Whether some row's backup folder is `folder`, compared as whole texts without regard to
    // letter case under the user's locale; no path normalisation (a trailing separator counts).
    [[nodiscard]] bool IsBackupExists(const QString& folder) const;
    // Takes `backup` into the window's keeping, for a row added after start-up.
    TBackup* KeepBackup(TBackup backup);

    // Switches the commands for a running job off (false) or back on (true); see the table in the
    // implementation.
    void EnableMainForm(bool enable);

    // Opens the viewer on the snapshot file `filePath`, modally, and frees it when it closes.
    // `lock` (the backup's, shared) is held while the viewer reads the snapshot.
    void View(const QString& filePath, jobs::TBackupLock lock = {});

    // The reports of a running job, on the main thread.
    void ShowBegin(const QString& text);
    void ShowStep(const QString& label, int position);
    [[nodiscard]] bool CheckStop(const QString& question);
    // A restore is about to empty the library: the warning question `question` (which tells what
    // would be lost, when anything would); true for Yes. No while the program is closing.
    [[nodiscard]] bool ConfirmRestore(const TRestoreForecast& forecast, const QString& question);
    void Alert(const QString& text);
    void Cancel(const QString& text);
    void ShowNoEnoughSpace(const QString& statusText, const QString& message);
    // A job that ended by an error: the window restored, `statusText` on the status line, and a
    // message box with `statusText`, an empty line and `message`.
    void ShowError(const QString& statusText, const QString& message);
    // A finished job: for a backup, `backup` goes into the catalog and gets a row; for an update,
    // the catalog row and the list row of the backup take its time and counts. Then the status,
    // and a message with `text`. When the catalog cannot take the result, the window is restored
    // all the same and the error (which says where the backup is) goes to the crash report.
    void ShowEnd(TJobKind kind, const TBackup& backup, const QString& text,
                 const TJobSummary& summary);
    // The end of a check: its counts and verdict, and the problems in one list.
    void ShowCheckEnd(const QString& text, const TJobSummary& summary);
    // The job's thread has ended: the job is released (and the program ends when the user chose
    // Close Application while it ran).
    void JobFinished();

    // The handler of every error that escaped an event handler: shows the crash report and asks
    // the application to terminate when the user chose Close Application (while a job runs: once
    // the job has stopped; see the top of this file).
    void ApplicationException(const TCaughtError& error);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The job's reports as the window's own methods, for TQtJobReporter to call on the main
    // thread.
    class TWindowReports;

    void CreateControls();
    TFlatButton* CreateToolButton(const char* name, const QString& picture, int left);
    void FormCreate(const QStringList& arguments);
    void FormActivate();
    // The status line at start: which music library file the jobs will use, or why the one that
    // LYRASAFE_LIBRARY names cannot be used.
    void ShowLibraryInUse();
    // Whether the window may close now.
    [[nodiscard]] bool FormCloseQuery() const;
    // Ends a job's run on the window: commands back, `status` on the status line, progress bar and
    // Cancel button hidden, normal cursor.
    void EndJobDisplay(const QString& status);
    void SetStatusText(const QString& text);

    // Whether the catalog is open; says that it is not when it is not.
    [[nodiscard]] bool RequireCatalog();
    // The record of the selected row, or null.
    [[nodiscard]] TBackup* SelectedBackup() const;
    // The snapshot file of the selected row's backup when it exists. Otherwise asks whether to
    // remove the backup's record and removes it on Yes; returns the empty text. `lock` holds the
    // backup's folder (a shared one is given up for the removal, which needs it exclusively).
    [[nodiscard]] QString SelectedSnapshotOrOfferRemoval(jobs::TBackupLock& lock);
    // Removes the selected row's backup: what it owns on disk (but for the files the library
    // still uses, which it says it kept), then the catalog row and the list row. When the
    // backup's own files could not all be removed the row stays and the message says why. `lock`
    // holds the backup's folder exclusively.
    void RemoveSelectedBackup(const jobs::TBackupLock& lock);
    // What recovery may use: the catalog and the library's files (read at most once).
    [[nodiscard]] TRecoverySources RecoverySources();
    // Shows what recovery did in one message, and asks about each "_bak" folder that no journal
    // explains whether to put it back or else to remove it. `held` is the lock of the folder
    // the command works on, when it holds one.
    void ShowRecovery(const TRecoveryReport& report, const jobs::TBackupLock* held = nullptr);
    // The lock of `folder` for a command that changes it, after which the folder is recovered
    // under it; nothing when another job holds it (said so).
    [[nodiscard]] std::optional<jobs::TBackupLock> LockToChange(
        const std::filesystem::path& folder);
    // The lock of `folder` for reading it, after recovering it when no other job holds it;
    // nothing when another job holds it (said so).
    [[nodiscard]] std::optional<jobs::TBackupLock> LockToRead(const std::filesystem::path& folder);
    // The folder the user picks in the folder dialog, or nothing.
    [[nodiscard]] std::optional<QString> ChooseBackupFolder();
    // The snapshot file in `folder` when there is one; otherwise says so and returns the empty
    // text.
    [[nodiscard]] QString SnapshotInFolderOrSay(const QString& folder);
    // The reporter a new job reports to.
    [[nodiscard]] IJobReporter& JobReporter();
    // Keeps `job` as the running job and starts it.
    void StartJob(std::unique_ptr<TQvThread> job);
    void StartRestore(const QString& snapshot, jobs::TBackupLock lock);
    // The current local time, as the jobs see it.
    [[nodiscard]] double Now() const;

    void pnlTopMouseDown(const QMouseEvent& event);
    void lvSelectItem();
    void lvContextPopup(const QPoint& at);
    void tbImportClick();
    void tbBackupClick();
    void tbViewClick();
    void miCheckClick();
    void tbRestoreClick();
    void tbUpdateClick();
    void tbDeleteClick();
    void tbViewFromFolderClick();
    void tbRestoreFromFolderClick();
    void sbCancelClick();
    void tbOptionsClick();
    void tbHelpClick();
    void tbExitClick();
    void tbAboutClick();

    IDesktop& FDesktop;

    // Settings (the settings file `xfs` holds them on disk).
    std::int32_t FLanguageId = 1033;
    std::string FDbVersion;
    std::string FBackupFolder;
    TBackupType FDefBackupType = TBackupType::btDbOnly;
    bool FRestoreTrackDetails = true;
    std::unique_ptr<TSettings> xfs;
    // The settings as this window last read or saved them: a save writes only what differs from
    // these, so that a `config set` made meanwhile by the command line is kept.
    TConfig FSavedConfig;

    // The catalog, open from start-up to the end.
    std::unique_ptr<TDal> FDal;
    // The catalog's rows as loaded at start-up; never changed afterwards.
    std::vector<TBackup> FBackups;
    // Records of rows added later (by Import and by finished backups); they live as long as the
    // window. A deque keeps their addresses stable.
    std::deque<TBackup> FAddedBackups;
    // The list's watermark.
    QPixmap FPng;
    bool FActivated = false;
    // A drag of the window by its top panel that the window system does not perform itself.
    bool FDragging = false;
    Qt::MouseButton FDragButton = Qt::NoButton;
    QPoint FDragOffset;
    QString FStatusText;
    QString FBfdTitle;

    std::chrono::milliseconds FCatalogWait{5000};

    // The running job and what carries its reports (released in this order, after the job).
    TJobOptions FJobOptions;
    std::unique_ptr<TWindowReports> FWindowReports;
    std::unique_ptr<TQtJobReporter> FReporter;
    std::unique_ptr<TQvThread> FThread;
    // The record of the row that a running update makes anew.
    TBackup* FUpdating = nullptr;
    // Close Application was chosen while a job ran: the program ends when the job has finished.
    bool FCloseAfterJob = false;

    // Controls.
    TGradientPanel* pnlTop = nullptr;
    TFlatButton* tbImport = nullptr;
    TFlatButton* tbBackup = nullptr;
    TBevel* tb1 = nullptr;
    TFlatButton* tbView = nullptr;
    TFlatButton* tbRestore = nullptr;
    TFlatButton* tbUpdate = nullptr;
    TFlatButton* tbDelete = nullptr;
    TBevel* tb2 = nullptr;
    TFlatButton* tbViewFromFolder = nullptr;
    TFlatButton* tbRestoreFromFolder = nullptr;
    TBevel* tb3 = nullptr;
    TFlatButton* tbOptions = nullptr;
    TFlatButton* tbHelp = nullptr;
    TFlatButton* tbExit = nullptr;
    TFlatButton* tbAbout = nullptr;
    TBackupListView* lv = nullptr;
    TBackupListModel* FModel = nullptr;
    TGradientPanel* pnlStatus = nullptr;
    QProgressBar* pb = nullptr;
    TFlatButton* sbCancel = nullptr;
    QMenu* pm = nullptr;
    QAction* miImport = nullptr;
    QAction* miBackup = nullptr;
    QAction* miView = nullptr;
    QAction* miCheck = nullptr;
    QAction* miRestore = nullptr;
    QAction* miUpdate = nullptr;
    QAction* miDelete = nullptr;
    QAction* miViewFromFolder = nullptr;
    QAction* miRestoreFromFolder = nullptr;
    QAction* miOptions = nullptr;
    QAction* miHelp = nullptr;
    QAction* miExit = nullptr;
    QAction* miAbout = nullptr;
};

}  // namespace lyra::ui
