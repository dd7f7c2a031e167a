// lyrasafe-testapp.exe: a test double of the music application's COM server, for our tests under
// Wine and on Windows test machines. It is a local (out-of-process) server registered under the
// application's class and ProgID, started by COM when a client creates the application, and it
// serves our stand-in application (over a Library XML file) through the platform's IDispatch with
// the application's DISPIDs (itunes/com/Members.h): 1-based collections, the asynchronous add
// operation, and events through a connection point of _IiTunesEvents. With --modal-dialog-after N
// it plays a modal dialog once: after N calls it announces that scripting calls are disabled,
// refuses every call as busy for a while, then announces that they are enabled again. With
// --modal-dialog-events NAME a test drives the dialog through three named events of the system:
// NAME.open opens it (unless --modal-dialog-after does), NAME.shown is set once every client's
// sink has heard that calls are disabled, and the dialog stays open until NAME.close is set (at
// most a minute) instead of for --modal-dialog-for. With --crash-at N its process ends abruptly
// at the Nth call. It is ours, written from the interface's published facts; it never claims to
// be the application outside tests, and --register refuses to replace a registration that is not
// its own.
//
//   lyrasafe-testapp.exe --register LIBRARY.xml [--modal-dialog-after N] [--modal-dialog-for MS]
//                        [--modal-dialog-events NAME] [--crash-at N]
//   lyrasafe-testapp.exe --unregister
//   lyrasafe-testapp.exe --serve LIBRARY.xml [...]     (what COM runs)
//
// Threads: COM's calls arrive on its threads (multithreaded apartment); one lock serialises them,
// as the stand-in is used by one thread at a time. Events are fired without that lock.
// The platform's headers first: itunes/Com.h undefines some of their macros.
// clang-format off
#include "itunes/com/Dispatch.h"
#include <shellapi.h>
// clang-format on

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "itunes/com/Members.h"
#include "itunes/iTunesLibEvents.h"
#include "itunes/iTunesLib_TLB.h"
#include "itunes/standin/StandiniTunes.h"
#include "text/Error.h"

namespace lyra::testapp {

namespace {

using com::TGuid;
using comwin::TVar;
using comwin::TWinPtr;
namespace dispid = comwin::dispid;

// DISPIDs of our own for the members that clients find by name.
constexpr DISPID kCanSetShuffleId = 0x60021001;
constexpr DISPID kCanSetSongRepeatId = 0x60021002;

GUID ToGuid(const TGuid& guid) {
    GUID result;
    result.Data1 = guid.Data1;
    result.Data2 = guid.Data2;
    result.Data3 = guid.Data3;
    for (int i = 0; i < 8; ++i) result.Data4[i] = guid.Data4[i];
    return result;
}

const GUID kClassId = ToGuid(CLASS_iTunesApp);
const GUID kEventsIid = ToGuid(DIID__IiTunesEvents);
// Answered by our served objects only, so that an object handed back (AddTrack) is found.
const GUID kServedIid = ToGuid(TGuid::Parse("{7C3E2A51-0B8D-4F7A-9C1E-5D2B6A4F8E31}"));

struct TOptions {
    std::filesystem::path Library;
    std::optional<int> ModalAfter;
    int ModalForMs = 1500;
    // The names of the events that drive the dialog (NAME.open, NAME.shown, NAME.close).
    std::wstring DialogEvents;
    // The process ends abruptly at this call, as when the application crashes or is ended.
    std::optional<int> CrashAt;
};

// The longest a dialog driven by events stays open: a test that never closes it has failed.
constexpr DWORD kDialogLimitMs = 60'000;

// One of the events that drive the dialog, made by whichever process asks first (manual reset).
win::THandle DialogEvent(const std::wstring& name, const wchar_t* which) {
    return win::THandle(CreateEventW(nullptr, TRUE, FALSE, (name + which).c_str()));
}

// --- The server's state ------------------------------------------------------------------------

class TServer {
public:
    explicit TServer(TOptions options) : FOptions(std::move(options)) {
        if (!FOptions.DialogEvents.empty()) {
            FOpen = DialogEvent(FOptions.DialogEvents, L".open");
            FShown = DialogEvent(FOptions.DialogEvents, L".shown");
            FClose = DialogEvent(FOptions.DialogEvents, L".close");
        }
    }

    // Without --modal-dialog-after, a dialog driven by events opens when the test says so.
    void WatchDialogEvents() {
        if (FOptions.ModalAfter || !FOpen.Valid()) return;
        FDialog = std::thread([this] {
            while (!FQuitting.load()) {
                if (WaitForSingleObject(FOpen.Get(), 50) == WAIT_OBJECT_0) {
                    PlayDialog();
                    return;
                }
            }
        });
    }

