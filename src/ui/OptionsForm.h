// TFormOptions: the modal dialog for the user-interface language, the default backup type, the
// backup folder and whether a restore brings back track details. The caller fills the four
// controls before showing it and reads them after OK;
// the dialog itself reads and writes nothing else. The folder can be changed only through the
// folder dialog behind the "..." button.
// Thread affinity: main thread only. Ownership: created for one use on the caller's stack; its
// controls are its Qt children; `desktop` must outlive it.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "ui/Desktop.h"
#include "ui/RadioGroup.h"

namespace lyra::ui {

class TFormOptions : public QDialog {
    Q_OBJECT
public:
    TFormOptions(QWidget* owner, IDesktop& desktop);

    TRadioGroup* const rgLanguage;  // item 0 English, item 1 French
    QLabel* const lblBackupFolder;
    QLineEdit* const edBackupFolder;  // read-only
    QToolButton* const sbFolder;
    QPushButton* const btnOk;
    QPushButton* const btnCancel;
    TRadioGroup* const rgDefBackupType;  // item index = TBackupType value
    QCheckBox* const cbRestoreTrackDetails;

    // The title of the folder dialog.
    [[nodiscard]] const QString& FolderDialogTitle() const noexcept { return FBfdTitle; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    void sbFolderClick();

    IDesktop& FDesktop;
    QString FBfdTitle;
};

}  // namespace lyra::ui
