/*
 * Implements the result-code and GUID text, the tagged TVariant, and a connection point that sinks
 * are advised on and events are fired through. The TVariant factories set the tag and one storage
 * field. The typed As* reads check the tag and otherwise throw through TypeMismatch.
 * TConnectionPoint keeps its sinks in a map ordered by cookie, guarded by one recursive mutex that
 * Advise, Unadvise, Fire and ConnectionCount all take, so a delivery never overlaps another
 * thread's change to the set of sinks.
 */
#include "itunes/Com.h"

#include <cstdio>

#include "text/Error.h"

namespace lyra::com {

std::string HResultText(HRESULT hr) {
    char text[16];
    // Casting through uint32_t prints a failure's bit pattern rather than its negative value:
    // E_FAIL (-2147467259) becomes "0x80004005", and those ten characters plus the terminator fit
    // in 16.
    std::snprintf(text, sizeof text, "0x%08X",
                  static_cast<unsigned>(static_cast<std::uint32_t>(hr)));
    return text;
}

std::string TGuid::ToString() const {
    char text[40];
    // The first two bytes of Data4 form the fourth group and the other six form the fifth, giving
    // the 38-character braced form, which fits in 40 with its terminator.
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(Data1), unsigned{Data2}, unsigned{Data3},
                  unsigned{Data4[0]}, unsigned{Data4[1]}, unsigned{Data4[2]}, unsigned{Data4[3]},
                  unsigned{Data4[4]}, unsigned{Data4[5]}, unsigned{Data4[6]}, unsigned{Data4[7]});
    return text;
}

// --- TVariant
// -------------------------------------------------------------------------------------

TVariant TVariant::FromInt32(std::int32_t value) {
    TVariant v;
    v.FType = TVarType::VT_I4;
    // A negative value keeps only its 32-bit pattern, so -1 stores 0xFFFFFFFF with the upper half
    // zero; AsInt64 reads it back through RawInt32 as -1.
    v.FBits = static_cast<std::uint32_t>(value);
    return v;
}

TVariant TVariant::FromInt64(std::int64_t value) {
    TVariant v;
    v.FType = TVarType::VT_I8;
    // Here the sign fills all 64 bits, so -1 stores 0xFFFFFFFFFFFFFFFF, and RawInt32 of it is also
    // -1.
    v.FBits = static_cast<std::uint64_t>(value);
    return v;
}

TVariant TVariant::FromUInt32(std::uint32_t value) {
    TVariant v;
    v.FType = TVarType::VT_UI4;
    v.FBits = value;
    return v;
}

TVariant TVariant::FromBool(bool value) {
    TVariant v;
    v.FType = TVarType::VT_BOOL;
    v.FBits = value ? 0xFFFFu : 0u;  // VARIANT_TRUE is -1 in 16 bits
    return v;
}

TVariant TVariant::FromString(std::string value) {
    TVariant v;
    v.FType = TVarType::VT_BSTR;
    v.FText = std::move(value);
    return v;
}

TVariant TVariant::FromDispatch(TComPtr<IDispatch> value) {
    TVariant v;
    v.FType = TVarType::VT_DISPATCH;
    v.FDispatch = std::move(value);
    return v;
}

namespace {
[[noreturn]] void TypeMismatch(const char* wanted) {
    throw EInvalidArgument(std::string("variant does not hold ") + wanted + " (" +
                           HResultText(DISP_E_TYPEMISMATCH) + ")");
}
}  // namespace

std::int64_t TVariant::AsInt64() const {
    switch (FType) {
        case TVarType::VT_I4:
            return RawInt32();
        case TVarType::VT_UI4:
            // Read as unsigned: a stored 0xFFFFFFFF gives 4294967295, not -1.
            return static_cast<std::uint32_t>(FBits);
        case TVarType::VT_I8:
            return static_cast<std::int64_t>(FBits);
        default:
            // TypeMismatch never returns, so no value is needed after the switch.
            TypeMismatch("an integer");
    }
}

bool TVariant::AsBool() const {
    if (FType != TVarType::VT_BOOL) TypeMismatch("a Boolean");
    return FBits != 0;
}

const std::string& TVariant::AsString() const {
    if (FType != TVarType::VT_BSTR) TypeMismatch("text");
    return FText;
}

const TComPtr<IDispatch>& TVariant::AsDispatch() const {
    if (FType != TVarType::VT_DISPATCH) TypeMismatch("a dispatch reference");
    return FDispatch;
}

