/*
 * Lays out the options dialog at fixed pixel positions, then fills its texts and item lists
 * through FormCreate. Only after that does it set the Tab order, because the radio buttons it
 * orders exist only once SetItems has run. The folder field changes only through sbFolderClick,
 * which asks the IDesktop for a folder starting from the current text. Each time the dialog is
 * shown, it is centred on the screen.
 */
#include "ui/OptionsForm.h"

#include "ui/Look.h"
#include "ui/Texts.h"

namespace lyra::ui {

TFormOptions::TFormOptions(QWidget* owner, IDesktop& desktop)
    : QDialog(owner),
      rgLanguage(new TRadioGroup(this)),
      lblBackupFolder(new QLabel(this)),
      edBackupFolder(new QLineEdit(this)),
      sbFolder(new QToolButton(this)),
      btnOk(new QPushButton(this)),
      btnCancel(new QPushButton(this)),
      rgDefBackupType(new TRadioGroup(this)),
      cbRestoreTrackDetails(new QCheckBox(this)),
      FDesktop(desktop) {
    // Taller than the three settings need, for the restore's check box below the folder.
    MakeFixedDialog(this, QSize(294, 372));
    rgLanguage->setObjectName(QStringLiteral("rgLanguage"));
    lblBackupFolder->setObjectName(QStringLiteral("lblBackupFolder"));
    edBackupFolder->setObjectName(QStringLiteral("edBackupFolder"));
    sbFolder->setObjectName(QStringLiteral("sbFolder"));
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    rgDefBackupType->setObjectName(QStringLiteral("rgDefBackupType"));
    cbRestoreTrackDetails->setObjectName(QStringLiteral("cbRestoreTrackDetails"));

    rgLanguage->setGeometry(16, 16, 262, 81);
    rgDefBackupType->setGeometry(16, 120, 262, 81);
    edBackupFolder->setGeometry(16, 251, 233, 21);
    edBackupFolder->setReadOnly(true);
    // The field is read-only, so the label's shortcut moves the focus to the "..." button, which
    // is the only way to change the folder.
    lblBackupFolder->setBuddy(sbFolder);
    sbFolder->setGeometry(255, 251, 23, 22);
    sbFolder->setAutoRaise(true);
    sbFolder->setText(QStringLiteral("..."));
    cbRestoreTrackDetails->setGeometry(16, 288, 262, 21);
    btnOk->setGeometry(64, 325, 75, 25);
    btnCancel->setGeometry(152, 325, 75, 25);
    // Enter presses OK, and Cancel does not become the default button when it has the focus.
    btnOk->setDefault(true);
    btnCancel->setAutoDefault(false);

    connect(sbFolder, &QToolButton::clicked, this, &TFormOptions::sbFolderClick);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Must run after the controls exist and before the Tab order below, since it creates the radio
    // buttons through SetItems.
    FormCreate();

    // Tab order from top to bottom: language, default type, folder, OK, Cancel.
    QWidget* last = rgLanguage->PlaceInTabOrder(btnCancel);
    // PlaceInTabOrder(btnCancel) makes Tab wrap from Cancel to the first language item; the
    // default-type items then follow the last language item, and the folder field follows them.
    setTabOrder(rgDefBackupType->PlaceInTabOrder(last), edBackupFolder);
    setTabOrder(edBackupFolder, sbFolder);
    setTabOrder(sbFolder, btnOk);
    setTabOrder(btnOk, btnCancel);
}

void TFormOptions::FormCreate() {
    setWindowTitle(Text("FormOptionsCaption"));
    rgLanguage->setTitle(Text("FormOptionsLabelLanguageCaption"));
    rgLanguage->SetItems({Text("English"), Text("French")});
    rgDefBackupType->setTitle(Text("FormOptionsLabelDefBackupType"));
    rgDefBackupType->SetItems({Text("btDbOnly"), Text("btDbAndFile")});
    lblBackupFolder->setText(Text("FormOptionsLabelBackupFolder"));
    // The label is sized to its translated text before it is placed just above the folder field,
    // which sits at y 251.
    lblBackupFolder->adjustSize();
    lblBackupFolder->move(16, 232);
    cbRestoreTrackDetails->setText(Text("FormOptionsRestoreTrackDetails"));
    btnOk->setText(Text("ButtonOkCaption"));
    btnCancel->setText(Text("ButtonCancelCaption"));
    FBfdTitle = Text("FormOptionsFolderDialogCaption");
}

void TFormOptions::sbFolderClick() {
    // An empty optional, as when the folder dialog is cancelled, leaves the field unchanged.
    const auto chosen = FDesktop.ChooseFolder(this, FBfdTitle, edBackupFolder->text());
    if (chosen) edBackupFolder->setText(*chosen);
}

void TFormOptions::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Centring comes after the base class has handled the show, on every show.
    CentreOnScreen(this);
}

}  // namespace lyra::ui
