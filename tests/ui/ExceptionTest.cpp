// Escaped errors: the stack recorded where an exception was raised, the machine's facts, the
// report's text, the crash report dialog, and the application-wide handler that shows it.
#include <thread>

#include <QKeyEvent>
#include <QTest>

#include "UiTestSupport.h"
#include "text/Error.h"
#include "ui/Application.h"
#include "ui/ExceptionForm.h"
#include "ui/ExceptionTrace.h"
#include "ui/MainForm.h"
#include "ui/SystemInfo.h"

namespace lyra::test {
namespace {

using ui::TCaughtError;
using ui::TFormException;

// noinline keeps this function as its own frame, so its name can appear at the top of the recorded
// stack.
[[gnu::noinline]] void ThrowFromDeepInside() {
    throw EIoError("Cannot read the catalog", "/data/Lyrasafe.mdb");
}

// Tracking on for the test, off again afterwards.
struct TTracking {
    // Tracking is stopped in the destructor, so it also ends when a failed ASSERT leaves the test
    // early.
    TTracking() { ui::StartExceptionTracking(); }
    ~TTracking() { ui::StopExceptionTracking(); }
};

TEST(ExceptionTraceTest, RecordsTheStackWhereTheExceptionWasRaised) {
    TTracking tracking;
    try {
        ThrowFromDeepInside();
    } catch (const std::exception& error) {
        const TCaughtError caught = ui::DescribeError(error);
        EXPECT_EQ(caught.ClassName, "lyra::EIoError");
        // The message and the path are joined with ": ".
        EXPECT_EQ(caught.Message, "Cannot read the catalog: /data/Lyrasafe.mdb");
        // ASSERT before front() is read.
        ASSERT_FALSE(caught.Stack.empty());
        // The innermost frame is the thrower, with module, function, file and line.
        const std::string& top = caught.Stack.front();
        // rfind at position 0 checks that the frame starts with its "0x" address.
        EXPECT_EQ(top.rfind("0x", 0), 0u) << top;
        // The module part is the test program's name plus a hexadecimal offset.
        EXPECT_NE(top.find("lyra_ui_tests+0x"), std::string::npos) << top;
        EXPECT_NE(top.find("ThrowFromDeepInside"), std::string::npos) << top;
        EXPECT_NE(top.find("ExceptionTest.cpp:"), std::string::npos) << top;
    }
}

TEST(ExceptionTraceTest, NoStackWithoutTrackingOrForAnotherObject) {
    // This throw happens before TTracking is built, so nothing was recorded for it.
    try {
        ThrowFromDeepInside();
    } catch (const std::exception& error) {
        EXPECT_TRUE(ui::DescribeError(error).Stack.empty());
    }
    TTracking tracking;
    // Raised on another thread and carried over: this thread recorded nothing for it.
    std::exception_ptr carried;
    // join() finishes the thread before the rethrow, so carried is set by then.
    std::thread([&] {
        try {
            ThrowFromDeepInside();
        } catch (...) {
            carried = std::current_exception();
        }
    }).join();
    try {
        std::rethrow_exception(carried);
    } catch (const std::exception& error) {
        EXPECT_TRUE(ui::DescribeError(error).Stack.empty());
    }
    // A rethrow keeps the stack of the original throw.
    try {
        // A bare throw rethrows the same exception object, so the stack recorded for it is still
        // found.
        try {
            ThrowFromDeepInside();
        } catch (...) {
            throw;
        }
    } catch (const std::exception& error) {
        EXPECT_FALSE(ui::DescribeError(error).Stack.empty());
    }
}

TEST(SystemInfoTest, ReadsNamesAndFiguresFromSystemTexts) {
    // PRETTY_NAME is used when present; quotes are removed.
    EXPECT_EQ(ui::OsNameFromOsRelease("NAME=\"Debian GNU/Linux\"\nVERSION=\"12 (bookworm)\"\n"
                                      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
              "Debian GNU/Linux 12 (bookworm)");
    // Without PRETTY_NAME, NAME and VERSION are joined, and escaped single quotes are unescaped.
    EXPECT_EQ(ui::OsNameFromOsRelease("NAME=Alpine\nVERSION='3.19 \\'edge\\''\n"),
              "Alpine 3.19 'edge'");
    EXPECT_EQ(ui::OsNameFromOsRelease(""), "");
    // The first "model name" wins, with its surrounding spaces trimmed.
    EXPECT_EQ(ui::CpuNameFromCpuInfo("processor\t: 0\nmodel name\t:  AMD EPYC 7B13  \n"
                                     "processor\t: 1\nmodel name\t: other\n"),
              "AMD EPYC 7B13");
    // Without a model name, the Hardware line gives the name.
    EXPECT_EQ(ui::CpuNameFromCpuInfo("processor\t: 0\nHardware\t: BCM2835\n"), "BCM2835");
    const std::string memInfo =
        "MemTotal:       16303316 kB\nSwapFree:  0 kB\nHugePages_Total: 4\n";
    // Values in kB are multiplied by 1024; HugePages_Total has no unit and is returned as it is
    // (4, not 4096).
    EXPECT_EQ(ui::MemInfoField(memInfo, "MemTotal"), 16303316ull * 1024);
    EXPECT_EQ(ui::MemInfoField(memInfo, "SwapFree"), 0u);
    EXPECT_EQ(ui::MemInfoField(memInfo, "HugePages_Total"), 4u);
    // A field that is not listed gives nullopt, not zero.
    EXPECT_EQ(ui::MemInfoField(memInfo, "MemFree"), std::nullopt);
    // With 57 virtual bits the result is 2^57 / 2 = 2^56; without an address sizes line it is
    // 2^47.
    EXPECT_EQ(ui::AddressSpaceFromCpuInfo("address sizes\t: 46 bits physical, 57 bits virtual\n"),
              std::uint64_t{1} << 56);
    EXPECT_EQ(ui::AddressSpaceFromCpuInfo("model name : x\n"), std::uint64_t{1} << 47);

    // These figures are read from the running machine, so only relations between them are checked;
    // ServicePack stays empty here.
    const ui::TSystemInfo system = ui::ReadSystemInfo();
    EXPECT_FALSE(system.ProductType.empty());
    EXPECT_TRUE(system.ServicePack.empty());
    EXPECT_GT(system.TotalPhysical, 0u);
    EXPECT_LE(system.FreePhysical, system.TotalPhysical);
    EXPECT_LE(system.FreeVirtual, system.TotalVirtual);
    EXPECT_GT(system.FreeVirtual, 0u);
}

ui::TSystemInfo SampleSystem() {
    ui::TSystemInfo system;
    system.OsName = "Debian GNU/Linux 12 (bookworm)";
    system.ProductType = "Linux 6.1.0";
    system.CpuName = "AMD EPYC";
    system.TotalPhysical = 1000;
    system.FreePhysical = 400;
    system.TotalPageFile = 300;
    system.FreePageFile = 200;
    // 140737488355328 is 2^47, the same as the fallback address space above.
    system.TotalVirtual = 140737488355328;
    system.FreeVirtual = 140737000000000;
    return system;
}

// Eight lines of machine facts, a blank line, the "class: message" line, and then the stack lines
// in order; the OS line keeps a trailing space.
TEST(CrashReportTest, ReportListsSystemErrorAndStack) {
    const auto report =
        ui::BuildCrashReport(SampleSystem(), {"lyra::EIoError", "disk full", {"0x1 a", "0x2 b"}});
    const std::vector<std::string> expected = {
        "OS: Debian GNU/Linux 12 (bookworm) Linux 6.1.0 ",
        "CPU: AMD EPYC",
        "Total Physical Memory: 1000",
        "Free Physical Memory: 400",
        "Total PageFile Memory: 300",
        "Free PageFile Memory: 200",
        "Total Virtual Memory: 140737488355328",
        "Free Virtual Memory: 140737000000000",
        "",
        "lyra::EIoError: disk full",
        "0x1 a",
        "0x2 b",
    };
    EXPECT_EQ(report, expected);
    // An empty message and no recorded stack: the report ends with "<class>: ".
    const auto bare = ui::BuildCrashReport(SampleSystem(), {"std::exception", "", {}});
    EXPECT_EQ(bare.back(), "std::exception: ");
    // Eight fact lines, the blank line and the error line make 10.
    EXPECT_EQ(bare.size(), 10u);
}

class CrashDialogTest : public TUiTest {};

TEST_F(CrashDialogTest, DialogShowsTheReportAndEndsWithTheChosenButton) {
    // An empty stack, so the text ends right after the error line.
    TFormException dialog(nullptr, FDesktop, QStringLiteral("help@example.org"),
                          {"lyra::EIoError", "disk full", {}}, SampleSystem());
    EXPECT_EQ(dialog.size(), QSize(474, 335));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Unknown Exception"));
    EXPECT_EQ(dialog.lbl1->text(), QStringLiteral("A unknown exception occurred."));
    EXPECT_EQ(dialog.btnCloseApplication->text(), QStringLiteral("Close &Application"));
    EXPECT_EQ(dialog.btnContinue->text(), QStringLiteral("&Continue"));
    EXPECT_EQ(dialog.img->geometry(), QRect(16, 8, 24, 24));
    EXPECT_EQ(dialog.mm->geometry(), QRect(16, 84, 441, 193));
    EXPECT_EQ(dialog.btnContinue->geometry(), QRect(252, 294, 97, 25));
    EXPECT_EQ(dialog.btnCloseApplication->geometry(), QRect(360, 294, 97, 25));
    // Enter goes on; closing the program is never the default.
    EXPECT_TRUE(dialog.btnContinue->isDefault());
    EXPECT_FALSE(dialog.btnCloseApplication->isDefault());
    EXPECT_TRUE(dialog.mm->isReadOnly());
    EXPECT_TRUE(dialog.mm->toPlainText().endsWith(QStringLiteral("\n\nlyra::EIoError: disk full")));

    const int continued = DriveDialog(dialog, [&] {
        dialog.mm->setFocus();
        // Ctrl+A selects the whole report, which can then be copied even though the field is
        // read-only.
        QTest::keyClick(dialog.mm, Qt::Key_A, Qt::ControlModifier);
        EXPECT_EQ(dialog.mm->textCursor().selectedText().size(), dialog.mm->toPlainText().size());
        QTest::keyClick(dialog.mm, Qt::Key_X);  // read-only: typing changes nothing
        QTest::mouseClick(dialog.lblEmail, Qt::LeftButton);
        EXPECT_TRUE(dialog.isVisible());
        QTest::mouseClick(dialog.btnContinue, Qt::LeftButton);
    });
    // Continue ends with kIgnore; the same dialog is then driven twice more.
    EXPECT_EQ(continued, TFormException::kIgnore);
    EXPECT_TRUE(dialog.mm->toPlainText().endsWith(QStringLiteral("disk full")));
    ASSERT_EQ(FDesktop.Opened.size(), 1u);
    EXPECT_EQ(FDesktop.Opened[0], QUrl(QStringLiteral("mailto:help@example.org")));
    EXPECT_EQ(
        DriveDialog(dialog, [&] { QTest::mouseClick(dialog.btnCloseApplication, Qt::LeftButton); }),
        TFormException::kAbort);
    // Return presses the default button, Continue, so the result is kIgnore again.
    EXPECT_EQ(DriveDialog(dialog, [&] { QTest::keyClick(&dialog, Qt::Key_Return); }),
              TFormException::kIgnore);
}

// A widget whose handling of one event type throws, as a slot with a bug would.
class TThrowingWidget : public QWidget {
public:
    // Throwing from event() lets a sent QEvent::User raise an exception out of event delivery.
    bool event(QEvent* event) override {
        if (event->type() == QEvent::User) throw EInvalidArgument("a slot failed");
        return QWidget::event(event);
    }
};

TEST_F(CrashDialogTest, EscapedErrorShowsTheReportAndCloseApplicationEndsTheProgram) {
    auto* application = ui::TLyraApplication::Instance();
    ui::TFormMain form(FDesktop, {});
    TThrowingWidget widget;
    QStringList reports;
    // Each answer records the report text shown and returns the given button as the dialog's
    // result.
    auto answer = [&](int button) {
        // button is captured by copy because answer's parameter is gone once answer returns;
        // reports is captured by reference, since it outlives every call.
        return [&reports, button](QDialog& dialog) {
            reports << static_cast<TFormException&>(dialog).mm->toPlainText();
            return button;
        };
    };
    // The answers are used in order, one per escaped error: Continue, the close box (Rejected),
    // then Close Application.
    FDesktop.Dialogs = {answer(TFormException::kIgnore), answer(QDialog::Rejected),
                        answer(TFormException::kAbort)};
    QEvent first(QEvent::User);
    // sendEvent delivers the event at once, so the throw and its dialog both happen inside this
    // call.
    QApplication::sendEvent(&widget, &first);
    EXPECT_FALSE(application->TerminateRequested());
    QEvent second(QEvent::User);
    QApplication::sendEvent(&widget, &second);  // closed by its close box: goes on
    EXPECT_FALSE(application->TerminateRequested());
    QEvent third(QEvent::User);
    QApplication::sendEvent(&widget, &third);
    EXPECT_TRUE(application->TerminateRequested());
    // The request is reset so that later tests start without a pending termination.
    application->ResetTerminateRequest();

    ASSERT_EQ(reports.size(), 3);
    // The error line sits between the blank line and the first stack line, hence the newlines on
    // both sides.
    EXPECT_TRUE(reports[0].contains(QStringLiteral("\nlyra::EInvalidArgument: a slot failed\n")));
    EXPECT_TRUE(reports[0].contains(QStringLiteral("TThrowingWidget::event")));
    // DialogClasses records the class name of each dialog shown through FDesktop.
    EXPECT_EQ(FDesktop.DialogClasses.value(0), QStringLiteral("lyra::ui::TFormException"));
}

}  // namespace
}  // namespace lyra::test
