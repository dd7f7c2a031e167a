// A writer killed (SIGKILL, or TerminateProcess on Windows) at any moment leaves the database as
// it was before or after the transaction it was in: a child process commits transactions of a
// fixed number of rows in a loop and is killed after a random delay; the file must then hold whole
// transactions only, pass the engine's check, and read the same in mdbtools and mdb-reader. The
// next writer clears what the killed one left behind.
#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "JetTestUtil.h"
#include "jet/WriteSample.h"
#include "storage/jet/Check.h"
#include "storage/jet/Database.h"
#include "storage/jet/Dump.h"
#include "support/ChildProcess.h"
#include "support/ExternalReaders.h"
#include "support/TestSupport.h"
#include "text/Error.h"
#include "text/PathText.h"

namespace lyra::jet::test {
namespace {

constexpr int kRowsPerTransaction = 40;

// The child's argument: the database, the first transaction's number, and the file that says
// the child has started, one to a line.
std::string WriterArgument(const std::filesystem::path& path, int first,
                           const std::filesystem::path& started) {
    return PathToUtf8(path) + "\n" + std::to_string(first) + "\n" + PathToUtf8(started);
}

// The child: transactions numbered from `first` on, each of kRowsPerTransaction rows whose Code is
// transaction * 1000 + row, until it is killed.
void WriteUntilKilled(const std::string& argument) {
    std::istringstream lines(argument);
    std::string path;
    std::string first;
    std::string started;
    std::getline(lines, path);
    std::getline(lines, first);
    std::getline(lines, started);
    TConnection connection;
    connection.OpenFile(PathFromUtf8(path));
    lyra::test::WriteFile(PathFromUtf8(started), "");
    for (int transaction = std::stoi(first);; ++transaction) {
        connection.BeginTrans();
        for (int row = 0; row < kRowsPerTransaction; ++row) {
            InsertSong(connection,
                       {"t" + std::to_string(transaction), row, row % 2 == 0,
                        row == 0 ? std::string(6000, 'x') : "", transaction * 1000 + row});
        }
        connection.CommitTrans();
    }
}

// The child of the second test: a transaction left open, with one row in it, until it is killed.
void HoldTransaction(const std::string& argument) {
    std::istringstream lines(argument);
    std::string path;
    std::string ready;
    std::getline(lines, path);
    std::getline(lines, ready);
    TConnection holder;
    holder.OpenFile(PathFromUtf8(path));
    holder.BeginTrans();
    InsertSong(holder, {"pending", 0, false, "", 1});
    lyra::test::WriteFile(PathFromUtf8(ready), "");
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// The Codes of every row, by our reader; checks the file on the way.
std::set<int> Codes(const std::filesystem::path& path) {
    TConnection connection;
    connection.OpenFile(path);
    const TCheckReport report = CheckDatabase(connection.Database());
    for (const std::string& problem : report.Problems) ADD_FAILURE() << problem;
    std::set<int> codes;
    TCommand command(connection);
    command.SetCommandText("select * from Songs");
    for (TRecordset rows = command.Query(); !rows.Eof(); rows.Next()) {
        codes.insert(rows.Value(7).AsInt32());
    }
    return codes;
}

TEST(CrashTest, AWriterKilledAtAnyMomentLeavesWholeTransactionsOnly) {
    lyra::test::RunChildIfAsked(&WriteUntilKilled);
    lyra::test::TTempDir dir;
    const auto path = dir / "songs.mdb";
    MakeSongsDatabase(path);
    std::mt19937 random(20240601);
    int transactions = 0;
    for (int round = 0; round < 24; ++round) {
        const auto started = dir / ("started-" + std::to_string(round));
        lyra::test::TChildProcess child(&WriteUntilKilled,
                                        WriterArgument(path, transactions, started));
        ASSERT_TRUE(child.Started());
        // Counted from the writer's start: a new process takes longer to start on some systems
        // than the whole window here.
        ASSERT_TRUE(lyra::test::WaitForFile(started)) << "the writer never started";
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 60'000));
        child.Kill();
        ASSERT_TRUE(child.WaitKilled()) << "the writer ended by itself";
        std::filesystem::remove(started);

        const std::set<int> codes = Codes(path);
        ASSERT_EQ(codes.size() % kRowsPerTransaction, 0U)
            << "round " << round << ": a part of a transaction";
        const int done = static_cast<int>(codes.size()) / kRowsPerTransaction;
        for (int t = 0; t < done; ++t) {
            for (int row = 0; row < kRowsPerTransaction; ++row) {
                ASSERT_TRUE(codes.contains(t * 1000 + row))
                    << "transaction " << t << ", row " << row;
            }
        }
        transactions = done;
        if (round % 8 == 7 && lyra::test::HaveProgram("mdb-json")) {
            const auto result =
                lyra::test::RunCommand("mdb-json " + lyra::test::ShellQuote(PathToUtf8(path)) +
                                       " Songs | grep -c '\"ID\"'");
            EXPECT_EQ(std::stoul(result.Output), codes.size()) << "mdbtools, round " << round;
        }
        if (round % 8 == 7 && lyra::test::HaveMdbReader()) {
            const auto result = lyra::test::RunCommand(
                "node " +
                lyra::test::ShellQuote(
                    PathToUtf8(lyra::test::SourceDir() / "tools/oracle/dump.mjs")) +
                " " + lyra::test::ShellQuote(PathToUtf8(path)) + " Songs | grep -c '^\\['");
            EXPECT_EQ(std::stoul(result.Output), codes.size()) << "mdb-reader, round " << round;
        }
    }
    EXPECT_GT(transactions, 0) << "no writer ever committed: the delays are too short";
    // A writer that comes after removes the copies the killed ones left.
    TConnection connection;
    connection.OpenFile(path);
    connection.BeginTrans();
    connection.RollbackTrans();
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        EXPECT_EQ(entry.path().filename(), "songs.mdb") << "left behind: " << entry.path();
    }
}

TEST(CrashTest, AnotherProcessGetsInUseWhileATransactionIsOpenAndNotAfterItsWriterDied) {
    lyra::test::RunChildIfAsked(&HoldTransaction);
    lyra::test::TTempDir dir;
    const auto path = dir / "songs.mdb";
    MakeSongsDatabase(path);
    const auto ready = dir / "ready";
    lyra::test::TChildProcess child(&HoldTransaction, PathToUtf8(path) + "\n" + PathToUtf8(ready));
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(lyra::test::WaitForFile(ready)) << "the holder never opened its transaction";
    TConnection other;
    other.OpenFile(path);
    other.SetLockWait(std::chrono::milliseconds(100));
    try {
        InsertSong(other, {"mine", 0, false, "", 2});
        ADD_FAILURE() << "wrote while another process had a transaction open";
    } catch (const EFileInUse& error) {
        EXPECT_NE(std::string(error.what()).find("in use"), std::string::npos) << error.what();
    }
    child.Kill();
    EXPECT_TRUE(child.WaitKilled());
    // The dead writer's lock went with it; its row never became part of the file.
    EXPECT_EQ(InsertSong(other, {"mine", 0, false, "", 2}), 1);
    EXPECT_EQ(Codes(path), (std::set<int>{2}));
}

}  // namespace
}  // namespace lyra::jet::test
