// The COM-shaped layer: just enough of the Component Object Model for the scripting interfaces, the
// event sink and the stand-in application to take the shape that the real platform gives them on
// Windows. Result codes (HRESULT), interface identifiers (TGuid), a subset of VARIANT (TVariant),
// dispatch parameters with named arguments (TDispParams), the base interfaces IUnknown and
// IDispatch, connection points (IConnectionPointContainer, IConnectionPoint) with a ready
// implementation (TConnectionPoint), and an intrusive smart pointer (TComPtr) that holds any of
// them. Written from the published contracts of these interfaces; no platform header is used.
// Thread affinity: reference counts are atomic; TConnectionPoint may be advised, unadvised and
// fired from any thread. Everything else is used by one thread at a time.
// Ownership: objects are reference counted; TComPtr adds and releases references.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// On Windows, <windows.h> (which a library header may have brought in before this one) defines the
// platform's names for these constants as macros; ours carry the same values. A file that needs
// <windows.h> itself includes it before this header (text/WinApi.h).
#ifdef _WIN32
#undef S_OK
#undef S_FALSE
#undef E_NOTIMPL
#undef E_NOINTERFACE
#undef E_POINTER
#undef E_FAIL
#undef E_PENDING
#undef E_UNEXPECTED
#undef E_INVALIDARG
#undef DISP_E_MEMBERNOTFOUND
#undef DISP_E_TYPEMISMATCH
#undef DISP_E_EXCEPTION
#undef DISP_E_BADINDEX
#undef DISP_E_BADPARAMCOUNT
#undef CONNECT_E_NOCONNECTION
#undef CONNECT_E_CANNOTCONNECT
#undef RPC_E_SERVER_UNAVAILABLE
#undef DISPATCH_METHOD
#undef DISPATCH_PROPERTYGET
#undef DISPATCH_PROPERTYPUT
#undef DISPATCH_PROPERTYPUTREF
#endif

namespace lyra::com {

// --- Result codes -------------------------------------------------------------------------------
// A COM result: negative values are failures. The names are the platform's own.
using HRESULT = std::int32_t;

[[nodiscard]] constexpr HRESULT MakeHResult(std::uint32_t bits) noexcept {
    return static_cast<HRESULT>(bits);
}
[[nodiscard]] constexpr bool Succeeded(HRESULT hr) noexcept { return hr >= 0; }
[[nodiscard]] constexpr bool Failed(HRESULT hr) noexcept { return hr < 0; }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002);
inline constexpr HRESULT E_POINTER = MakeHResult(0x80004003);
inline constexpr HRESULT E_FAIL = MakeHResult(0x80004005);
inline constexpr HRESULT E_PENDING = MakeHResult(0x8000000A);
inline constexpr HRESULT E_UNEXPECTED = MakeHResult(0x8000FFFF);
inline constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeHResult(0x80020003);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHResult(0x80020005);
inline constexpr HRESULT DISP_E_EXCEPTION = MakeHResult(0x80020009);
inline constexpr HRESULT DISP_E_BADINDEX = MakeHResult(0x8002000B);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeHResult(0x8002000E);
inline constexpr HRESULT CONNECT_E_NOCONNECTION = MakeHResult(0x80040200);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = MakeHResult(0x80040202);
inline constexpr HRESULT RPC_E_SERVER_UNAVAILABLE = MakeHResult(0x800706BA);

// "0x80004005" for a result code, as messages show it.
[[nodiscard]] std::string HResultText(HRESULT hr);

// --- Interface identifiers ----------------------------------------------------------------------
struct TGuid {
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::uint8_t Data4[8] = {};

    // Parses the registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces optional, hex
    // digits in either case). A malformed text gives the null GUID at run time and fails to compile
    // when used in a constant expression.
    [[nodiscard]] static constexpr TGuid Parse(std::string_view text);
    // The registry form with upper-case digits and braces.
    [[nodiscard]] std::string ToString() const;
    [[nodiscard]] bool IsNull() const noexcept { return *this == TGuid{}; }

