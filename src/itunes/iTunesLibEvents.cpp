/*
 * Connects an event sink to a source object's connection point and turns the dispatch calls it
 * receives into calls of assigned handlers. Connect queries the source for its connection point
 * container, finds the point for the sink's interface and advises it. It keeps the point, the
 * cookie and the source until Disconnect unadvises. Each incoming Invoke is checked to be a method
 * call, its arguments are mapped to event positions by BuildPositionalDispIds, and the derived
 * DoInvoke picks the event by DISPID. The derived sink's handler slots are shared between the
 * owner's thread and the event threads, and are read and written under one mutex.
 */
#include "itunes/iTunesLibEvents.h"

#include <exception>
#include <memory>
#include <vector>

#include "itunes/iTunesLib_TLB.h"
#include "text/Error.h"

namespace lyra {

using namespace com;

namespace {

// Raises a failing result of a connection step as an error.
void Check(HRESULT hr, const char* step) {
    // Failed tests the HRESULT; a failing step becomes an EiTunesError that keeps the code, with a
    // message such as "Advise failed (<code text>)".
    if (Failed(hr)) {
        throw EiTunesError(std::string(step) + " failed (" + HResultText(hr) + ")", hr);
    }
}

}  // namespace

// --- TiTunesLibEventsBaseSink
// ---------------------------------------------------------------------

TiTunesLibEventsBaseSink::TiTunesLibEventsBaseSink() = default;

TiTunesLibEventsBaseSink::~TiTunesLibEventsBaseSink() { Disconnect(); }

std::string TiTunesLibEventsBaseSink::ClassName() const { return "TiTunesLibEventsBaseSink"; }

void TiTunesLibEventsBaseSink::Connect(IUnknown* source) {
    if (source == nullptr) throw EInvalidArgument("Assertion failure");
    // Dropping the old connection first means that, whenever a later step throws, FSource is null
    // and the sink reads as disconnected.
    Disconnect();
    try {
        TComPtr<IConnectionPointContainer> container;
        {
            void* raw = nullptr;
            Check(source->QueryInterface(IConnectionPointContainer::kIID, &raw),
                  "QueryInterface(IConnectionPointContainer)");
            container = TComPtr<IConnectionPointContainer>::Adopt(
                static_cast<IConnectionPointContainer*>(raw));
        }
        IConnectionPoint* rawPoint = nullptr;
        Check(container->FindConnectionPoint(FSinkIID, &rawPoint), "FindConnectionPoint");
        auto point = TComPtr<IConnectionPoint>::Adopt(rawPoint);
        std::uint32_t cookie = 0;
        Check(point->Advise(static_cast<IUnknown*>(this), &cookie), "Advise");
        // The members are written only after Advise succeeds, so a partial connection is never
        // stored.
        FCP = std::move(point);
        FCookie = cookie;
        FSource = TComPtr<IUnknown>(source);
    } catch (const std::exception& error) {
        // A failure from Check keeps its HRESULT in the rewrapped error; any other std::exception
        // is reported with E_FAIL. Exceptions not derived from std::exception pass through
        // unchanged.
        const auto* itunesError = dynamic_cast<const EiTunesError*>(&error);
        throw EiTunesError("Unable to connect " + FName + ".\r" + error.what(),
                           itunesError != nullptr ? itunesError->Code() : E_FAIL);
    }
}

void TiTunesLibEventsBaseSink::Disconnect() {
    // FSource is set last in Connect, so its presence marks a complete connection.
    if (!FSource) return;
    try {
        if (!FCP) throw EiTunesError("no connection point", E_UNEXPECTED);
        Check(FCP->Unadvise(FCookie), "Unadvise");
        FCP.Reset();
        FSource.Reset();
    } catch (...) {
        // The connection is dead (the source may be gone): forget it without releasing what may no
        // longer be there to release.
        (void)FCP.Detach();
        (void)FSource.Detach();
    }
    // Cleared on both paths, so no stale cookie is kept for a later Unadvise.
    FCookie = 0;
}

HRESULT TiTunesLibEventsBaseSink::QueryInterface(const TGuid& iid, void** object) {
    if (object == nullptr) return E_POINTER;
    // The sink interface is answered only once FSinkIID has been set, and always as the IDispatch
    // part of the object.
    if (iid == IUnknown::kIID) {
        *object = static_cast<IUnknown*>(this);
    } else if (iid == IDispatch::kIID || (!FSinkIID.IsNull() && iid == FSinkIID)) {
        *object = static_cast<IDispatch*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

HRESULT TiTunesLibEventsBaseSink::Invoke(DISPID dispId, const TGuid& iid, LCID locale,
                                         std::uint16_t flags, TDispParams* params, TVariant* result,
                                         TExcepInfo* excepInfo, std::uint32_t* argErr) {
    // Property gets and puts are refused before the arguments are looked at.
    if ((flags & DISPATCH_METHOD) == 0) {
        if (excepInfo != nullptr) {
            excepInfo->Code = E_FAIL;
            excepInfo->Source = ClassName();
            excepInfo->Description = ClassName() + " only supports sinking of method calls!";
        }
        return DISP_E_EXCEPTION;
    }
    // A null params is treated as a call with no arguments.
    TDispParams none;
    TDispParams& args = params != nullptr ? *params : none;
    if (args.cArgs > 0 && args.rgvarg == nullptr) return E_POINTER;
    // The table of positions lives only for this call, whatever DoInvoke does.
    std::unique_ptr<int[]> dispIds;
    if (args.cArgs > 0) {
        dispIds = std::make_unique<int[]>(args.cArgs);
        BuildPositionalDispIds(dispIds.get(), args);
    }
    // dispIds is null when there are no arguments, so DoInvoke must not read it then.
    return DoInvoke(dispId, iid, locale, flags, args, dispIds.get(), result, excepInfo, argErr);
}

void TiTunesLibEventsBaseSink::BuildPositionalDispIds(int* dispIds, const TDispParams& params) {
    if (dispIds == nullptr) throw EInvalidArgument("Assertion failure");
    const auto count = static_cast<int>(params.cArgs);
    // Positional arguments arrive last first.
    for (int i = 0; i < count; ++i) dispIds[i] = count - 1 - i;
    if (params.rgdispidNamedArgs == nullptr) return;
    // A named argument goes where its DISPID says.
    const auto named = static_cast<int>(params.cNamedArgs);
    for (int i = 0; i < named && i < count; ++i) {
        const DISPID position = params.rgdispidNamedArgs[i];
        // rgdispidNamedArgs[i] names the event position of rgvarg[i]; with one named argument of
        // DISPID 1, dispIds[1] becomes 0, so event argument 1 is rgvarg[0].
        if (position >= 0 && position < count) dispIds[position] = i;
    }
}

// --- TiTunesLibIiTunesEvents
// ----------------------------------------------------------------------

TiTunesLibIiTunesEvents::TiTunesLibIiTunesEvents(void* owner) : FOwner(owner) {
    // Set at construction so QueryInterface and Connect see the interface before any connection
    // exists.
    FSinkIID = DIID__IiTunesEvents;
}

TiTunesLibIiTunesEvents::~TiTunesLibIiTunesEvents() {
    // Stop the events before the handlers go.
    Disconnect();
}

template <class THandler>
THandler TiTunesLibIiTunesEvents::Get(const THandler& slot) const {
    // The slot is copied while locked and the copy is returned, so the caller runs the handler
    // after the lock is released.
    std::lock_guard lock(FHandlerMutex);
    return slot;
}

template <class THandler>
void TiTunesLibIiTunesEvents::Set(THandler& slot, THandler handler) {
    std::lock_guard lock(FHandlerMutex);
    slot = std::move(handler);
}

// Each use defines a getter and a setter over the field named with an F prefix, both going through
// Get and Set and so under FHandlerMutex.
#define LYRA_EVENT_SLOT(TYPE, NAME)                                                              \
    TiTunesLibIiTunesEvents::TYPE TiTunesLibIiTunesEvents::NAME() const { return Get(F##NAME); } \
    void TiTunesLibIiTunesEvents::Set##NAME(TYPE handler) { Set(F##NAME, std::move(handler)); }

LYRA_EVENT_SLOT(TVariantsEvent, OnDatabaseChangedEvent)
LYRA_EVENT_SLOT(TTrackEvent, OnPlayerPlayEvent)
LYRA_EVENT_SLOT(TTrackEvent, OnPlayerStopEvent)
LYRA_EVENT_SLOT(TTrackEvent, OnPlayerPlayingTrackChangedEvent)
LYRA_EVENT_SLOT(TNotifyEvent, OnUserInterfaceEnabledEvent)
LYRA_EVENT_SLOT(TReasonEvent, OnCOMCallsDisabledEvent)
LYRA_EVENT_SLOT(TNotifyEvent, OnCOMCallsEnabledEvent)
LYRA_EVENT_SLOT(TNotifyEvent, OnQuittingEvent)
LYRA_EVENT_SLOT(TNotifyEvent, OnAboutToPromptUserToQuitEvent)
LYRA_EVENT_SLOT(TVolumeEvent, OnSoundVolumeChangedEvent)

#undef LYRA_EVENT_SLOT

HRESULT TiTunesLibIiTunesEvents::DoInvoke(DISPID dispId, const TGuid&, LCID, std::uint16_t,
                                          TDispParams& params, const int* dispIds, TVariant*,
                                          TExcepInfo* excepInfo, std::uint32_t*) {
    // How many arguments each event takes, by DISPID (index 0 unused).
    static constexpr std::uint32_t kArgumentCounts[] = {0, 2, 1, 1, 1, 0, 1, 0, 0, 0, 1};
    // The range test comes first, since kArgumentCounts has entries only for DISPIDs 0 to 10.
    if (dispId < 1 || dispId > 10) return DISP_E_MEMBERNOTFOUND;
    // For example, DatabaseChanged (DISPID 1) needs two arguments, so a call with one gives
    // DISP_E_BADPARAMCOUNT; extra arguments pass.
    if (params.cArgs < kArgumentCounts[dispId]) return DISP_E_BADPARAMCOUNT;
    // arg(k) is only called for k below the event's count, which the check above keeps within
    // cArgs, so dispIds is non-null whenever it is used.
    auto arg = [&](int k) -> const TVariant& { return params.rgvarg[dispIds[k]]; };
    try {
        switch (static_cast<ITEvent>(dispId)) {
            case ITEvent::ITEventDatabaseChanged:
                // The handler is a copy taken under the lock and runs without holding it, so it
                // may assign handlers itself without blocking on FHandlerMutex.
                if (auto handler = OnDatabaseChangedEvent()) handler(*this, arg(0), arg(1));
                break;
            case ITEvent::ITEventPlayerPlay:
                if (auto handler = OnPlayerPlayEvent()) handler(*this, arg(0));
                break;
            case ITEvent::ITEventPlayerStop:
                if (auto handler = OnPlayerStopEvent()) handler(*this, arg(0));
                break;
            case ITEvent::ITEventPlayerPlayingTrackChanged:
                if (auto handler = OnPlayerPlayingTrackChangedEvent()) handler(*this, arg(0));
                break;
            case ITEvent::ITEventUserInterfaceEnabled:
                if (auto handler = OnUserInterfaceEnabledEvent()) handler(*this);
                break;
            case ITEvent::ITEventCOMCallsDisabled:
                // The value is the 32 bits the argument holds, read without conversion.
                if (auto handler = OnCOMCallsDisabledEvent()) {
                    handler(*this, static_cast<std::uint32_t>(arg(0).RawInt32()));
                }
                break;
            case ITEvent::ITEventCOMCallsEnabled:
                if (auto handler = OnCOMCallsEnabledEvent()) handler(*this);
                break;
            case ITEvent::ITEventQuitting:
                if (auto handler = OnQuittingEvent()) handler(*this);
                break;
            case ITEvent::ITEventAboutToPromptUserToQuit:
                if (auto handler = OnAboutToPromptUserToQuitEvent()) handler(*this);
                break;
            case ITEvent::ITEventSoundVolumeChanged:
                // The volume is passed on as the signed 32 bits the argument holds.
                if (auto handler = OnSoundVolumeChangedEvent()) handler(*this, arg(0).RawInt32());
                break;
        }
    } catch (const std::exception& error) {
        if (excepInfo != nullptr) {
            excepInfo->Code = E_FAIL;
            excepInfo->Source = ClassName();
            excepInfo->Description = error.what();
        }
        return DISP_E_EXCEPTION;
    } catch (...) {
        if (excepInfo != nullptr) {
            excepInfo->Code = E_FAIL;
            excepInfo->Source = ClassName();
            excepInfo->Description = "unknown error in an event handler";
        }
        return DISP_E_EXCEPTION;
    }
    return S_OK;
}

}  // namespace lyra