    std::recursive_mutex& CallMutex() { return FCallMutex; }

    // The application of the library, opened again after it quit. Its quitting events go to our
    // clients' sinks, as the dialog's do.
    TComPtr<standin::TStandiniTunes> Application() {
        if (!FApp || FApp->HasQuit()) {
            FRelay.reset();
            FApp = standin::TStandiniTunes::Open(FOptions.Library);
            FRelay = std::make_unique<TiTunesLibIiTunesEvents>();
            FRelay->SetOnQuittingEvent(
                [this](TiTunesLibIiTunesEvents&) { Relay(ITEvent::ITEventQuitting); });
            FRelay->SetOnAboutToPromptUserToQuitEvent([this](TiTunesLibIiTunesEvents&) {
                Relay(ITEvent::ITEventAboutToPromptUserToQuit);
            });
            FRelay->Connect(static_cast<IiTunes*>(FApp.Get()));
        }
        return FApp;
    }
    void DropApplication() {
        FRelay.reset();
        FApp.Reset();
    }

    // The class object offered to COM, withdrawn when the application quits: a client that
    // creates the application afterwards gets a new server, as it would get a new application.
    void SetRegistration(DWORD registration) { FRegistration = registration; }
    void Quitting() {
        FQuitting = true;
        if (const DWORD registration = FRegistration.exchange(0); registration != 0) {
            CoRevokeClassObject(registration);
        }
    }
    [[nodiscard]] bool HasQuit() const { return FQuitting.load(); }
    void Revoke() { Quitting(); }

    // At the start of every call: refuses while the dialog is open; counts, and opens the dialog
    // (or ends the process) at the chosen call.
    [[nodiscard]] HRESULT Enter() {
        if (FBusy.load()) return RPC_E_SERVERCALL_RETRYLATER;
        const int calls = ++FCalls;
        if (FOptions.CrashAt && calls == *FOptions.CrashAt) {
            // The class is withdrawn first: Wine's COM would otherwise send the next client to
            // the dead process (Windows starts a new one).
            Quitting();
            TerminateProcess(GetCurrentProcess(), 3);
        }
        if (FOptions.ModalAfter && calls == *FOptions.ModalAfter) {
            FDialog = std::thread([this] { PlayDialog(); });
        }
        return comwin::S_OK;
    }

    // Sinks of _IiTunesEvents.
    DWORD Advise(TWinPtr<::IDispatch> sink) {
        std::lock_guard lock(FSinkMutex);
        const DWORD cookie = FNextCookie++;
        FSinks.emplace(cookie, std::move(sink));
        return cookie;
    }
    bool Unadvise(DWORD cookie) {
        std::lock_guard lock(FSinkMutex);
        return FSinks.erase(cookie) == 1;
    }
    // Fires the events that the application raised during a call, once its lock is let go.
    void FireRelayed() {
        std::vector<DISPID> events;
        {
            std::lock_guard lock(FSinkMutex);
            events.swap(FRelayed);
        }
        for (const DISPID id : events) Fire(id, {});
    }
    void Fire(DISPID id, std::vector<TVar> args) {
        std::vector<TWinPtr<::IDispatch>> sinks;
        {
            std::lock_guard lock(FSinkMutex);
            for (const auto& [cookie, sink] : FSinks) sinks.push_back(sink);
        }
        std::vector<VARIANT> reversed;
        for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(it->Value());
        for (const auto& sink : sinks) {
            DISPPARAMS params{};
            params.rgvarg = reversed.empty() ? nullptr : reversed.data();
            params.cArgs = static_cast<UINT>(reversed.size());
            (void)sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, comwin::DISPATCH_METHOD, &params,
                               nullptr, nullptr, nullptr);
        }
    }

    // Served objects alive; the server ends when the last one has gone.
    void ObjectMade() {
        ++FObjects;
        FEverServed = true;
    }
    // Once its client has released everything, the server takes no new client: the next one
    // gets a new server, which reads its registration (and so its library) afresh.
    void ObjectGone() {
        if (--FObjects == 0) Quitting();
    }
    [[nodiscard]] bool Idle(std::chrono::steady_clock::time_point started) const {
        if (FObjects.load() != 0 || FDialogRunning.load()) return false;
        if (!FEverServed.load())
            return std::chrono::steady_clock::now() - started > std::chrono::seconds(60);
        return FQuitting.load();
    }
    void JoinDialog() {
        if (FDialog.joinable()) FDialog.join();
    }

private:
    // An event of the application, raised under the call lock: kept for FireRelayed.
    void Relay(ITEvent event) {
        std::lock_guard lock(FSinkMutex);
        FRelayed.push_back(static_cast<DISPID>(event));
    }

