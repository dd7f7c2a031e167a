// A writer killed (SIGKILL) at any moment leaves the database as it was before or after the
// transaction it was in: a child process commits transactions of a fixed number of rows in a loop
// and is killed after a random delay; the file must then hold whole transactions only, pass the
// engine's check, and read the same in mdbtools and mdb-reader. The next writer clears what the
// killed one left behind.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "JetTestUtil.h"
#include "jet/WriteSample.h"
#include "storage/jet/Check.h"
#include "storage/jet/Database.h"
#include "storage/jet/Dump.h"
#include "support/ExternalReaders.h"
#include "support/TestSupport.h"
#include "text/Error.h"

namespace lyra::jet::test {
namespace {

constexpr int kRowsPerTransaction = 40;

// The child: transactions numbered from `first` on, each of kRowsPerTransaction rows whose Code is
// transaction * 1000 + row, until it is killed.
[[noreturn]] void WriteUntilKilled(const std::filesystem::path& path, int first) {
    try {
        TConnection connection;
        connection.OpenFile(path);
        for (int transaction = first;; ++transaction) {
            connection.BeginTrans();
            for (int row = 0; row < kRowsPerTransaction; ++row) {
                InsertSong(connection,
                           {"t" + std::to_string(transaction), row, row % 2 == 0,
                            row == 0 ? std::string(6000, 'x') : "", transaction * 1000 + row});
            }
            connection.CommitTrans();
        }
    } catch (...) {
        ::_exit(3);
    }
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
    lyra::test::TTempDir dir;
    const auto path = dir / "songs.mdb";
    MakeSongsDatabase(path);
    std::mt19937 random(20240601);
    int transactions = 0;
    for (int round = 0; round < 24; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) WriteUntilKilled(path, transactions);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 60'000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself (status " << status << ")";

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
            const auto result = lyra::test::RunCommand(
                "mdb-json " + lyra::test::ShellQuote(path.string()) + " Songs | grep -c '\"ID\"'");
            EXPECT_EQ(std::stoul(result.Output), codes.size()) << "mdbtools, round " << round;
        }
        if (round % 8 == 7 && lyra::test::HaveMdbReader()) {
            const auto result = lyra::test::RunCommand(
                "node " +
                lyra::test::ShellQuote(
                    (lyra::test::SourceDir() / "tools/oracle/dump.mjs").string()) +
                " " + lyra::test::ShellQuote(path.string()) + " Songs | grep -c '^\\['");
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
    lyra::test::TTempDir dir;
    const auto path = dir / "songs.mdb";
    MakeSongsDatabase(path);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TConnection holder;
        holder.OpenFile(path);
        holder.BeginTrans();
        InsertSong(holder, {"pending", 0, false, "", 1});
        (void)::write(ready[1], "x", 1);
        ::pause();  // holds the transaction until killed
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    TConnection other;
    other.OpenFile(path);
    other.SetLockWait(std::chrono::milliseconds(100));
    try {
        InsertSong(other, {"mine", 0, false, "", 2});
        ADD_FAILURE() << "wrote while another process had a transaction open";
    } catch (const EFileInUse& error) {
        EXPECT_NE(std::string(error.what()).find("in use"), std::string::npos) << error.what();
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    // The dead writer's lock went with it; its row never became part of the file.
    EXPECT_EQ(InsertSong(other, {"mine", 0, false, "", 2}), 1);
    EXPECT_EQ(Codes(path), (std::set<int>{2}));
}

}  // namespace
}  // namespace lyra::jet::test
