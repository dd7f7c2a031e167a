/*
 * Wraps the platform's VARIANT and IDispatch calls for use against a server in another process.
 * TRemote's Get, Put and Call each choose dispatch flags and pass through Invoke. Invoke reverses
 * the arguments, adds the named argument a put needs, and retries while the server reports itself
 * busy, until a deadline fixed when the call starts. Any other failure goes to ThrowFailure, which
 * builds the message from the EXCEPINFO or from the system's text for the code. The busy limit and
 * the refusal counter are process-wide atomics shared by every call.
 */
#include "itunes/com/Dispatch.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "text/Error.h"

namespace lyra::comwin {

namespace {

// In milliseconds: 10 * 60 * 1000 = 600000. Invoke reads it once per call, so SetBusyLimit affects
// only calls that start after it.
std::atomic<std::int64_t> gBusyLimitMs{10 * 60 * 1000};
constexpr std::chrono::milliseconds kBusyRetryInterval{100};
// Counts refused attempts, not calls: one call refused five times before it succeeds adds 5.
std::atomic<std::uint64_t> gBusyRefusals{0};

// A null BSTR gives empty text. The length comes from SysStringLen, so embedded null characters
// are kept rather than ending the text.
std::string Text(BSTR text) {
    if (text == nullptr) return {};
    return win::Narrow(std::wstring_view(text, SysStringLen(text)));
}

[[noreturn]] void TypeMismatch(std::string_view what, HRESULT hr) {
    ThrowFailure(std::string(what) + ": unexpected type of value", hr);
}

// `value` converted to `type`, or a failure naming `what`.
TVar Converted(const VARIANT& value, VARTYPE type, std::string_view what) {
    // The default TVar is VT_EMPTY, so VariantChangeType can write into it; the const_cast only
    // meets the platform's non-const signature.
    TVar result;
    const HRESULT hr = VariantChangeType(result.Get(), const_cast<VARIANT*>(&value), 0, type);
    if (FAILED(hr)) TypeMismatch(what, hr);
    return result;
}

}  // namespace

// VariantCopy clears its destination before copying, so FValue must be initialised first; the copy
// duplicates a BSTR and adds a reference to an interface.
TVar::TVar(const TVar& other) {
    VariantInit(&FValue);
    const HRESULT hr = VariantCopy(&FValue, const_cast<VARIANT*>(&other.FValue));
    if (FAILED(hr)) ThrowFailure("copying a value", hr);
}

// Takes the bits as they are and leaves the source VT_EMPTY, so the source's destructor has
// nothing to clear and nothing is freed twice.
TVar::TVar(TVar&& other) noexcept : FValue(other.FValue) { VariantInit(&other.FValue); }

// Copy-and-swap: `other` arrives by value, and the old value is cleared when `other` is destroyed.
TVar& TVar::operator=(TVar other) noexcept {
    std::swap(FValue, other.FValue);
    return *this;
}

TVar TVar::Long(std::int32_t value) {
    TVar v;
    v.FValue.vt = VT_I4;
    v.FValue.lVal = value;
    return v;
}

TVar TVar::Bool(bool value) {
    TVar v;
    v.FValue.vt = VT_BOOL;
    v.FValue.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

TVar TVar::Double(double value) {
    TVar v;
    v.FValue.vt = VT_R8;
    v.FValue.dblVal = value;
    return v;
}

TVar TVar::Date(double value) {
    TVar v;
    v.FValue.vt = VT_DATE;
    v.FValue.date = value;
    return v;
}

TVar TVar::String(std::string_view utf8) {
    const std::wstring wide = win::Wide(utf8);
    TVar v;
    // The vt is set only after the allocation succeeds, so a throw leaves a VT_EMPTY value whose
    // destructor frees nothing.
    v.FValue.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    if (v.FValue.bstrVal == nullptr) ThrowFailure("allocating a string", E_OUTOFMEMORY);
    v.FValue.vt = VT_BSTR;
    return v;
}

TVar TVar::Dispatch(::IDispatch* object) {
    TVar v;
    v.FValue.vt = VT_DISPATCH;
    v.FValue.pdispVal = object;
    // The reference added here is the one VariantClear releases when the TVar is destroyed.
    if (object != nullptr) object->AddRef();
    return v;
}

std::int32_t TVar::ToLong(std::string_view what) const {
    if (FValue.vt == VT_I4) return FValue.lVal;
    // Any other type goes through VariantChangeType; a VT_BSTR holding digits, for example,
    // converts, while text that is not a number throws naming `what`.
    return Converted(FValue, VT_I4, what).FValue.lVal;
}

bool TVar::ToBool(std::string_view what) const {
    if (FValue.vt == VT_BOOL) return FValue.boolVal != VARIANT_FALSE;
    return Converted(FValue, VT_BOOL, what).FValue.boolVal != VARIANT_FALSE;
}

double TVar::ToDouble(std::string_view what) const {
    if (FValue.vt == VT_R8) return FValue.dblVal;
    // A date is returned as its raw day count, unconverted.
    if (FValue.vt == VT_DATE) return FValue.date;
    return Converted(FValue, VT_R8, what).FValue.dblVal;
}

std::string TVar::ToString(std::string_view what) const {
    if (FValue.vt == VT_BSTR) return Text(FValue.bstrVal);
    // Empty and null give empty text instead of reaching VariantChangeType.
    if (FValue.vt == VT_EMPTY || FValue.vt == VT_NULL) return {};
    return Text(Converted(FValue, VT_BSTR, what).FValue.bstrVal);
}

TWinPtr<::IDispatch> TVar::ToDispatch(std::string_view what) const {
    switch (FValue.vt) {
        case VT_EMPTY:
        case VT_NULL:
            return {};
        case VT_DISPATCH:
            // The TWinPtr constructor adds a reference, so the result stays valid after this TVar
            // is cleared; a VT_DISPATCH holding null gives an empty pointer.
            return TWinPtr<::IDispatch>(FValue.pdispVal);
        case VT_UNKNOWN: {
            if (FValue.punkVal == nullptr) return {};
            TWinPtr<::IDispatch> object;
            const HRESULT hr = FValue.punkVal->QueryInterface(
                IID_IDispatch, reinterpret_cast<void**>(object.Receive()));
            if (FAILED(hr)) TypeMismatch(what, hr);
            return object;
        }
        default:
            TypeMismatch(what, DISP_E_TYPEMISMATCH);
    }
}

std::chrono::milliseconds SetBusyLimit(std::chrono::milliseconds limit) {
    return std::chrono::milliseconds(gBusyLimitMs.exchange(limit.count()));
}

std::uint64_t BusyRefusalCount() noexcept { return gBusyRefusals.load(); }

bool IsBusy(HRESULT hr) noexcept {
    return hr == RPC_E_CALL_REJECTED || hr == RPC_E_SERVERCALL_RETRYLATER;
}

void ThrowFailure(std::string_view what, HRESULT hr, EXCEPINFO* info) {
    std::string message(what);
    std::int32_t code = hr;
    if (hr == DISP_E_EXCEPTION && info != nullptr) {
        // The deferred fill-in runs first, because scode and the description may only be set by
        // it.
        if (info->pfnDeferredFillIn != nullptr) info->pfnDeferredFillIn(info);
        if (info->scode != 0) {
            code = info->scode;
        } else if (info->wCode != 0) {
            code = info->wCode;
        }
        const std::string description = Text(info->bstrDescription);
        // The caller's EXCEPINFO owns these strings and this function never returns, so they are
        // freed here; nulling them keeps a later clear from freeing them again.
        SysFreeString(info->bstrSource);
        SysFreeString(info->bstrDescription);
        SysFreeString(info->bstrHelpFile);
        info->bstrSource = info->bstrDescription = info->bstrHelpFile = nullptr;
        if (!description.empty()) message += ": " + description;
    } else {
        std::wstring text(512, L'\0');
        const DWORD length = FormatMessageW(
            FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
            static_cast<DWORD>(hr), 0, text.data(), static_cast<DWORD>(text.size()), nullptr);
        // FormatMessageW returns 0 when the system has no text for the code, leaving the text
        // empty, so no ": " part is added.
        text.resize(length);
        // Trims the system text's line end and final full stop; for example "Text.\r\n" becomes
        // "Text".
        while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' ||
                                 text.back() == L' ' || text.back() == L'.')) {
            text.pop_back();
        }
        if (!text.empty()) message += ": " + win::Narrow(text);
    }
    message += " (" + com::HResultText(code) + ")";
    throw EiTunesError(message, code);
}

