// Calling a COM object of another process through the platform's IDispatch: a VARIANT that clears
// itself (TVar), an owning pointer to a platform interface (TWinPtr), and TRemote, which calls a
// member by DISPID with arguments in their natural order and turns every failure into
// EiTunesError carrying the HRESULT (for DISP_E_EXCEPTION the code and text of its EXCEPINFO). A
// call that the server refuses because it is busy (RPC_E_CALL_REJECTED,
// RPC_E_SERVERCALL_RETRYLATER: a modal dialog is open) is tried again every 100 ms until the server
// takes it or the busy limit has passed. Text is UTF-8 at our side, BSTR at the platform's.
// Windows only. Thread affinity: a TRemote may be used from any thread of the multithreaded
// apartment; the busy limit is global and atomic. Ownership: TVar and TWinPtr own what they hold.
#pragma once

// The platform's headers before itunes/Com.h, which undefines some of their macros.
// clang-format off
#include "text/WinApi.h"
#include <ocidl.h>
#include <ole2.h>
#include <oleauto.h>
// clang-format on

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "itunes/Com.h"

namespace lyra::comwin {

// The platform's result codes and flags that itunes/Com.h replaced by its own (same values).
using com::CONNECT_E_CANNOTCONNECT;
using com::CONNECT_E_NOCONNECTION;
using com::DISP_E_BADINDEX;
using com::DISP_E_BADPARAMCOUNT;
using com::DISP_E_EXCEPTION;
using com::DISP_E_MEMBERNOTFOUND;
using com::DISP_E_TYPEMISMATCH;
using com::DISPATCH_METHOD;
using com::DISPATCH_PROPERTYGET;
using com::DISPATCH_PROPERTYPUT;
using com::DISPATCH_PROPERTYPUTREF;
using com::E_FAIL;
using com::E_INVALIDARG;
using com::E_NOINTERFACE;
using com::E_NOTIMPL;
using com::E_PENDING;
using com::E_POINTER;
using com::E_UNEXPECTED;
using com::RPC_E_SERVER_UNAVAILABLE;
using com::S_FALSE;
using com::S_OK;

// An owning pointer to a platform interface (AddRef on copy, Release on destruction).
template <class T>
class TWinPtr {
public:
    TWinPtr() noexcept = default;
    // Takes a new reference to `object`.
    explicit TWinPtr(T* object) noexcept : FObject(object) {
        if (FObject) FObject->AddRef();
    }
    TWinPtr(const TWinPtr& other) noexcept : TWinPtr(other.FObject) {}
    TWinPtr(TWinPtr&& other) noexcept : FObject(std::exchange(other.FObject, nullptr)) {}
    ~TWinPtr() { Reset(); }
    TWinPtr& operator=(TWinPtr other) noexcept {
        std::swap(FObject, other.FObject);
        return *this;
    }
    // Adopts a reference the caller holds (as QueryInterface and the out-parameters give them).
    [[nodiscard]] static TWinPtr Adopt(T* object) noexcept {
        TWinPtr result;
        result.FObject = object;
        return result;
    }
    void Reset() noexcept {
        if (T* object = std::exchange(FObject, nullptr)) object->Release();
    }
    // The address to receive an adopted reference; drops the current one first.
    [[nodiscard]] T** Receive() noexcept {
        Reset();
        return &FObject;
    }
    [[nodiscard]] T* Get() const noexcept { return FObject; }
    T* operator->() const noexcept { return FObject; }
    explicit operator bool() const noexcept { return FObject != nullptr; }

private:
    T* FObject = nullptr;
};

// A VARIANT that clears itself.
class TVar {
public:
    TVar() noexcept { VariantInit(&FValue); }
    ~TVar() { VariantClear(&FValue); }
    TVar(const TVar& other);
    TVar(TVar&& other) noexcept;
    TVar& operator=(TVar other) noexcept;

    [[nodiscard]] static TVar Long(std::int32_t value);
    [[nodiscard]] static TVar Bool(bool value);
    [[nodiscard]] static TVar Double(double value);
    [[nodiscard]] static TVar Date(double value);
    [[nodiscard]] static TVar String(std::string_view utf8);
    // Holds `object` (a new reference); null gives a VT_DISPATCH holding null.
    [[nodiscard]] static TVar Dispatch(::IDispatch* object);

    [[nodiscard]] VARIANT* Get() noexcept { return &FValue; }
    [[nodiscard]] const VARIANT& Value() const noexcept { return FValue; }
    [[nodiscard]] VARTYPE Type() const noexcept { return FValue.vt; }

    // The value converted as the platform converts (VariantChangeType); EiTunesError with
    // DISP_E_TYPEMISMATCH (naming `what`) when it cannot be.
    [[nodiscard]] std::int32_t ToLong(std::string_view what) const;
    [[nodiscard]] bool ToBool(std::string_view what) const;
    [[nodiscard]] double ToDouble(std::string_view what) const;
    [[nodiscard]] std::string ToString(std::string_view what) const;
    // The dispatch interface held (VT_DISPATCH, or VT_UNKNOWN that answers IDispatch); null for
    // an empty or null value.
    [[nodiscard]] TWinPtr<::IDispatch> ToDispatch(std::string_view what) const;

private:
    VARIANT FValue;
};

// How long a call refused as busy is tried again; at first 10 minutes (a user may take that long
// over a dialog). Returns the limit it replaces.
std::chrono::milliseconds SetBusyLimit(std::chrono::milliseconds limit);
// How many calls a busy server has refused so far in this process (each one was tried again).
[[nodiscard]] std::uint64_t BusyRefusalCount() noexcept;
// Whether `hr` is the refusal of a busy server.
[[nodiscard]] bool IsBusy(HRESULT hr) noexcept;

// Throws EiTunesError "`what`: <text> (0x........)" for the failure `hr`; `info` (may be null)
// gives the code and text of DISP_E_EXCEPTION.
[[noreturn]] void ThrowFailure(std::string_view what, HRESULT hr, EXCEPINFO* info = nullptr);

// One object of the server, called by DISPID. `what` names the member in errors
// ("IITTrack.Artist").
class TRemote {
public:
    TRemote() = default;
    explicit TRemote(TWinPtr<::IDispatch> object) : FObject(std::move(object)) {}

    [[nodiscard]] TVar Get(std::string_view what, DISPID id, std::vector<TVar> args = {}) const;
    void Put(std::string_view what, DISPID id, TVar value) const;
    TVar Call(std::string_view what, DISPID id, std::vector<TVar> args = {}) const;
    // The DISPID of the member called `name`; DISPID_UNKNOWN when the object does not know it.
    [[nodiscard]] DISPID IdOfName(const wchar_t* name) const;

    [[nodiscard]] ::IDispatch* Raw() const noexcept { return FObject.Get(); }
    [[nodiscard]] const TWinPtr<::IDispatch>& Object() const noexcept { return FObject; }

private:
    TVar Invoke(std::string_view what, DISPID id, WORD flags, std::vector<TVar>& args) const;

    TWinPtr<::IDispatch> FObject;
};

// Makes sure COM is initialised on the calling thread: joins the multithreaded apartment unless
// the thread already belongs to an apartment (of either kind). Events then arrive on COM's own
// threads, so a job thread that sleeps while it waits still sees them.
void EnsureComInitialized();

}  // namespace lyra::comwin
