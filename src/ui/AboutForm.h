// TFormAbout: the modal About dialog: the product name and version, the rights notice, and the
// support e-mail address as a link that starts a new mail through the desktop.
// Thread affinity: main thread only. Ownership: created for one use on the caller's stack; its
// controls are its Qt children; `desktop` must outlive it.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include "ui/Desktop.h"
#include "ui/Look.h"

namespace lyra::ui {

class TFormAbout : public QDialog {
    Q_OBJECT
public:
    // `email`: the support e-mail address that the link shows and mails to.
    TFormAbout(QWidget* owner, IDesktop& desktop, QString email);

    QLabel* const lblProduct;
    QLabel* const lblCopyright;
    TLinkLabel* const lblEmail;
    QPushButton* const btnOk;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FormCreate();
    void lblEmailClick();

    IDesktop& FDesktop;
    QString FEmail;
};

}  // namespace lyra::ui
