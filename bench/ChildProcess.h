// Running one workload of a benchmark as a child process, so that its peak memory (maximum resident
// set) is its own, and measuring it: wall time, processor time, peak memory, and what it said on
// standard error (where our own workloads report their figures).
// Thread affinity: the benchmark's main thread.
#pragma once

#include <string>
#include <vector>

namespace lyra::bench {

struct TChildRun {
    double Seconds = 0;     // wall time
    double CpuSeconds = 0;  // user + system
    double PeakMb = 0;      // maximum resident set
    bool Ok = false;        // exited with status 0
    std::string Report;     // standard error
};

// Runs `argv` (looked up on the PATH) with standard output discarded and standard error captured.
// `environment` holds "NAME=value" entries set for the child on top of ours.
[[nodiscard]] TChildRun RunChild(const std::vector<std::string>& argv,
                                 const std::vector<std::string>& environment = {});

}  // namespace lyra::bench
