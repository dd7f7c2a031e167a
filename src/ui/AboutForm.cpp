/*
 * Builds the About dialog in code, at fixed positions: the controls are made as Qt children,
 * named, placed and connected, and then FormCreate sets their texts. OK or Esc accepts the dialog,
 * and a click on the e-mail label asks the desktop to open a mailto: link. showEvent centres the
 * dialog each time it is shown.
 */
#include "ui/AboutForm.h"

#include <QKeyEvent>
#include <QUrl>

#include "ui/Texts.h"

namespace lyra::ui {

TFormAbout::TFormAbout(QWidget* owner, IDesktop& desktop, QString email)
    : QDialog(owner),
      lblProduct(new QLabel(this)),
      lblCopyright(new QLabel(this)),
      lblEmail(new TLinkLabel(this)),
      btnOk(new QPushButton(this)),
      FDesktop(desktop),
      FEmail(std::move(email)) {
    // The size is fixed, since the controls are placed at fixed coordinates and would not follow a
    // resize.
    MakeFixedDialog(this, QSize(294, 235));
    lblProduct->setObjectName(QStringLiteral("lblProduct"));
    lblCopyright->setObjectName(QStringLiteral("lblCopyright"));
    lblEmail->setObjectName(QStringLiteral("lblEmail"));
    btnOk->setObjectName(QStringLiteral("btnOk"));
    // The labels keep their size whatever their text: a long text is cut.
    lblProduct->setGeometry(20, 20, 253, 13);
    lblCopyright->setGeometry(20, 137, 253, 13);
    lblEmail->setGeometry(20, 156, 253, 13);
    btnOk->setGeometry(198, 192, 75, 25);
    btnOk->setDefault(true);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(lblEmail, &TLinkLabel::Clicked, this, &TFormAbout::lblEmailClick);
    FormCreate();
}

void TFormAbout::FormCreate() {
    setWindowTitle(Text("FormAboutCaption"));
    lblProduct->setText(Text("FormAboutLabelProductCaption"));
    lblCopyright->setText(Text("FormAboutLabelCopyrightCaption"));
    lblEmail->setText(FEmail);
    btnOk->setText(Text("ButtonOkCaption"));
}

void TFormAbout::lblEmailClick() { FDesktop.OpenUrl(QUrl(QStringLiteral("mailto:") + FEmail)); }

void TFormAbout::keyPressEvent(QKeyEvent* event) {
    // The OK button is also the cancel button: Esc closes with OK.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TFormAbout::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The base handling runs first, and the centring then repeats on every show, not only the
    // first.
    CentreOnScreen(this);
}

}  // namespace lyra::ui
