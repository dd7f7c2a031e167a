/*
 * Forwards each job report to the target on the thread of the context object. Every report except
 * Finished blocks the calling thread until the target has handled it, which is how answers such as
 * CheckStop's can be returned to the job. Finished is only queued.
 */
#include "ui/QtJobReporter.h"

#include <QThread>

namespace lyra::ui {

TQtJobReporter::TQtJobReporter(QObject& context, IJobReporter& target)
    : FContext(context), FTarget(target) {}

template <typename TReport>
void TQtJobReporter::RunOnMainThread(TReport report) {
    // A blocking call from the context's own thread would wait for itself forever.
    Q_ASSERT_X(QThread::currentThread() != FContext.thread(), "TQtJobReporter",
               "a blocking report made from the main thread");
    // With assertions compiled out, a call already on the context's thread runs the report
    // directly instead of waiting on itself.
    if (QThread::currentThread() == FContext.thread()) {
        report();
        return;
    }
    QMetaObject::invokeMethod(&FContext, std::move(report), Qt::BlockingQueuedConnection);
}

void TQtJobReporter::ShowBegin(const std::string& text) {
    // Capturing by reference is valid because the blocking call returns only after the lambda has
    // run.
    RunOnMainThread([&] { FTarget.ShowBegin(text); });
}

void TQtJobReporter::ShowStep(const std::string& label, int position) {
    RunOnMainThread([&] { FTarget.ShowStep(label, position); });
}

bool TQtJobReporter::CheckStop(const std::string& question) {
    // The job goes on unless the main thread answered that the user confirmed.
    bool stop = false;
    RunOnMainThread([&] { stop = FTarget.CheckStop(question); });
    return stop;
}

bool TQtJobReporter::ConfirmRestore(const TRestoreForecast& forecast, const std::string& question) {
    // Nothing is changed unless the main thread answered that the user agreed.
    bool agreed = false;
    RunOnMainThread([&] { agreed = FTarget.ConfirmRestore(forecast, question); });
    return agreed;
}

void TQtJobReporter::Alert(const std::string& text) {
    RunOnMainThread([&] { FTarget.Alert(text); });
}

void TQtJobReporter::Cancel(const std::string& text) {
    RunOnMainThread([&] { FTarget.Cancel(text); });
}

void TQtJobReporter::ShowNoEnoughSpace(const std::string& statusText, const std::string& message) {
    RunOnMainThread([&] { FTarget.ShowNoEnoughSpace(statusText, message); });
}

void TQtJobReporter::ShowEnd(TJobKind kind, const TBackup& backup, const std::string& text,
                             const TJobSummary& summary) {
    RunOnMainThread([&] { FTarget.ShowEnd(kind, backup, text, summary); });
}

void TQtJobReporter::ShowError(const std::string& statusText, const std::string& message) {
    RunOnMainThread([&] { FTarget.ShowError(statusText, message); });
}

void TQtJobReporter::Finished() noexcept {
    IJobReporter* target = &FTarget;
    // This call returns at once, so the lambda copies the target pointer rather than referring to
    // this reporter or its members, which may be gone when it runs.
    QMetaObject::invokeMethod(
        &FContext, [target] { target->Finished(); }, Qt::QueuedConnection);
}

}  // namespace lyra::ui
