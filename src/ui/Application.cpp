#include "ui/Application.h"

#include <cstdio>

#include <QStyleFactory>

#include "text/Utility.h"
#include "text/Version.h"
#include "ui/Look.h"
#include "ui/Texts.h"

namespace lyra::ui {

TLyraApplication::TLyraApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // The title of plain message boxes. No display name: Qt would append it to every window's
    // title (" — Quorvel Lyrasafe" after "Options").
    setApplicationName(ToQString(TUtility::GetProductName()));
    // The desktop entry installed with the program, which names its icon.
    setDesktopFileName(QStringLiteral(LYRA_APP_ID));
    setApplicationVersion(ToQString(TUtility::GetProgramVersion()));
    // One style everywhere, so that the program looks the same on every desktop.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) setStyle(fusion);
    setFont(UiFont(11));
    QIcon icon;
    for (const int size : {16, 32, 48, 64, 128, 256}) {
        icon.addPixmap(Picture(QStringLiteral("appicon"), QSize(size, size), 1.0));
    }
    setWindowIcon(icon);
}

TLyraApplication* TLyraApplication::Instance() {
    return qobject_cast<TLyraApplication*>(QCoreApplication::instance());
}

void TLyraApplication::SetErrorHandler(TErrorHandler handler) { FHandler = std::move(handler); }

void TLyraApplication::HandleCurrentError() noexcept {
    try {
        const TCaughtError error = CaptureCurrentError();
        if (FHandler) {
            FHandler(error);
        } else {
            std::fprintf(stderr, "%s: %s\n", error.ClassName.c_str(), error.Message.c_str());
        }
    } catch (...) {
        // Showing the report failed as well: there is no better place left to tell.
        std::fputs("An error occurred while an error was being reported.\n", stderr);
    }
}

void TLyraApplication::RequestTerminate() {
    FTerminateRequested = true;
    QMetaObject::invokeMethod(this, &QCoreApplication::quit, Qt::QueuedConnection);
}

bool TLyraApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleCurrentError();
        return false;
    }
}

}  // namespace lyra::ui
