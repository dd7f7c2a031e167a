// TQtJobReporter: the bridge between a job's thread and the window. The job reports through it
// from its own thread; each report runs on the main thread, on `target` (the main window), while
// the job waits for it to finish (a blocking queued call), so the job never touches a widget.
// Finished is the exception: it is queued without waiting, because the main thread answers it by
// releasing the job, which joins the job's thread.
//
// Three rules keep this free of deadlocks: a blocking report is never made from the main thread
// (checked here: such a call would wait for itself); the main thread never waits for the job (the
// window refuses to close while a job runs); and Finished never blocks.
// Thread affinity: every method but the constructor is called on the job's thread. Ownership:
// `context` (whose thread runs the reports) and `target` must outlive every call, which the window
// ensures by owning both the job and this reporter and releasing the reporter after the job.
#pragma once

#include <QObject>

#include "jobs/JobReporter.h"

namespace lyra::ui {

class TQtJobReporter final : public IJobReporter {
public:
    TQtJobReporter(QObject& context, IJobReporter& target);

    void ShowBegin(const std::string& text) override;
    void ShowStep(const std::string& label, int position) override;
    bool CheckStop(const std::string& question) override;
    bool ConfirmRestore(const TRestoreForecast& forecast, const std::string& question) override;
    void Alert(const std::string& text) override;
    void Cancel(const std::string& text) override;
    void ShowNoEnoughSpace(const std::string& statusText, const std::string& message) override;
    void ShowEnd(TJobKind kind, const TBackup& backup, const std::string& text,
                 const TJobSummary& summary) override;
    void ShowError(const std::string& statusText, const std::string& message) override;
    void Finished() noexcept override;

private:
    // Runs `report` on the context's thread and returns when it has run.
    template <typename TReport>
    void RunOnMainThread(TReport report);

    QObject& FContext;
    IJobReporter& FTarget;
};

}  // namespace lyra::ui
