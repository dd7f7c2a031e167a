// TLyraApplication: the window program's application object. It is the one place where an error
// that escapes an event handler or a slot on the main thread is caught (Qt delivers every event
// through notify): the error goes to the handler that the main window installs, which shows the
// crash report; the program then goes on with its next event unless termination was asked for.
// Thread affinity: main thread only. Ownership: one object on the stack of main(); the handler's
// owner must remove it (SetErrorHandler({})) before it dies.
#pragma once

#include <functional>

#include <QApplication>

#include "ui/ExceptionForm.h"

namespace lyra::ui {

class TLyraApplication : public QApplication {
    Q_OBJECT
public:
    using TErrorHandler = std::function<void(const TCaughtError&)>;

    // Sets the application name (the title of plain message boxes) to the product name, the
    // desktop entry's name, the window icon, the style and the default font.
    TLyraApplication(int& argc, char** argv);

    // The application object of this process.
    [[nodiscard]] static TLyraApplication* Instance();

    // Installs the handler of escaped errors; an empty one restores the default, which writes the
    // error to the standard error stream.
    void SetErrorHandler(TErrorHandler handler);
    // Hands the error being handled to the handler. Call only inside a catch block.
    void HandleCurrentError() noexcept;

    // Ends the message loop after the current event, also when it has not started yet: then it
    // ends as soon as it starts, and TerminateRequested tells main() not to start it.
    void RequestTerminate();
    [[nodiscard]] bool TerminateRequested() const noexcept { return FTerminateRequested; }
    // Forgets a termination request that has not ended a message loop (tests run many windows in
    // one application object).
    void ResetTerminateRequest() noexcept { FTerminateRequested = false; }

    bool notify(QObject* receiver, QEvent* event) override;

private:
    TErrorHandler FHandler;
    bool FTerminateRequested = false;
};

}  // namespace lyra::ui