    friend constexpr bool operator==(const TGuid& a, const TGuid& b) noexcept {
        if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
        for (int i = 0; i < 8; ++i) {
            if (a.Data4[i] != b.Data4[i]) return false;
        }
        return true;
    }
};

namespace detail {
constexpr int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace detail

constexpr TGuid TGuid::Parse(std::string_view text) {
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        text = text.substr(1, 36);
    }
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' ||
        text[23] != '-') {
        return TGuid{};
    }
    std::uint8_t bytes[16] = {};
    int count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '-') continue;
        const int high = detail::HexDigit(text[i]);
        const int low = i + 1 < text.size() ? detail::HexDigit(text[i + 1]) : -1;
        if (high < 0 || low < 0 || count >= 16) return TGuid{};
        bytes[count++] = static_cast<std::uint8_t>(high * 16 + low);
        ++i;
    }
    if (count != 16) return TGuid{};
    TGuid guid;
    guid.Data1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                 (std::uint32_t{bytes[2]} << 8) | bytes[3];
    guid.Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    guid.Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i) guid.Data4[i] = bytes[8 + i];
    return guid;
}

// --- IUnknown and the smart pointer
// ---------------------------------------------------------------
class IUnknown {
public:
    static constexpr TGuid kIID = TGuid::Parse("{00000000-0000-0000-C000-000000000046}");

    virtual ~IUnknown() = default;
    // Sets *object to this object's interface `iid` (with a new reference) and returns S_OK, or
    // sets it to null and returns E_NOINTERFACE.
    virtual HRESULT QueryInterface(const TGuid& iid, void** object) = 0;
    // Add and drop a reference; the results are informative only.
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;
};

// An owning pointer to a reference-counted interface: copying adds a reference, destroying drops
// it.
template <class T>
class TComPtr {
public:
    TComPtr() noexcept = default;
    TComPtr(std::nullptr_t) noexcept {}  // NOLINT(google-explicit-constructor)
    // Takes a new reference to `object`.
    explicit TComPtr(T* object) noexcept : FObject(object) {
        if (FObject) FObject->AddRef();
    }
    TComPtr(const TComPtr& other) noexcept : TComPtr(other.FObject) {}
    TComPtr(TComPtr&& other) noexcept : FObject(std::exchange(other.FObject, nullptr)) {}
    template <class U>
    TComPtr(const TComPtr<U>& other) noexcept : TComPtr(other.Get()) {}  // NOLINT
    ~TComPtr() { Reset(); }

    TComPtr& operator=(TComPtr other) noexcept {
        std::swap(FObject, other.FObject);
        return *this;
    }

    // Adopts a reference that the caller already holds (as QueryInterface hands them out).
    [[nodiscard]] static TComPtr Adopt(T* object) noexcept {
        TComPtr result;
        result.FObject = object;
        return result;
    }
    // Gives up the reference without releasing it.
    T* Detach() noexcept { return std::exchange(FObject, nullptr); }
    void Reset() noexcept {
        if (T* object = std::exchange(FObject, nullptr)) object->Release();
    }

    [[nodiscard]] T* Get() const noexcept { return FObject; }
    T* operator->() const noexcept { return FObject; }
    T& operator*() const noexcept { return *FObject; }
    explicit operator bool() const noexcept { return FObject != nullptr; }
    friend bool operator==(const TComPtr& a, const TComPtr& b) noexcept {
        return a.FObject == b.FObject;
    }
    friend bool operator==(const TComPtr& a, std::nullptr_t) noexcept { return !a.FObject; }

private:
    T* FObject = nullptr;
};

// Asks `object` for interface T (found by T::kIID). Null when `object` is null or does not
// implement T.
template <class T, class U>
[[nodiscard]] TComPtr<T> Query(U* object) {
    if (object == nullptr) return {};
    void* result = nullptr;
    if (Failed(object->QueryInterface(T::kIID, &result)) || result == nullptr) return {};
    return TComPtr<T>::Adopt(static_cast<T*>(result));
}
template <class T, class U>
[[nodiscard]] TComPtr<T> Query(const TComPtr<U>& object) {
    return Query<T>(object.Get());
}

// --- VARIANT subset
// -------------------------------------------------------------------------------
class IDispatch;

