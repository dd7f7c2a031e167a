/*
 * Gathers the OS name, kernel, CPU name, memory and address-space figures. It uses the os-release
 * file, /proc files, uname, sysinfo and getrlimit. Text parsers built on ForEachField extract
 * single fields and can be called on their own. ReadSystemInfo prefers the /proc figures and falls
 * back on sysinfo when a field is missing.
 */
#include "ui/SystemInfo.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

namespace lyra::ui {
namespace {

// A file that cannot be opened gives the empty text, the same result as an empty file.
std::string ReadText(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Text made only of blanks gives the empty view; "  ab\n" gives "ab".
std::string_view Trim(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n";
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// Calls `visit(key, value)` for every "key<separator>value" line of `text`, both trimmed.
template <typename TVisit>
void ForEachField(std::string_view text, char separator, TVisit visit) {
    // A last line without a newline is still visited, and lines without the separator are skipped.
    // The visitor returning false stops the walk.
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        const auto at = line.find(separator);
        if (at == std::string_view::npos) continue;
        if (!visit(Trim(line.substr(0, at)), Trim(line.substr(at + 1)))) return;
    }
}

// An os-release value without its shell quoting.
std::string Unquote(std::string_view value) {
    // Quotes are stripped only when both ends carry the same quote character. A backslash keeps
    // the next character literally, so "\"A \\\"B\\\"\"" gives A "B", while a lone trailing
    // backslash stays.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    std::string result;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        result += value[i];
    }
    return result;
}

// from_chars stops at the first non-digit, so "16 kB" parses as 16; no leading digit, or overflow,
// gives nullopt.
std::optional<std::uint64_t> ParseUnsigned(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end == text.data()) return std::nullopt;
    return value;
}

}  // namespace

// A repeated key overwrites the earlier value. PRETTY_NAME wins; otherwise the result is "NAME
// VERSION" when both are set, and otherwise NAME alone, which may be empty.
std::string OsNameFromOsRelease(std::string_view text) {
    std::string pretty, name, version;
    ForEachField(text, '=', [&](std::string_view key, std::string_view value) {
        if (key == "PRETTY_NAME") pretty = Unquote(value);
        if (key == "NAME") name = Unquote(value);
        if (key == "VERSION") version = Unquote(value);
        return true;
    });
    if (!pretty.empty()) return pretty;
    if (!name.empty() && !version.empty()) return name + ' ' + version;
    return name;
}

// The first occurrence of each key is kept, and matching is case-sensitive, so the lowercase
// "processor" lines never match "Processor".
std::string CpuNameFromCpuInfo(std::string_view text) {
    std::string modelName, hardware, processor;
    ForEachField(text, ':', [&](std::string_view key, std::string_view value) {
        if (key == "model name" && modelName.empty()) modelName = value;
        if (key == "Hardware" && hardware.empty()) hardware = value;
        // On x86 "processor" is the CPU's number; ARM's "Processor" names it.
        if (key == "Processor" && processor.empty()) processor = value;
        return true;
    });
    if (!modelName.empty()) return modelName;
    return !hardware.empty() ? hardware : processor;
}

// Only the first line with the key is used: if its number does not parse, the result is nullopt.
// "MemTotal: 16 kB" gives 16384, and a value without kB is taken as bytes.
std::optional<std::uint64_t> MemInfoField(std::string_view text, std::string_view field) {
    std::optional<std::uint64_t> bytes;
    ForEachField(text, ':', [&](std::string_view key, std::string_view value) {
        if (key != field) return true;
        const auto number = ParseUnsigned(value);
        if (number) {
            const bool inKilobytes = value.size() >= 2 && value.substr(value.size() - 2) == "kB";
            bytes = inKilobytes ? *number * 1024 : *number;
        }
        return false;
    });
    return bytes;
}

// Only the first "address sizes" line counts. A 32-bit build, or a virtual width outside 33 to 64,
// keeps the default of 2^47 on 64-bit builds and 2^32 otherwise. Trimming after the comma leaves
// "48 bits virtual", which parses as 48 and gives 2^47.
std::uint64_t AddressSpaceFromCpuInfo(std::string_view text) {
    std::uint64_t space = sizeof(void*) == 8 ? std::uint64_t{1} << 47 : std::uint64_t{1} << 32;
    ForEachField(text, ':', [&](std::string_view key, std::string_view value) {
        if (key != "address sizes") return true;
        // "48 bits physical, 48 bits virtual": user space is the lower half of the virtual one.
        const auto comma = value.find(',');
        if (comma != std::string_view::npos) {
            const auto bits = ParseUnsigned(Trim(value.substr(comma + 1)));
            if (bits && *bits >= 33 && *bits <= 64 && sizeof(void*) == 8) {
                space = std::uint64_t{1} << (*bits - 1);
            }
        }
        return false;
    });
    return space;
}

TSystemInfo ReadSystemInfo() {
    TSystemInfo info;
    std::string osRelease = ReadText("/etc/os-release");
    // The second path is read only when the first gives no text.
    if (osRelease.empty()) osRelease = ReadText("/usr/lib/os-release");
    info.OsName = OsNameFromOsRelease(osRelease);
    utsname names{};
    if (uname(&names) == 0) info.ProductType = std::string(names.sysname) + ' ' + names.release;

    const std::string cpuInfo = ReadText("/proc/cpuinfo");
    info.CpuName = CpuNameFromCpuInfo(cpuInfo);
    // A non-empty ProductType shows that uname succeeded, so names.machine is filled in.
    if (info.CpuName.empty() && !info.ProductType.empty()) info.CpuName = names.machine;

    struct sysinfo system {};
    const bool haveSysinfo = sysinfo(&system) == 0;
    // When sysinfo fails, its figures are never used, so a unit of 1 only keeps the products
    // defined.
    const std::uint64_t unit = haveSysinfo ? system.mem_unit : 1;
    const std::string memInfo = ReadText("/proc/meminfo");
    auto field = [&](std::string_view name, std::uint64_t fallback) {
        return MemInfoField(memInfo, name).value_or(fallback);
    };
    // /proc/meminfo is preferred; sysinfo is the fallback, and 0 is used when both fail.
    info.TotalPhysical = field("MemTotal", haveSysinfo ? system.totalram * unit : 0);
    // MemAvailable is tried first, then MemFree, then sysinfo's freeram.
    info.FreePhysical =
        field("MemAvailable", field("MemFree", haveSysinfo ? system.freeram * unit : 0));
    info.TotalPageFile = field("SwapTotal", haveSysinfo ? system.totalswap * unit : 0);
    info.FreePageFile = field("SwapFree", haveSysinfo ? system.freeswap * unit : 0);

    info.TotalVirtual = AddressSpaceFromCpuInfo(cpuInfo);
    rlimit limit{};
    // A finite RLIMIT_AS below the address space caps the total.
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < info.TotalVirtual) {
        info.TotalVirtual = limit.rlim_cur;
    }
    // VmSize is in kB, so it is converted to bytes. A size at or above the total gives 0 instead
    // of wrapping the unsigned subtraction.
    const std::uint64_t used = MemInfoField(ReadText("/proc/self/status"), "VmSize").value_or(0);
    info.FreeVirtual = used < info.TotalVirtual ? info.TotalVirtual - used : 0;
    return info;
}

}  // namespace lyra::ui
