#include "cli/ConsoleReporter.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>

#include "cli/Console.h"
#include "cli/Help.h"
#include "cli/TerminalText.h"

namespace lyra::cli {

namespace {

constexpr int kDefaultWidth = 80;
constexpr int kBarWidth = 20;
constexpr std::chrono::milliseconds kInputPoll{100};
// A stage shows the time it has left once it has run this long (short jobs need no estimate).
constexpr std::chrono::seconds kEstimateAfter{3};

// A duration as "M:SS", or "H:MM:SS" from an hour on.
std::string ClockText(std::chrono::seconds duration) {
    const long long total = duration.count();
    const long long hours = total / 3600;
    const long long minutes = total / 60 % 60;
    const long long seconds = total % 60;
    char text[32];
    if (hours > 0) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, seconds);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", minutes, seconds);
    }
    return text;
}

std::atomic<int> gInterrupts{0};

void OnInterrupt() { gInterrupts.fetch_add(1); }

// The number of columns of the terminal the progress line is drawn on: standard output, or under
// --json (where standard output carries the document) standard error.
int TerminalWidth() {
    const int width = console::TerminalWidth();
    return width > 0 ? width : kDefaultWidth;
}

// The columns a code point takes on a terminal: 2 for the wide East Asian ranges, else 1.
int Columns(char32_t c) {
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                      (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                      (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
    return wide ? 2 : 1;
}

// The longest start of UTF-8 `text` that fits in `columns`, cut between characters.
std::string FitColumns(const std::string& text, int columns) {
    int used = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        const int width = c < 0x20 ? 0 : Columns(c);
        if (used + width > columns) break;
        used += width;
        i += length;
    }
    return text.substr(0, std::min(i, text.size()));
}

// Reads one line from standard input, watching Ctrl-C: nothing when the input ended (or cannot
// be read), or when `stopOnInterrupt` and Ctrl-C was pressed after `interruptsBefore`.
std::optional<std::string> ReadLine(bool stopOnInterrupt, int interruptsBefore) {
    std::string line;
    for (;;) {
        if (stopOnInterrupt && gInterrupts.load() > interruptsBefore) return std::nullopt;
        const console::TWait ready = console::WaitForInput(kInputPoll);
        if (ready == console::TWait::Failed) return std::nullopt;
        if (ready == console::TWait::TimedOut) continue;
        char c = 0;
        const console::TRead got = console::ReadByte(c);
        if (got == console::TRead::Interrupted) continue;
        if (got != console::TRead::Byte) {
            return line.empty() ? std::nullopt : std::optional(line);
        }
        if (c == '\n') return line;
        line += c;
    }
}

}  // namespace

std::atomic<int>& InterruptCount() noexcept { return gInterrupts; }

void CatchInterrupts() { console::CatchInterrupts(OnInterrupt); }

