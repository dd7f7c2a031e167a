// The entry point of the window program: the application object with the product name as its
// title, the one main window, and the message loop until that window has closed. An error before
// the main window could install its own handler is shown in the crash report as well.
#include <QApplication>

#include "text/Version.h"
#include "ui/Application.h"
#include "ui/Desktop.h"
#include "ui/ExceptionForm.h"
#include "ui/MainForm.h"

int main(int argc, char** argv) {
    lyra::ui::TLyraApplication application(argc, argv);
    lyra::ui::TQtDesktop desktop;
    try {
        lyra::ui::TFormMain form(desktop, QApplication::arguments().mid(1));
        if (application.TerminateRequested()) return 1;
        lyra::ui::CentreOnScreen(&form);
        form.show();
        // Take the focus at once, also where no window manager hands it out (a bare X server).
        form.activateWindow();
        return QApplication::exec();
    } catch (...) {
        const lyra::ui::TCaughtError error = lyra::ui::CaptureCurrentError();
        lyra::ui::TFormException dialog(nullptr, desktop, QStringLiteral(LYRA_SUPPORT_EMAIL), error,
                                        lyra::ui::ReadSystemInfo());
        desktop.ExecDialog(dialog);
        return 1;
    }
}
