// The C++ runtime's throw entry point, overridden by the program that links this file: it records
// the stack of the throwing thread, then hands the exception to the runtime's own entry point,
// which unwinds. The runtime's declaration is not included here: the compiler knows the function
// with an untyped second parameter, and the definition must match that.
#include "ui/ThrowHook.h"

#include <dlfcn.h>
#include <exception>

extern "C" [[noreturn]] void __cxa_throw(void* object, void* type, void (*destructor)(void*)) {
    using TThrow = void (*)(void*, void*, void (*)(void*));
    static const auto runtimeThrow = reinterpret_cast<TThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
    lyra::ui::RecordThrow(object);
    if (runtimeThrow == nullptr) std::terminate();
    runtimeThrow(object, type, destructor);
    __builtin_unreachable();
}