TVar TRemote::Get(std::string_view what, DISPID id, std::vector<TVar> args) const {
    // Arguments mean an indexed read, such as a collection's Item, which a server may expose
    // either as a property or as a method, so both flags are offered.
    const WORD flags =
        args.empty() ? DISPATCH_PROPERTYGET : (DISPATCH_PROPERTYGET | DISPATCH_METHOD);
    return Invoke(what, id, flags, args);
}

void TRemote::Put(std::string_view what, DISPID id, TVar value) const {
    std::vector<TVar> args;
    args.push_back(std::move(value));
    (void)Invoke(what, id, DISPATCH_PROPERTYPUT, args);
}

TVar TRemote::Call(std::string_view what, DISPID id, std::vector<TVar> args) const {
    return Invoke(what, id, DISPATCH_METHOD, args);
}

DISPID TRemote::IdOfName(const wchar_t* name) const {
    if (!FObject) return DISPID_UNKNOWN;
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    const HRESULT hr = FObject->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    return SUCCEEDED(hr) ? id : DISPID_UNKNOWN;
}

TVar TRemote::Invoke(std::string_view what, DISPID id, WORD flags, std::vector<TVar>& args) const {
    if (!FObject) ThrowFailure(what, E_POINTER);
    // The platform takes the arguments last first.
    std::vector<VARIANT> reversed;
    reversed.reserve(args.size());
    // The copies are shallow VARIANT structs; `args` keeps ownership and outlives the call, so
    // nothing is freed twice.
    for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(it->Value());
    // Declared outside the loop because params points at it for every attempt.
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS params{};
    params.rgvarg = reversed.empty() ? nullptr : reversed.data();
    params.cArgs = static_cast<UINT>(reversed.size());
    if ((flags & DISPATCH_PROPERTYPUT) != 0) {
        params.rgdispidNamedArgs = &putId;
        params.cNamedArgs = 1;
    }
    // Fixed once: with the limit of 600000 ms and 100 ms between tries, one call retries at most
    // about 6000 times.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(gBusyLimitMs.load());
    for (;;) {
        TVar result;
        // A fresh result and EXCEPINFO on each attempt, so a retry never sees a previous attempt's
        // output.
        EXCEPINFO info{};
        UINT argErr = 0;
        const HRESULT hr = FObject->Invoke(
            id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
            (flags & DISPATCH_PROPERTYPUT) != 0 ? nullptr : result.Get(), &info, &argErr);
        if (SUCCEEDED(hr)) return result;
        // Once the deadline has passed, a busy refusal falls through and is thrown like any other
        // failure.
        if (IsBusy(hr) && std::chrono::steady_clock::now() < deadline) {
            ++gBusyRefusals;
            std::this_thread::sleep_for(kBusyRetryInterval);
            continue;
        }
        ThrowFailure(what, hr, &info);
    }
}

void EnsureComInitialized() {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // S_OK and S_FALSE: this thread is in the multithreaded apartment (a further CoInitializeEx
    // is not undone: the apartment lasts for the thread's life). RPC_E_CHANGED_MODE: the thread
    // already has a single-threaded apartment, which serves as well.
    if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) ThrowFailure("starting COM", hr);
}

}  // namespace lyra::comwin