    void PlayDialog() {
        FDialogRunning = true;
        std::vector<TVar> reason;
        reason.push_back(
            TVar::Long(static_cast<std::int32_t>(ITCOMDisabledReason::ITCOMDisabledReasonDialog)));
        // Calls are refused from the moment the dialog is announced.
        FBusy = true;
        Fire(static_cast<DISPID>(ITEvent::ITEventCOMCallsDisabled), std::move(reason));
        if (FClose.Valid()) {
            SetEvent(FShown.Get());
            WaitForSingleObject(FClose.Get(), kDialogLimitMs);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(FOptions.ModalForMs));
        }
        FBusy = false;
        Fire(static_cast<DISPID>(ITEvent::ITEventCOMCallsEnabled), {});
        FDialogRunning = false;
    }

    TOptions FOptions;
    std::atomic<DWORD> FRegistration{0};
    std::atomic<bool> FQuitting{false};
    // Recursive: a served object released during a call (under the lock) takes it again.
    std::recursive_mutex FCallMutex;
    TComPtr<standin::TStandiniTunes> FApp;
    // Our sink on the application's events; it goes before the application does.
    std::unique_ptr<TiTunesLibIiTunesEvents> FRelay;
    std::atomic<bool> FBusy{false};
    std::atomic<int> FCalls{0};
    std::atomic<bool> FDialogRunning{false};
    std::thread FDialog;
    win::THandle FOpen;
    win::THandle FShown;
    win::THandle FClose;
    std::mutex FSinkMutex;
    DWORD FNextCookie = 1;
    std::map<DWORD, TWinPtr<::IDispatch>> FSinks;
    std::vector<DISPID> FRelayed;
    std::atomic<long> FObjects{0};
    std::atomic<bool> FEverServed{false};
};

TServer* gServer = nullptr;

// --- Arguments and results -------------------------------------------------------------------

// One dispatch call: its flags and arguments (in their natural order).
class TCall {
public:
    TCall(WORD flags, DISPPARAMS* params) : FFlags(flags), FParams(params) {}
    [[nodiscard]] bool IsGet() const {
        return (FFlags & (comwin::DISPATCH_PROPERTYGET | comwin::DISPATCH_METHOD)) != 0 &&
               (FFlags & comwin::DISPATCH_PROPERTYPUT) == 0;
    }
    [[nodiscard]] bool IsPut() const { return (FFlags & comwin::DISPATCH_PROPERTYPUT) != 0; }
    [[nodiscard]] const VARIANT& Arg(UINT index) const {
        if (FParams == nullptr || index >= FParams->cArgs) {
            throw EiTunesError("argument missing", comwin::DISP_E_BADPARAMCOUNT);
        }
        if (IsPut()) return FParams->rgvarg[0];
        return FParams->rgvarg[FParams->cArgs - 1 - index];
    }
    template <class T>
    [[nodiscard]] T ArgAs(UINT index) const {
        TVar value;
        if (FAILED(VariantCopyInd(value.Get(), const_cast<VARIANT*>(&Arg(index))))) {
            throw EiTunesError("bad argument", comwin::DISP_E_TYPEMISMATCH);
        }
        if constexpr (std::is_same_v<T, std::string>) {
            return value.ToString("argument");
        } else if constexpr (std::is_same_v<T, bool>) {
            return value.ToBool("argument");
        } else if constexpr (std::is_same_v<T, double>) {
            return value.ToDouble("argument");
        } else if constexpr (std::is_enum_v<T>) {
            return static_cast<T>(static_cast<std::uint32_t>(value.ToLong("argument")));
        } else {
            return value.ToLong("argument");
        }
    }

private:
    WORD FFlags;
    DISPPARAMS* FParams;
};

