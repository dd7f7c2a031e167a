// TFormException: the crash report dialog. It shows an apology, the support e-mail address as a
// link, and a read-only report (system details, the error, and the call stack recorded where the
// error was raised) that the user can select with Ctrl+A, copy and mail. It ends with kAbort (Close
// Application), kIgnore (Continue, the default button: Enter goes on) or QDialog::Rejected (closed
// by its close box).
// Also here: capturing an escaped error with its stack, and the report's text.
// Thread affinity: main thread only. Ownership: created for one use; the desktop must outlive it.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "ui/Desktop.h"
#include "ui/Look.h"
#include "ui/SystemInfo.h"

namespace lyra::ui {

// An error that escaped, as the report shows it.
struct TCaughtError {
    std::string ClassName;           // the exception's type, e.g. "lyra::EIoError"
    std::string Message;             // what() of a standard exception; empty otherwise
    std::vector<std::string> Stack;  // recorded where it was raised; empty when none was
    bool FileInUse = false;          // an EFileInUse: another program is writing a database
};

// Describes the exception that is being handled. Call it first thing inside a catch block (before
// anything else may throw), so that the recorded stack is still the one of this exception.
[[nodiscard]] TCaughtError CaptureCurrentError();
// Describes `error` (with a stack only when tracking recorded it on this thread).
[[nodiscard]] TCaughtError DescribeError(const std::exception& error);

// The report, line by line: "OS: " with name, product type and service pack (separated by single
// spaces, so the line ends with a space when there is no service pack), "CPU: ", the six memory
// lines, an empty line, "<class name>: <message>", and the stack's lines.
[[nodiscard]] std::vector<std::string> BuildCrashReport(const TSystemInfo& system,
                                                        const TCaughtError& error);

class TFormException : public QDialog {
    Q_OBJECT
public:
    // Results besides QDialog::Rejected (the close box); the values of the classic modal results.
    static constexpr int kAbort = 3;   // Close Application
    static constexpr int kIgnore = 5;  // Continue

    // `email`: the support address; `error`: what to report; `system`: the machine's facts.
    TFormException(QWidget* owner, IDesktop& desktop, QString email, TCaughtError error,
                   const TSystemInfo& system);

    QLabel* const lbl1;
    QLabel* const lbl2;
    TLinkLabel* const lblEmail;
    QPlainTextEdit* const mm;
    QPushButton* const btnCloseApplication;
    QPushButton* const btnContinue;
    QLabel* const img;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate(const TSystemInfo& system);
    void lblEmailClick();

    IDesktop& FDesktop;
    QString FEmail;
    TCaughtError FException;
};

}  // namespace lyra::ui
