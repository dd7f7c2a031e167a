// Reading benchmark: every row of a database file through TDal.Load and through the plain
// recordset, side by side with `mdb-export FILE Track` (Debian's mdbtools) on the same file in the
// same run. Each workload runs in a child process of its own, so that its peak memory (maximum
// resident set) is its own; the best wall time of several runs is reported.
//
//   lyra_bench_read [FILE] [--runs N]      default FILE: the largest fixture, snapshot-1k.mdb
//   lyra_bench_read --make OUT [--times N] [FILE]
//       writes a snapshot N times as large as FILE (default 100 times snapshot-1k.mdb: the
//       reference data set of 100,000 tracks; see Inflate.h)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ChildProcess.h"
#include "Inflate.h"
#include "storage/Dal.h"
#include "storage/jet/Database.h"

namespace {

using lyra::jet::TCommand;
using lyra::jet::TConnection;
using lyra::jet::TRecordset;

// --- Workloads (run in the child) ---------------------------------------------------------------

// The time a workload takes inside its process (without starting and ending the process).
double gInsideSeconds = 0;

// Rows read: tracks, playlists and memberships. The time inside is TDal's constructor and Load.
std::uint64_t RunDal(const std::string& file) {
    const auto start = std::chrono::steady_clock::now();
    lyra::TDal dal(file);
    dal.Load();
    gInsideSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::uint64_t rows = dal.GetTracks().size();
    std::vector<std::int32_t> parents = {0};
    for (std::size_t next = 0; next < parents.size(); ++next) {
        for (const lyra::TPlaylist* playlist : dal.GetPlaylistsByParent(parents[next])) {
            ++rows;
            rows += dal.GetTracksByPlaylist(playlist->ID).size();
            if (playlist->SpecialKind == 4) parents.push_back(playlist->ID);
        }
    }
    return rows;
}

// Reads every value of every row of `tables` (all user tables when empty).
std::uint64_t RunRecordset(const std::string& file, std::vector<std::string> tables) {
    const auto start = std::chrono::steady_clock::now();
    TConnection connection;
    connection.OpenFile(file);
    if (tables.empty()) {
        for (const auto* table : connection.Database().Tables(false)) tables.push_back(table->Name);
    }
    std::uint64_t rows = 0;
    std::uint64_t checksum = 0;
    for (const std::string& table : tables) {
        TCommand command(connection);
        command.SetCommandText("select * from " + table);
        for (TRecordset set = command.Query(); !set.Eof(); set.Next()) {
            for (std::size_t i = 0; i < set.FieldCount(); ++i) {
                checksum += static_cast<std::uint64_t>(set.Value(i).Kind());
            }
            ++rows;
        }
    }
    if (checksum == 0 && rows != 0) std::fputs("", stderr);  // keep the reads
    gInsideSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return rows;
}

// --- Measurement (in the parent) ----------------------------------------------------------------

struct TMeasure {
    double Seconds = 0;
    double CpuSeconds = 0;     // user + system
    double InsideSeconds = 0;  // what the workload measured inside its process (0: not known)
    double PeakMb = 0;
    std::uint64_t Rows = 0;
    bool Ok = false;
};

// Runs `argv` as a child (rows are reported on standard error by our own workloads), and measures
// its wall time and peak memory.
TMeasure RunChild(const std::vector<std::string>& argv) {
    const lyra::bench::TChildRun run = lyra::bench::RunChild(argv);
    TMeasure measure;
    measure.Seconds = run.Seconds;
    measure.PeakMb = run.PeakMb;
    measure.CpuSeconds = run.CpuSeconds;
    measure.Ok = run.Ok;
    char* rest = nullptr;
    measure.Rows = std::strtoull(run.Report.c_str(), &rest, 10);
    measure.InsideSeconds = std::strtod(rest, nullptr);
    if (!measure.Ok) std::cerr << "  " << argv[0] << " failed: " << run.Report << '\n';
    return measure;
}

// The best wall and processor times of `runs` runs (each the minimum on its own), and the
// highest peak memory.
TMeasure Best(const std::vector<std::string>& argv, int runs) {
    TMeasure best;
    for (int i = 0; i < runs; ++i) {
        const TMeasure m = RunChild(argv);
        if (!m.Ok) return m;
        if (i == 0) {
            best = m;
            continue;
        }
        best.Seconds = std::min(best.Seconds, m.Seconds);
        best.CpuSeconds = std::min(best.CpuSeconds, m.CpuSeconds);
        best.InsideSeconds = std::min(best.InsideSeconds, m.InsideSeconds);
        best.PeakMb = std::max(best.PeakMb, m.PeakMb);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    // Child mode: run one workload and print its row count on standard error.
    if (argc == 4 && std::strcmp(argv[1], "--workload") == 0) {
        try {
            const std::string mode = argv[2];
            const std::string file = argv[3];
            std::uint64_t rows = 0;
            if (mode == "dal") rows = RunDal(file);
            if (mode == "recordset") rows = RunRecordset(file, {});
            if (mode == "recordset-track") rows = RunRecordset(file, {"Track"});
            std::fprintf(stderr, "%llu %.6f\n", static_cast<unsigned long long>(rows),
                         gInsideSeconds);
            return 0;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "0 %s\n", error.what());
            return 1;
        }
    }

    std::string file = LYRA_DEFAULT_BENCH_FILE;
    std::string make;
    int runs = 5;
    int times = 100;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--times") == 0 && i + 1 < argc) {
            times = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--make") == 0 && i + 1 < argc) {
            make = argv[++i];
        } else {
            file = argv[i];
        }
    }
    if (!make.empty()) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<std::uint8_t> source((std::istreambuf_iterator<char>(in)),
                                               std::istreambuf_iterator<char>());
        const std::vector<std::uint8_t> large = lyra::bench::InflateSnapshot(source, times);
        std::ofstream out(make, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(large.data()),
                  static_cast<std::streamsize>(large.size()));
        if (!out) {
            std::cerr << "cannot write " << make << '\n';
            return 1;
        }
        std::printf("wrote %s: %.1f MB\n", make.c_str(), static_cast<double>(large.size()) / 1e6);
        return 0;
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::uint64_t trackRows = 0;
    {
        TConnection connection;
        connection.OpenFile(file);
        trackRows = connection.Database().TableDef("Track")->RowCount;
    }
    std::printf("file: %s (%.1f MB, %llu Track rows), best of %d runs\n", file.c_str(),
                static_cast<double>(std::filesystem::file_size(file)) / 1e6,
                static_cast<unsigned long long>(trackRows), runs);

    const TMeasure reference = Best({"mdb-export", file, "Track"}, runs);
    struct TRow {
        const char* Name;
        TMeasure Measure;
        std::uint64_t Rows;
    };
    const TMeasure dal = Best({self, "--workload", "dal", file}, runs);
    const TMeasure all = Best({self, "--workload", "recordset", file}, runs);
    const TMeasure track = Best({self, "--workload", "recordset-track", file}, runs);
    const TRow rows[] = {
        {"TDal.Load, then its queries and destructor", dal, dal.Rows},
        {"recordset, every value of every user table", all, all.Rows},
        {"recordset, every value of Track", track, track.Rows},
        {"mdb-export FILE Track (reference)", reference, trackRows},
    };
    std::printf("%-44s %8s %8s %8s %11s %8s %18s\n", "workload", "wall s", "cpu s", "inside s",
                "rows/s", "peak MB", "mdb-export / this");
    std::printf("%-44s %8s %8s %8s %11s %8s %9s %8s\n", "", "", "", "", "(wall)", "", "wall",
                "cpu");
    for (const TRow& row : rows) {
        if (!row.Measure.Ok) {
            std::printf("%-44s failed\n", row.Name);
            continue;
        }
        std::printf("%-44s %8.3f %8.3f %8.3f %11.0f %8.1f %8.2fx %7.2fx\n", row.Name,
                    row.Measure.Seconds, row.Measure.CpuSeconds, row.Measure.InsideSeconds,
                    static_cast<double>(row.Rows) / row.Measure.Seconds, row.Measure.PeakMb,
                    reference.Ok ? reference.Seconds / row.Measure.Seconds : 0.0,
                    reference.Ok ? reference.CpuSeconds / row.Measure.CpuSeconds : 0.0);
    }
    std::printf(
        "inside s: the time the workload measured inside its process (for TDal, its "
        "constructor and Load); wall and cpu s cover the whole process\n");
    return 0;
}