// A value as the application hands it out; `date` for the date properties.
template <class T>
TVar Result(const T& value, bool date = false) {
    if constexpr (std::is_same_v<T, std::string>) {
        return TVar::String(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        return TVar::Bool(value);
    } else if constexpr (std::is_same_v<T, double>) {
        return date ? TVar::Date(value) : TVar::Double(value);
    } else if constexpr (std::is_enum_v<T>) {
        return TVar::Long(static_cast<std::int32_t>(value));
    } else {
        return TVar::Long(value);
    }
}

enum class TKind { Application, Source, Playlists, Tracks, Playlist, Track, Status, Window };

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

class TServed;
TVar Serve(TKind kind, TComPtr<com::IUnknown> object);

// The connection point of _IiTunesEvents.
class TEventPoint final : public ::IConnectionPoint {
public:
    explicit TEventPoint(::IConnectionPointContainer* container) : FContainer(container) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return comwin::E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IConnectionPoint)) {
            *object = static_cast<::IConnectionPoint*>(this);
            AddRef();
            return comwin::S_OK;
        }
        *object = nullptr;
        return comwin::E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++FRefCount; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --FRefCount;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override {
        if (iid == nullptr) return comwin::E_POINTER;
        *iid = kEventsIid;
        return comwin::S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    GetConnectionPointContainer(::IConnectionPointContainer** c) override {
        if (c == nullptr) return comwin::E_POINTER;
        *c = FContainer.Get();
        FContainer->AddRef();
        return comwin::S_OK;
    }
    HRESULT STDMETHODCALLTYPE Advise(::IUnknown* sink, DWORD* cookie) override {
        if (sink == nullptr || cookie == nullptr) return comwin::E_POINTER;
        // The events interface itself when the sink's process can marshal it (it has the type
        // library); else its IDispatch, which is what the events are called through.
        TWinPtr<::IDispatch> dispatch;
        if (FAILED(
                sink->QueryInterface(kEventsIid, reinterpret_cast<void**>(dispatch.Receive()))) &&
            FAILED(sink->QueryInterface(IID_IDispatch,
                                        reinterpret_cast<void**>(dispatch.Receive())))) {
            return comwin::CONNECT_E_CANNOTCONNECT;
        }
        *cookie = gServer->Advise(std::move(dispatch));
        return comwin::S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
        return gServer->Unadvise(cookie) ? comwin::S_OK : comwin::CONNECT_E_NOCONNECTION;
    }
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** connections) override {
        if (connections != nullptr) *connections = nullptr;
        return comwin::E_NOTIMPL;
    }

private:
    std::atomic<ULONG> FRefCount{1};
    TWinPtr<::IConnectionPointContainer> FContainer;
};

// One object of the stand-in, served through IDispatch (and, for the application, as the
// container of the events' connection point).
class TServed final : public ::IDispatch, public ::IConnectionPointContainer {
public:
    TServed(TKind kind, TComPtr<com::IUnknown> object) : FKind(kind), FObject(std::move(object)) {
        gServer->ObjectMade();
    }
    ~TServed() {
        {
            std::lock_guard lock(gServer->CallMutex());
            FObject.Reset();
        }
        gServer->ObjectGone();
    }
    TServed(const TServed&) = delete;
    TServed& operator=(const TServed&) = delete;

