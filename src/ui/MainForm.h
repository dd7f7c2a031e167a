// TFormMain: the program's one main window and its whole life: start-up (data folder, settings,
// texts, window shape, catalog, the list of backups), the twelve commands of its tool buttons and
// context menu, the reports of a running job (status line, progress bar, Cancel button, commands
// switched off and on), and the handler that shows every escaped error in the crash report.
//
// The window has no system frame: a rounded shape with a dark outline, a gradient top panel that
// carries the title and the tool buttons and by which the window is dragged, the list of backups,
// and a gradient status panel.
//
// Thread affinity: main thread only; a job's reports reach it through TQtJobReporter. Ownership:
// the window owns its settings storage, its backup records (those loaded at start-up and those
// added later, which the list rows refer to) and its widgets (as Qt children). `desktop` must
// outlive the window.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QPoint>
#include <QProgressBar>
#include <QStringList>
#include <QWidget>

#include "jobs/JobReporter.h"
#include "storage/Backup.h"
#include "text/Settings.h"
#include "ui/BackupList.h"
#include "ui/Desktop.h"
#include "ui/ExceptionForm.h"
#include "ui/Look.h"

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
    // Puts the error handler back and stops recording exception stacks (FormDestroy).
    ~TFormMain() override;

    // The current user-interface language, a Windows language identifier.
    [[nodiscard]] std::int32_t LanguageId() const noexcept { return FLanguageId; }

    // The four settings as the window holds them.
    [[nodiscard]] TConfig Config() const;
    // Reads the four settings from the settings file (defaults for missing ones).
    void LoadConfig();
    // Writes the four settings to the settings file; a failure to write is ignored, and a file
    // that could not be read at start-up is not replaced.
    void SaveConfig();
    // Puts the texts of the current language on the window: title, hints, menu, column titles.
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

    // The reports of a running job, on the main thread.
    void ShowBegin(const QString& text);
    void ShowStep(const QString& label, int position);
    [[nodiscard]] bool CheckStop(const QString& question);
    void Alert(const QString& text);
    void Cancel(const QString& text);
    void ShowNoEnoughSpace(const QString& statusText, const QString& message);
    void ShowError(const QString& statusText, const QString& message);

    // The handler of every error that escaped an event handler: shows the crash report and asks
    // the application to terminate when the user chose Close Application.
    void ApplicationException(const TCaughtError& error);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    TFlatButton* CreateToolButton(const char* name, const QString& picture, int left);
    void FormCreate(const QStringList& arguments);
    void FormActivate();
    // Whether the window may close now.
    [[nodiscard]] bool FormCloseQuery() const;
    // Ends a job's run on the window: commands back, `status` on the status line, progress bar and
    // Cancel button hidden, normal cursor.
    void EndJobDisplay(const QString& status);
    void SetStatusText(const QString& text);

    void pnlTopMouseDown(const QMouseEvent& event);
    void lvSelectItem();
    void lvContextPopup(const QPoint& at);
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
    std::unique_ptr<TSettings> xfs;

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
    QPoint FDragOffset;
    QString FStatusText;
    QString FBfdTitle;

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
