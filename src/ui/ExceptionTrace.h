// Call stacks of raised exceptions, for the crash report. While tracking is on, every C++ throw in
// the process (ours, Qt's, the standard library's) records the stack of the throwing thread at the
// moment of the throw, before the stack unwinds; the report later asks for the stack of the
// exception it shows. The hook sits on the C++ runtime's throw entry point, which the program's
// executable overrides and forwards to the runtime.
// Thread affinity: any thread; each thread keeps the stack of its own last throw. Tracking is a
// process-wide switch. Ownership: the recorded stacks belong to their thread.
#pragma once

#include <string>
#include <vector>

namespace lyra::ui {

// Switches the recording on or off for every thread. Off at start; cheap to call repeatedly.
void StartExceptionTracking() noexcept;
void StopExceptionTracking() noexcept;
[[nodiscard]] bool IsExceptionTracking() noexcept;

// The recorded stack of the exception object at `exception` (the address of the caught object, as a
// catch by reference sees it) when the calling thread's last throw raised that object; with a null
// `exception` (an object of unknown type), the stack of the calling thread's last throw. Empty when
// nothing fits: tracking was off, the object was raised on another thread, or a later throw on this
// thread replaced the record (so call this first thing in the catch block). One line per frame,
// innermost first, each naming the code address and, where debug information allows, the module
// with the offset inside it, the function with the offset inside it, and the source file and line.
[[nodiscard]] std::vector<std::string> LastExceptionStack(const void* exception);

}  // namespace lyra::ui