    [[nodiscard]] const TComPtr<com::IUnknown>& Object() const noexcept { return FObject; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return comwin::E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
            *object = static_cast<::IDispatch*>(this);
        } else if (IsEqualIID(iid, kServedIid)) {
            *object = this;
        } else if (FKind == TKind::Application && IsEqualIID(iid, IID_IConnectionPointContainer)) {
            *object = static_cast<::IConnectionPointContainer*>(this);
        } else {
            *object = nullptr;
            return comwin::E_NOINTERFACE;
        }
        AddRef();
        return comwin::S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++FRefCount; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --FRefCount;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, ::IConnectionPoint** point) override {
        if (point == nullptr) return comwin::E_POINTER;
        *point = nullptr;
        if (!IsEqualIID(iid, kEventsIid)) return comwin::CONNECT_E_NOCONNECTION;
        *point = new TEventPoint(this);
        return comwin::S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) override {
        if (points != nullptr) *points = nullptr;
        return comwin::E_NOTIMPL;
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (count != nullptr) *count = 0;
        return comwin::S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info != nullptr) *info = nullptr;
        return comwin::E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                            DISPID* ids) override {
        if (names == nullptr || ids == nullptr || count == 0) return comwin::E_INVALIDARG;
        HRESULT hr = comwin::S_OK;
        for (UINT i = 0; i < count; ++i) {
            ids[i] = DISPID_UNKNOWN;
            if (i == 0 && FKind == TKind::Application) {
                if (lstrcmpiW(names[0], dispid::AppCanSetShuffleName) == 0) {
                    ids[0] = kCanSetShuffleId;
                } else if (lstrcmpiW(names[0], dispid::AppCanSetSongRepeatName) == 0) {
                    ids[0] = kCanSetSongRepeatId;
                }
            }
            if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* excepInfo, UINT*) override {
        if (result != nullptr) VariantInit(result);
        if (const HRESULT busy = gServer->Enter(); FAILED(busy)) return busy;
        // Declared before the call's lock, so that it fires after the lock is let go.
        struct TRelayedEvents {
            ~TRelayedEvents() { gServer->FireRelayed(); }
        } relayed;
        try {
            std::optional<TVar> value;
            {
                std::lock_guard lock(gServer->CallMutex());
                value = Dispatch(id, TCall(flags, params));
            }
            if (!value) return comwin::DISP_E_MEMBERNOTFOUND;
            if (result != nullptr) {
                *result = *value->Get();
                VariantInit(value->Get());  // handed over
            }
            return comwin::S_OK;
        } catch (const EiTunesError& error) {
            return Exception(excepInfo, error.Code(), error.what());
        } catch (const std::exception& error) {
            return Exception(excepInfo, comwin::E_FAIL, error.what());
        }
    }

private:
    static HRESULT Exception(EXCEPINFO* info, HRESULT code, const char* text) {
        if (info == nullptr) return code;
        *info = EXCEPINFO{};
        info->scode = code;
        info->bstrSource = SysAllocString(L"lyrasafe-testapp");
        info->bstrDescription = SysAllocString(win::Wide(text).c_str());
        return comwin::DISP_E_EXCEPTION;
    }

    // The stand-in's object behind the served object that `value` holds, as our variant.
    static com::TVariant ObjectArg(const VARIANT& value) {
        TVar copy;
        if (FAILED(VariantCopyInd(copy.Get(), const_cast<VARIANT*>(&value)))) return {};
        TWinPtr<::IDispatch> dispatch = copy.ToDispatch("argument");
        if (!dispatch) return {};
        TServed* served = nullptr;
        if (FAILED(dispatch->QueryInterface(kServedIid, reinterpret_cast<void**>(&served)))) {
            throw EiTunesError("not an object of this application", comwin::E_INVALIDARG);
        }
        com::TVariant ours =
            com::TVariant::FromDispatch(com::Query<com::IDispatch>(served->Object()));
        served->Release();
        return ours;
    }

    std::optional<TVar> Dispatch(DISPID id, const TCall& call) {
        switch (FKind) {
            case TKind::Application:
                return App(id, call);
            case TKind::Source:
                return Source(id, call);
            case TKind::Playlists:
            case TKind::Tracks:
                return Collection(id, call);
            case TKind::Playlist:
                return Playlist(id, call);
            case TKind::Track:
                return Track(id, call);
            case TKind::Status:
                return Status(id, call);
            case TKind::Window:
                return Window(id, call);
        }
        return std::nullopt;
    }

    std::optional<TVar> App(DISPID id, const TCall& call) {
        auto* app = static_cast<IiTunes*>(com::Query<IiTunes>(FObject).Get());
        switch (id) {
            case dispid::AppLibrarySource:
                return Serve(TKind::Source, app->LibrarySource());
            case dispid::AppLibraryPlaylist:
                return Serve(TKind::Playlist, app->LibraryPlaylist());
            case dispid::AppBrowserWindow:
                return Serve(TKind::Window, app->BrowserWindow());
            case dispid::AppCreatePlaylist:
                return Serve(TKind::Playlist, app->CreatePlaylist(call.ArgAs<std::string>(0)));
            case dispid::AppCreateFolder:
                return Serve(TKind::Playlist, app->CreateFolder(call.ArgAs<std::string>(0)));
            case dispid::AppQuit:
                app->Quit();
                gServer->Quitting();
                return TVar();
            case dispid::AppVersion:
                return Result(app->Version());
            case kCanSetShuffleId:
                return Result(app->CanSetShuffle(ObjectArg(call.Arg(0))));
            case kCanSetSongRepeatId:
                return Result(app->CanSetSongRepeat(ObjectArg(call.Arg(0))));
            default:
                return std::nullopt;
        }
    }

// One case of a property: read, or (for a writable one) written.
#define LYRA_SERVE_RO(Name, Type, Id)                                  \
    case Id:                                                           \
        if (call.IsGet()) return Result<Type>(object->Name(), kDates); \
        return std::nullopt;
#define LYRA_SERVE_RW(Name, Type, Id)               \
    case Id:                                        \
        if (call.IsPut()) {                         \
            object->Set##Name(call.ArgAs<Type>(0)); \
            return TVar();                          \
        }                                           \
        return Result<Type>(object->Name(), kDates);

    std::optional<TVar> Source(DISPID id, const TCall& call) {
        constexpr bool kDates = false;
        TComPtr<IITSource> source = com::Query<IITSource>(FObject);
        IITSource* object = source.Get();
        switch (id) {
            LYRA_IITSOURCE_PROPERTIES(LYRA_SERVE_RO, LYRA_SERVE_RW)
            case dispid::SourcePlaylists:
                return Serve(TKind::Playlists, object->Playlists());
            default:
                return std::nullopt;
        }
    }

    std::optional<TVar> Collection(DISPID id, const TCall& call) {
        if (FKind == TKind::Tracks) {
            TComPtr<IITTrackCollection> tracks = com::Query<IITTrackCollection>(FObject);
            if (id == dispid::CollectionCount) return Result(tracks->Count());
            if (id == dispid::CollectionItem) {
                return Serve(TKind::Track, tracks->Item(call.ArgAs<std::int32_t>(0)));
            }
            return std::nullopt;
        }
        TComPtr<IITPlaylistCollection> playlists = com::Query<IITPlaylistCollection>(FObject);
        if (id == dispid::CollectionCount) return Result(playlists->Count());
        if (id == dispid::CollectionItem) {
            return Serve(TKind::Playlist, playlists->Item(call.ArgAs<std::int32_t>(0)));
        }
        return std::nullopt;
    }

    std::optional<TVar> Playlist(DISPID id, const TCall& call) {
        constexpr bool kDates = false;
        TComPtr<IITPlaylist> playlist = com::Query<IITPlaylist>(FObject);
        {
            IITPlaylist* object = playlist.Get();
            switch (id) {
                LYRA_IITPLAYLIST_PROPERTIES(LYRA_SERVE_RO, LYRA_SERVE_RW)
                case dispid::PlaylistDelete:
                    object->Delete();
                    return TVar();
                case dispid::PlaylistKind:
                    return Result(object->Kind());
                case dispid::PlaylistSource:
                    return Serve(TKind::Source, object->Source());
                case dispid::PlaylistTracks:
                    return Serve(TKind::Tracks, object->Tracks());
                default:
                    break;
            }
        }
        if (TComPtr<IITLibraryPlaylist> library = com::Query<IITLibraryPlaylist>(FObject)) {
            switch (id) {
                case dispid::PlaylistAddFile:
                    return Serve(TKind::Status, library->AddFile(call.ArgAs<std::string>(0)));
                case dispid::PlaylistAddURL:
                    return Serve(TKind::Track, library->AddURL(call.ArgAs<std::string>(0)));
                case dispid::PlaylistAddTrack:
                    return Serve(TKind::Track, library->AddTrack(ObjectArg(call.Arg(0))));
                default:
                    return std::nullopt;
            }
        }
        TComPtr<IITUserPlaylist> user = com::Query<IITUserPlaylist>(FObject);
        if (!user) return std::nullopt;
        IITUserPlaylist* object = user.Get();
        switch (id) {
            LYRA_IITUSERPLAYLIST_PROPERTIES(LYRA_SERVE_RO, LYRA_SERVE_RW)
            case dispid::PlaylistAddFile:
                return Serve(TKind::Status, object->AddFile(call.ArgAs<std::string>(0)));
            case dispid::PlaylistAddURL:
                return Serve(TKind::Track, object->AddURL(call.ArgAs<std::string>(0)));
            case dispid::PlaylistAddTrack:
                return Serve(TKind::Track, object->AddTrack(ObjectArg(call.Arg(0))));
            case dispid::UserPlaylistParent:
                return Serve(TKind::Playlist, object->Parent());
            case dispid::UserPlaylistCreatePlaylist:
                return Serve(TKind::Playlist, object->CreatePlaylist(call.ArgAs<std::string>(0)));
            case dispid::UserPlaylistCreateFolder:
                return Serve(TKind::Playlist, object->CreateFolder(call.ArgAs<std::string>(0)));
            default:
                return std::nullopt;
        }
    }

    std::optional<TVar> Track(DISPID id, const TCall& call) {
        constexpr bool kDates = true;  // the track's double properties are dates
        TComPtr<IITTrack> track = com::Query<IITTrack>(FObject);
        {
            IITTrack* object = track.Get();
            switch (id) {
                LYRA_IITTRACK_PROPERTIES(LYRA_SERVE_RO, LYRA_SERVE_RW)
                case dispid::TrackDelete:
                    object->Delete();
                    return TVar();
                case dispid::TrackKind:
                    return Result(object->Kind());
                case dispid::TrackPlaylist:
                    return Serve(TKind::Playlist, object->Playlist());
                default:
                    break;
            }
        }
        if (TComPtr<IITFileOrCDTrack> file = com::Query<IITFileOrCDTrack>(FObject)) {
            IITFileOrCDTrack* object = file.Get();
            switch (id) {
                LYRA_IITFILEORCDTRACK_PROPERTIES(LYRA_SERVE_RO, LYRA_SERVE_RW)
                default:
                    return std::nullopt;
            }
        }
        if (TComPtr<IITURLTrack> url = com::Query<IITURLTrack>(FObject)) {
            IITURLTrack* object = url.Get();
            switch (id) {
                LYRA_IITURLTRACK_PROPERTIES(LYRA_SERVE_RO, LYRA_SERVE_RW)
                default:
                    return std::nullopt;
            }
        }
        return std::nullopt;
    }
#undef LYRA_SERVE_RO
#undef LYRA_SERVE_RW

    std::optional<TVar> Status(DISPID id, const TCall&) {
        TComPtr<IITOperationStatus> status = com::Query<IITOperationStatus>(FObject);
        if (id == dispid::StatusInProgress) return Result(status->InProgress());
        if (id == dispid::StatusTracks) return Serve(TKind::Tracks, status->Tracks());
        return std::nullopt;
    }

    std::optional<TVar> Window(DISPID id, const TCall& call) {
        TComPtr<IITBrowserWindow> window = com::Query<IITBrowserWindow>(FObject);
        if (id != dispid::WindowMinimized) return std::nullopt;
        if (call.IsPut()) {
            window->SetMinimized(call.ArgAs<bool>(0));
            return TVar();
        }
        return Result(window->Minimized());
    }

    std::atomic<ULONG> FRefCount{1};
    TKind FKind;
    TComPtr<com::IUnknown> FObject;
};

