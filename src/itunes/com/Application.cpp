// The platform's headers come first (itunes/Com.h, which our interfaces include, replaces some of
// their macros).
// clang-format off
#include "itunes/com/Dispatch.h"
#include "itunes/com/Application.h"
// clang-format on

#include <map>
#include <mutex>
#include <optional>
#include <type_traits>

#include "itunes/com/Members.h"
#include "text/Error.h"

namespace lyra::comwin {

namespace {

using com::TGuid;

GUID ToGuid(const TGuid& guid) {
    GUID result;
    result.Data1 = guid.Data1;
    result.Data2 = guid.Data2;
    result.Data3 = guid.Data3;
    for (int i = 0; i < 8; ++i) result.Data4[i] = guid.Data4[i];
    return result;
}

// Setters take text by reference and everything else by value, as our interfaces declare them.
template <class T>
using TParam = std::conditional_t<std::is_same_v<T, std::string>, const std::string&, T>;

// Converts a value read from the application to the type a property declares, choosing the
// conversion at compile time. `what` is passed on to each conversion so that its messages name the
// property.
template <class T>
T FromVar(const TVar& value, std::string_view what) {
    if constexpr (std::is_same_v<T, std::string>) {
        return value.ToString(what);
    } else if constexpr (std::is_same_v<T, bool>) {
        return value.ToBool(what);
    } else if constexpr (std::is_same_v<T, double>) {
        return value.ToDouble(what);
    } else if constexpr (std::is_enum_v<T>) {
        // An enum is read as a 32-bit long and its bits are taken as std::uint32_t before the
        // cast. A negative long therefore keeps its bit pattern and does not go through a signed
        // enum conversion.
        return static_cast<T>(static_cast<std::uint32_t>(value.ToLong(what)));
    } else {
        return value.ToLong(what);
    }
}

// The reverse of FromVar, used by setters. Strings, Booleans and doubles keep their kind; enums
// and every other type are sent as a 32-bit long.
template <class T>
TVar ToVar(const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        return TVar::String(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        return TVar::Bool(value);
    } else if constexpr (std::is_same_v<T, double>) {
        return TVar::Double(value);
    } else if constexpr (std::is_enum_v<T>) {
        // The enum's value is narrowed to int32, matching the width FromVar reads back.
        return TVar::Long(static_cast<std::int32_t>(value));
    } else {
        return TVar::Long(value);
    }
}

// What every object of ours holds: the remote object it stands for. An object handed back to
// the application (AddTrack, CanSetShuffle) is found by it.
class TRemoteHolder {
public:
    // Each wrapper owns one TRemote, taken by move, for its whole life.
    explicit TRemoteHolder(TRemote remote) : FRemote(std::move(remote)) {}
    virtual ~TRemoteHolder() = default;
    [[nodiscard]] const TRemote& Remote() const noexcept { return FRemote; }

    // A property read is one Get on the remote by dispatch id, converted by FromVar. Every call is
    // a round trip, and nothing at this level is cached.
    template <class T>
    [[nodiscard]] T Read(std::string_view what, DISPID id) const {
        return FromVar<T>(FRemote.Get(what, id), what);
    }
    // A property write converts with ToVar and makes one Put by dispatch id.
    template <class T>
    void Write(std::string_view what, DISPID id, const T& value) const {
        FRemote.Put(what, id, ToVar(value));
    }

private:
    TRemote FRemote;
};

// The remote object that `value` (a variant holding one of our objects) stands for.
::IDispatch* RemoteOf(const com::TVariant& value, std::string_view what) {
    // Only a VT_DISPATCH variant with a non-null pointer can hold one of our objects. The
    // dynamic_cast through TRemoteHolder tells our wrappers apart from any other dispatch object a
    // caller passes.
    if (value.Type() == com::TVarType::VT_DISPATCH && value.AsDispatch()) {
        if (const auto* holder = dynamic_cast<const TRemoteHolder*>(value.AsDispatch().Get())) {
            return holder->Remote().Raw();
        }
    }
    // Anything else (an empty variant, another type, a foreign object) throws E_INVALIDARG naming
    // the member that was called.
    ThrowFailure(std::string(what) + ": not an object of this application", E_INVALIDARG);
}

// Reference counting, no late binding (we are reached through our interfaces), and the remote.
template <class TBase>
class TObject : public com::TEarlyBound<TBase>, public TRemoteHolder {
public:
    explicit TObject(TRemote remote) : TRemoteHolder(std::move(remote)) {}