// Variant types of the subset; the values are the platform's VARTYPE numbers.
enum class TVarType : std::uint16_t {
    VT_EMPTY = 0,
    VT_I4 = 3,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_BOOL = 11,
    VT_I8 = 20,
    VT_UI4 = 19,
};

// A tagged value: empty, 32- or 64-bit signed, 32-bit unsigned, Boolean, text (UTF-8) or a
// dispatch reference. Like the platform's VARIANT, the numeric forms share one storage, so
// RawInt32() reads whatever the low 32 bits hold, without conversion.
class TVariant {
public:
    TVariant() = default;
    static TVariant FromInt32(std::int32_t value);
    static TVariant FromInt64(std::int64_t value);
    static TVariant FromUInt32(std::uint32_t value);
    static TVariant FromBool(bool value);
    static TVariant FromString(std::string value);
    static TVariant FromDispatch(TComPtr<IDispatch> value);

    [[nodiscard]] TVarType Type() const noexcept { return FType; }
    [[nodiscard]] bool IsEmpty() const noexcept { return FType == TVarType::VT_EMPTY; }
    // The low 32 bits of the numeric storage as a signed value, whatever the type (0 for text,
    // dispatch and empty values).
    [[nodiscard]] std::int32_t RawInt32() const noexcept {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(FBits));
    }
    // Typed reads: throw EInvalidArgument with DISP_E_TYPEMISMATCH's meaning when the type differs.
    [[nodiscard]] std::int64_t AsInt64() const;  // VT_I4, VT_I8, VT_UI4
    [[nodiscard]] bool AsBool() const;           // VT_BOOL
    [[nodiscard]] const std::string& AsString() const;
    [[nodiscard]] const TComPtr<IDispatch>& AsDispatch() const;

    friend bool operator==(const TVariant& a, const TVariant& b) noexcept;

private:
    TVarType FType = TVarType::VT_EMPTY;
    std::uint64_t FBits = 0;
    std::string FText;
    TComPtr<IDispatch> FDispatch;
};

// --- IDispatch
// ------------------------------------------------------------------------------------
using DISPID = std::int32_t;
using LCID = std::uint32_t;

// Flags of IDispatch::Invoke.
inline constexpr std::uint16_t DISPATCH_METHOD = 1;
inline constexpr std::uint16_t DISPATCH_PROPERTYGET = 2;
inline constexpr std::uint16_t DISPATCH_PROPERTYPUT = 4;
inline constexpr std::uint16_t DISPATCH_PROPERTYPUTREF = 8;

// The arguments of a dispatch call, as the platform lays them out: rgvarg holds cArgs arguments in
// reverse order (the last argument first); the first cNamedArgs of them are named, and
// rgdispidNamedArgs[i] gives the parameter position of rgvarg[i].
struct TDispParams {
    TVariant* rgvarg = nullptr;
    DISPID* rgdispidNamedArgs = nullptr;
    std::uint32_t cArgs = 0;
    std::uint32_t cNamedArgs = 0;
};

// What a failed dispatch call reports besides its result code.
struct TExcepInfo {
    HRESULT Code = S_OK;
    std::string Source;
    std::string Description;
};

class IDispatch : public IUnknown {
public:
    static constexpr TGuid kIID = TGuid::Parse("{00020400-0000-0000-C000-000000000046}");

    virtual HRESULT GetTypeInfoCount(std::uint32_t* count) = 0;
    virtual HRESULT GetTypeInfo(std::uint32_t index, LCID locale, void** typeInfo) = 0;
    virtual HRESULT GetIDsOfNames(const TGuid& iid, const char* const* names, std::uint32_t count,
                                  LCID locale, DISPID* dispIds) = 0;
    // Calls member `dispId`. Never throws: a failure is the result (with `excepInfo` filled when
    // the result is DISP_E_EXCEPTION and `excepInfo` is given).
    virtual HRESULT Invoke(DISPID dispId, const TGuid& iid, LCID locale, std::uint16_t flags,
                           TDispParams* params, TVariant* result, TExcepInfo* excepInfo,
                           std::uint32_t* argErr) = 0;
};

