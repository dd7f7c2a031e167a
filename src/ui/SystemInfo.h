// Facts about the machine for the crash report: the operating system (the distribution's name and
// the kernel), the processor's name, and six memory figures (physical memory, swap in the place of
// a page file, and the process's virtual address space). Read from /etc/os-release, uname,
// /proc/cpuinfo, /proc/meminfo, sysinfo, getrlimit and /proc/self/status; every reader falls back
// to an empty text or zero when its source is missing, so a report can always be made.
// Thread affinity: any thread. Ownership: plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lyra::ui {

struct TSystemInfo {
    std::string OsName;  // the distribution's pretty name, e.g. "Debian GNU/Linux 12 (bookworm)"
    std::string ProductType;  // the kernel's name and release, e.g. "Linux 6.1.0-18-amd64"
    std::string ServicePack;  // always empty on this platform
    std::string CpuName;      // the processor's brand string, trimmed
    std::uint64_t TotalPhysical = 0;
    std::uint64_t FreePhysical = 0;   // available to new work without swapping
    std::uint64_t TotalPageFile = 0;  // swap
    std::uint64_t FreePageFile = 0;
    std::uint64_t TotalVirtual = 0;  // the process's user address space
    std::uint64_t FreeVirtual = 0;   // the part of it not mapped yet
};

// Reads the facts of this machine and process now.
[[nodiscard]] TSystemInfo ReadSystemInfo();

// PRETTY_NAME of an os-release file's text (quotes and escapes removed); NAME and VERSION when it
// has none; empty when neither is there.
[[nodiscard]] std::string OsNameFromOsRelease(std::string_view text);
// The first "model name" of a /proc/cpuinfo text (x86), else its "Hardware" or "Processor" line
// (ARM), trimmed; empty when none is there.
[[nodiscard]] std::string CpuNameFromCpuInfo(std::string_view text);
// The value of one field of a /proc/meminfo text ("MemTotal" ...), in bytes; nothing when missing.
[[nodiscard]] std::optional<std::uint64_t> MemInfoField(std::string_view text,
                                                        std::string_view field);
// The user address space of a process on this processor: from the "address sizes" line of a
// /proc/cpuinfo text ("48 bits virtual" gives 2^47 bytes), or 2^47 on a 64-bit system when the line
// is missing (2^32 on a 32-bit one).
[[nodiscard]] std::uint64_t AddressSpaceFromCpuInfo(std::string_view text);

}  // namespace lyra::ui
