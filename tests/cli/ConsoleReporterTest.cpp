// The progress of a job on the console: on a terminal one line with the bar, the counts of the
// stage and, once the stage has run a while, the time it has left; elsewhere a line per step.
#include <sstream>

#include <gtest/gtest.h>

#include "cli/ConsoleReporter.h"

namespace lyra {
namespace {

using Clock = std::chrono::steady_clock;

TEST(ConsoleReporterTest, TerminalShowsCountsAndTheTimeLeftOfLongStages) {
    std::ostringstream out;
    std::ostringstream err;
    Clock::time_point now{};
    cli::TConsoleReporter reporter(out, err, true, false, [&] { return now; });
    const auto line = [&] {
        // The last redraw: what follows the last "erase line".
        const std::string text = out.str();
        return text.substr(text.rfind("\033[K") + 3);
    };
    reporter.ShowProgress("Backup track One ...", 1, 400);
    EXPECT_EQ(line(), "[                    ]   0% 1/400 Backup track One ...");
    now += std::chrono::seconds(2);
    reporter.ShowProgress("Backup track Two ...", 100, 400);
    // Too early for an estimate.
    EXPECT_EQ(line(), "[#####               ]  25% 100/400 Backup track Two ...");
    now += std::chrono::seconds(2);
    reporter.ShowProgress("Backup track Three ...", 200, 400);
    // 200 tracks in 4 s: 200 more take 4 s.
    EXPECT_EQ(line(), "[##########          ]  50% 200/400 0:04 left Backup track Three ...");
    now += std::chrono::seconds(3596);
    reporter.ShowProgress("Backup track Four ...", 201, 400);
    // 201 tracks in an hour: 199 more take 3564 s.
    EXPECT_EQ(line(), "[##########          ]  50% 201/400 59:24 left Backup track Four ...");
    reporter.ShowProgress("Backup track Five ...", 202, 400);
    now += std::chrono::hours(5);
    reporter.ShowProgress("Backup track Six ...", 300, 400);
    EXPECT_EQ(line(), "[###############     ]  75% 300/400 2:00:00 left Backup track Six ...");
    // The next stage starts its own count and clock.
    reporter.ShowProgress("Backup playlist Rock ...", 1, 20);
    EXPECT_EQ(line(), "[#                   ]   5% 1/20 Backup playlist Rock ...");
    // A step without counts shows none.
    reporter.ShowStep("Clear iTunes...", 0);
    EXPECT_EQ(line(), "[                    ]   0% Clear iTunes...");
    EXPECT_EQ(err.str(), "");
}

TEST(ConsoleReporterTest, ElsewhereALinePerStepWithoutCounts) {
    std::ostringstream out;
    std::ostringstream err;
    cli::TConsoleReporter reporter(out, err, false, false);
    reporter.ShowProgress("Backup track One ...", 1, 200);
    reporter.ShowProgress("Backup track Two ...", 2, 200);
    reporter.ShowProgress("Backup track Three ...", 3, 200);
    reporter.ShowError("Backup failed!", "the disk failed\nat the end");
    EXPECT_EQ(out.str(), "0% Backup track One ...\n1% Backup track Two ...\n");
    EXPECT_EQ(err.str(),
              "lyrasafe-cli: Backup failed!\nlyrasafe-cli: the disk failed\n"
              "lyrasafe-cli: at the end\n");
}

}  // namespace
}  // namespace lyra