// The part of IDispatch that an object offers when it is reached through its interfaces only: no
// type information (count 0), no names, and (unless overridden) no late-bound calls; all E_NOTIMPL.
template <class TBase>
class TEarlyBound : public TBase {
public:
    HRESULT GetTypeInfoCount(std::uint32_t* count) override {
        if (count != nullptr) *count = 0;
        return E_NOTIMPL;
    }
    HRESULT GetTypeInfo(std::uint32_t, LCID, void** typeInfo) override {
        if (typeInfo != nullptr) *typeInfo = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(const TGuid&, const char* const*, std::uint32_t, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT Invoke(DISPID, const TGuid&, LCID, std::uint16_t, TDispParams*, TVariant*, TExcepInfo*,
                   std::uint32_t*) override {
        return E_NOTIMPL;
    }
};

// --- Connection points
// ----------------------------------------------------------------------------
class IConnectionPointContainer;

class IConnectionPoint : public IUnknown {
public:
    static constexpr TGuid kIID = TGuid::Parse("{B196B286-BAB4-101A-B69C-00AA00341D07}");

    virtual HRESULT GetConnectionInterface(TGuid* iid) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
    // Connects `sink` (which must implement the point's event interface); *cookie names the
    // connection for Unadvise. CONNECT_E_CANNOTCONNECT when the sink lacks the interface.
    virtual HRESULT Advise(IUnknown* sink, std::uint32_t* cookie) = 0;
    // Drops the connection `cookie`; CONNECT_E_NOCONNECTION when there is none of that cookie.
    virtual HRESULT Unadvise(std::uint32_t cookie) = 0;
};

class IConnectionPointContainer : public IUnknown {
public:
    static constexpr TGuid kIID = TGuid::Parse("{B196B284-BAB4-101A-B69C-00AA00341D07}");

    // The connection point of event interface `iid` (a new reference), or CONNECT_E_NOCONNECTION.
    virtual HRESULT FindConnectionPoint(const TGuid& iid, IConnectionPoint** point) = 0;
};

// Reference counting for an object of ours: derive from the interface(s), implement
// QueryInterface, and let this supply AddRef/Release. The object deletes itself at zero.
template <class TBase>
class TRefCounted : public TBase {
public:
    std::uint32_t AddRef() override { return ++FRefCount; }
    std::uint32_t Release() override {
        const std::uint32_t left = --FRefCount;
        if (left == 0) delete this;
        return left;
    }

protected:
    TRefCounted() = default;

private:
    std::atomic<std::uint32_t> FRefCount{0};
};

// A connection point of one event interface, held by the object that raises the events. Sinks are
// advised and unadvised from any thread; Fire delivers one event to every connected sink on the
// calling thread. Deliveries are serialised with Advise and Unadvise: once Unadvise has returned,
// no delivery to that sink is running or will start, so its owner may destroy it (a sink that is
// not reference counted relies on this). A sink may unadvise from its own handler. The container
// must outlive the point (the point keeps a plain pointer to it).
class TConnectionPoint final : public TRefCounted<IConnectionPoint> {
public:
    TConnectionPoint(IConnectionPointContainer* container, const TGuid& eventIid);

    HRESULT QueryInterface(const TGuid& iid, void** object) override;
    HRESULT GetConnectionInterface(TGuid* iid) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
    HRESULT Advise(IUnknown* sink, std::uint32_t* cookie) override;
    HRESULT Unadvise(std::uint32_t cookie) override;

    // Calls method `dispId` of every connected sink with `args` given in their natural order (they
    // are passed reversed, as the platform does). Results of the sinks are ignored, as an event
    // source ignores them.
    void Fire(DISPID dispId, std::vector<TVariant> args);
    // How many sinks are connected.
    [[nodiscard]] std::size_t ConnectionCount() const;

private:
    IConnectionPointContainer* FContainer;
    TGuid FEventIid;
    mutable std::recursive_mutex FMutex;
    std::uint32_t FNextCookie = 1;
    std::map<std::uint32_t, TComPtr<IDispatch>> FSinks;
};

}  // namespace lyra::com