bool operator==(const TVariant& a, const TVariant& b) noexcept {
    // Every field is compared, including those the tag does not use; the factories leave those at
    // their defaults. A dispatch value matches only the same object pointer.
    return a.FType == b.FType && a.FBits == b.FBits && a.FText == b.FText &&
           a.FDispatch == b.FDispatch;
}

// --- TConnectionPoint
// -----------------------------------------------------------------------------

TConnectionPoint::TConnectionPoint(IConnectionPointContainer* container, const TGuid& eventIid)
    : FContainer(container), FEventIid(eventIid) {}

HRESULT TConnectionPoint::QueryInterface(const TGuid& iid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (iid == IUnknown::kIID || iid == IConnectionPoint::kIID) {
        // The caller gets a new reference, as the IUnknown contract requires, and must Release it.
        AddRef();
        *object = static_cast<IConnectionPoint*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT TConnectionPoint::GetConnectionInterface(TGuid* iid) {
    if (iid == nullptr) return E_POINTER;
    *iid = FEventIid;
    return S_OK;
}

HRESULT TConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
    if (container == nullptr) return E_POINTER;
    *container = FContainer;
    // The returned pointer carries its own reference; a null container is handed out as null with
    // S_OK.
    if (FContainer != nullptr) FContainer->AddRef();
    return S_OK;
}

HRESULT TConnectionPoint::Advise(IUnknown* sink, std::uint32_t* cookie) {
    if (sink == nullptr || cookie == nullptr) return E_POINTER;
    *cookie = 0;
    // The sink must speak the event interface; as with the platform, its dispatch form is used.
    void* events = nullptr;
    // The pointer returned for FEventIid is then used as an IDispatch, so the event interface has
    // to be a dispatch interface.
    if (Failed(sink->QueryInterface(FEventIid, &events)) || events == nullptr) {
        return CONNECT_E_CANNOTCONNECT;
    }
    // Adopt takes over the reference that QueryInterface added, without another AddRef.
    auto dispatch = TComPtr<IDispatch>::Adopt(static_cast<IDispatch*>(events));
    std::lock_guard lock(FMutex);
    *cookie = FNextCookie++;
    FSinks.emplace(*cookie, std::move(dispatch));
    return S_OK;
}

HRESULT TConnectionPoint::Unadvise(std::uint32_t cookie) {
    TComPtr<IDispatch> released;  // released after the lock
    std::lock_guard lock(FMutex);
    auto found = FSinks.find(cookie);
    if (found == FSinks.end()) return CONNECT_E_NOCONNECTION;
    // Moving the reference out keeps the sink alive until `released` is destroyed, which happens
    // after the guard unlocks, so its Release runs outside the mutex.
    released = std::move(found->second);
    FSinks.erase(found);
    return S_OK;
}

void TConnectionPoint::Fire(DISPID dispId, std::vector<TVariant> args) {
    // Held through the deliveries (see the class comment); recursive, so that a handler may
    // unadvise on this thread.
    std::lock_guard lock(FMutex);
    // The copy lets the loop go on when a handler unadvises and its map entry is erased, and it
    // holds a reference to each sink for the whole loop.
    std::vector<std::pair<std::uint32_t, TComPtr<IDispatch>>> sinks(FSinks.begin(), FSinks.end());
    // Example: args (a, b, c) become rgvarg [c, b, a].
    std::vector<TVariant> reversed(args.rbegin(), args.rend());
    for (const auto& [cookie, sink] : sinks) {
        // A sink that an earlier handler unadvised gets nothing more.
        if (!FSinks.contains(cookie)) continue;
        // Each sink gets its own copy: a sink may not change what the next one receives.
        std::vector<TVariant> copy = reversed;
        TDispParams params;
        // With no arguments, rgvarg is null and cArgs is 0.
        params.rgvarg = copy.empty() ? nullptr : copy.data();
        params.cArgs = static_cast<std::uint32_t>(copy.size());
        TVariant result;
        TExcepInfo excepInfo;
        std::uint32_t argErr = 0;
        (void)sink->Invoke(dispId, TGuid{}, 0, DISPATCH_METHOD, &params, &result, &excepInfo,
                           &argErr);
    }
}

std::size_t TConnectionPoint::ConnectionCount() const {
    // Taken so that the size is not read while another thread advises or unadvises.
    std::lock_guard lock(FMutex);
    return FSinks.size();
}

}  // namespace lyra::com
