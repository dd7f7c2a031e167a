/*
 * Turns an escaped exception into a TCaughtError and shows it in a fixed-size crash dialog.
 * CaptureCurrentError rethrows the current exception to sort it into EFileInUse, other standard
 * exceptions and anything else, attaching the stack recorded for it on this thread.
 * BuildCrashReport lays out system facts, the error line and the stack as text lines. The
 * constructor makes the controls, FormCreate sets their texts and positions and fills the
 * read-only report.
 */
#include "ui/ExceptionForm.h"

#include <algorithm>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

#include <QKeyEvent>
#include <QUrl>

#include "text/Error.h"
#include "ui/ExceptionTrace.h"
#include "ui/Texts.h"

namespace lyra::ui {
namespace {

// __cxa_demangle allocates its result with malloc, so free releases it; when demangling fails the
// raw type name is kept.
std::string Demangle(const char* name) {
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(name);
}

}  // namespace

TCaughtError DescribeError(const std::exception& error) {
    TCaughtError caught;
    // The stack is kept only if the recorded throw's object address matches this exception, so a
    // stack from another throw is not shown.
    caught.Stack = LastExceptionStack(&error);
    caught.ClassName = Demangle(typeid(error).name());
    caught.Message = error.what();
    return caught;
}

TCaughtError CaptureCurrentError() {
    try {
        // Rethrowing the exception being handled lets the catch clauses sort it; EFileInUse must
        // come before std::exception, which would also catch it.
        throw;
    } catch (const EFileInUse& error) {
        TCaughtError caught = DescribeError(error);
        caught.FileInUse = true;
        return caught;
    } catch (const std::exception& error) {
        return DescribeError(error);
    } catch (...) {
        TCaughtError caught;
        // With no object to compare, any stack still recorded on this thread is taken.
        caught.Stack = LastExceptionStack(nullptr);
        const std::type_info* type = abi::__cxa_current_exception_type();
        // The runtime can report no type; Message stays empty for a non-standard exception.
        caught.ClassName = type != nullptr ? Demangle(type->name()) : "unknown exception";
        return caught;
    }
}

std::vector<std::string> BuildCrashReport(const TSystemInfo& system, const TCaughtError& error) {
    std::vector<std::string> lines;
    lines.push_back("OS: " + system.OsName + ' ' + system.ProductType + ' ' + system.ServicePack);
    lines.push_back("CPU: " + system.CpuName);
    lines.push_back("Total Physical Memory: " + std::to_string(system.TotalPhysical));
    lines.push_back("Free Physical Memory: " + std::to_string(system.FreePhysical));
    lines.push_back("Total PageFile Memory: " + std::to_string(system.TotalPageFile));
    lines.push_back("Free PageFile Memory: " + std::to_string(system.FreePageFile));
    lines.push_back("Total Virtual Memory: " + std::to_string(system.TotalVirtual));
    lines.push_back("Free Virtual Memory: " + std::to_string(system.FreeVirtual));
    lines.emplace_back();
    lines.push_back(error.ClassName + ": " + error.Message);
    lines.insert(lines.end(), error.Stack.begin(), error.Stack.end());
    return lines;
}

TFormException::TFormException(QWidget* owner, IDesktop& desktop, QString email, TCaughtError error,
                               const TSystemInfo& system)
    : QDialog(owner),
      lbl1(new QLabel(this)),
      lbl2(new QLabel(this)),
      lblEmail(new TLinkLabel(this)),
      mm(new QPlainTextEdit(this)),
      btnCloseApplication(new QPushButton(this)),
      btnContinue(new QPushButton(this)),
      img(new QLabel(this)),
      FDesktop(desktop),
      FEmail(std::move(email)),
      FException(std::move(error)) {
    MakeFixedDialog(this, QSize(474, 335));
    lbl1->setObjectName(QStringLiteral("lbl1"));
    lbl2->setObjectName(QStringLiteral("lbl2"));
    lblEmail->setObjectName(QStringLiteral("lblEmail"));
    mm->setObjectName(QStringLiteral("mm"));
    btnCloseApplication->setObjectName(QStringLiteral("btnCloseApplication"));
    btnContinue->setObjectName(QStringLiteral("btnContinue"));
    img->setObjectName(QStringLiteral("img"));

    img->setGeometry(16, 8, 24, 24);
    img->setPixmap(Picture(QStringLiteral("errorsign"), QSize(24, 24), devicePixelRatioF()));
    lbl2->setWordWrap(true);
    mm->setGeometry(16, 84, 441, 193);
    mm->setReadOnly(true);
    mm->setLineWrapMode(QPlainTextEdit::NoWrap);
    mm->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QPalette palette = mm->palette();
    // The editor takes the button colour as its background so the read-only report does not look
    // like an input field.
    palette.setColor(QPalette::Base, palette.color(QPalette::Button));
    mm->setPalette(palette);
    mm->installEventFilter(this);
    btnContinue->setGeometry(252, 294, 97, 25);
    btnCloseApplication->setGeometry(360, 294, 97, 25);
    // Enter goes on: ending the program is never the default.
    btnContinue->setDefault(true);
    btnCloseApplication->setAutoDefault(false);

    // Each button ends the dialog with its own result code, which the caller reads from exec().
    connect(btnCloseApplication, &QPushButton::clicked, this, [this] { done(kAbort); });
    connect(btnContinue, &QPushButton::clicked, this, [this] { done(kIgnore); });
    connect(lblEmail, &TLinkLabel::Clicked, this, &TFormException::lblEmailClick);
    FormCreate(system);
}

void TFormException::FormCreate(const TSystemInfo& system) {
    setWindowTitle(Text("FormExceptionCaption"));
    lbl1->setText(Text("FormExceptionlbl1"));
    lbl2->setText(Text("FormExceptionlbl2"));
    btnCloseApplication->setText(Text("FormExceptionbtnCloseApplication"));
    btnContinue->setText(Text("FormExceptionbtnContinue"));
    lblEmail->setText(FEmail);
    lbl1->adjustSize();
    lbl1->move(52, 16);
    // The height comes from heightForWidth at the fixed width, so the wrapped invitation is not
    // clipped.
    lbl2->setGeometry(16, 38, 441, lbl2->heightForWidth(441));
    lblEmail->adjustSize();
    // Where the invitation needs a second line (fonts wider than the one the layout was made
    // for), the address moves down below it, still above the report.
    lblEmail->move(16, std::max(59, lbl2->geometry().bottom() + 2));

    QStringList report;
    for (const auto& line : BuildCrashReport(system, FException)) report << ToQString(line);
    mm->clear();
    mm->setPlainText(report.join(QLatin1Char('\n')));
}

bool TFormException::eventFilter(QObject* watched, QEvent* event) {
    if (watched == mm && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Extra modifiers besides Control still count; returning true consumes the key so the
        // editor never sees it.
        if (key->key() == Qt::Key_A && (key->modifiers() & Qt::ControlModifier)) {
            mm->selectAll();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// A mailto link built from the address goes to the desktop, which chooses the mail program.
void TFormException::lblEmailClick() { FDesktop.OpenUrl(QUrl(QStringLiteral("mailto:") + FEmail)); }

void TFormException::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Centring after the base class's showEvent places the dialog with its final fixed size.
    CentreOnScreen(this);
}

}  // namespace lyra::ui