    // Looks the interface up with Find, the per-class table, and adds a reference only when one
    // was found. On failure *object holds Find's null.
    com::HRESULT QueryInterface(const TGuid& iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = Find(iid);
        if (*object == nullptr) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    std::uint32_t AddRef() override { return ++FRefCount; }
    std::uint32_t Release() override {
        const std::uint32_t left = --FRefCount;
        // The last Release deletes the wrapper, and with it its TRemote.
        if (left == 0) delete this;
        return left;
    }

protected:
    // This object's interface `iid`, without a reference; null when it has none.
    virtual void* Find(const TGuid& iid) {
        // IUnknown and IDispatch are both reached through TBase, so each request for them yields
        // the same pointer. Derived classes check their own interfaces first and fall back here.
        if (iid == com::IUnknown::kIID)
            return static_cast<com::IUnknown*>(static_cast<TBase*>(this));
        if (iid == com::IDispatch::kIID)
            return static_cast<com::IDispatch*>(static_cast<TBase*>(this));
        if (iid == TBase::kIID) return static_cast<TBase*>(this);
        return nullptr;
    }

private:
    // Atomic, so references may be taken and dropped on different threads.
    std::atomic<std::uint32_t> FRefCount{0};
};

// Declared ahead because tracks and playlists wrap each other: a track's Playlist, a playlist's
// Tracks. When `kind` is given, WrapTrack skips its remote read of Kind.
TComPtr<IITTrack> WrapTrack(TWinPtr<::IDispatch> object,
                            std::optional<ITTrackKind> kind = std::nullopt);
TComPtr<IITPlaylist> WrapPlaylist(TWinPtr<::IDispatch> object);

// Each property becomes an override whose getter passes the label "Interface.Name" to Get and
// FromVar, so errors name the member. For IITTrack and a property X, the label is "IITTrack.X".
#define LYRA_READ(Interface, Name, Type, Id) \
    Type Name() override { return this->template Read<Type>(#Interface "." #Name, Id); }
// The writable form also adds SetName, taking text by const reference through TParam. The cast
// turns the parameter back into const Type& for Write.
#define LYRA_READ_WRITE(Interface, Name, Type, Id)                                             \
    LYRA_READ(Interface, Name, Type, Id)                                                       \
    void Set##Name(TParam<Type> value) override {                                              \
        this->template Write<Type>(#Interface "." #Name, Id, static_cast<const Type&>(value)); \
    }
// Per-interface shorthands, handed in read-only/read-write pairs to the LYRA_*_PROPERTIES lists in
// the classes below.
#define LYRA_TRACK_RO(Name, Type, Id) LYRA_READ(IITTrack, Name, Type, Id)
#define LYRA_TRACK_RW(Name, Type, Id) LYRA_READ_WRITE(IITTrack, Name, Type, Id)
#define LYRA_FILE_RO(Name, Type, Id) LYRA_READ(IITFileOrCDTrack, Name, Type, Id)
#define LYRA_FILE_RW(Name, Type, Id) LYRA_READ_WRITE(IITFileOrCDTrack, Name, Type, Id)
#define LYRA_URL_RO(Name, Type, Id) LYRA_READ(IITURLTrack, Name, Type, Id)
#define LYRA_URL_RW(Name, Type, Id) LYRA_READ_WRITE(IITURLTrack, Name, Type, Id)
#define LYRA_PLAYLIST_RO(Name, Type, Id) LYRA_READ(IITPlaylist, Name, Type, Id)
#define LYRA_PLAYLIST_RW(Name, Type, Id) LYRA_READ_WRITE(IITPlaylist, Name, Type, Id)
#define LYRA_USER_RO(Name, Type, Id) LYRA_READ(IITUserPlaylist, Name, Type, Id)
#define LYRA_USER_RW(Name, Type, Id) LYRA_READ_WRITE(IITUserPlaylist, Name, Type, Id)
#define LYRA_SOURCE_RO(Name, Type, Id) LYRA_READ(IITSource, Name, Type, Id)
#define LYRA_SOURCE_RW(Name, Type, Id) LYRA_READ_WRITE(IITSource, Name, Type, Id)

// --- Tracks ------------------------------------------------------------------------------------

template <class TBase>
class TTrackObject : public TObject<TBase> {
public:
    // The kind is either already known (WrapTrack read it or was given it) or empty on the event
    // path, in which case Kind() reads it on first use.
    TTrackObject(TRemote remote, std::optional<ITTrackKind> kind)
        : TObject<TBase>(std::move(remote)), FKind(kind) {}

    // The track's properties, expanded from the track property list; each generated getter and
    // setter is a remote call every time it runs.
    LYRA_IITTRACK_PROPERTIES(LYRA_TRACK_RO, LYRA_TRACK_RW)

    void Delete() override { (void)this->Remote().Call("IITTrack.Delete", dispid::TrackDelete); }
    // Kind is the one track property cached here. It is read once on first need and then answered
    // locally. When WrapTrack built this object, it already chose the wrapper class from this same
    // value.
    ITTrackKind Kind() override {
        if (!FKind) FKind = this->template Read<ITTrackKind>("IITTrack.Kind", dispid::TrackKind);
        return *FKind;
    }
    // The owning playlist is wrapped through WrapPlaylist, which reads its kind. A null dispatch
    // gives an empty pointer.
    TComPtr<IITPlaylist> Playlist() override {
        return WrapPlaylist(
            this->Remote().Get("IITTrack.Playlist", dispid::TrackPlaylist).ToDispatch("Playlist"));
    }

protected:
    // Adds IITTrack and IITObject, so a file or URL track is also found under the base track
    // interface. Other ids fall back to TObject's table.
    void* Find(const TGuid& iid) override {
        if (iid == IITTrack::kIID) return static_cast<IITTrack*>(this);
        if (iid == IITObject::kIID) return static_cast<IITObject*>(this);
        return TObject<TBase>::Find(iid);
    }

private:
    std::optional<ITTrackKind> FKind;
};

// File and CD tracks share this wrapper and its file properties.
class TFileTrack final : public TTrackObject<IITFileOrCDTrack> {
public:
    using TTrackObject::TTrackObject;
    LYRA_IITFILEORCDTRACK_PROPERTIES(LYRA_FILE_RO, LYRA_FILE_RW)
};

class TUrlTrack final : public TTrackObject<IITURLTrack> {
public:
    using TTrackObject::TTrackObject;
    LYRA_IITURLTRACK_PROPERTIES(LYRA_URL_RO, LYRA_URL_RW)
};

class TPlainTrack final : public TTrackObject<IITTrack> {
public:
    using TTrackObject::TTrackObject;
};

// Builds the wrapper whose class matches the track's kind, so only the matching wrapper answers
// IITFileOrCDTrack or IITURLTrack. Example: a CD track with no kind given costs one Kind read here
// and becomes a TFileTrack, whose Kind() never asks again.
TComPtr<IITTrack> WrapTrack(TWinPtr<::IDispatch> object, std::optional<ITTrackKind> kind) {
    // A null object gives an empty pointer rather than throwing.
    if (!object) return {};
    TRemote remote(std::move(object));
    if (!kind) kind = FromVar<ITTrackKind>(remote.Get("IITTrack.Kind", dispid::TrackKind), "Kind");
    switch (*kind) {
        case ITTrackKind::ITTrackKindFile:
        case ITTrackKind::ITTrackKindCD:
            return TComPtr<IITTrack>(new TFileTrack(std::move(remote), kind));
        case ITTrackKind::ITTrackKindURL:
            return TComPtr<IITTrack>(new TUrlTrack(std::move(remote), kind));
        // Every other kind gets a wrapper that answers only IITTrack, IITObject, IDispatch and
        // IUnknown.
        default:
            return TComPtr<IITTrack>(new TPlainTrack(std::move(remote), kind));
    }
}

class TTrackCollection final : public TObject<IITTrackCollection> {
public:
    using TObject::TObject;
    // Count is asked anew on each call.
    std::int32_t Count() override {
        return Read<std::int32_t>("IITTrackCollection.Count", dispid::CollectionCount);
    }
    // Fetching an item is one Get by index, and wrapping it adds a Kind read, so each item costs
    // two round trips.
    TComPtr<IITTrack> Item(std::int32_t index) override {
        std::vector<TVar> args;
        args.push_back(TVar::Long(index));
        return WrapTrack(
            Remote()
                .Get("IITTrackCollection.Item", dispid::CollectionItem, std::move(args))
                .ToDispatch("Item"));
    }
};

// A null collection gives an empty pointer.
TComPtr<IITTrackCollection> WrapTracks(TWinPtr<::IDispatch> object) {
    if (!object) return {};
    return TComPtr<IITTrackCollection>(new TTrackCollection(TRemote(std::move(object))));
}

// The status returned by AddFile. InProgress is read live on each call, so a caller can poll it;
// Tracks wraps the collection the status reports.
class TOperationStatus final : public TObject<IITOperationStatus> {
public:
    using TObject::TObject;
    bool InProgress() override {
        return Read<bool>("IITOperationStatus.InProgress", dispid::StatusInProgress);
    }
    TComPtr<IITTrackCollection> Tracks() override {
        return WrapTracks(
            Remote().Get("IITOperationStatus.Tracks", dispid::StatusTracks).ToDispatch("Tracks"));
    }
};

// --- Playlists and the source --------------------------------------------------------------------

TComPtr<IITSource> WrapSource(TWinPtr<::IDispatch> object);

// Shared base of the playlist wrappers. Unlike a track's, the kind is always known at
// construction, because WrapPlaylist reads it before choosing the class.
template <class TBase>
class TPlaylistObject : public TObject<TBase> {
public:
    TPlaylistObject(TRemote remote, ITPlaylistKind kind)
        : TObject<TBase>(std::move(remote)), FKind(kind) {}

    LYRA_IITPLAYLIST_PROPERTIES(LYRA_PLAYLIST_RO, LYRA_PLAYLIST_RW)

    void Delete() override {
        (void)this->Remote().Call("IITPlaylist.Delete", dispid::PlaylistDelete);
    }
    // Answers from the stored kind with no remote call.
    ITPlaylistKind Kind() override { return FKind; }
    TComPtr<IITSource> Source() override {
        return WrapSource(
            this->Remote().Get("IITPlaylist.Source", dispid::PlaylistSource).ToDispatch("Source"));
    }
    TComPtr<IITTrackCollection> Tracks() override {
        return WrapTracks(
            this->Remote().Get("IITPlaylist.Tracks", dispid::PlaylistTracks).ToDispatch("Tracks"));
    }

protected:
    // Same pattern as the track wrappers: the base playlist interface and IITObject first, then
    // TObject's table.
    void* Find(const TGuid& iid) override {
        if (iid == IITPlaylist::kIID) return static_cast<IITPlaylist*>(this);
        if (iid == IITObject::kIID) return static_cast<IITObject*>(this);
        return TObject<TBase>::Find(iid);
    }

    // AddFile, AddURL and AddTrack of the library and user playlists.
    TComPtr<IITOperationStatus> AddFileTo(const char* what, const std::string& path) {
        // AddFile, AddURL and AddTrack use one dispatch id each for both library and user
        // playlists. `what` only labels the call for errors.
        std::vector<TVar> args;
        args.push_back(TVar::String(path));
        TWinPtr<::IDispatch> status =
            this->Remote().Call(what, dispid::PlaylistAddFile, std::move(args)).ToDispatch(what);
        // A null status from the application gives an empty pointer.
        if (!status) return {};
        return TComPtr<IITOperationStatus>(new TOperationStatus(TRemote(std::move(status))));
    }
    // The new track is wrapped by its kind and then queried for IITURLTrack. A track of any other
    // kind does not answer that interface.
    TComPtr<IITURLTrack> AddURLTo(const char* what, const std::string& url) {
        std::vector<TVar> args;
        args.push_back(TVar::String(url));
        return com::Query<IITURLTrack>(WrapTrack(
            this->Remote().Call(what, dispid::PlaylistAddURL, std::move(args)).ToDispatch(what)));
    }
    // The track must wrap one of our objects. RemoteOf unwraps it to the application's own object
    // before sending, and throws E_INVALIDARG otherwise.
    TComPtr<IITTrack> AddTrackTo(const char* what, const com::TVariant& track) {
        std::vector<TVar> args;
        args.push_back(TVar::Dispatch(RemoteOf(track, what)));
        return WrapTrack(
            this->Remote().Call(what, dispid::PlaylistAddTrack, std::move(args)).ToDispatch(what));
    }

private:
    ITPlaylistKind FKind;
};

// The library playlist: the base properties plus the three Add operations.
class TLibraryPlaylist final : public TPlaylistObject<IITLibraryPlaylist> {
public:
    using TPlaylistObject::TPlaylistObject;
    TComPtr<IITOperationStatus> AddFile(const std::string& path) override {
        return AddFileTo("IITLibraryPlaylist.AddFile", path);
    }
    TComPtr<IITURLTrack> AddURL(const std::string& url) override {
        return AddURLTo("IITLibraryPlaylist.AddURL", url);
    }
    TComPtr<IITTrack> AddTrack(const com::TVariant& track) override {
        return AddTrackTo("IITLibraryPlaylist.AddTrack", track);
    }
};

// The user playlist: its own properties, the Add operations, its parent and creation of children.
class TUserPlaylist final : public TPlaylistObject<IITUserPlaylist> {
public:
    using TPlaylistObject::TPlaylistObject;
    LYRA_IITUSERPLAYLIST_PROPERTIES(LYRA_USER_RO, LYRA_USER_RW)

    TComPtr<IITOperationStatus> AddFile(const std::string& path) override {
        return AddFileTo("IITUserPlaylist.AddFile", path);
    }
    TComPtr<IITURLTrack> AddURL(const std::string& url) override {
        return AddURLTo("IITUserPlaylist.AddURL", url);
    }
    TComPtr<IITTrack> AddTrack(const com::TVariant& track) override {
        return AddTrackTo("IITUserPlaylist.AddTrack", track);
    }
    // The parent is wrapped by its kind, then queried as a user playlist. A parent wrapped as
    // another kind does not answer that interface.
    TComPtr<IITUserPlaylist> Parent() override {
        return com::Query<IITUserPlaylist>(
            WrapPlaylist(Remote()
                             .Get("IITUserPlaylist.Parent", dispid::UserPlaylistParent)
                             .ToDispatch("Parent")));
    }
    TComPtr<IITPlaylist> CreatePlaylist(const std::string& name) override {
        return Create("IITUserPlaylist.CreatePlaylist", dispid::UserPlaylistCreatePlaylist, name);
    }
    TComPtr<IITPlaylist> CreateFolder(const std::string& name) override {
        return Create("IITUserPlaylist.CreateFolder", dispid::UserPlaylistCreateFolder, name);
    }

private:
    // Shared by CreatePlaylist and CreateFolder, with the name as the one argument. The result is
    // wrapped by whatever kind the application reports for it.
    TComPtr<IITPlaylist> Create(const char* what, DISPID id, const std::string& name) {
        std::vector<TVar> args;
        args.push_back(TVar::String(name));
        return WrapPlaylist(Remote().Call(what, id, std::move(args)).ToDispatch(what));
    }
};

// Playlists of any kind other than library or user get only the base playlist interface, with no
// Add methods.
class TOtherPlaylist final : public TPlaylistObject<IITPlaylist> {
public:
    using TPlaylistObject::TPlaylistObject;
};

// Unlike WrapTrack, this always reads Kind (one round trip). Library goes to TLibraryPlaylist,
// user to TUserPlaylist, everything else to TOtherPlaylist.
TComPtr<IITPlaylist> WrapPlaylist(TWinPtr<::IDispatch> object) {
    if (!object) return {};
    TRemote remote(std::move(object));
    const auto kind =
        FromVar<ITPlaylistKind>(remote.Get("IITPlaylist.Kind", dispid::PlaylistKind), "Kind");
    switch (kind) {
        case ITPlaylistKind::ITPlaylistKindLibrary:
            return TComPtr<IITPlaylist>(new TLibraryPlaylist(std::move(remote), kind));
        case ITPlaylistKind::ITPlaylistKindUser:
            return TComPtr<IITPlaylist>(new TUserPlaylist(std::move(remote), kind));
        default:
            return TComPtr<IITPlaylist>(new TOtherPlaylist(std::move(remote), kind));
    }
}

class TPlaylistCollection final : public TObject<IITPlaylistCollection> {
public:
    using TObject::TObject;
    std::int32_t Count() override {
        return Read<std::int32_t>("IITPlaylistCollection.Count", dispid::CollectionCount);
    }
    // Like the track collection, one Get by index plus the Kind read in WrapPlaylist per item.
    TComPtr<IITPlaylist> Item(std::int32_t index) override {
        std::vector<TVar> args;
        args.push_back(TVar::Long(index));
        return WrapPlaylist(
            Remote()
                .Get("IITPlaylistCollection.Item", dispid::CollectionItem, std::move(args))
                .ToDispatch("Item"));
    }
};

class TSource final : public TObject<IITSource> {
public:
    using TObject::TObject;
    LYRA_IITSOURCE_PROPERTIES(LYRA_SOURCE_RO, LYRA_SOURCE_RW)
    TComPtr<IITPlaylistCollection> Playlists() override {
        TWinPtr<::IDispatch> playlists =
            Remote().Get("IITSource.Playlists", dispid::SourcePlaylists).ToDispatch("Playlists");
        // A null collection gives an empty pointer.
        if (!playlists) return {};
        return TComPtr<IITPlaylistCollection>(
            new TPlaylistCollection(TRemote(std::move(playlists))));
    }

protected:
    // Adds IITObject to what TObject answers for IITSource.
    void* Find(const TGuid& iid) override {
        if (iid == IITObject::kIID) return static_cast<IITObject*>(this);
        return TObject::Find(iid);
    }
};

TComPtr<IITSource> WrapSource(TWinPtr<::IDispatch> object) {
    if (!object) return {};
    return TComPtr<IITSource>(new TSource(TRemote(std::move(object))));
}

class TBrowserWindow final : public TObject<IITBrowserWindow> {
public:
    using TObject::TObject;
    // Read live on each call; the setter writes straight through.
    bool Minimized() override {
        return Read<bool>("IITBrowserWindow.Minimized", dispid::WindowMinimized);
    }
    void SetMinimized(bool minimized) override {
        Write("IITBrowserWindow.Minimized", dispid::WindowMinimized, minimized);
    }
};

// --- Events ------------------------------------------------------------------------------------

// A value of an event as our sink takes it. Events carry numbers, text, Booleans and tracks; the
// database's change lists (arrays) arrive empty.
com::TVariant ToOurVariant(const VARIANT& given) {
    // VariantCopyInd copies the value and follows a by-reference variant to its target, so a
    // VT_BYREF|VT_I4 argument reaches the switch as VT_I4. A failed copy gives an empty variant.
    TVar value;
    if (FAILED(VariantCopyInd(value.Get(), const_cast<VARIANT*>(&given)))) return {};
    const VARIANT& v = value.Value();
    switch (v.vt) {
        // Signed types and the small unsigned ones fit in int32 and go through ToLong.
        case VT_I1:
        case VT_I2:
        case VT_I4:
        case VT_INT:
        case VT_UI1:
        case VT_UI2:
            return com::TVariant::FromInt32(value.ToLong("event"));
        // 32-bit unsigned values stay unsigned, so a value above 2^31−1 keeps its value.
        case VT_UI4:
        case VT_UINT:
            return com::TVariant::FromUInt32(v.ulVal);
        case VT_I8:
            return com::TVariant::FromInt64(v.llVal);
        case VT_BOOL:
            return com::TVariant::FromBool(v.boolVal != VARIANT_FALSE);
        case VT_BSTR:
            return com::TVariant::FromString(value.ToString("event"));
        case VT_DISPATCH:
            // A plain track whose kind is read when asked (not here: the application is waiting
            // for the event's return).
            if (TWinPtr<::IDispatch> track = value.ToDispatch("event")) {
                // The wrapper is a TPlainTrack whatever the track's kind. It answers the base
                // track interface but never the file or URL ones.
                return com::TVariant::FromDispatch(TComPtr<com::IDispatch>(
                    new TPlainTrack(TRemote(std::move(track)), std::nullopt)));
            }
            return {};
        default:
            // Arrays and every other type arrive as an empty variant.
            return {};
    }
}

// The platform's interfaces have no virtual destructor: their objects delete themselves in
// Release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// The platform's dispatch object that the application calls for each event; it hands the event
// to our sink until Detach. Once Detach has returned, no delivery is running or will start.
class TEventBridge final : public ::IDispatch {
public:
    // The sink is our own dispatch object. The event iid is kept in platform form for
    // QueryInterface.
    TEventBridge(TComPtr<com::IDispatch> sink, const TGuid& eventIid)
        : FSink(std::move(sink)), FEventIid(ToGuid(eventIid)) {}

    // Detach takes the lock Invoke holds while delivering, so it waits out a delivery in progress.
    // Once FSink is reset, Invoke answers S_OK without calling anything.
    void Detach() {
        std::lock_guard lock(FMutex);
        FSink.Reset();
    }

    // Answers IUnknown, IDispatch and the event interface, all with the same pointer.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
            IsEqualIID(iid, FEventIid)) {
            *object = static_cast<::IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++FRefCount; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --FRefCount;
        if (left == 0) delete this;
        return left;
    }
    // Events arrive by dispatch id through Invoke, so no type information or name lookup is
    // offered.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (count != nullptr) *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info != nullptr) *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    // Converts the platform's arguments to ours, then calls the sink under the lock. The sink gets
    // no result slot, so *result stays empty.
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID locale, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override {
        // Cleared first, so every return path, including the catch, leaves a valid empty result.
        if (result != nullptr) VariantInit(result);
        try {
            std::vector<com::TVariant> args;
            std::vector<com::DISPID> named;
            if (params != nullptr) {
                // Arguments are copied in the order given, so the sink sees the same last-first
                // order DISPPARAMS uses.
                for (UINT i = 0; i < params->cArgs; ++i) {
                    args.push_back(ToOurVariant(params->rgvarg[i]));
                }
                // Bounded by cArgs as well, so the named ids are never read beyond the number of
                // arguments.
                for (UINT i = 0; i < params->cNamedArgs && i < params->cArgs; ++i) {
                    named.push_back(params->rgdispidNamedArgs[i]);
                }
            }
            com::TDispParams ours;
            // Empty vectors are passed as null pointers with zero counts.
            ours.rgvarg = args.empty() ? nullptr : args.data();
            ours.cArgs = static_cast<std::uint32_t>(args.size());
            ours.rgdispidNamedArgs = named.empty() ? nullptr : named.data();
            ours.cNamedArgs = static_cast<std::uint32_t>(named.size());
            com::TExcepInfo info;
            std::uint32_t ourArgErr = 0;
            // The lock is taken only after conversion, so ToOurVariant runs outside it. Because
            // the mutex is recursive, a sink that leads to another event on the same thread
            // re-enters rather than blocking.
            std::lock_guard lock(FMutex);
            // A detached bridge swallows the event with S_OK.
            if (!FSink) return S_OK;
            const com::HRESULT hr =
                FSink->Invoke(id, TGuid{}, locale, flags, &ours, nullptr, &info, &ourArgErr);
            if (argErr != nullptr) *argErr = ourArgErr;
            // The sink's exception is copied out only for DISP_E_EXCEPTION. A zero code becomes
            // E_FAIL, and the two texts are newly allocated strings that the caller frees under
            // COM rules.
            if (hr == DISP_E_EXCEPTION && excepInfo != nullptr) {
                *excepInfo = EXCEPINFO{};
                excepInfo->scode = info.Code != 0 ? info.Code : E_FAIL;
                excepInfo->bstrDescription = SysAllocString(win::Wide(info.Description).c_str());
                excepInfo->bstrSource = SysAllocString(win::Wide(info.Source).c_str());
            }
            return hr;
        } catch (...) {
            // No C++ exception may cross into the application; any exception becomes E_FAIL.
            return E_FAIL;
        }
    }

private:
    // Starts at one, unlike our other objects; Advise takes this first reference with
    // TWinPtr::Adopt.
    std::atomic<ULONG> FRefCount{1};
    std::recursive_mutex FMutex;
    TComPtr<com::IDispatch> FSink;
    GUID FEventIid;
};
#pragma GCC diagnostic pop

// Our connection point in front of the application's: Advise connects the sink through a bridge.
class TRemoteConnectionPoint final : public com::TRefCounted<com::IConnectionPoint> {
public:
    // Holds a reference to the container (our application object), so GetConnectionPointContainer
    // can hand it out.
    TRemoteConnectionPoint(com::IConnectionPointContainer* container,
                           TWinPtr<::IConnectionPoint> point, const TGuid& eventIid)
        : FContainer(container), FPoint(std::move(point)), FEventIid(eventIid) {}
    // Destroying the point disconnects every sink still advised. Each cookie is unadvised at the
    // application (its answer ignored) and each bridge is detached, so no sink hears an event
    // afterwards.
    ~TRemoteConnectionPoint() override {
        std::lock_guard lock(FMutex);
        for (auto& [cookie, bridge] : FBridges) {
            (void)FPoint->Unadvise(cookie);
            bridge->Detach();
        }
    }

    com::HRESULT QueryInterface(const TGuid& iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (iid == com::IUnknown::kIID || iid == com::IConnectionPoint::kIID) {
            *object = static_cast<com::IConnectionPoint*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    com::HRESULT GetConnectionInterface(TGuid* iid) override {
        if (iid == nullptr) return E_POINTER;
        *iid = FEventIid;
        return S_OK;
    }
    com::HRESULT GetConnectionPointContainer(com::IConnectionPointContainer** container) override {
        if (container == nullptr) return E_POINTER;
        *container = FContainer.Get();
        // The caller receives its own reference to the container.
        FContainer->AddRef();
        return S_OK;
    }
    // The sink must answer IDispatch. It is wrapped in a new bridge, and the application is given
    // the bridge, not the sink. The application's cookie becomes our cookie and the map key.
    com::HRESULT Advise(com::IUnknown* sink, std::uint32_t* cookie) override {
        if (sink == nullptr || cookie == nullptr) return E_POINTER;
        TComPtr<com::IDispatch> dispatch = com::Query<com::IDispatch>(sink);
        if (!dispatch) return CONNECT_E_CANNOTCONNECT;
        TWinPtr<TEventBridge> bridge =
            TWinPtr<TEventBridge>::Adopt(new TEventBridge(std::move(dispatch), FEventIid));
        DWORD given = 0;
        // The lock covers both the remote Advise and the map insert, so Unadvise and the
        // destructor never see a cookie before its bridge is recorded.
        std::lock_guard lock(FMutex);
        const HRESULT hr = FPoint->Advise(bridge.Get(), &given);
        // On failure the bridge goes away with the local pointer that holds its only reference.
        if (FAILED(hr)) return hr;
        FBridges.emplace(given, bridge);
        *cookie = given;
        return S_OK;
    }
    com::HRESULT Unadvise(std::uint32_t cookie) override {
        std::lock_guard lock(FMutex);
        const auto found = FBridges.find(cookie);
        // A cookie never given out, or already removed, is refused without asking the application.
        if (found == FBridges.end()) return CONNECT_E_NOCONNECTION;
        const HRESULT hr = FPoint->Unadvise(cookie);
        // Whatever the application answered (it may be gone), the sink hears nothing more.
        found->second->Detach();
        FBridges.erase(found);
        return hr;
    }

private:
    TComPtr<com::IConnectionPointContainer> FContainer;
    TWinPtr<::IConnectionPoint> FPoint;
    TGuid FEventIid;
    std::mutex FMutex;
    // One bridge per advised sink, keyed by the application's cookie.
    std::map<DWORD, TWinPtr<TEventBridge>> FBridges;
};

// --- The application ---------------------------------------------------------------------------

class TApplication final : public com::TEarlyBound<IiTunes>,
                           public com::IConnectionPointContainer,
                           public TRemoteHolder {
public:
    explicit TApplication(TRemote remote) : TRemoteHolder(std::move(remote)) {}

    // The IiTunes side and the container side share one reference count. IUnknown and IDispatch
    // resolve through IiTunes.
    com::HRESULT QueryInterface(const TGuid& iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (iid == com::IUnknown::kIID || iid == com::IDispatch::kIID || iid == IiTunes::kIID) {
            *object = static_cast<IiTunes*>(this);
        } else if (iid == com::IConnectionPointContainer::kIID) {
            *object = static_cast<com::IConnectionPointContainer*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    std::uint32_t AddRef() override { return ++FRefCount; }
    std::uint32_t Release() override {
        const std::uint32_t left = --FRefCount;
        if (left == 0) delete this;
        return left;
    }

    // Each call asks the remote for its container and point and returns a new
    // TRemoteConnectionPoint. Two calls for the same iid give two separate points, each with its
    // own bridges.
    com::HRESULT FindConnectionPoint(const TGuid& iid, com::IConnectionPoint** point) override {
        if (point == nullptr) return E_POINTER;
        *point = nullptr;
        TWinPtr<::IConnectionPointContainer> container;
        HRESULT hr = Remote().Raw()->QueryInterface(IID_IConnectionPointContainer,
                                                    reinterpret_cast<void**>(container.Receive()));
        if (FAILED(hr)) return hr;
        TWinPtr<::IConnectionPoint> remotePoint;
        hr = container->FindConnectionPoint(ToGuid(iid), remotePoint.Receive());
        if (FAILED(hr)) return hr;
        *point = new TRemoteConnectionPoint(this, std::move(remotePoint), iid);
        (*point)->AddRef();
        return S_OK;
    }

    TComPtr<IITSource> LibrarySource() override {
        return WrapSource(Remote()
                              .Get("IiTunes.LibrarySource", dispid::AppLibrarySource)
                              .ToDispatch("LibrarySource"));
    }
    // Only a playlist whose kind is library answers IITLibraryPlaylist.
    TComPtr<IITLibraryPlaylist> LibraryPlaylist() override {
        return com::Query<IITLibraryPlaylist>(
            WrapPlaylist(Remote()
                             .Get("IiTunes.LibraryPlaylist", dispid::AppLibraryPlaylist)
                             .ToDispatch("LibraryPlaylist")));
    }
    TComPtr<IITBrowserWindow> BrowserWindow() override {
        TWinPtr<::IDispatch> window = Remote()
                                          .Get("IiTunes.BrowserWindow", dispid::AppBrowserWindow)
                                          .ToDispatch("BrowserWindow");
        if (!window) return {};
        return TComPtr<IITBrowserWindow>(new TBrowserWindow(TRemote(std::move(window))));
    }
    TComPtr<IITPlaylist> CreatePlaylist(const std::string& name) override {
        return Create("IiTunes.CreatePlaylist", dispid::AppCreatePlaylist, name);
    }
    TComPtr<IITPlaylist> CreateFolder(const std::string& name) override {
        return Create("IiTunes.CreateFolder", dispid::AppCreateFolder, name);
    }
    // The playlist must be one of our objects, as in AddTrack.
    bool CanSetShuffle(const com::TVariant& playlist) override {
        return CanSet("IiTunes.CanSetShuffle", dispid::AppCanSetShuffleName, FCanSetShuffleId,
                      playlist);
    }
    bool CanSetSongRepeat(const com::TVariant& playlist) override {
        return CanSet("IiTunes.CanSetSongRepeat", dispid::AppCanSetSongRepeatName,
                      FCanSetSongRepeatId, playlist);
    }
    void Quit() override { (void)Remote().Call("IiTunes.Quit", dispid::AppQuit); }
    std::string Version() override {
        return Read<std::string>("IiTunes.Version", dispid::AppVersion);
    }

private:
    TComPtr<IITPlaylist> Create(const char* what, DISPID id, const std::string& name) {
        std::vector<TVar> args;
        args.push_back(TVar::String(name));
        return WrapPlaylist(Remote().Call(what, id, std::move(args)).ToDispatch(what));
    }
    // Asks the application by the member's name; an application that does not know the member
    // lets nothing be set.
    bool CanSet(const char* what, const wchar_t* name, std::optional<DISPID>& id,
                const com::TVariant& playlist) {
        // The id is looked up by name on first use and kept even when it is DISPID_UNKNOWN. An
        // application lacking the member is therefore asked once, and every later call answers
        // false with no round trip.
        if (!id) id = Remote().IdOfName(name);
        if (*id == DISPID_UNKNOWN) return false;
        std::vector<TVar> args;
        args.push_back(TVar::Dispatch(RemoteOf(playlist, what)));
        return Remote().Call(what, *id, std::move(args)).ToBool(what);
    }

    std::atomic<std::uint32_t> FRefCount{0};
    // Cached ids for CanSet, one per member, empty until first asked.
    std::optional<DISPID> FCanSetShuffleId;
    std::optional<DISPID> FCanSetSongRepeatId;
};

}  // namespace

// Starts the music application and wraps its dispatch object as our IiTunes.
TComPtr<IiTunes> CreateApplication() {
    // COM must be initialized on this thread before the class lookup and creation below.
    EnsureComInitialized();
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(kApplicationProgId, &clsid);
    // A failed lookup of the program id throws, naming the class.
    if (FAILED(hr)) {
        ThrowFailure("The music application is not registered for scripting (class " +
                         win::Narrow(kApplicationProgId) + ")",
                     hr);
    }
    TWinPtr<::IDispatch> app;
    // CLSCTX_LOCAL_SERVER runs the application in its own process, so every later call on the
    // wrappers crosses processes.
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                          reinterpret_cast<void**>(app.Receive()));
    if (FAILED(hr)) ThrowFailure("Unable to start the music application through COM", hr);
    return TComPtr<IiTunes>(new TApplication(TRemote(std::move(app))));
}

}  // namespace lyra::comwin