TVar Serve(TKind kind, TComPtr<com::IUnknown> object) {
    if (!object) return TVar::Dispatch(nullptr);
    TWinPtr<TServed> served = TWinPtr<TServed>::Adopt(new TServed(kind, std::move(object)));
    return TVar::Dispatch(served.Get());
}

// Makes the application for each client that creates the class.
class TClassFactory final : public ::IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return comwin::E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *object = static_cast<::IClassFactory*>(this);
            return comwin::S_OK;
        }
        *object = nullptr;
        return comwin::E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(::IUnknown* outer, REFIID iid,
                                             void** object) override {
        if (object == nullptr) return comwin::E_POINTER;
        *object = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        if (gServer->HasQuit()) return CO_E_SERVER_STOPPING;
        try {
            TComPtr<com::IUnknown> app;
            {
                std::lock_guard lock(gServer->CallMutex());
                app = com::Query<com::IUnknown>(gServer->Application().Get());
            }
            TWinPtr<TServed> served =
                TWinPtr<TServed>::Adopt(new TServed(TKind::Application, std::move(app)));
            return served->QueryInterface(iid, object);
        } catch (const std::exception& error) {
            std::cerr << "lyrasafe-testapp: " << error.what() << '\n';
            return comwin::E_FAIL;
        }
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return comwin::S_OK; }
};

