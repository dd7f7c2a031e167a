// TConsoleReporter: how a job reports on the command line. The job's reports run inline on its
// own thread (the program's main thread only waits for the job and passes Ctrl-C on to it), so
// every report here only prints, under a lock, and remembers how the job ended; the catalog work
// of a finished job is done by the command on the main thread afterwards.
//
// On a terminal the progress is one line that redraws itself: a bar, the percentage, the count of
// the stage (done/total) and, once a stage has run for a while, an estimate of the time it has
// left, then the step; otherwise it is plain lines, one whenever the percentage changes. Status
// texts go to standard output, skipped tracks (Alert) and errors to standard error. CheckStop asks
// its question on the terminal: "y" (or "yes", "o", "oui", "是") confirms; a second Ctrl-C while it
// asks, or no input to read, confirms too; `assumeYes` confirms without asking. ConfirmRestore
// asks the restore's question the same way, but there Ctrl-C or no input answers no. Thread
// affinity: reports on the job's thread; the accessors on the main thread after Finished.
// Ownership: the streams must outlive the reporter.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>

#include "jobs/JobReporter.h"

namespace lyra::cli {

// Counts the Ctrl-C presses since the program started (set from the signal handler).
std::atomic<int>& InterruptCount() noexcept;
// Installs the Ctrl-C handler that counts presses instead of ending the program.
void CatchInterrupts();

// Asks `question` on the terminal and reads the answer; true for yes. Without a terminal or input
// (end of file) the answer is `otherwise`.
bool AskYesNo(std::ostream& out, const std::string& question, bool otherwise);

// The answers that confirm, in the three languages.
bool IsYes(const std::string& answer);

class TConsoleReporter final : public IJobReporter {
public:
    enum class TEnd { Running, Finished, Cancelled, NoSpace, Failed };
    using TClock = std::function<std::chrono::steady_clock::time_point()>;

    // `clock` gives the time for the estimate of the time left (tests pass their own).
    TConsoleReporter(std::ostream& out, std::ostream& err, bool terminal, bool assumeYes,
                     TClock clock = std::chrono::steady_clock::now);

    void ShowBegin(const std::string& text) override;
    void ShowStep(const std::string& label, int position) override;
    void ShowProgress(const std::string& label, std::size_t done, std::size_t total) override;
    bool CheckStop(const std::string& question) override;
    bool ConfirmRestore(const TRestoreForecast& forecast, const std::string& question) override;
    void Alert(const std::string& text) override;
    void Cancel(const std::string& text) override;
    void ShowNoEnoughSpace(const std::string& statusText, const std::string& message) override;
    void ShowEnd(TJobKind kind, const TBackup& backup, const std::string& text,
                 const TJobSummary& summary) override;
    void ShowError(const std::string& statusText, const std::string& message) override;
    void Finished() noexcept override;

    // Waits at most `timeout` for Finished; true when it came.
    bool WaitFinished(std::chrono::milliseconds timeout);

    // How the job ended, and with what (valid after Finished).
    [[nodiscard]] TEnd End() const;
    [[nodiscard]] const TBackup& EndBackup() const noexcept { return FBackup; }
    [[nodiscard]] const std::string& EndText() const noexcept { return FEndText; }
    [[nodiscard]] TJobKind EndKind() const noexcept { return FKind; }
    [[nodiscard]] const TJobSummary& EndSummary() const noexcept { return FSummary; }
    [[nodiscard]] const std::string& EndMessage() const noexcept { return FEndMessage; }

private:
    // Ends the progress line on a terminal so that the next output starts on a line of its own.
    void BreakLine();
    // `counts` is "" or " done/total" with the estimate of the time left.
    void Draw(const std::string& label, int position, const std::string& counts);
    // The counts of item `done` of `total` and the time left, as Draw shows them.
    std::string Counts(std::size_t done, std::size_t total);
    // Asks `question` on the terminal (the lock held): true for yes; `otherwise` when Ctrl-C was
    // pressed again while it asked or there was no input to read; true without asking under
    // `assumeYes`.
    bool Ask(const std::string& question, bool otherwise);

    std::ostream& FOut;
    std::ostream& FErr;
    const bool FTerminal;
    const bool FAssumeYes;
    const TClock FClock;

    mutable std::mutex FMutex;
    std::condition_variable FFinishedSignal;
    bool FFinished = false;
    bool FLineOpen = false;  // a progress line is on the terminal
    int FLastPosition = -1;  // the percentage last printed as a plain line
    // The counted stage running now: its size, the last count and when it started.
    std::size_t FStageTotal = 0;
    std::size_t FStageDone = 0;
    std::chrono::steady_clock::time_point FStageStart;
    TEnd FEnd = TEnd::Running;
    TJobKind FKind = TJobKind::Backup;
    TBackup FBackup;
    TJobSummary FSummary;
    std::string FEndText;
    std::string FEndMessage;
};

}  // namespace lyra::cli
