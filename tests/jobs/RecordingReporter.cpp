/*
 * Every IJobReporter call goes through Record, which builds a TReport, appends it under FMutex and
 * then calls the test's hook outside the lock. The query methods copy the reports under the lock
 * and filter the copy, so the test's thread can read them while the job is still reporting.
 * CheckStop and ConfirmRestore answer from scripted values. Finished fulfils the promise that
 * WaitFinished waits on, and a second Finished is noted as a violation.
 */
#include "RecordingReporter.h"

#include <chrono>

namespace lyra::test {

// The future is taken from FFinishedPromise, so the promise must be declared, and therefore
// constructed, before FFinishedFuture, as it is in the header.
TRecordingReporter::TRecordingReporter() : FFinishedFuture(FFinishedPromise.get_future()) {}

void TRecordingReporter::ScriptAnswers(std::deque<bool> answers) {
    std::lock_guard lock(FMutex);
    // Replaces any answers left from an earlier script rather than appending to them.
    FAnswers = std::move(answers);
}

void TRecordingReporter::ScriptConfirm(bool answer) {
    std::lock_guard lock(FMutex);
    FConfirm = answer;
}

void TRecordingReporter::OnReport(std::function<void(const TReport&)> hook) {
    std::lock_guard lock(FMutex);
    FHook = std::move(hook);
}

bool TRecordingReporter::WaitFinished() {
    // Returns false after a minute without Finished, so a hung job fails the test instead of
    // blocking it.
    return FFinishedFuture.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
}

void TRecordingReporter::Record(std::string method, std::string text, std::string text2,
                                int position, TJobKind kind, TBackup backup, TJobSummary summary,
                                TRestoreForecast forecast) {
    TReport report;
    report.Method = std::move(method);
    report.Text = std::move(text);
    report.Text2 = std::move(text2);
    report.Position = position;
    report.Kind = kind;
    report.Backup = std::move(backup);
    report.Summary = std::move(summary);
    report.Forecast = std::move(forecast);
    std::function<void(const TReport&)> hook;
    {
        std::lock_guard lock(FMutex);
        // A report after Finished is still stored, but it is also listed as a violation.
        if (FFinished) FViolations.push_back(report.Method + " after Finished");
        FReports.push_back(report);
        // The hook is copied under the lock, so OnReport may replace it while the copy runs.
        hook = FHook;
    }
    // The hook runs unlocked: it may ask the job to stop or look at the reports.
    if (hook) hook(report);
}

std::vector<TReport> TRecordingReporter::Reports() const {
    std::lock_guard lock(FMutex);
    return FReports;
}

std::vector<std::string> TRecordingReporter::Methods() const {
    std::vector<std::string> methods;
    // Reports() copies under the lock, and the loop then works on that copy without holding it.
    for (const TReport& report : Reports()) methods.push_back(report.Method);
    return methods;
}

std::vector<std::string> TRecordingReporter::Shape() const {
    std::vector<std::string> shape;
    for (const TReport& report : Reports()) {
        if (report.Method == "ShowStep") continue;
        // For ShowBegin, ShowStep, CheckStop, ShowStep, CheckStop, Cancel, the shape is ShowBegin,
        // CheckStop, Cancel.
        if (!shape.empty() && shape.back() == report.Method) continue;
        shape.push_back(report.Method);
    }
    return shape;
}

std::vector<int> TRecordingReporter::Positions(const std::string& prefix) const {
    std::vector<int> positions;
    for (const TReport& report : Reports()) {
        // rfind from position 0 tests whether Text starts with prefix, so an empty prefix matches
        // every ShowStep.
        if (report.Method == "ShowStep" && report.Text.rfind(prefix, 0) == 0) {
            positions.push_back(report.Position);
        }
    }
    return positions;
}

std::vector<std::string> TRecordingReporter::Texts(const std::string& method) const {
    std::vector<std::string> texts;
    for (const TReport& report : Reports()) {
        if (report.Method == method) texts.push_back(report.Text);
    }
    return texts;
}

TReport TRecordingReporter::Last() const {
    std::lock_guard lock(FMutex);
    // Before any report, this gives a default TReport with an empty Method.
    return FReports.empty() ? TReport{} : FReports.back();
}

std::vector<std::string> TRecordingReporter::Violations() const {
    std::lock_guard lock(FMutex);
    return FViolations;
}

void TRecordingReporter::ShowBegin(const std::string& text) { Record("ShowBegin", text); }

void TRecordingReporter::ShowStep(const std::string& label, int position) {
    Record("ShowStep", label, {}, position);
}

bool TRecordingReporter::CheckStop(const std::string& question) {
    // The report is recorded and the hook run before the answer is taken, so a hook may rescript
    // the answer to this very question.
    Record("CheckStop", question);
    std::lock_guard lock(FMutex);
    // Once the scripted answers run out, every further question is answered true.
    if (FAnswers.empty()) return true;
    const bool answer = FAnswers.front();
    FAnswers.pop_front();
    return answer;
}

bool TRecordingReporter::ConfirmRestore(const TRestoreForecast& forecast,
                                        const std::string& question) {
    // The forecast is stored with the report, so Forecast() can return it later.
    Record("ConfirmRestore", question, {}, -1, TJobKind::Backup, {}, {}, forecast);
    std::lock_guard lock(FMutex);
    return FConfirm;
}

TRestoreForecast TRecordingReporter::Forecast() const {
    std::lock_guard lock(FMutex);
    // Searches from the back, so the latest ConfirmRestore wins.
    for (auto report = FReports.rbegin(); report != FReports.rend(); ++report) {
        if (report->Method == "ConfirmRestore") return report->Forecast;
    }
    return {};
}

void TRecordingReporter::Alert(const std::string& text) { Record("Alert", text); }

void TRecordingReporter::Cancel(const std::string& text) { Record("Cancel", text); }

void TRecordingReporter::ShowNoEnoughSpace(const std::string& statusText,
                                           const std::string& message) {
    Record("ShowNoEnoughSpace", statusText, message);
}

void TRecordingReporter::ShowEnd(TJobKind kind, const TBackup& backup, const std::string& text,
                                 const TJobSummary& summary) {
    Record("ShowEnd", text, {}, -1, kind, backup, summary);
}

TJobSummary TRecordingReporter::Summary() const {
    std::lock_guard lock(FMutex);
    // Searches from the back, so the latest ShowEnd gives the summary.
    for (auto report = FReports.rbegin(); report != FReports.rend(); ++report) {
        if (report->Method == "ShowEnd") return report->Summary;
    }
    return {};
}

std::vector<std::string> TRecordingReporter::Skipped(TSkipReason reason) const {
    const TJobSummary summary = Summary();
    std::vector<std::string> names;
    // SkippedFor yields pointers into the local summary copy, which lives until the loop is done.
    for (const TSkippedItem* item : summary.SkippedFor(reason)) names.push_back(item->Name);
    return names;
}

void TRecordingReporter::ShowError(const std::string& statusText, const std::string& message) {
    Record("ShowError", statusText, message);
}

void TRecordingReporter::Finished() noexcept {
    std::lock_guard lock(FMutex);
    // A second set_value on the promise would throw inside this noexcept method, so a repeat call
    // only records the violation.
    if (FFinished) {
        FViolations.push_back("Finished twice");
        return;
    }
    FFinished = true;
    FFinishedPromise.set_value();
}

}  // namespace lyra::test