#pragma GCC diagnostic pop

// --- Registration ------------------------------------------------------------------------------

std::wstring ClassKey() {
    return L"Software\\Classes\\CLSID\\" + win::Wide(CLASS_iTunesApp.ToString());
}
std::wstring ProgIdKey() {
    return std::wstring(L"Software\\Classes\\") + comwin::kApplicationProgId;
}

// Wine's COM looks up classes in HKEY_LOCAL_MACHINE only; Windows reads the user's first.
const HKEY kRoots[] = {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};

bool SetValue(HKEY root, const std::wstring& key, const std::wstring& value) {
    HKEY handle = nullptr;
    if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr) !=
        ERROR_SUCCESS) {
        return false;
    }
    const LSTATUS status =
        RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(handle);
    return status == ERROR_SUCCESS;
}

std::optional<std::wstring> GetValue(HKEY root, const std::wstring& key) {
    wchar_t buffer[2048];
    DWORD size = sizeof buffer;
    if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    return std::wstring(buffer);
}

std::wstring ExePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

bool IsOurs(const std::wstring& command) {
    return command.find(L"lyrasafe-testapp") != std::wstring::npos;
}

int Register(const TOptions& options) {
    for (HKEY root : kRoots) {
        if (auto existing = GetValue(root, ClassKey() + L"\\LocalServer32");
            existing && !IsOurs(*existing)) {
            std::cerr << "lyrasafe-testapp: the class is registered to another program ("
                      << win::Narrow(*existing) << "); not replaced\n";
            return 1;
        }
    }
    std::wstring command = L"\"" + ExePath() + L"\" --serve \"" +
                           std::filesystem::absolute(options.Library).wstring() + L"\"";
    if (options.ModalAfter) {
        command += L" --modal-dialog-after " + std::to_wstring(*options.ModalAfter) +
                   L" --modal-dialog-for " + std::to_wstring(options.ModalForMs);
    }
    if (!options.DialogEvents.empty()) command += L" --modal-dialog-events " + options.DialogEvents;
    if (options.CrashAt) command += L" --crash-at " + std::to_wstring(*options.CrashAt);
    const std::wstring classId = win::Wide(CLASS_iTunesApp.ToString());
    int written = 0;
    for (HKEY root : kRoots) {
        if (SetValue(root, ClassKey(), L"Lyrasafe test server (a test double, for tests only)") &&
            SetValue(root, ClassKey() + L"\\LocalServer32", command) &&
            SetValue(root, ClassKey() + L"\\ProgID", comwin::kApplicationProgId) &&
            SetValue(root, ProgIdKey(), L"Lyrasafe test server") &&
            SetValue(root, ProgIdKey() + L"\\CLSID", classId)) {
            ++written;
        }
    }
    if (written == 0) {
        std::cerr << "lyrasafe-testapp: cannot write the registration\n";
        return 1;
    }
    std::cout << "registered: " << win::Narrow(command) << '\n';
    return 0;
}

