// TFormBackup: the modal dialog that asks for a new backup's name, creator and type. The caller
// preselects the type, shows the dialog, and after OK reads the three controls (and trims the
// texts with TrimName). OK with an empty name (after that trimming) says so and keeps the dialog
// open.
// Thread affinity: main thread only. Ownership: created for one use on the caller's stack; its
// controls are its Qt children; `desktop` must outlive it.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui/Desktop.h"
#include "ui/RadioGroup.h"

namespace lyra::ui {

class TFormBackup : public QDialog {
    Q_OBJECT
public:
    TFormBackup(QWidget* owner, IDesktop& desktop);

    // The controls, which the caller fills before showing and reads after OK.
    QLabel* const lblName;
    QLabel* const lblCreator;
    QLabel* const lbl;
    QLineEdit* const edName;
    QLineEdit* const edCreator;
    QPushButton* const btnOk;
    QPushButton* const btnCancel;
    TRadioGroup* const rgBackupType;  // item index = TBackupType value

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    void btnOkClick();

    IDesktop& FDesktop;
};

}  // namespace lyra::ui
