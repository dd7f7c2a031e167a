// TRecordingReporter: the front end of the job tests. It records every report a job makes (under
// a mutex, since the job reports from its own thread), answers CheckStop from a script, lets a
// test act on a chosen report (ask the job to stop at a given step, delete a file mid-job), and
// fulfils a promise on Finished so that the test can wait for the job's end without sleeping.
// It also checks the reporting rules: nothing after Finished, Finished exactly once.
// Thread affinity: the reports come from the job's thread; the accessors run on the test's thread.
#pragma once

#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "jobs/JobReporter.h"

namespace lyra::test {

struct TReport {
    std::string Method;  // "ShowBegin", "ShowStep", "CheckStop", "Alert", "Cancel", ...
    std::string Text;    // the (first) text
    std::string Text2;   // ShowNoEnoughSpace's and ShowError's message
    int Position = -1;   // ShowStep's position
    TJobKind Kind = TJobKind::Backup;
    TBackup Backup;             // ShowEnd's record
    TJobSummary Summary;        // ShowEnd's summary
    TRestoreForecast Forecast;  // ConfirmRestore's numbers
};

class TRecordingReporter final : public IJobReporter {
public:
    TRecordingReporter();

    // The answers CheckStop gives, in order; when they run out, CheckStop answers true.
    void ScriptAnswers(std::deque<bool> answers);
    // The answer ConfirmRestore gives (true until told otherwise).
    void ScriptConfirm(bool answer);
    // Called on the job's thread with each report as it is recorded (before CheckStop answers).
    void OnReport(std::function<void(const TReport&)> hook);

    // Waits for Finished (at most a minute; a test that gets there has hung). True when it came.
    bool WaitFinished();

    [[nodiscard]] std::vector<TReport> Reports() const;
    // The methods called, in order (ShowStep repeated as often as it came).
    [[nodiscard]] std::vector<std::string> Methods() const;
    // The methods without ShowStep and without consecutive repeats: the shape of a run.
    [[nodiscard]] std::vector<std::string> Shape() const;
    // The positions of the ShowSteps whose text starts with `prefix`.
    [[nodiscard]] std::vector<int> Positions(const std::string& prefix) const;
    // The texts of the reports of `method`.
    [[nodiscard]] std::vector<std::string> Texts(const std::string& method) const;
    // The last report (the end of the run once Finished came).
    [[nodiscard]] TReport Last() const;
    // The numbers of the last ConfirmRestore (empty when there was none).
    [[nodiscard]] TRestoreForecast Forecast() const;
    // The summary of the ShowEnd that ended the run (empty when it did not end so).
    [[nodiscard]] TJobSummary Summary() const;
    // The names of the items that summary skipped for `reason`, in order.
    [[nodiscard]] std::vector<std::string> Skipped(TSkipReason reason) const;
    // Problems with the reporting rules seen so far (a report after Finished, a second Finished).
    [[nodiscard]] std::vector<std::string> Violations() const;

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
    void Record(std::string method, std::string text, std::string text2 = {}, int position = -1,
                TJobKind kind = TJobKind::Backup, TBackup backup = {}, TJobSummary summary = {},
                TRestoreForecast forecast = {});

    mutable std::mutex FMutex;
    std::vector<TReport> FReports;
    std::deque<bool> FAnswers;
    bool FConfirm = true;
    std::function<void(const TReport&)> FHook;
    std::vector<std::string> FViolations;
    bool FFinished = false;
    std::promise<void> FFinishedPromise;
    std::future<void> FFinishedFuture;
};

}  // namespace lyra::test
