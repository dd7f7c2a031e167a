// The sink for the music application's events. TiTunesLibEventsBaseSink connects to the connection
// point of one event interface of a source object and receives the events as dispatch calls that
// accept method calls only; TiTunesLibIiTunesEvents knows the ten events of _IiTunesEvents and
// passes each to the handler its owner assigned. The sink is not reference counted: AddRef and
// Release answer 2 and 1, and the sink lives as long as its owner keeps it (the owner must
// Disconnect or destroy it before it goes). Thread affinity: Connect, Disconnect and the handler
// setters run on the owner's thread; events (Invoke) arrive on any thread and run the handler
// there. Handler slots are guarded, so an event may arrive while the owner assigns handlers.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "itunes/Com.h"

namespace lyra {

class TiTunesLibEventsBaseSink : public com::TEarlyBound<com::IDispatch> {
public:
    TiTunesLibEventsBaseSink();
    // Disconnects, dropping the connection without a failure.
    ~TiTunesLibEventsBaseSink() override;
    TiTunesLibEventsBaseSink(const TiTunesLibEventsBaseSink&) = delete;
    TiTunesLibEventsBaseSink& operator=(const TiTunesLibEventsBaseSink&) = delete;

    // Connects to the events of `source` (which must not be null): the source's
    // IConnectionPointContainer gives the connection point of SinkIID(), which is advised with this
    // sink. A connection that exists is dropped first. Throws EiTunesError
    // "Unable to connect <Name()>.\r<reason>" when a step fails; the sink then stays disconnected.
    void Connect(IUnknown* source);
    // Ends the connection, if any. Never fails: a dead connection is dropped without being
    // released.
    void Disconnect();

    // The component's name; empty unless set. It names the sink in connection errors.
    [[nodiscard]] const std::string& Name() const noexcept { return FName; }
    void SetName(std::string name) { FName = std::move(name); }
    // The event interface that this sink receives.
    [[nodiscard]] const com::TGuid& SinkIID() const noexcept { return FSinkIID; }
    // The object connected to; null while not connected.
    [[nodiscard]] IUnknown* Source() const noexcept { return FSource.Get(); }
    // The name of the sink's class, as errors show it.
    [[nodiscard]] virtual std::string ClassName() const;

    // IUnknown: IUnknown, IDispatch and SinkIID() (as IDispatch); E_NOINTERFACE otherwise.
    com::HRESULT QueryInterface(const com::TGuid& iid, void** object) override;
    std::uint32_t AddRef() override { return 2; }
    std::uint32_t Release() override { return 1; }
    // IDispatch: no type information and no names (TEarlyBound); method calls only.
    // Accepts method calls only: any call without DISPATCH_METHOD fails with DISP_E_EXCEPTION and
    // the description "<ClassName()> only supports sinking of method calls!". Otherwise maps the
    // arguments to their positions (BuildPositionalDispIds) and returns what DoInvoke returns.
    com::HRESULT Invoke(com::DISPID dispId, const com::TGuid& iid, com::LCID locale,
                        std::uint16_t flags, com::TDispParams* params, com::TVariant* result,
                        com::TExcepInfo* excepInfo, std::uint32_t* argErr) override;

    // Fills `dispIds` (one entry per argument of `params`) so that argument k of the event is
    // params.rgvarg[dispIds[k]]: positional arguments arrive last first, and a named argument takes
    // the place that its DISPID names (a DISPID outside the argument range is ignored). Throws
    // EInvalidArgument "Assertion failure" when `dispIds` is null.
    static void BuildPositionalDispIds(int* dispIds, const com::TDispParams& params);

protected:
    // Dispatch by DISPID, with `dispIds` as BuildPositionalDispIds made it (null without
    // arguments).
    virtual com::HRESULT DoInvoke(com::DISPID dispId, const com::TGuid& iid, com::LCID locale,
                                  std::uint16_t flags, com::TDispParams& params, const int* dispIds,
                                  com::TVariant* result, com::TExcepInfo* excepInfo,
                                  std::uint32_t* argErr) = 0;

