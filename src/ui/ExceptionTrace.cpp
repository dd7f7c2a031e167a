#include "ui/ExceptionTrace.h"

#include <atomic>
#include <boost/stacktrace.hpp>
#include <cinttypes>
#include <cstdio>
#include <dlfcn.h>
#include <exception>
#include <filesystem>
#include <typeinfo>

#include "text/PathText.h"
#include "ui/ThrowHook.h"

namespace lyra::ui {
namespace {

// Frames beyond this depth are left out: a report needs the top of the stack, and a runaway
// recursion must not make every throw expensive.
constexpr std::size_t kMaxFrames = 64;

std::atomic<bool> gTracking{false};

struct TRecordedThrow {
    bool Valid = false;  // false when the last throw was made while tracking was off
    const void* Object = nullptr;
    boost::stacktrace::stacktrace Stack{0, 0};
};

thread_local TRecordedThrow tLastThrow;
// Set while the hook records, so that a throw inside the recording (out of memory) is not recorded.
thread_local bool tRecording = false;

}  // namespace

void RecordThrow(const void* object) noexcept {
    if (tRecording) return;
    // A record of an earlier throw must not pass for this one's (the runtime reuses addresses).
    tLastThrow.Valid = false;
    if (!gTracking.load(std::memory_order_relaxed)) return;
    tRecording = true;
    try {
        tLastThrow.Stack = boost::stacktrace::stacktrace(0, kMaxFrames);
        tLastThrow.Object = object;
        tLastThrow.Valid = true;
    } catch (...) {
        // Out of memory: no stack for this exception.
    }
    tRecording = false;
}

namespace {

std::string Hex(std::uintptr_t value) {
    char text[2 + 16 + 1];
    std::snprintf(text, sizeof text, "0x%" PRIxPTR, value);
    return text;
}

// One report line: address, module+offset, function+offset, source file and line.
std::string FormatFrame(const boost::stacktrace::frame& frame) {
    const auto address = reinterpret_cast<std::uintptr_t>(frame.address());
    std::string line = Hex(address);
    Dl_info info{};
    const bool known = dladdr(frame.address(), &info) != 0;
    if (known && info.dli_fname != nullptr) {
        const auto base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
        line += ' ';
        line += PathToUtf8(PathFromUtf8(info.dli_fname).filename());
        line += '+' + Hex(address - base);
    }
    std::string name = frame.name();
    if (!name.empty()) {
        line += ' ';
        line += name;
        // The offset inside the function is known when the module exports the function's symbol.
        if (known && info.dli_sname != nullptr && info.dli_saddr != nullptr) {
            line += '+' + Hex(address - reinterpret_cast<std::uintptr_t>(info.dli_saddr));
        }
    }
    const std::string file = frame.source_file();
    if (!file.empty()) {
        line += " at " + file + ':' + std::to_string(frame.source_line());
    }
    return line;
}

}  // namespace

void StartExceptionTracking() noexcept { gTracking.store(true); }

void StopExceptionTracking() noexcept { gTracking.store(false); }

bool IsExceptionTracking() noexcept { return gTracking.load(); }

std::vector<std::string> LastExceptionStack(const void* exception) {
    std::vector<std::string> lines;
    if (!tLastThrow.Valid || (exception != nullptr && exception != tLastThrow.Object)) return lines;
    lines.reserve(tLastThrow.Stack.size());
    // The first frames are the recording itself and the throw hook: the report starts at the code
    // that threw.
    bool inHook = true;
    for (const auto& frame : tLastThrow.Stack) {
        if (inHook) {
            const std::string name = frame.name();
            if (name.find("RecordThrow") != std::string::npos || name == "__cxa_throw" ||
                name.find("boost::stacktrace") != std::string::npos) {
                continue;
            }
            inHook = false;
        }
        lines.push_back(FormatFrame(frame));
    }
    return lines;
}

}  // namespace lyra::ui
