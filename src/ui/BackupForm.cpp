/*
 * Builds the new-backup dialog in code: two labelled text fields, a two-item radio group for the
 * backup type, and OK and Cancel at fixed positions. The constructor creates and places the
 * controls, then FormCreate sets the texts and the radio items and sizes the labels to fit their
 * text; the tab order can only be set after that. OK runs btnOkClick, which checks the name before
 * accepting; Cancel rejects at once.
 */
#include "ui/BackupForm.h"

#include "jobs/BackupName.h"
#include "ui/Look.h"
#include "ui/Texts.h"

namespace lyra::ui {

TFormBackup::TFormBackup(QWidget* owner, IDesktop& desktop)
    : QDialog(owner),
      lblName(new QLabel(this)),
      lblCreator(new QLabel(this)),
      lbl(new QLabel(this)),
      edName(new QLineEdit(this)),
      edCreator(new QLineEdit(this)),
      btnOk(new QPushButton(this)),
      btnCancel(new QPushButton(this)),
      rgBackupType(new TRadioGroup(this)),
      FDesktop(desktop) {
    MakeFixedDialog(this, QSize(344, 268));
    lblName->setObjectName(QStringLiteral("lblName"));
    lblCreator->setObjectName(QStringLiteral("lblCreator"));
    lbl->setObjectName(QStringLiteral("lbl"));
    edName->setObjectName(QStringLiteral("edName"));
    edCreator->setObjectName(QStringLiteral("edCreator"));
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    rgBackupType->setObjectName(QStringLiteral("rgBackupType"));

    // A buddy lets the label's shortcut letter move the focus to its field.
    lblName->setBuddy(edName);
    lblCreator->setBuddy(edCreator);
    edName->setGeometry(106, 61, 209, 21);
    edCreator->setGeometry(106, 93, 209, 21);
    btnOk->setGeometry(93, 228, 75, 25);
    btnCancel->setGeometry(184, 228, 75, 25);
    rgBackupType->setGeometry(24, 137, 291, 73);
    btnOk->setDefault(true);
    btnOk->setAutoDefault(true);
    // With Cancel not auto-default, focusing it does not take the default from OK, so Enter still
    // means OK.
    btnCancel->setAutoDefault(false);
    connect(btnOk, &QPushButton::clicked, this, &TFormBackup::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    FormCreate();

    // Tab order: name, creator, type, OK, Cancel (the type's items exist once FormCreate ran).
    setTabOrder(edName, edCreator);
    setTabOrder(rgBackupType->PlaceInTabOrder(edCreator), btnOk);
    setTabOrder(btnOk, btnCancel);
}

void TFormBackup::FormCreate() {
    setWindowTitle(Text("FormBackupCaption"));
    lbl->setText(Text("FormBackupLabelCaption"));
    lblName->setText(Text("FormBackupLabelBackupNameCaption"));
    lblCreator->setText(Text("FormBackupLabelCreatorCaption"));
    rgBackupType->setTitle(Text("FormBackupLabelBackupTypeCaption"));
    // The item order is the TBackupType order: item 0 is the database only, item 1 the database
    // and its files; reordering these would change what the caller reads back.
    rgBackupType->SetItems({Text("btDbOnly"), Text("btDbAndFile")});
    btnOk->setText(Text("ButtonOkCaption"));
    btnCancel->setText(Text("ButtonCancelCaption"));
    // Labels are sized to their text before they are placed, so a translated caption widens the
    // label instead of being cut; only the top-left corners stay fixed.
    for (QLabel* label : {lbl, lblName, lblCreator}) label->adjustSize();
    lbl->move(24, 24);
    lblName->move(24, 64);
    lblCreator->move(24, 96);
}

void TFormBackup::btnOkClick() {
    // Trimmed as the caller trims it, so that what passes here is not empty there.
    if (TrimName(ToUtf8(edName->text())).empty()) {
        // The message is shown, the focus goes back to the name field, and the dialog stays open,
        // because accept() is not reached.
        FDesktop.Message(this, Text("FormBackupMessageInputBackupName"));
        edName->setFocus();
        return;
    }
    accept();
}

void TFormBackup::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Centred after the base handling, on every show.
    CentreOnScreen(this);
}

}  // namespace lyra::ui
