#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "itunes/iTunesLibEvents.h"
#include "itunes/iTunesLib_TLB.h"
#include "itunes/standin/StandiniTunes.h"
#include "text/Error.h"

namespace lyra {
namespace {

using namespace com;

// Calls `sink` as a connection point would, with arguments given last first.
HRESULT Call(TiTunesLibIiTunesEvents& sink, DISPID dispId, std::vector<TVariant> reversedArgs,
             std::vector<DISPID> named = {}, std::uint16_t flags = DISPATCH_METHOD,
             TExcepInfo* excepInfo = nullptr) {
    // Empty vectors are passed as null pointers with a zero count, as a COM caller does.
    TDispParams params;
    params.rgvarg = reversedArgs.empty() ? nullptr : reversedArgs.data();
    params.cArgs = static_cast<std::uint32_t>(reversedArgs.size());
    params.rgdispidNamedArgs = named.empty() ? nullptr : named.data();
    params.cNamedArgs = static_cast<std::uint32_t>(named.size());
    TVariant result;
    // An empty TGuid and locale 0 fill the interface and locale arguments; result is a scratch
    // variant that the caller discards.
    return sink.Invoke(dispId, TGuid{}, 0, flags, &params, &result, excepInfo, nullptr);
}

TEST(EventSink, CallsDisabledPassesTheReason) {
    TiTunesLibIiTunesEvents sink;
    std::uint32_t reason = 99;
    TiTunesLibIiTunesEvents* sender = nullptr;
    sink.SetOnCOMCallsDisabledEvent([&](TiTunesLibIiTunesEvents& s, std::uint32_t r) {
        sender = &s;
        reason = r;
    });
    // DISPID 6 is the COM-calls-disabled event; the handler receives the sink itself and the
    // integer from the single argument.
    EXPECT_EQ(Call(sink, 6, {TVariant::FromInt32(1)}), S_OK);
    EXPECT_EQ(reason, 1u);
    EXPECT_EQ(sender, &sink);
    // The value is read as it lies in the variant, whatever its type says.
    EXPECT_EQ(Call(sink, 6, {TVariant::FromUInt32(2)}), S_OK);
    EXPECT_EQ(reason, 2u);
}

TEST(EventSink, UnknownAndUnhandledEvents) {
    TiTunesLibIiTunesEvents sink;
    bool called = false;
    sink.SetOnQuittingEvent([&](TiTunesLibIiTunesEvents&) { called = true; });
    // 11 and 0 are not the DISPID of any event, so the sink reports the member as not found even
    // though a handler is set.
    EXPECT_EQ(Call(sink, 11, {}), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(Call(sink, 0, {}), DISP_E_MEMBERNOTFOUND);
    EXPECT_FALSE(called);
    sink.SetOnQuittingEvent(nullptr);
    // DISPID 8 is the quitting event; with its handler cleared, the call still succeeds.
    EXPECT_EQ(Call(sink, 8, {}), S_OK);  // no handler: nothing happens
    EXPECT_FALSE(called);
}

TEST(EventSink, DatabaseChangedArgumentsPositionalAndNamed) {
    TiTunesLibIiTunesEvents sink;
    TVariant deleted, changed;
    sink.SetOnDatabaseChangedEvent(
        [&](TiTunesLibIiTunesEvents&, const TVariant& d, const TVariant& c) {
            deleted = d;
            changed = c;
        });
    // Positional: deletedObjectIDs is the last element of the array.
    EXPECT_EQ(Call(sink, 1, {TVariant::FromString("changed"), TVariant::FromString("deleted")}),
              S_OK);
    // The call above passes rgvarg[0] = "changed" and rgvarg[1] = "deleted"; slot 1 maps to
    // parameter 0, so the deleted argument gets "deleted".
    EXPECT_EQ(deleted.AsString(), "deleted");
    EXPECT_EQ(changed.AsString(), "changed");
    // Named, changedObjectIDs (position 1) first, then deletedObjectIDs (position 0).
    EXPECT_EQ(Call(sink, 1, {TVariant::FromString("C"), TVariant::FromString("D")}, {1, 0}), S_OK);
    // rgvarg[0] "C" is named DISPID 1 (changed) and rgvarg[1] "D" is named DISPID 0 (deleted), so
    // the names alone decide that deleted receives D.
    EXPECT_EQ(deleted.AsString(), "D");
    EXPECT_EQ(changed.AsString(), "C");
}

TEST(EventSink, TrackAndVolumeEvents) {
    TiTunesLibIiTunesEvents sink;
    std::vector<int> seen;
    sink.SetOnPlayerPlayEvent([&](TiTunesLibIiTunesEvents&, const TVariant& t) {
        // Each handler records 100 times its DISPID plus the argument, so seen shows both which
        // handler ran and what it received.
        seen.push_back(2 * 100 + t.RawInt32());
    });
    sink.SetOnPlayerStopEvent([&](TiTunesLibIiTunesEvents&, const TVariant& t) {
        seen.push_back(3 * 100 + t.RawInt32());
    });
    sink.SetOnPlayerPlayingTrackChangedEvent([&](TiTunesLibIiTunesEvents&, const TVariant& t) {
        seen.push_back(4 * 100 + t.RawInt32());
    });
    sink.SetOnUserInterfaceEnabledEvent([&](TiTunesLibIiTunesEvents&) { seen.push_back(5); });
    sink.SetOnCOMCallsEnabledEvent([&](TiTunesLibIiTunesEvents&) { seen.push_back(7); });
    sink.SetOnAboutToPromptUserToQuitEvent([&](TiTunesLibIiTunesEvents&) { seen.push_back(9); });
    sink.SetOnSoundVolumeChangedEvent(
        [&](TiTunesLibIiTunesEvents&, std::int32_t v) { seen.push_back(1000 + v); });
    // DISPIDs 2, 3 and 4 are play, stop and playing-track-changed; each is given its own DISPID as
    // the argument.
    for (DISPID id : {2, 3, 4}) EXPECT_EQ(Call(sink, id, {TVariant::FromInt32(id)}), S_OK);
    for (DISPID id : {5, 7, 9}) EXPECT_EQ(Call(sink, id, {}), S_OK);
    // DISPID 10 is the volume change; -5 gives 1000 + -5 = 995.
    EXPECT_EQ(Call(sink, 10, {TVariant::FromInt32(-5)}), S_OK);
    // The order matches the call order because each handler runs within its Invoke: 2*100+2 = 202,
    // 3*100+3 = 303, and so on.
    EXPECT_EQ(seen, (std::vector<int>{202, 303, 404, 5, 7, 9, 995}));
}

TEST(EventSink, TooFewArgumentsCallNothing) {
    TiTunesLibIiTunesEvents sink;
    bool called = false;
    sink.SetOnDatabaseChangedEvent([&](auto&, auto&, auto&) { called = true; });
    sink.SetOnCOMCallsDisabledEvent([&](auto&, std::uint32_t) { called = true; });
    // DatabaseChanged needs two arguments and gets one, and CallsDisabled needs one and gets none;
    // both return DISP_E_BADPARAMCOUNT before any handler runs.
    EXPECT_EQ(Call(sink, 1, {TVariant::FromInt32(1)}), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(Call(sink, 6, {}), DISP_E_BADPARAMCOUNT);
    EXPECT_FALSE(called);
    // Extra arguments are ignored.
    EXPECT_EQ(Call(sink, 6, {TVariant::FromInt32(9), TVariant::FromInt32(1)}), S_OK);
    EXPECT_TRUE(called);
}

TEST(EventSink, PropertyAccessIsRefusedNamingTheClass) {
    TiTunesLibIiTunesEvents sink;
    for (std::uint16_t flags : {DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT}) {
        TExcepInfo info;
        // Both property flags are refused with DISP_E_EXCEPTION, even for a valid event DISPID and
        // argument, and the exception info names the class.
        EXPECT_EQ(Call(sink, 6, {TVariant::FromInt32(1)}, {}, flags, &info), DISP_E_EXCEPTION);
        EXPECT_EQ(info.Description,
                  "TiTunesLibIiTunesEvents only supports sinking of method calls!");
    }
}

TEST(EventSink, AHandlerThatThrowsFailsTheCall) {
    TiTunesLibIiTunesEvents sink;
    sink.SetOnQuittingEvent([](TiTunesLibIiTunesEvents&) { throw std::runtime_error("boom"); });
    TExcepInfo info;
    // The handler's exception does not escape Invoke: it becomes DISP_E_EXCEPTION, with the
    // exception's message as the description.
    EXPECT_EQ(Call(sink, 8, {}, {}, DISPATCH_METHOD, &info), DISP_E_EXCEPTION);
    EXPECT_EQ(info.Description, "boom");
}

TEST(EventSink, BuildPositionalDispIds) {
    std::vector<TVariant> args(3);
    TDispParams params{args.data(), nullptr, 3, 0};
    int ids[3] = {};
    // The table maps each rgvarg slot to a parameter position; with three unnamed arguments, slot
    // 0 is the last parameter, so the result is 2, 1, 0.
    TiTunesLibEventsBaseSink::BuildPositionalDispIds(ids, params);
    EXPECT_EQ(std::vector<int>(ids, ids + 3), (std::vector<int>{2, 1, 0}));
    DISPID named[] = {0, 7};  // a DISPID outside the argument range is ignored
    params.rgdispidNamedArgs = named;
    params.cNamedArgs = 2;
    // Named arguments occupy the first slots. Slot 0 is named 0 and takes position 0. Slot 1 is
    // named 7, beyond the three parameters, so it keeps its positional 1. Slot 2 stays 0.
    TiTunesLibEventsBaseSink::BuildPositionalDispIds(ids, params);
    EXPECT_EQ(std::vector<int>(ids, ids + 3), (std::vector<int>{0, 1, 0}));
    try {
        // A null table throws EInvalidArgument instead of being written through.
        TiTunesLibEventsBaseSink::BuildPositionalDispIds(nullptr, params);
        FAIL() << "a missing table must fail";
    } catch (const EInvalidArgument& error) {
        EXPECT_STREQ(error.what(), "Assertion failure");
    }
}

TEST(EventSink, IdentityAndNoTypeInformation) {
    TiTunesLibIiTunesEvents sink;
    // A sink constructed on the stack already holds one reference, so AddRef returns 2 and Release
    // brings it back to 1.
    EXPECT_EQ(sink.AddRef(), 2u);
    EXPECT_EQ(sink.Release(), 1u);
    void* object = nullptr;
    EXPECT_EQ(sink.QueryInterface(DIID__IiTunesEvents, &object), S_OK);
    // The query for the events interface hands back the sink as IDispatch.
    EXPECT_EQ(object, static_cast<IDispatch*>(&sink));
    EXPECT_EQ(sink.QueryInterface(IUnknown::kIID, &object), S_OK);
    // An unsupported interface fails with E_NOINTERFACE and clears the out pointer.
    EXPECT_EQ(sink.QueryInterface(IiTunes::kIID, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    std::uint32_t count = 5;
    // count and info are primed with other values to show that the methods reset them even while
    // returning E_NOTIMPL.
    EXPECT_EQ(sink.GetTypeInfoCount(&count), E_NOTIMPL);
    EXPECT_EQ(count, 0u);
    void* info = &count;
    EXPECT_EQ(sink.GetTypeInfo(0, 0, &info), E_NOTIMPL);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(sink.GetIDsOfNames(TGuid{}, nullptr, 0, 0, nullptr), E_NOTIMPL);
}

TEST(EventSink, ConnectsReceivesAndDisconnects) {
    auto app = standin::TStandiniTunes::Create(std::make_shared<standin::TLibrary>());
    TiTunesLibIiTunesEvents sink;
    int quits = 0;
    sink.SetOnQuittingEvent([&](TiTunesLibIiTunesEvents&) { ++quits; });
    // Connect takes the application through its IiTunes interface; afterwards Source is set.
    sink.Connect(static_cast<IiTunes*>(app.Get()));
    EXPECT_NE(sink.Source(), nullptr);
    sink.Connect(static_cast<IiTunes*>(app.Get()));  // drops the first connection
    // Only one quit reaches the handler, so the second Connect left a single live connection.
    app->FireEvent(ITEvent::ITEventQuitting);
    EXPECT_EQ(quits, 1);
    sink.Disconnect();
    EXPECT_EQ(sink.Source(), nullptr);
    // Once disconnected, a fired event no longer reaches the handler.
    app->FireEvent(ITEvent::ITEventQuitting);
    EXPECT_EQ(quits, 1);
    sink.Disconnect();  // not connected: nothing happens
}

TEST(EventSink, ConnectFailuresNameTheSinkAndTheCause) {
    auto app = standin::TStandiniTunes::Create(std::make_shared<standin::TLibrary>());
    app->FailCall("IConnectionPointContainer.FindConnectionPoint", CONNECT_E_NOCONNECTION);
    TiTunesLibIiTunesEvents sink;
    try {
        sink.Connect(static_cast<IiTunes*>(app.Get()));
        FAIL() << "Connect must fail";
    } catch (const EiTunesError& error) {
        // The message is "Unable to connect", then the sink's name (empty until SetName), a period
        // and a carriage return, then the failing call and its HRESULT in hex; Code keeps the
        // HRESULT.
        EXPECT_EQ(std::string(error.what()),
                  "Unable to connect .\rFindConnectionPoint failed (0x80040200)");
        EXPECT_EQ(error.Code(), CONNECT_E_NOCONNECTION);
    }
    // A failed Connect leaves the sink unconnected.
    EXPECT_EQ(sink.Source(), nullptr);

    sink.SetName("Events");
    TiTunesLibIiTunesEvents other;  // implements no connection points
    try {
        // The other sink answers none of the connection interfaces, so the error carries
        // E_NOINTERFACE and starts with the name set above.
        sink.Connect(&other);
        FAIL() << "Connect must fail";
    } catch (const EiTunesError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("Unable to connect Events.\r", 0), 0u)
            << error.what();
        EXPECT_EQ(error.Code(), E_NOINTERFACE);
    }
    try {
        // A null source is refused with EInvalidArgument.
        sink.Connect(nullptr);
        FAIL() << "Connect must fail";
    } catch (const EInvalidArgument& error) {
        EXPECT_STREQ(error.what(), "Assertion failure");
    }
}

}  // namespace
}  // namespace lyra

namespace lyra {
namespace {

using namespace com;

TEST(EventSink, ADeadConnectionIsDroppedWithoutAnError) {
    auto app = standin::TStandiniTunes::Create(std::make_shared<standin::TLibrary>());
    TiTunesLibIiTunesEvents sink;
    sink.Connect(static_cast<IiTunes*>(app.Get()));
    // The source forgets the connection behind the sink's back: Unadvise will fail.
    IConnectionPoint* point = nullptr;
    // This returns the events connection point that the sink advised on, with a reference added
    // for this test.
    ASSERT_EQ(app->FindConnectionPoint(DIID__IiTunesEvents, &point), S_OK);
    ASSERT_EQ(point->Unadvise(1), S_OK);
    // Disconnect meets an Unadvise that fails, yet it clears Source without throwing.
    sink.Disconnect();
    EXPECT_EQ(sink.Source(), nullptr);
    // The sink let go of its references without releasing them; give them back here.
    point->Release();
    point->Release();
    app->Release();
}

TEST(EventSink, DisconnectWaitsForEventsInFlight) {
    auto app = standin::TStandiniTunes::Create(std::make_shared<standin::TLibrary>());
    std::atomic<int> delivered{0};
    auto sink = std::make_unique<TiTunesLibIiTunesEvents>();
    sink->SetOnCOMCallsEnabledEvent([&](TiTunesLibIiTunesEvents&) { ++delivered; });
    sink->Connect(static_cast<IiTunes*>(app.Get()));
    std::atomic<bool> stop{false};
    // The source thread fires COM-calls-enabled events with only a short sleep between them, so
    // one may be in progress when the sink is destroyed.
    std::jthread source([&] {
        while (!stop) {
            app->FireEvent(ITEvent::ITEventCOMCallsEnabled);
            std::this_thread::sleep_for(std::chrono::microseconds(50));  // lets Unadvise in
        }
    });
    while (delivered == 0) std::this_thread::yield();
    sink.reset();  // disconnects, then the sink is gone: no event may reach it any more
    // This is read after reset has returned, so any handler that was still running must have
    // finished by then.
    const int after = delivered;
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();
    stop = true;
    source.join();
    // No event was delivered after reset returned, even though the source kept firing through a
    // thousand yields.
    EXPECT_EQ(delivered, after);
}

}  // namespace
}  // namespace lyra