    com::TGuid FSinkIID;

private:
    std::string FName;
    std::uint32_t FCookie = 0;
    com::TComPtr<com::IConnectionPoint> FCP;
    com::TComPtr<IUnknown> FSource;
};

// The sink of _IiTunesEvents with its ten handler slots. Each handler receives the sink first.
class TiTunesLibIiTunesEvents final : public TiTunesLibEventsBaseSink {
public:
    using TVariantsEvent =
        std::function<void(TiTunesLibIiTunesEvents& sender, const com::TVariant& deletedObjectIDs,
                           const com::TVariant& changedObjectIDs)>;
    using TTrackEvent =
        std::function<void(TiTunesLibIiTunesEvents& sender, const com::TVariant& iTrack)>;
    using TNotifyEvent = std::function<void(TiTunesLibIiTunesEvents& sender)>;
    using TReasonEvent = std::function<void(TiTunesLibIiTunesEvents& sender, std::uint32_t reason)>;
    using TVolumeEvent =
        std::function<void(TiTunesLibIiTunesEvents& sender, std::int32_t newVolume)>;

    // `owner` is the owning component, or null; the sink receives DIID__IiTunesEvents.
    explicit TiTunesLibIiTunesEvents(void* owner = nullptr);
    ~TiTunesLibIiTunesEvents() override;

    [[nodiscard]] std::string ClassName() const override { return "TiTunesLibIiTunesEvents"; }
    // The owner given at creation (not owned by the sink).
    [[nodiscard]] void* Owner() const noexcept { return FOwner; }

    // Handler slots, each read and written under a lock; an empty function means "not assigned".
    [[nodiscard]] TVariantsEvent OnDatabaseChangedEvent() const;
    void SetOnDatabaseChangedEvent(TVariantsEvent handler);
    [[nodiscard]] TTrackEvent OnPlayerPlayEvent() const;
    void SetOnPlayerPlayEvent(TTrackEvent handler);
    [[nodiscard]] TTrackEvent OnPlayerStopEvent() const;
    void SetOnPlayerStopEvent(TTrackEvent handler);
    [[nodiscard]] TTrackEvent OnPlayerPlayingTrackChangedEvent() const;
    void SetOnPlayerPlayingTrackChangedEvent(TTrackEvent handler);
    [[nodiscard]] TNotifyEvent OnUserInterfaceEnabledEvent() const;
    void SetOnUserInterfaceEnabledEvent(TNotifyEvent handler);
    [[nodiscard]] TReasonEvent OnCOMCallsDisabledEvent() const;
    void SetOnCOMCallsDisabledEvent(TReasonEvent handler);
    [[nodiscard]] TNotifyEvent OnCOMCallsEnabledEvent() const;
    void SetOnCOMCallsEnabledEvent(TNotifyEvent handler);
    [[nodiscard]] TNotifyEvent OnQuittingEvent() const;
    void SetOnQuittingEvent(TNotifyEvent handler);
    [[nodiscard]] TNotifyEvent OnAboutToPromptUserToQuitEvent() const;
    void SetOnAboutToPromptUserToQuitEvent(TNotifyEvent handler);
    [[nodiscard]] TVolumeEvent OnSoundVolumeChangedEvent() const;
    void SetOnSoundVolumeChangedEvent(TVolumeEvent handler);

protected:
    // DISPID 1 to 10 call their handler (when assigned) and give S_OK; any other DISPID gives
    // DISP_E_MEMBERNOTFOUND. A call with fewer arguments than its event takes gives
    // DISP_E_BADPARAMCOUNT and calls nothing; extra arguments are ignored. A handler that throws
    // makes the call fail with DISP_E_EXCEPTION, its message in `excepInfo`.
    com::HRESULT DoInvoke(com::DISPID dispId, const com::TGuid& iid, com::LCID locale,
                          std::uint16_t flags, com::TDispParams& params, const int* dispIds,
                          com::TVariant* result, com::TExcepInfo* excepInfo,
                          std::uint32_t* argErr) override;

private:
    template <class THandler>
    THandler Get(const THandler& slot) const;
    template <class THandler>
    void Set(THandler& slot, THandler handler);

    void* FOwner;
    mutable std::mutex FHandlerMutex;
    TVariantsEvent FOnDatabaseChangedEvent;
    TTrackEvent FOnPlayerPlayEvent;
    TTrackEvent FOnPlayerStopEvent;
    TTrackEvent FOnPlayerPlayingTrackChangedEvent;
    TNotifyEvent FOnUserInterfaceEnabledEvent;
    TReasonEvent FOnCOMCallsDisabledEvent;
    TNotifyEvent FOnCOMCallsEnabledEvent;
    TNotifyEvent FOnQuittingEvent;
    TNotifyEvent FOnAboutToPromptUserToQuitEvent;
    TVolumeEvent FOnSoundVolumeChangedEvent;
};

}  // namespace lyra
