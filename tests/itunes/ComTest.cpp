/*
 * Unit tests of the in-process COM helpers: GUID parsing and formatting, raw and converted reads
 * of TVariant, a connection point that advises sinks, fires events at them and unadvises them by
 * cookie, and TComPtr's reference counting and interface queries. TRecordingSink serves as the
 * event sink and records each Invoke it receives.
 */
#include <vector>

#include <gtest/gtest.h>

#include "itunes/Com.h"

namespace lyra::com {
namespace {

TEST(Guid, ParsesAndFormatsTheRegistryForm) {
    // Parse is constexpr, so the static_assert checks the parsed fields at compile time.
    constexpr TGuid kEvents = TGuid::Parse("{5846EB78-317E-4B6F-B0C3-11EE8C8FEEF2}");
    static_assert(kEvents.Data1 == 0x5846EB78 && kEvents.Data2 == 0x317E &&
                  kEvents.Data3 == 0x4B6F && kEvents.Data4[0] == 0xB0 && kEvents.Data4[7] == 0xF2);
    EXPECT_EQ(kEvents.ToString(), "{5846EB78-317E-4B6F-B0C3-11EE8C8FEEF2}");
    EXPECT_EQ(TGuid::Parse("5846eb78-317e-4b6f-b0c3-11ee8c8feef2"), kEvents);
    // Each bad string parses to the null GUID rather than throwing. The cases are an empty string,
    // one hex digit short, a wrong separator and a non-hex digit.
    for (const char* bad :
         {"", "{5846EB78-317E-4B6F-B0C3-11EE8C8FEEF}", "{5846EB78X317E-4B6F-B0C3-11EE8C8FEEF2}",
          "{5846EB78-317E-4B6F-B0C3-11EE8C8FEEG2}"}) {
        EXPECT_TRUE(TGuid::Parse(bad).IsNull()) << bad;
    }
}

TEST(Variant, NumbersShareOneStorageReadWithoutConversion) {
    EXPECT_EQ(TVariant::FromInt32(-7).RawInt32(), -7);
    // Raw reads reinterpret the shared storage. All 32 bits set read back as -1, and of
    // 0x100000002 only the low 32 bits, 2, are seen.
    EXPECT_EQ(TVariant::FromUInt32(0xFFFFFFFFu).RawInt32(), -1);
    EXPECT_EQ(TVariant::FromBool(true).RawInt32(), 0xFFFF);  // VARIANT_TRUE in 16 bits
    EXPECT_EQ(TVariant::FromInt64(0x100000002LL).RawInt32(), 2);
    EXPECT_EQ(TVariant::FromString("x").RawInt32(), 0);
    EXPECT_EQ(TVariant::FromUInt32(7).AsInt64(), 7);
    EXPECT_TRUE(TVariant::FromBool(true).AsBool());
    // Converting reads accept numbers but throw on a string. An empty variant has no dispatch
    // pointer to give.
    EXPECT_THROW((void)TVariant::FromString("1").AsInt64(), std::exception);
    EXPECT_THROW((void)TVariant().AsDispatch(), std::exception);
}

// A sink that records what it receives; it can be told to refuse the event interface.
class TRecordingSink final : public TRefCounted<IDispatch> {
public:
    explicit TRecordingSink(TGuid events) : FEvents(events) {}
    // Answers IUnknown, IDispatch and its own event IID with an AddRef'd pointer. Any other IID
    // gets E_NOINTERFACE and a null out pointer, which is how a sink built with another IID is
    // refused.
    HRESULT QueryInterface(const TGuid& iid, void** object) override {
        if (iid == IUnknown::kIID || iid == IDispatch::kIID || iid == FEvents) {
            AddRef();
            *object = static_cast<IDispatch*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT GetTypeInfoCount(std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(std::uint32_t, LCID, void**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(const TGuid&, const char* const*, std::uint32_t, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    // Records the member id, the last flags and a copy of the arguments in the order the caller
    // placed them in rgvarg.
    HRESULT Invoke(DISPID dispId, const TGuid&, LCID, std::uint16_t flags, TDispParams* params,
                   TVariant*, TExcepInfo*, std::uint32_t*) override {
        Calls.push_back(dispId);
        Flags = flags;
        Args.assign(params->rgvarg, params->rgvarg + params->cArgs);
        return S_OK;
    }
    std::vector<DISPID> Calls;
    std::uint16_t Flags = 0;
    std::vector<TVariant> Args;

private:
    TGuid FEvents;
};

constexpr TGuid kEventIid = TGuid::Parse("{11111111-2222-3333-4444-555555555555}");

TEST(ConnectionPoint, AdvisesFiresInReverseOrderAndUnadvisesByCookie) {
    TComPtr<TConnectionPoint> point(new TConnectionPoint(nullptr, kEventIid));
    TComPtr<TRecordingSink> first(new TRecordingSink(kEventIid));
    TComPtr<TRecordingSink> second(new TRecordingSink(kEventIid));
    std::uint32_t cookie1 = 0, cookie2 = 0;
    ASSERT_EQ(point->Advise(first.Get(), &cookie1), S_OK);
    ASSERT_EQ(point->Advise(second.Get(), &cookie2), S_OK);
    EXPECT_NE(cookie1, cookie2);
    EXPECT_EQ(point->ConnectionCount(), 2u);

    // Arguments are listed in declaration order, and the sink receives them reversed in rgvarg.
    point->Fire(1, {TVariant::FromInt32(10), TVariant::FromInt32(20)});
    ASSERT_EQ(first->Calls, std::vector<DISPID>{1});
    EXPECT_EQ(first->Flags, DISPATCH_METHOD);
    ASSERT_EQ(first->Args.size(), 2u);
    EXPECT_EQ(first->Args[0].RawInt32(), 20);  // the last argument comes first
    EXPECT_EQ(first->Args[1].RawInt32(), 10);

    EXPECT_EQ(point->Unadvise(cookie1), S_OK);
    // A cookie is accepted only once. After it is removed, only the second sink receives event 7.
    EXPECT_EQ(point->Unadvise(cookie1), CONNECT_E_NOCONNECTION);
    point->Fire(7, {});
    EXPECT_EQ(first->Calls.size(), 1u);
    EXPECT_EQ(second->Calls, (std::vector<DISPID>{1, 7}));
}

TEST(ConnectionPoint, RefusesASinkWithoutTheEventInterface) {
    TComPtr<TConnectionPoint> point(new TConnectionPoint(nullptr, kEventIid));
    TComPtr<TRecordingSink> other(
        new TRecordingSink(TGuid::Parse("{99999999-2222-3333-4444-555555555555}")));
    // Set to a nonzero value so the check below shows Advise clearing it on refusal.
    std::uint32_t cookie = 123;
    EXPECT_EQ(point->Advise(other.Get(), &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(point->ConnectionCount(), 0u);
}

TEST(ComPtr, CountsReferencesAndQueriesInterfaces) {
    auto* raw = new TRecordingSink(kEventIid);
    TComPtr<TRecordingSink> sink(raw);
    {
        TComPtr<IDispatch> dispatch = Query<IDispatch>(sink);
        ASSERT_TRUE(dispatch);
        // AddRef returns the new count: one each for sink, dispatch and this call, which the
        // Release undoes.
        EXPECT_EQ(raw->AddRef(), 3u);  // sink, dispatch, this call
        raw->Release();
    }
    EXPECT_FALSE(Query<IConnectionPoint>(sink));
    EXPECT_EQ(HResultText(DISP_E_MEMBERNOTFOUND), "0x80020003");
}

}  // namespace
}  // namespace lyra::com