int Unregister() {
    for (HKEY root : kRoots) {
        const auto existing = GetValue(root, ClassKey() + L"\\LocalServer32");
        if (existing && !IsOurs(*existing)) continue;  // never remove another program's
        RegDeleteTreeW(root, ClassKey().c_str());
        RegDeleteTreeW(root, ProgIdKey().c_str());
    }
    std::cout << "unregistered\n";
    return 0;
}

int Serve(const TOptions& options) {
    TServer server(options);
    gServer = &server;
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
    static TClassFactory factory;
    DWORD registration = 0;
    const HRESULT hr = CoRegisterClassObject(kClassId, &factory, CLSCTX_LOCAL_SERVER,
                                             REGCLS_MULTIPLEUSE, &registration);
    if (FAILED(hr)) {
        std::cerr << "lyrasafe-testapp: cannot offer the class (" << com::HResultText(hr) << ")\n";
        CoUninitialize();
        return 1;
    }
    server.SetRegistration(registration);
    server.WatchDialogEvents();
    const auto started = std::chrono::steady_clock::now();
    while (!server.Idle(started)) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    server.Revoke();
    server.JoinDialog();
    {
        std::lock_guard lock(server.CallMutex());
        server.DropApplication();
    }
    CoUninitialize();
    return 0;
}

int Usage() {
    std::cerr << "lyrasafe-testapp: a test double of the music application's COM server, for "
                 "Lyrasafe's tests only.\n"
                 "  lyrasafe-testapp --register LIBRARY.xml [--modal-dialog-after N] "
                 "[--modal-dialog-for MS] [--modal-dialog-events NAME]\n"
                 "  lyrasafe-testapp --unregister\n";
    return 2;
}

int Run(const std::vector<std::wstring>& args) {
    if (args.empty()) return Usage();
    TOptions options;
    std::wstring mode;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::wstring& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if ((arg == L"--register" || arg == L"--serve") && hasValue) {
            mode = arg;
            options.Library = args[++i];
        } else if (arg == L"--unregister") {
            mode = arg;
        } else if (arg == L"--modal-dialog-after" && hasValue) {
            options.ModalAfter = std::stoi(args[++i]);
        } else if (arg == L"--modal-dialog-for" && hasValue) {
            options.ModalForMs = std::stoi(args[++i]);
        } else if (arg == L"--modal-dialog-events" && hasValue) {
            options.DialogEvents = args[++i];
        } else if (arg == L"--crash-at" && hasValue) {
            options.CrashAt = std::stoi(args[++i]);
        } else if (arg == L"-Embedding" || arg == L"/Embedding") {
            // added by COM when it starts the server
        } else {
            return Usage();
        }
    }
    if (mode == L"--register") return Register(options);
    if (mode == L"--unregister") return Unregister();
    if (mode == L"--serve") return Serve(options);
    return Usage();
}

}  // namespace

}  // namespace lyra::testapp

int main() {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> args;
    for (int i = 1; i < count; ++i) args.emplace_back(argv[i]);
    LocalFree(argv);
    try {
        return lyra::testapp::Run(args);
    } catch (const std::exception& error) {
        std::cerr << "lyrasafe-testapp: " << error.what() << '\n';
        return 1;
    }
}