bool IsYes(const std::string& answer) {
    std::string word;
    for (const char c : answer) {
        if (!std::isspace(static_cast<unsigned char>(c))) {
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return word == "y" || word == "yes" || word == "o" || word == "oui" || word == "是";
}

// Ends the question's line: with the answer when the terminal did not show it as it was typed
// (input from a file or a pipe), so that a log reads as the dialogue went.
void EndQuestion(std::ostream& out, const std::optional<std::string>& answer) {
    if (answer && console::IsTerminal(console::TStream::Input)) return;
    out << (answer ? *answer : std::string()) << '\n' << std::flush;
}

bool AskYesNo(std::ostream& out, const std::string& question, bool otherwise) {
    out << question << " [y/N] " << std::flush;
    const std::optional<std::string> answer = ReadLine(false, 0);
    EndQuestion(out, answer);
    return answer ? IsYes(*answer) : otherwise;
}

TConsoleReporter::TConsoleReporter(std::ostream& out, std::ostream& err, bool terminal,
                                   bool assumeYes, TClock clock)
    : FOut(out), FErr(err), FTerminal(terminal), FAssumeYes(assumeYes), FClock(std::move(clock)) {}

void TConsoleReporter::BreakLine() {
    if (!FLineOpen) return;
    FOut << '\n' << std::flush;
    FLineOpen = false;
}

std::string TConsoleReporter::Counts(std::size_t done, std::size_t total) {
    const auto now = FClock();
    // A new stage: another total, or a count that went back.
    if (total != FStageTotal || done < FStageDone) {
        FStageTotal = total;
        FStageStart = now;
    }
    FStageDone = done;
    std::string counts = " " + std::to_string(done) + "/" + std::to_string(total);
    const auto elapsed = now - FStageStart;
    if (done > 0 && done < total && elapsed >= kEstimateAfter) {
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(
            elapsed * static_cast<double>(total - done) / static_cast<double>(done));
        counts += " " + ClockText(left) + " left";
    }
    return counts;
}

void TConsoleReporter::Draw(const std::string& label, int position, const std::string& counts) {
    const int filled = std::clamp(position, 0, 100) * kBarWidth / 100;
    std::string line = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(kBarWidth - filled), ' ') + "] ";
    const std::string percent = std::to_string(position) + "%";
    line += std::string(4 - std::min<std::size_t>(4, percent.size()), ' ') + percent + counts + " ";
    const int room = TerminalWidth() - static_cast<int>(line.size()) - 1;
    line += FitColumns(ShownMessage(label), std::max(room, 0));
    FOut << "\r\033[K" << line << std::flush;
    FLineOpen = true;
}

void TConsoleReporter::ShowBegin(const std::string& text) {
    std::lock_guard lock(FMutex);
    FOut << ShownMessage(text) << '\n' << std::flush;
}

void TConsoleReporter::ShowStep(const std::string& label, int position) {
    std::lock_guard lock(FMutex);
    if (FTerminal) {
        Draw(label, position, "");
    } else if (position != FLastPosition) {
        // A line a percent, each written at once: a script or a log that reads the output sees
        // the progress as it happens.
        FOut << position << "% " << ShownMessage(label) << '\n' << std::flush;
        FLastPosition = position;
    }
}

void TConsoleReporter::ShowProgress(const std::string& label, std::size_t done, std::size_t total) {
    const int position = total == 0 ? 0 : static_cast<int>(done * 100 / total);
    if (!FTerminal) {
        ShowStep(label, position);
        return;
    }
    std::lock_guard lock(FMutex);
    Draw(label, position, Counts(done, total));
}

bool TConsoleReporter::Ask(const std::string& question, bool otherwise) {
    BreakLine();
    if (FAssumeYes) {
        FOut << ShownMessage(question) << " [y/N] y\n" << std::flush;
        return true;
    }
    const int before = gInterrupts.load();
    FOut << ShownMessage(question) << " [y/N] " << std::flush;
    const std::optional<std::string> answer = ReadLine(true, before);
    EndQuestion(FOut, answer);
    FLastPosition = -1;
    return answer ? IsYes(*answer) : otherwise;
}

bool TConsoleReporter::CheckStop(const std::string& question) {
    std::lock_guard lock(FMutex);
    // A second Ctrl-C, or no way to answer: the user did ask to stop.
    return Ask(question, true);
}

bool TConsoleReporter::ConfirmRestore(const TRestoreForecast&, const std::string& question) {
    std::lock_guard lock(FMutex);
    // Ctrl-C, or no way to answer: nothing is changed.
    return Ask(question, false);
}

void TConsoleReporter::Alert(const std::string& text) {
    std::lock_guard lock(FMutex);
    BreakLine();
    FErr << ShownMessage(text) << '\n' << std::flush;
}

void TConsoleReporter::Cancel(const std::string& text) {
    std::lock_guard lock(FMutex);
    BreakLine();
    FOut << ShownMessage(text) << '\n' << std::flush;
    FEnd = TEnd::Cancelled;
    FEndText = text;
}

void TConsoleReporter::ShowNoEnoughSpace(const std::string& statusText,
                                         const std::string& message) {
    std::lock_guard lock(FMutex);
    BreakLine();
    PrintError(FErr, statusText + '\n' + message);
    FEnd = TEnd::NoSpace;
    FEndText = statusText;
    FEndMessage = message;
}

void TConsoleReporter::ShowEnd(TJobKind kind, const TBackup& backup, const std::string& text,
                               const TJobSummary& summary) {
    std::lock_guard lock(FMutex);
    BreakLine();
    // The command prints the finished text and the summary once its catalog work is done.
    FEnd = TEnd::Finished;
    FKind = kind;
    FBackup = backup;
    FEndText = text;
    FSummary = summary;
}

void TConsoleReporter::ShowError(const std::string& statusText, const std::string& message) {
    std::lock_guard lock(FMutex);
    BreakLine();
    PrintError(FErr, statusText + '\n' + message);
    FEnd = TEnd::Failed;
    FEndText = statusText;
    FEndMessage = message;
}

void TConsoleReporter::Finished() noexcept {
    std::lock_guard lock(FMutex);
    FFinished = true;
    FFinishedSignal.notify_all();
}

bool TConsoleReporter::WaitFinished(std::chrono::milliseconds timeout) {
    std::unique_lock lock(FMutex);
    return FFinishedSignal.wait_for(lock, timeout, [this] { return FFinished; });
}

TConsoleReporter::TEnd TConsoleReporter::End() const {
    std::lock_guard lock(FMutex);
    return FEnd;
}

}  // namespace lyra::cli
