// The link between the C++ runtime's throw entry point, which ThrowHook.cpp overrides, and the
// recording of exception stacks in ExceptionTrace.cpp.
// Thread affinity: any thread (called on the throwing thread). Ownership: none.
#pragma once

namespace lyra::ui {

// Records the calling thread's stack for the exception object at `object`, when tracking is on.
// Never throws; a throw inside the recording is not recorded.
void RecordThrow(const void* object) noexcept;

}  // namespace lyra::ui
