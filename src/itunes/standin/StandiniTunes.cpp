/*
 * Serves an iTunes-style COM automation model over an in-memory TLibrary: TStandiniTunes hands out
 * source, window, playlist, track, collection and add-operation objects, and each holds a counted
 * reference to it. Every member call first goes through Enter, which refuses calls after Quit and
 * applies the call-counting and failure hooks. Playlist and track objects keep shared pointers to
 * library data and fail once its Deleted flag is set. Setters write that data and then call Touch
 * on the library, so its version moves away from FSavedVersion. Save, Checkpoint, Commit and
 * Rollback compare these versions to decide when the library XML file is written or read back.
 */
#include "itunes/standin/StandiniTunes.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <random>
#include <system_error>

#include "itunes/standin/Dates.h"
#include "itunes/standin/LibraryXml.h"
#include "text/Error.h"
#include "text/FileIo.h"
#include "text/PathText.h"
#include "text/Utility.h"

namespace lyra::standin {

using namespace com;

namespace {

// The one source of the stand-in: its library.
constexpr std::int32_t kSourceId = 1;

// Every failure in this file is raised here, so a caller always gets an EiTunesError carrying both
// readable text and the HRESULT to hand back through the interface.
[[noreturn]] void Fail(const std::string& what, HRESULT hr) {
    throw EiTunesError(what + " (" + HResultText(hr) + ")", hr);
}
// Raised by any call that reaches a track, playlist or listing whose library data has been
// deleted.
[[noreturn]] void FailDeleted() { Fail("the object has been deleted", ITUNES_E_OBJECTDELETED); }

// Whole seconds since the epoch as std::time gives them; new tracks take their DateAdded from
// here.
std::int64_t NowUtc() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Hours appear only from an hour up: 3725 gives "1:02:05", 125 gives "2:05" and 59 gives "0:59";
// minutes are not padded when there are no hours.
std::string DurationText(std::int64_t seconds) {
    char text[32];
    if (seconds >= 3600) {
        std::snprintf(
            text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
            static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    }
    return text;
}

// Rounds to the nearest second, with halves going up: 1499 ms gives 1, 1500 ms gives 2.
std::int32_t Seconds(std::int32_t milliseconds) { return (milliseconds + 500) / 1000; }

// Why no file could be written beside `file`: a small file is written, flushed and removed in the
// folder that a save writes to (the file's, after links; or the nearest folder that exists, when
// the folder is still to be made). Empty when that worked.
std::string WriteProblem(const std::filesystem::path& file) {
    namespace fs = std::filesystem;
    // Errors from the filesystem calls below are collected here and mostly ignored; only the probe
    // write decides the answer.
    std::error_code error;
    // weakly_canonical resolves links in the part of the path that exists, so the probe lands
    // where a save would really write; when it fails, the plain absolute path is used instead.
    fs::path target = fs::weakly_canonical(file, error);
    if (error) target = fs::absolute(file, error);
    fs::path folder = target.parent_path();
    while (folder.has_relative_path() && !fs::exists(folder, error)) folder = folder.parent_path();
    // The name joins a dot, the library file's name, ".probe" and a random number, so it sits
    // beside the file and is unlikely to collide with a probe from another process.
    const fs::path probe = folder / PathFromUtf8("." + PathToUtf8(file.filename()) + ".probe" +
                                                 std::to_string(std::random_device{}()));
    // A block, flushed: a full drive refuses it even where creating an empty file still works.
    std::string problem;
    // A non-zero error code means the write failed; the message names the folder that refused it.
    if (const std::error_code refused = WriteFlushedFile(probe, std::string(4096, '\n'))) {
        problem = PathToUtf8(folder) + ": " + refused.message();
    }
    // Removed whether or not the write worked, because a partly written probe may still exist; a
    // failed removal is ignored.
    fs::remove(probe, error);
    return problem;
}
// The library stores no date as an empty optional, while the interface reports it as OLE date 0.0;
// UtcOrNone turns it back the other way.
double OleOrZero(const std::optional<std::int64_t>& utc) {
    return utc ? OleDateFromUtc(*utc) : 0.0;
}

// Hands out `self` as interface `iid` when it is one of the interfaces T derives from.
template <class T>
bool Offer(const TGuid& iid, T* self, void** object) {
    // Only an exact match of T's identifier answers. The reference is taken before the pointer is
    // handed out, as QueryInterface requires, and self has already been converted to the T base,
    // so the pointer is the right sub-object.
    if (iid == T::kIID) {
        self->AddRef();
        *object = self;
        return true;
    }
    return false;
}

// Reference counting and IDispatch for the application's objects, which are reached through their
// interfaces only.
template <class TBase>
class TObject : public TRefCounted<TEarlyBound<TBase>> {
public:
    // Each object holds a counted reference to the application, so the application stays alive
    // while any of its objects does.
    explicit TObject(TComPtr<TStandiniTunes> app) : FApp(std::move(app)) {}

protected:
    TComPtr<TStandiniTunes> FApp;
};

// Declared ahead because collections, playlists and add operations make tracks, and tracks make
// playlists.
TComPtr<IITTrack> MakeTrack(const TComPtr<TStandiniTunes>& app, const TEntry& entry,
                            std::shared_ptr<TLibPlaylist> owner, std::int32_t index);
TComPtr<IITPlaylist> MakePlaylist(const TComPtr<TStandiniTunes>& app,
                                  std::shared_ptr<TLibPlaylist> playlist);

// What AddTrack needs to know of a track object handed back to the application. A track object
// answers QueryInterface for kIID, an interface of this application only, with its handle and
// without taking a reference: the handle lives as long as the reference the caller holds.
class TTrackHandle {
public:
    // Known only to this file; no other interface is expected to carry it.
    static constexpr TGuid kIID = TGuid::Parse("{08ADEE86-E203-4713-98DB-CE3B3A7F242E}");

    virtual ~TTrackHandle() = default;
    // Compared against the application by TrackOf, so that a track of another application instance
    // is refused.
    [[nodiscard]] virtual const TStandiniTunes* Owner() const = 0;
    // The library's track record, shared with the library and with every other object for the same
    // track.
    [[nodiscard]] virtual const std::shared_ptr<TLibTrack>& Data() const = 0;
};

// --- Collections
// ------------------------------------------------------------------------------------

class TTrackCollectionObject final : public TObject<IITTrackCollection> {
public:
    // A live view of `playlist`'s tracks, or (with `fixed`) a fixed list of listings.
    TTrackCollectionObject(TComPtr<TStandiniTunes> app, std::shared_ptr<TLibPlaylist> playlist,
                           std::optional<std::vector<TEntry>> fixed = std::nullopt)
        : TObject(std::move(app)), FPlaylist(std::move(playlist)), FFixed(std::move(fixed)) {}

    // A null out pointer gets E_POINTER; an unknown identifier clears the out pointer before
    // E_NOINTERFACE, as COM expects.
    HRESULT QueryInterface(const TGuid& iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (Offer<IITTrackCollection>(iid, this, object) || Offer<IDispatch>(iid, this, object) ||
            Offer<IUnknown>(iid, this, object)) {
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Each member calls Enter with its interface and member name, so the hooks can count or fail
    // it and a quit application refuses it.
    std::int32_t Count() override {
        FApp->Enter("IITTrackCollection.Count");
        return static_cast<std::int32_t>(Items().size());
    }
    // Indexes are 1-based: with three items, Item(3) gives items[2], while Item(0) and Item(4)
    // fail with DISP_E_BADINDEX.
    TComPtr<IITTrack> Item(std::int32_t index) override {
        FApp->Enter("IITTrackCollection.Item");
        const auto& items = Items();
        if (index < 1 || static_cast<std::size_t>(index) > items.size()) {
            Fail("track index " + std::to_string(index) + " is out of range", DISP_E_BADINDEX);
        }
        // The track object remembers the playlist and the index it was reached through, for its
        // Playlist, Index and Delete.
        return MakeTrack(FApp, items[static_cast<std::size_t>(index - 1)], FPlaylist, index);
    }

private:
    // A fixed list, as an add operation gives, never checks deletion; a live view fails once its
    // playlist is deleted and otherwise reads the library's current listing on every call.
    const std::vector<TEntry>& Items() {
        if (FFixed) return *FFixed;
        if (FPlaylist->Deleted) FailDeleted();
        return FApp->Library().ItemsOf(*FPlaylist);
    }
    std::shared_ptr<TLibPlaylist> FPlaylist;
    std::optional<std::vector<TEntry>> FFixed;
};

// Lists the library playlist followed by the library's other playlists, which Playlists() holds
// without the library playlist.
class TPlaylistCollectionObject final : public TObject<IITPlaylistCollection> {
public:
    using TObject::TObject;

    HRESULT QueryInterface(const TGuid& iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (Offer<IITPlaylistCollection>(iid, this, object) ||
            Offer<IDispatch>(iid, this, object) || Offer<IUnknown>(iid, this, object)) {
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The library playlist first, then every other playlist.
    std::int32_t Count() override {
        // The +1 counts the library playlist, which Playlists() does not hold; with four other
        // playlists the count is 5.
        FApp->Enter("IITPlaylistCollection.Count");
        return static_cast<std::int32_t>(FApp->Library().Playlists().size() + 1);
    }
    TComPtr<IITPlaylist> Item(std::int32_t index) override {
        // Index 1 is the library playlist; index 2 maps to Playlists()[0], index 3 to
        // Playlists()[1], and so on.
        FApp->Enter("IITPlaylistCollection.Item");
        TLibrary& library = FApp->Library();
        if (index < 1 || static_cast<std::size_t>(index) > library.Playlists().size() + 1) {
            Fail("playlist index " + std::to_string(index) + " is out of range", DISP_E_BADINDEX);
        }
        return MakePlaylist(FApp, index == 1
                                      ? library.Master()
                                      : library.Playlists()[static_cast<std::size_t>(index - 2)]);
    }
};

// --- Source and window
// ----------------------------------------------------------------------------

class TSourceObject final : public TObject<IITSource> {
public:
    using TObject::TObject;

    HRESULT QueryInterface(const TGuid& iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (Offer<IITSource>(iid, this, object) || Offer<IITObject>(iid, this, object) ||
            Offer<IDispatch>(iid, this, object) || Offer<IUnknown>(iid, this, object)) {
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The source has no name of its own: it reads and writes the library playlist's name, so
    // renaming either one renames both.
    std::string Name() override {
        FApp->Enter("IITSource.Name");
        return FApp->Library().Master()->Name;
    }
    void SetName(const std::string& name) override {
        FApp->Enter("IITSource.SetName");
        FApp->Library().Master()->Name = name;
        // Touch marks the library as changed, so a later Quit or Commit saves it.
        FApp->Library().Touch();
    }
    // The comma runs Enter for the hooks and the quit check before giving the constant; the source
    // is always index 1 with no playlist, track or database id.
    std::int32_t Index() override { return FApp->Enter("IITSource.Index"), 1; }
    std::int32_t sourceID() override { return FApp->Enter("IITSource.sourceID"), kSourceId; }
    std::int32_t playlistID() override { return FApp->Enter("IITSource.playlistID"), 0; }
    std::int32_t trackID() override { return FApp->Enter("IITSource.trackID"), 0; }
    std::int32_t TrackDatabaseID() override { return FApp->Enter("IITSource.TrackDatabaseID"), 0; }
    ITSourceKind Kind() override {
        FApp->Enter("IITSource.Kind");
        return ITSourceKind::ITSourceKindLibrary;
    }
    TComPtr<IITPlaylistCollection> Playlists() override {
        FApp->Enter("IITSource.Playlists");
        return TComPtr<IITPlaylistCollection>(new TPlaylistCollectionObject(FApp));
    }
};

// The only window state is the minimized flag, which lives in the application so that every window
// object sees the same value.
class TBrowserWindowObject final : public TObject<IITBrowserWindow> {
public:
    TBrowserWindowObject(TComPtr<TStandiniTunes> app, bool* minimized)
        : TObject(std::move(app)), FMinimizedFlag(minimized) {}

    HRESULT QueryInterface(const TGuid& iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (Offer<IITBrowserWindow>(iid, this, object) || Offer<IDispatch>(iid, this, object) ||
            Offer<IUnknown>(iid, this, object)) {
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    bool Minimized() override {
        FApp->Enter("IITBrowserWindow.Minimized");
        return *FMinimizedFlag;
    }
    void SetMinimized(bool minimized) override {
        FApp->Enter("IITBrowserWindow.SetMinimized");
        *FMinimizedFlag = minimized;
    }

private:
    bool* FMinimizedFlag;  // the application's flag; the application outlives this object
};

// --- Tracks
// ---------------------------------------------------------------------------------------

template <class TView>
class TTrackBase : public TObject<TView>, public TTrackHandle {
public:
    // FEntry is the listing the object was made from (a track and its listing id), FOwner the
    // playlist it was reached through, and FIndex its 1-based place there, or 0 when it has none.
    TTrackBase(TComPtr<TStandiniTunes> app, TEntry entry, std::shared_ptr<TLibPlaylist> owner,
               std::int32_t index)
        : TObject<TView>(std::move(app)),
          FEntry(std::move(entry)),
          FOwner(std::move(owner)),
          FIndex(index) {}

    // The private handle is answered before the COM interfaces and without AddRef; it points at
    // the TTrackHandle base, which TrackOf casts back from.
    HRESULT QueryInterface(const TGuid& iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (iid == TTrackHandle::kIID) {
            *object = static_cast<TTrackHandle*>(this);
            return S_OK;
        }
        // TView is tried first; for TOtherTrackObject it is IITTrack itself, so the second test
        // never matches anything new.
        if (Offer<TView>(iid, this, object) || Offer<IITTrack>(iid, this, object) ||
            Offer<IITObject>(iid, this, object) || Offer<IDispatch>(iid, this, object) ||
            Offer<IUnknown>(iid, this, object)) {
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // A raw pointer used only to compare identity with the application that receives the track.
    [[nodiscard]] const TStandiniTunes* Owner() const override { return this->FApp.Get(); }
    [[nodiscard]] const std::shared_ptr<TLibTrack>& Data() const override { return FEntry.Track; }

    // IITObject
    std::string Name() override { return T("IITTrack.Name").Name; }
    // Like the other setters, this writes through T, which enters the call and refuses a deleted
    // track, and then marks the library changed.
    void SetName(const std::string& name) override {
        T("IITTrack.SetName");
        FEntry.Track->Name = name;
        this->FApp->Library().Touch();
    }
    // Fixed when the object is made: moving or removing listings later does not change what an
    // existing object reports.
    std::int32_t Index() override { return T("IITTrack.Index"), FIndex; }
    std::int32_t sourceID() override { return T("IITTrack.sourceID"), kSourceId; }
    std::int32_t playlistID() override { return T("IITTrack.playlistID"), FOwner->PlaylistID; }
    // The listing id of the entry, which differs between listings of the same track; the database
    // id comes from the track itself.
    std::int32_t trackID() override { return T("IITTrack.trackID"), FEntry.TrackID; }
    std::int32_t TrackDatabaseID() override { return T("IITTrack.TrackDatabaseID").DatabaseID; }

    // IITTrack
    void Delete() override {
        // Reached from the library playlist, it deletes the track from the whole library; reached
        // from a folder, it fails because a folder holds no listings of its own; from a user
        // playlist, it removes only this listing.
        T("IITTrack.Delete");
        TLibrary& library = this->FApp->Library();
        if (FOwner->Master) {
            library.DeleteTrack(FEntry.Track);
        } else if (FOwner->Folder) {
            Fail("a folder's tracks belong to the playlists inside it", E_FAIL);
        } else if (FOwner->Deleted || !library.RemoveFromPlaylist(*FOwner, FEntry.TrackID)) {
            FailDeleted();
        }
    }
    ITTrackKind Kind() override { return T("IITTrack.Kind").Kind; }
    TComPtr<IITPlaylist> Playlist() override {
        T("IITTrack.Playlist");
        return MakePlaylist(this->FApp, FOwner);
    }
    std::string Album() override { return T("IITTrack.Album").Album; }
    std::string Artist() override { return T("IITTrack.Artist").Artist; }
    std::int32_t BitRate() override { return T("IITTrack.BitRate").BitRate; }
    std::int32_t BPM() override { return T("IITTrack.BPM").BPM; }
    std::string Comment() override { return T("IITTrack.Comment").Comment; }
    bool Compilation() override { return T("IITTrack.Compilation").Compilation; }
    std::string Composer() override { return T("IITTrack.Composer").Composer; }
    // Missing dates read as 0.0 through OleOrZero, here and in the other date getters.
    double DateAdded() override { return OleOrZero(T("IITTrack.DateAdded").DateAdded); }
    std::int32_t DiscCount() override { return T("IITTrack.DiscCount").DiscCount; }
    std::int32_t DiscNumber() override { return T("IITTrack.DiscNumber").DiscNumber; }
    // TotalTimeMs rounded to whole seconds: 200400 ms gives 200.
    std::int32_t Duration() override { return Seconds(T("IITTrack.Duration").TotalTimeMs); }
    bool Enabled() override { return !T("IITTrack.Enabled").Disabled; }
    std::string EQ() override { return T("IITTrack.EQ").EQ; }
    std::int32_t Finish() override {
        // A stop time of 0 means the track plays to its end, so the total time is reported
        // instead: a 200400 ms track with no stop time finishes at 200.
        const TLibTrack& track = T("IITTrack.Finish");
        return Seconds(track.StopTimeMs != 0 ? track.StopTimeMs : track.TotalTimeMs);
    }
    std::string Genre() override { return T("IITTrack.Genre").Genre; }
    std::string Grouping() override { return T("IITTrack.Grouping").Grouping; }
    std::string KindAsString() override { return T("IITTrack.KindAsString").KindAsString; }
    double ModificationDate() override {
        return OleOrZero(T("IITTrack.ModificationDate").DateModified);
    }
    std::int32_t PlayedCount() override { return T("IITTrack.PlayedCount").PlayCount; }
    double PlayedDate() override { return OleOrZero(T("IITTrack.PlayedDate").PlayDate); }
    std::int32_t PlayOrderIndex() override { return T("IITTrack.PlayOrderIndex"), FIndex; }
    std::int32_t Rating() override { return T("IITTrack.Rating").Rating; }
    std::int32_t SampleRate() override { return T("IITTrack.SampleRate").SampleRate; }
    // For 5,000,000,000 bytes the low 32 bits are 705,032,704, and Size64High gives 1 for the same
    // file.
    std::int32_t Size() override {
        // The 32-bit size is the low half of the 64-bit one.
        return static_cast<std::int32_t>(
            static_cast<std::uint32_t>(static_cast<std::uint64_t>(T("IITTrack.Size").Size)));
    }
    std::int32_t Start() override { return Seconds(T("IITTrack.Start").StartTimeMs); }
    // Total time as text, for example 245000 ms gives "4:05".
    std::string Time() override { return DurationText(Seconds(T("IITTrack.Time").TotalTimeMs)); }
    std::int32_t TrackCount() override { return T("IITTrack.TrackCount").TrackCount; }
    std::int32_t TrackNumber() override { return T("IITTrack.TrackNumber").TrackNumber; }
    // Rounded to the nearest per cent: 128 gives 50 (50.196...) and -255 gives -100.
    std::int32_t VolumeAdjustment() override {
        // -255..255 in the library, per cent here.
        return static_cast<std::int32_t>(
            std::lround(T("IITTrack.VolumeAdjustment").VolumeAdjustment * 100.0 / 255.0));
    }
    std::int32_t Year() override { return T("IITTrack.Year").Year; }

    void SetAlbum(const std::string& v) override {
        Change("IITTrack.SetAlbum", [&](TLibTrack& t) { t.Album = v; });
    }
    void SetArtist(const std::string& v) override {
        Change("IITTrack.SetArtist", [&](TLibTrack& t) { t.Artist = v; });
    }
    void SetBPM(std::int32_t v) override {
        Change("IITTrack.SetBPM", [&](TLibTrack& t) { t.BPM = v; });
    }
    void SetComment(const std::string& v) override {
        Change("IITTrack.SetComment", [&](TLibTrack& t) { t.Comment = v; });
    }
    void SetCompilation(bool v) override {
        Change("IITTrack.SetCompilation", [&](TLibTrack& t) { t.Compilation = v; });
    }
    void SetComposer(const std::string& v) override {
        Change("IITTrack.SetComposer", [&](TLibTrack& t) { t.Composer = v; });
    }
    void SetDiscCount(std::int32_t v) override {
        Change("IITTrack.SetDiscCount", [&](TLibTrack& t) { t.DiscCount = v; });
    }
    void SetDiscNumber(std::int32_t v) override {
        Change("IITTrack.SetDiscNumber", [&](TLibTrack& t) { t.DiscNumber = v; });
    }
    void SetEnabled(bool v) override {
        Change("IITTrack.SetEnabled", [&](TLibTrack& t) { t.Disabled = !v; });
    }
    void SetEQ(const std::string& v) override {
        Change("IITTrack.SetEQ", [&](TLibTrack& t) { t.EQ = v; });
    }
    // Finish at the track's end is kept as "plays to the end".
    void SetFinish(std::int32_t v) override {
        // The range check runs before Change, so a refused value leaves the track untouched.
        NotNegative("IITTrack.SetFinish", v);
        Change("IITTrack.SetFinish", [&](TLibTrack& t) {
            // With a total of 200400 ms, SetFinish(200) stores 0 (plays to the end) and
            // SetFinish(150) stores 150000.
            t.StopTimeMs = v == Seconds(t.TotalTimeMs) ? 0 : Milliseconds(v);
        });
    }
    void SetGenre(const std::string& v) override {
        Change("IITTrack.SetGenre", [&](TLibTrack& t) { t.Genre = v; });
    }
    void SetGrouping(const std::string& v) override {
        Change("IITTrack.SetGrouping", [&](TLibTrack& t) { t.Grouping = v; });
    }
    void SetPlayedCount(std::int32_t v) override {
        NotNegative("IITTrack.SetPlayedCount", v);
        Change("IITTrack.SetPlayedCount", [&](TLibTrack& t) { t.PlayCount = v; });
    }
    void SetPlayedDate(double v) override {
        // 0.0 clears the played date; any other value is converted to UTC seconds.
        Change("IITTrack.SetPlayedDate", [&](TLibTrack& t) { t.PlayDate = UtcOrNone(v); });
    }
    void SetRating(std::int32_t v) override {
        // Ratings outside 0..100 are refused with E_INVALIDARG before anything is written.
        InRange("IITTrack.SetRating", v, 0, 100);
        Change("IITTrack.SetRating", [&](TLibTrack& t) {
            t.Rating = v;
            // A rating written here is the user's own, so it no longer counts as computed;
            // RatingKind then reports ITRatingKindUser.
            t.RatingComputed = false;
        });
    }
    void SetStart(std::int32_t v) override {
        NotNegative("IITTrack.SetStart", v);
        Change("IITTrack.SetStart", [&](TLibTrack& t) { t.StartTimeMs = Milliseconds(v); });
    }
    void SetTrackCount(std::int32_t v) override {
        Change("IITTrack.SetTrackCount", [&](TLibTrack& t) { t.TrackCount = v; });
    }
    void SetTrackNumber(std::int32_t v) override {
        Change("IITTrack.SetTrackNumber", [&](TLibTrack& t) { t.TrackNumber = v; });
    }
    // Per cent here, -255..255 in the library.
    void SetVolumeAdjustment(std::int32_t v) override {
        // Outside -100..100 the call is refused before the track is touched.
        InRange("IITTrack.SetVolumeAdjustment", v, -100, 100);
        Change("IITTrack.SetVolumeAdjustment", [&](TLibTrack& t) {
            // 50 per cent gives lround(127.5), that is 128; 100 gives 255 and -100 gives -255.
            t.VolumeAdjustment = static_cast<std::int32_t>(std::lround(v * 255.0 / 100.0));
        });
    }
    void SetYear(std::int32_t v) override {
        Change("IITTrack.SetYear", [&](TLibTrack& t) { t.Year = v; });
    }

protected:
    // Enters a setter, lets `change` write the track's data, and counts the change in the
    // library (what it derives from tracks is then derived anew).
    template <class F>
    void Change(const char* member, F&& change) {
        // T runs Enter and the deleted check before the lambda writes anything, so a quit
        // application or a deleted track fails without any change.
        change(T(member));
        // Every change counts, even one that writes the value already there.
        this->FApp->Library().Touch();
    }
    // The application refuses values outside a property's range.
    void InRange(const char* member, std::int32_t value, std::int32_t low, std::int32_t high) {
        // Both bounds are inclusive.
        if (value < low || value > high) Refuse(member, std::to_string(value));
    }
    [[noreturn]] void Refuse(const char* member, const std::string& value) {
        // Enter runs first, so a quit application or a failure hook wins over the range error, and
        // the call is counted even when its value is refused.
        this->FApp->Enter(member);
        Fail(std::string(member) + ": " + value + " is out of range", E_INVALIDARG);
    }
    void NotNegative(const char* member, std::int32_t value) {
        InRange(member, value, 0, std::numeric_limits<std::int32_t>::max());
    }
    static std::int32_t Milliseconds(std::int32_t seconds) {
        // Multiplied in 64 bits and capped at INT32_MAX: 3,000,000 seconds would be 3,000,000,000
        // ms and is stored as 2,147,483,647.
        return static_cast<std::int32_t>(std::min<std::int64_t>(
            std::int64_t{seconds} * 1000, std::numeric_limits<std::int32_t>::max()));
    }
    // An OLE date as the library keeps it; 0 means none.
    static std::optional<std::int64_t> UtcOrNone(double oleDate) {
        // Exactly 0.0 is no date; every other value, including negative OLE dates, is converted.
        if (oleDate == 0.0) return std::nullopt;
        return UtcFromOleDate(oleDate);
    }

    // Enters the call and gives the track's data; fails for a deleted track.
    TLibTrack& T(const char* member) {
        // Every getter and setter of a track goes through here, so each one enters the call and
        // refuses a deleted track in the same way.
        this->FApp->Enter(member);
        if (FEntry.Track->Deleted) FailDeleted();
        return *FEntry.Track;
    }
    static ITRatingKind RatingKind(bool computed) {
        // Used for both the track rating and the album rating flags.
        return computed ? ITRatingKind::ITRatingKindComputed : ITRatingKind::ITRatingKindUser;
    }

    // Holds the shared track record, so a rename through one object is seen by every object for
    // the same track.
    TEntry FEntry;
    std::shared_ptr<TLibPlaylist> FOwner;
    std::int32_t FIndex;
};

// File and CD tracks share this view; MakeTrack picks it for both kinds.
class TFileTrackObject final : public TTrackBase<IITFileOrCDTrack> {
public:
    using TTrackBase::TTrackBase;

    std::string Location() override { return T("IITFileOrCDTrack.Location").Location; }
    bool Podcast() override { return T("IITFileOrCDTrack.Podcast").Podcast; }
    bool RememberBookmark() override { return T("IITFileOrCDTrack.RememberBookmark").Bookmarkable; }
    bool ExcludeFromShuffle() override {
        return T("IITFileOrCDTrack.ExcludeFromShuffle").ExcludeFromShuffle;
    }
    std::string Lyrics() override {
        // The getter goes through T like the others, so a deleted track fails before any tag is
        // read.
        TLibTrack& track = T("IITFileOrCDTrack.Lyrics");
        // Read from the file's tags at the first call (nothing when the file is not there).
        if (!track.Lyrics) {
            // Stored in the track, so later calls and the saved library reuse it; a track without
            // a location stores an empty string and is never read again. This write does not call
            // Touch, so reading lyrics does not mark the library changed.
            track.Lyrics =
                track.Location.empty() ? std::string() : ReadLyrics(PathFromUtf8(track.Location));
        }
        return *track.Lyrics;
    }
    std::string Category() override { return T("IITFileOrCDTrack.Category").Category; }
    std::string Description() override { return T("IITFileOrCDTrack.Description").Description; }
    std::string LongDescription() override {
        return T("IITFileOrCDTrack.LongDescription").LongDescription;
    }
    std::int32_t BookmarkTime() override {
        return Seconds(T("IITFileOrCDTrack.BookmarkTime").BookmarkMs);
    }
    ITVideoKind VideoKind() override { return T("IITFileOrCDTrack.VideoKind").VideoKind; }
    std::int32_t SkippedCount() override { return T("IITFileOrCDTrack.SkippedCount").SkipCount; }
    double SkippedDate() override { return OleOrZero(T("IITFileOrCDTrack.SkippedDate").SkipDate); }
    bool PartOfGaplessAlbum() override {
        return T("IITFileOrCDTrack.PartOfGaplessAlbum").PartOfGaplessAlbum;
    }
    std::string AlbumArtist() override { return T("IITFileOrCDTrack.AlbumArtist").AlbumArtist; }
    std::string Show() override { return T("IITFileOrCDTrack.Show").Show; }
    std::int32_t SeasonNumber() override { return T("IITFileOrCDTrack.SeasonNumber").Season; }
    std::string EpisodeID() override { return T("IITFileOrCDTrack.EpisodeID").EpisodeID; }
    std::int32_t EpisodeNumber() override {
        return T("IITFileOrCDTrack.EpisodeNumber").EpisodeOrder;
    }
    // The high 32 bits of the 64-bit size: 5,000,000,000 bytes gives 1.
    std::int32_t Size64High() override {
        return static_cast<std::int32_t>(
            static_cast<std::uint64_t>(T("IITFileOrCDTrack.Size64High").Size) >> 32);
    }
    std::int32_t Size64Low() override {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(
            static_cast<std::uint64_t>(T("IITFileOrCDTrack.Size64Low").Size)));
    }
    bool Unplayed() override { return T("IITFileOrCDTrack.Unplayed").Unplayed; }
    std::string SortAlbum() override { return T("IITFileOrCDTrack.SortAlbum").SortAlbum; }
    std::string SortAlbumArtist() override {
        return T("IITFileOrCDTrack.SortAlbumArtist").SortAlbumArtist;
    }
    std::string SortArtist() override { return T("IITFileOrCDTrack.SortArtist").SortArtist; }
    std::string SortComposer() override { return T("IITFileOrCDTrack.SortComposer").SortComposer; }
    std::string SortName() override { return T("IITFileOrCDTrack.SortName").SortName; }
    std::string SortShow() override { return T("IITFileOrCDTrack.SortShow").SortShow; }
    std::int32_t AlbumRating() override { return T("IITFileOrCDTrack.AlbumRating").AlbumRating; }
    ITRatingKind AlbumRatingKind() override {
        return RatingKind(T("IITFileOrCDTrack.AlbumRatingKind").AlbumRatingComputed);
    }
    ITRatingKind ratingKind() override {
        return RatingKind(T("IITFileOrCDTrack.ratingKind").RatingComputed);
    }

    void SetLocation(const std::string& v) override {
        // The deleted check runs first; the library's Relocate then takes over, instead of
        // Location being written directly like the other fields.
        T("IITFileOrCDTrack.SetLocation");
        this->FApp->Library().Relocate(FEntry.Track, v);
    }
    void SetRememberBookmark(bool v) override {
        Change("IITFileOrCDTrack.SetRememberBookmark", [&](TLibTrack& t) { t.Bookmarkable = v; });
    }
    void SetExcludeFromShuffle(bool v) override {
        Change("IITFileOrCDTrack.SetExcludeFromShuffle",
               [&](TLibTrack& t) { t.ExcludeFromShuffle = v; });
    }
    void SetLyrics(const std::string& v) override {
        Change("IITFileOrCDTrack.SetLyrics", [&](TLibTrack& t) { t.Lyrics = v; });
    }
    void SetCategory(const std::string& v) override {
        Change("IITFileOrCDTrack.SetCategory", [&](TLibTrack& t) { t.Category = v; });
    }
    void SetDescription(const std::string& v) override {
        Change("IITFileOrCDTrack.SetDescription", [&](TLibTrack& t) { t.Description = v; });
    }
    void SetLongDescription(const std::string& v) override {
        Change("IITFileOrCDTrack.SetLongDescription", [&](TLibTrack& t) { t.LongDescription = v; });
    }
    void SetBookmarkTime(std::int32_t v) override {
        NotNegative("IITFileOrCDTrack.SetBookmarkTime", v);
        Change("IITFileOrCDTrack.SetBookmarkTime",
               [&](TLibTrack& t) { t.BookmarkMs = Milliseconds(v); });
    }
    void SetVideoKind(ITVideoKind v) override {
        // The unsigned comparison also catches negative values, which become large numbers; every
        // kind above ITVideoKindTVShow is refused.
        if (static_cast<std::uint32_t>(v) >
            static_cast<std::uint32_t>(ITVideoKind::ITVideoKindTVShow)) {
            Refuse("IITFileOrCDTrack.SetVideoKind", std::to_string(static_cast<std::uint32_t>(v)));
        }
        Change("IITFileOrCDTrack.SetVideoKind", [&](TLibTrack& t) { t.VideoKind = v; });
    }
    void SetSkippedCount(std::int32_t v) override {
        NotNegative("IITFileOrCDTrack.SetSkippedCount", v);
        Change("IITFileOrCDTrack.SetSkippedCount", [&](TLibTrack& t) { t.SkipCount = v; });
    }
    void SetSkippedDate(double v) override {
        Change("IITFileOrCDTrack.SetSkippedDate", [&](TLibTrack& t) { t.SkipDate = UtcOrNone(v); });
    }
    void SetPartOfGaplessAlbum(bool v) override {
        Change("IITFileOrCDTrack.SetPartOfGaplessAlbum",
               [&](TLibTrack& t) { t.PartOfGaplessAlbum = v; });
    }
    void SetAlbumArtist(const std::string& v) override {
        Change("IITFileOrCDTrack.SetAlbumArtist", [&](TLibTrack& t) { t.AlbumArtist = v; });
    }
    void SetShow(const std::string& v) override {
        Change("IITFileOrCDTrack.SetShow", [&](TLibTrack& t) { t.Show = v; });
    }
    void SetSeasonNumber(std::int32_t v) override {
        Change("IITFileOrCDTrack.SetSeasonNumber", [&](TLibTrack& t) { t.Season = v; });
    }
    void SetEpisodeID(const std::string& v) override {
        Change("IITFileOrCDTrack.SetEpisodeID", [&](TLibTrack& t) { t.EpisodeID = v; });
    }
    void SetEpisodeNumber(std::int32_t v) override {
        Change("IITFileOrCDTrack.SetEpisodeNumber", [&](TLibTrack& t) { t.EpisodeOrder = v; });
    }
    void SetUnplayed(bool v) override {
        Change("IITFileOrCDTrack.SetUnplayed", [&](TLibTrack& t) { t.Unplayed = v; });
    }
    void SetSortAlbum(const std::string& v) override {
        Change("IITFileOrCDTrack.SetSortAlbum", [&](TLibTrack& t) { t.SortAlbum = v; });
    }
    void SetSortAlbumArtist(const std::string& v) override {
        Change("IITFileOrCDTrack.SetSortAlbumArtist", [&](TLibTrack& t) { t.SortAlbumArtist = v; });
    }
    void SetSortArtist(const std::string& v) override {
        Change("IITFileOrCDTrack.SetSortArtist", [&](TLibTrack& t) { t.SortArtist = v; });
    }
    void SetSortComposer(const std::string& v) override {
        Change("IITFileOrCDTrack.SetSortComposer", [&](TLibTrack& t) { t.SortComposer = v; });
    }
    void SetSortName(const std::string& v) override {
        Change("IITFileOrCDTrack.SetSortName", [&](TLibTrack& t) { t.SortName = v; });
    }
    void SetSortShow(const std::string& v) override {
        Change("IITFileOrCDTrack.SetSortShow", [&](TLibTrack& t) { t.SortShow = v; });
    }
    // The same 0..100 range as the track rating; writing it marks the album rating as the user's
    // own.
    void SetAlbumRating(std::int32_t v) override {
        InRange("IITFileOrCDTrack.SetAlbumRating", v, 0, 100);
        Change("IITFileOrCDTrack.SetAlbumRating", [&](TLibTrack& t) {
            t.AlbumRating = v;
            t.AlbumRatingComputed = false;
        });
    }
};

// Stream tracks, with their URL in place of a file location.
class TUrlTrackObject final : public TTrackBase<IITURLTrack> {
public:
    using TTrackBase::TTrackBase;

    std::string URL() override { return T("IITURLTrack.URL").URL; }
    bool Podcast() override { return T("IITURLTrack.Podcast").Podcast; }
    std::string Category() override { return T("IITURLTrack.Category").Category; }
    std::string Description() override { return T("IITURLTrack.Description").Description; }
    std::string LongDescription() override {
        return T("IITURLTrack.LongDescription").LongDescription;
    }
    std::int32_t AlbumRating() override { return T("IITURLTrack.AlbumRating").AlbumRating; }
    ITRatingKind AlbumRatingKind() override {
        return RatingKind(T("IITURLTrack.AlbumRatingKind").AlbumRatingComputed);
    }
    ITRatingKind ratingKind() override {
        return RatingKind(T("IITURLTrack.ratingKind").RatingComputed);
    }

    void SetURL(const std::string& v) override {
        Change("IITURLTrack.SetURL", [&](TLibTrack& t) { t.URL = v; });
    }
    void SetCategory(const std::string& v) override {
        Change("IITURLTrack.SetCategory", [&](TLibTrack& t) { t.Category = v; });
    }
    void SetDescription(const std::string& v) override {
        Change("IITURLTrack.SetDescription", [&](TLibTrack& t) { t.Description = v; });
    }
    void SetLongDescription(const std::string& v) override {
        Change("IITURLTrack.SetLongDescription", [&](TLibTrack& t) { t.LongDescription = v; });
    }
    void SetAlbumRating(std::int32_t v) override {
        InRange("IITURLTrack.SetAlbumRating", v, 0, 100);
        Change("IITURLTrack.SetAlbumRating", [&](TLibTrack& t) {
            t.AlbumRating = v;
            t.AlbumRatingComputed = false;
        });
    }
};

// A track that is neither a file nor a stream (a cloud-only track, for instance).
class TOtherTrackObject final : public TTrackBase<IITTrack> {
public:
    using TTrackBase::TTrackBase;
};

TComPtr<IITTrack> MakeTrack(const TComPtr<TStandiniTunes>& app, const TEntry& entry,
                            std::shared_ptr<TLibPlaylist> owner, std::int32_t index) {
    // The track's Kind decides the class: File and CD give the file view, URL the stream view, and
    // any other kind the plain track.
    switch (entry.Track->Kind) {
        case ITTrackKind::ITTrackKindFile:
        case ITTrackKind::ITTrackKindCD:
            return TComPtr<IITTrack>(new TFileTrackObject(app, entry, std::move(owner), index));
        case ITTrackKind::ITTrackKindURL:
            return TComPtr<IITTrack>(new TUrlTrackObject(app, entry, std::move(owner), index));
        default:
            return TComPtr<IITTrack>(new TOtherTrackObject(app, entry, std::move(owner), index));
    }
}

// --- Adding files
// -------------------------------------------------------------------------------------

// `path` in its lexically normal form. A path with a single '/' between names and no "." or ".."
// name is its own normal form where '/' is the separator: it is given back as it is, without
// splitting it into its names (adding a file costs a few of these).
std::filesystem::path LexicallyNormal(std::filesystem::path path) {
#if !defined(_WIN32)
    {
        // Outside Windows, the check below avoids lexically_normal for paths that are already
        // normal. An empty path is never plain, so it goes to lexically_normal.
        const std::string& text = path.native();
        bool plain = !text.empty();
        std::size_t start = 0;
        // Walks the names between separators: for "/a/b" the names are "", "a" and "b"; the loop
        // ends once start passes the end of the text.
        while (plain && start <= text.size()) {
            std::size_t end = text.find('/', start);
            if (end == std::string::npos) end = text.size();
            const std::string_view name(text.data() + start, end - start);
            // An empty name is the root before the first '/' or a trailing '/': elsewhere, two
            // separators in a row.
            if (name.empty()) {
                plain = start == 0 || end == text.size();
            } else if (name == "." || name == "..") {
                // "/music/./a.mp3" and "/music/../a.mp3" both leave the fast path, as does
                // "/music//a.mp3" through the empty-name rule above.
                plain = false;
            }
            start = end + 1;
        }
        // "/music/a.mp3" and "/music/" come back unchanged; Windows paths always go through
        // lexically_normal.
        if (plain) return path;
    }
#endif
    return path.lexically_normal();
}

// One folder name of the media folder's layout: `name` as Windows and Linux both take it ("What?"
// gives "What"), or `unknown` when nothing usable is left.
std::filesystem::path MediaFolderName(const std::string& name, const char* unknown) {
    // An empty name and a name that cleans to nothing both get the fallback, such as "Unknown
    // Artist".
    const std::string clean = TUtility::CleanFileName(name);
    return PathFromUtf8(clean.empty() ? unknown : clean);
}

// Copies `source` into `folder`/Music/artist/album as the application organises its media folder
// (" 1", " 2"... before the extension when the name is taken). Returns the copy's path; empty
// when it cannot be made.
std::string CopyIntoMediaFolder(const std::string& source, const std::filesystem::path& folder,
                                const TLibTrack& track) {
    namespace fs = std::filesystem;
    // The album artist is preferred, so a compilation's tracks share one folder; the track artist
    // is used when it is empty.
    const std::string& artist = track.AlbumArtist.empty() ? track.Artist : track.AlbumArtist;
    const fs::path album = folder / "Music" / MediaFolderName(artist, "Unknown Artist") /
                           MediaFolderName(track.Album, "Unknown Album");
    std::error_code error;
    // A folder that cannot be made gives an empty result, and Complete then does not add the file.
    fs::create_directories(album, error);
    if (error) return {};
    const fs::path name = PathFromUtf8(source).filename();
    // Tries "song.mp3", then "song 1.mp3", "song 2.mp3" and so on up to "song 999.mp3".
    for (int number = 0; number < 1000; ++number) {
        const fs::path target = album / (number == 0 ? name
                                                     : PathFromUtf8(PathToUtf8(name.stem()) + " " +
                                                                    std::to_string(number) +
                                                                    PathToUtf8(name.extension())));
        // copy_options::none makes an existing target an error instead of overwriting it.
        if (fs::copy_file(PathFromUtf8(source), target, fs::copy_options::none, error))
            return PathToUtf8(target);
        // Only a name that is taken moves on to the next number; any other error ends the attempt
        // with no copy.
        if (error != std::errc::file_exists) return {};
    }
    // All thousand names taken.
    return {};
}

}  // namespace

// An add operation: in progress while its media file is read (or, with TStandinOptions::
// AddFilePolls, for that many polls), then done with the new track, or none for a file that is
// missing or not audio. The read goes to the application's media reader as the operation is made;
// the library changes only on the application's thread, when a poll finds the read done.
class TAddOperation final : public TObject<IITOperationStatus> {
public:
    // FPollsLeft is the option's optional count: empty means the operation waits for the real
    // read, a number means it reports in progress that many times first.
    TAddOperation(TComPtr<TStandiniTunes> app, const std::string& path,
                  std::shared_ptr<TLibPlaylist> playlist)
        : TObject(std::move(app)),
          FPlaylist(std::move(playlist)),
          FPollsLeft(FApp->FOptions.AddFilePolls) {
        std::error_code error;
        std::filesystem::path location =
            LexicallyNormal(std::filesystem::absolute(PathFromUtf8(path), error));
        // FLocation and FRead stay empty, so the first poll that completes finds nothing to read
        // and ends with no tracks.
        if (error) return;  // no file can be there: done at once, without a track
        FLocation = PathToUtf8(location);
        // A file that is in the library already gives its track: only its presence is read.
        const bool known = FApp->Library().FindFileTrack(FLocation) != nullptr;
        // The read starts now, on the media reader; the second argument asks for the file's tags
        // only when the file is not in the library yet.
        FRead = FApp->FMediaReader.Post(std::move(location), !known);
    }

    HRESULT QueryInterface(const TGuid& iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (Offer<IITOperationStatus>(iid, this, object) || Offer<IDispatch>(iid, this, object) ||
            Offer<IUnknown>(iid, this, object)) {
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // With AddFilePolls at 2, the first two calls give true without looking at the read; the third
    // completes the operation and gives false.
    bool InProgress() override {
        FApp->Enter("IITOperationStatus.InProgress");
        if (FPollsLeft && *FPollsLeft > 0) {
            --*FPollsLeft;
            return true;
        }
        return !TryComplete();
    }
    TComPtr<IITTrackCollection> Tracks() override {
        FApp->Enter("IITOperationStatus.Tracks");
        // Asking for the tracks while polls are left, or while the read goes on, fails with
        // E_PENDING instead of waiting.
        if ((FPollsLeft && *FPollsLeft > 0) || !TryComplete()) {
            Fail("the add operation is still in progress", E_PENDING);
        }
        // The listings are shown as in the playlist when they were appended to it, else as in the
        // library playlist; a file that was missing or not audio gives an empty collection.
        return TComPtr<IITTrackCollection>(new TTrackCollectionObject(
            FApp, FOwnerIsPlaylist ? FPlaylist : FApp->Library().Master(), FResult));
    }

private:
    // Completes the operation when its read is done: waits as long as it takes after a fixed
    // number of polls, else up to kAddFilePatience. False while the read goes on.
    bool TryComplete() {
        // FDone makes the completion happen once; every later call returns true at once.
        if (FDone) return true;
        if (FRead) {
            if (!FPollsLeft) {
                // Without a fixed poll count each call waits at most kAddFilePatience and reports
                // false if the read is still going.
                if (!FApp->FMediaReader.Finish(*FRead, kAddFilePatience)) return false;
            } else {
                // With a poll count, the polls are spent, so the call blocks here in one-second
                // waits until the read ends.
                while (!FApp->FMediaReader.Finish(*FRead, std::chrono::seconds(1))) {
                }
            }
        }
        FDone = true;
        // Complete runs on the application's thread here, which is where the library may change;
        // the read handle is then dropped.
        if (FRead) Complete(FRead->Info());
        FRead.reset();
        return true;
    }

    void Complete(TMediaInfo& info) {
        // A path that is not a file adds nothing, and the result stays empty.
        if (!info.IsFile) return;
        TLibrary& library = FApp->Library();
        std::optional<TEntry> entry;
        // A file already in the library is not added again: its listing in the library playlist is
        // found by a linear scan and reused.
        if (auto existing = library.FindFileTrack(FLocation)) {
            for (const TEntry& listed : library.ItemsOf(*library.Master())) {
                if (listed.Track == existing) {
                    entry = listed;
                    break;
                }
            }
        }
        // Also reached when the track is found but has no listing in the library playlist.
        if (!entry) {
            // No track from the reader means the file is not audio, so nothing is added.
            if (!info.Track) return;
            std::shared_ptr<TLibTrack> track = std::move(info.Track);
            track->Kind = ITTrackKind::ITTrackKindFile;
            track->TrackType = "File";
            track->Location = FLocation;
            if (FApp->FOptions.CopyFilesOnAdd) {
                // The application keeps its own copy in its media folder; a file it cannot copy
                // is not added.
                const std::filesystem::path location = PathFromUtf8(FLocation);
                // A file already inside the media folder is not copied, and with no media folder
                // known the original location is kept.
                if (!FApp->InMediaFolder(location) && !FApp->MediaFolder().empty()) {
                    track->Location = CopyIntoMediaFolder(FLocation, FApp->MediaFolder(), *track);
                    // A copy that failed leaves the location empty, and the file is not added.
                    if (track->Location.empty()) return;
                }
            }
            track->DateAdded = NowUtc();
            entry = library.AddTrack(std::move(track));
        }
        // The library playlist and folders get no listing of their own: the track only goes into
        // the library.
        if (FPlaylist && !FPlaylist->Master && !FPlaylist->Folder) {
            entry = library.AppendToPlaylist(*FPlaylist, entry->Track);
            FOwnerIsPlaylist = true;
        }
        FResult.push_back(*entry);
    }

    // The playlist the add was made through; it may be the library playlist or a folder.
    std::shared_ptr<TLibPlaylist> FPlaylist;
    std::string FLocation;
    // Empty from the start when the path could not be made absolute.
    std::shared_ptr<TMediaRead> FRead;  // until the operation is done
    std::optional<int> FPollsLeft;
    bool FDone = false;
    bool FOwnerIsPlaylist = false;
    std::vector<TEntry> FResult;
};

namespace {

// The URL doubles as the name, and the dates added and modified are the same second.
std::shared_ptr<TLibTrack> NewUrlTrack(const std::string& url) {
    auto track = std::make_shared<TLibTrack>();
    track->Kind = ITTrackKind::ITTrackKindURL;
    track->TrackType = "URL";
    track->URL = url;
    track->Name = url;
    track->KindAsString = "Internet audio stream";
    track->DateAdded = NowUtc();
    track->DateModified = track->DateAdded;
    return track;
}

// The track that a variant handed to AddTrack holds, if it is a live track of `app`.
std::shared_ptr<TLibTrack> TrackOf(const TVariant& value, const TStandiniTunes* app) {
    // Anything but a non-null dispatch pointer is refused with E_INVALIDARG.
    if (value.Type() != TVarType::VT_DISPATCH || !value.AsDispatch()) {
        Fail("AddTrack takes a track", E_INVALIDARG);
    }
    // Asked of the object rather than found by a cast across its bases, which costs as much as
    // the rest of adding a track.
    void* found = nullptr;
    // The private handle comes back without a reference taken, so nothing has to be released
    // afterwards.
    const HRESULT answer = value.AsDispatch()->QueryInterface(TTrackHandle::kIID, &found);
    const auto* handle = answer == S_OK ? static_cast<const TTrackHandle*>(found) : nullptr;
    // Objects that do not answer the handle, and tracks of another application, are refused alike.
    if (handle == nullptr || handle->Owner() != app) {
        Fail("AddTrack takes a track of this application", E_INVALIDARG);
    }
    // A track deleted after its object was made is reported as deleted rather than re-added.
    if (handle->Data()->Deleted) FailDeleted();
    return handle->Data();
}

// --- Playlists
// ------------------------------------------------------------------------------------

template <class TView>
class TPlaylistBase : public TObject<TView> {
public:
    // FPlaylist is shared with the library, so a rename or deletion made through any other object
    // is seen here.
    TPlaylistBase(TComPtr<TStandiniTunes> app, std::shared_ptr<TLibPlaylist> playlist)
        : TObject<TView>(std::move(app)), FPlaylist(std::move(playlist)) {}

    HRESULT QueryInterface(const TGuid& iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (Offer<TView>(iid, this, object) || Offer<IITPlaylist>(iid, this, object) ||
            Offer<IITObject>(iid, this, object) || Offer<IDispatch>(iid, this, object) ||
            Offer<IUnknown>(iid, this, object)) {
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

    // IITObject
    std::string Name() override { return P("IITPlaylist.Name").Name; }
    void SetName(const std::string& name) override {
        // P enters the call and refuses a deleted playlist before the name is written.
        P("IITPlaylist.SetName").Name = name;
        this->FApp->Library().Touch();
    }
    std::int32_t Index() override {
        // The library playlist is always 1; any other playlist's index is its place in Playlists()
        // plus 2, found by a linear search.
        const TLibPlaylist& playlist = P("IITPlaylist.Index");
        if (playlist.Master) return 1;
        const auto& all = this->FApp->Library().Playlists();
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (all[i].get() == &playlist) return static_cast<std::int32_t>(i + 2);
        }
        // A playlist the library no longer lists counts as deleted.
        FailDeleted();
    }
    std::int32_t sourceID() override { return P("IITPlaylist.sourceID"), kSourceId; }
    std::int32_t playlistID() override { return P("IITPlaylist.playlistID").PlaylistID; }
    std::int32_t trackID() override { return P("IITPlaylist.trackID"), 0; }
    std::int32_t TrackDatabaseID() override { return P("IITPlaylist.TrackDatabaseID"), 0; }

    // IITPlaylist
    void Delete() override {
        // The library playlist and built-in special playlists cannot be deleted; a folder can,
        // whatever its special kind.
        TLibPlaylist& playlist = P("IITPlaylist.Delete");
        if (playlist.Master) Fail("the library playlist cannot be deleted", E_FAIL);
        if (!playlist.Folder &&
            playlist.SpecialKind != ITUserPlaylistSpecialKind::ITUserPlaylistSpecialKindNone) {
            Fail("the built-in playlist \"" + playlist.Name + "\" cannot be deleted", E_FAIL);
        }
        this->FApp->Library().DeletePlaylist(FPlaylist);
    }
    ITPlaylistKind Kind() override {
        // Folders, smart and special playlists all report as user playlists.
        return P("IITPlaylist.Kind").Master ? ITPlaylistKind::ITPlaylistKindLibrary
                                            : ITPlaylistKind::ITPlaylistKindUser;
    }
    TComPtr<IITSource> Source() override {
        P("IITPlaylist.Source");
        return TComPtr<IITSource>(new TSourceObject(this->FApp));
    }
    // The library's totals for the playlist give the time in milliseconds, rounded to seconds.
    std::int32_t Duration() override { return Seconds(TotalMs(P("IITPlaylist.Duration"))); }
    bool Shuffle() override { return P("IITPlaylist.Shuffle").Shuffle; }
    void SetShuffle(bool shuffle) override {
        P("IITPlaylist.SetShuffle").Shuffle = shuffle;
        this->FApp->Library().Touch();
    }
    // Bytes from the same totals, given as a double as the interface expects.
    double Size() override { return this->FApp->Library().TotalsOf(P("IITPlaylist.Size")).Bytes; }
    ITPlaylistRepeatMode SongRepeat() override { return P("IITPlaylist.SongRepeat").SongRepeat; }
    void SetSongRepeat(ITPlaylistRepeatMode repeat) override {
        // The check comes before P, so Enter is called here to keep the quit check and hooks ahead
        // of the range error; the unsigned comparison refuses negative values too.
        if (static_cast<std::uint32_t>(repeat) >
            static_cast<std::uint32_t>(ITPlaylistRepeatMode::ITPlaylistRepeatModeAll)) {
            this->FApp->Enter("IITPlaylist.SetSongRepeat");
            Fail("IITPlaylist.SetSongRepeat: no such repeat mode", E_INVALIDARG);
        }
        P("IITPlaylist.SetSongRepeat").SongRepeat = repeat;
        this->FApp->Library().Touch();
    }
    std::string Time() override { return DurationText(Seconds(TotalMs(P("IITPlaylist.Time")))); }
    bool Visible() override { return P("IITPlaylist.Visible").Visible; }
    TComPtr<IITTrackCollection> Tracks() override {
        P("IITPlaylist.Tracks");
        return TComPtr<IITTrackCollection>(new TTrackCollectionObject(this->FApp, FPlaylist));
    }

protected:
    // AddFile and AddURL of both views: the new track goes into the library and, for a user
    // playlist, at the end of this playlist.
    TComPtr<IITOperationStatus> DoAddFile(const char* member, const std::string& path) {
        // Only the deleted check happens now; whether the file also goes into this playlist is
        // decided when the operation completes.
        P(member);
        return TComPtr<IITOperationStatus>(new TAddOperation(this->FApp, path, FPlaylist));
    }
    TComPtr<IITURLTrack> DoAddURL(const char* member, const std::string& url) {
        TLibPlaylist& playlist = P(member);
        TLibrary& library = this->FApp->Library();
        // The stream always goes into the library first; a user playlist then also gets a listing
        // at its end.
        TEntry entry = library.AddTrack(NewUrlTrack(url));
        if (!playlist.Master && !playlist.Folder) {
            entry = library.AppendToPlaylist(playlist, entry.Track);
        }
        // MakeTrack gives a URL track object for this kind, so the query for IITURLTrack finds it.
        return Query<IITURLTrack>(Listed(entry));
    }

    TLibPlaylist& P(const char* member) {
        // The playlist counterpart of T: every playlist member enters and refuses a deleted
        // playlist through here.
        this->FApp->Enter(member);
        if (FPlaylist->Deleted) FailDeleted();
        return *FPlaylist;
    }
    const std::vector<TEntry>& Items(TLibPlaylist& playlist) {
        return this->FApp->Library().ItemsOf(playlist);
    }
    std::int64_t TotalMs(TLibPlaylist& playlist) {
        return this->FApp->Library().TotalsOf(playlist).TimeMs;
    }
    // A listing of `track` in this playlist, as AddTrack returns it. The listing ids are unique;
    // the listing looked for is most often the one just appended.
    TComPtr<IITTrack> Listed(const TEntry& entry) {
        const auto& items = Items(*FPlaylist);
        std::int32_t index = 0;
        // Searched from the end, so a listing just appended is found at the first comparison; a
        // listing not found gives index 0.
        for (std::size_t i = items.size(); i > 0; --i) {
            if (items[i - 1].TrackID == entry.TrackID) {
                index = static_cast<std::int32_t>(i);
                break;
            }
        }
        return MakeTrack(this->FApp, entry, FPlaylist, index);
    }

    std::shared_ptr<TLibPlaylist> FPlaylist;
};

class TLibraryPlaylistObject final : public TPlaylistBase<IITLibraryPlaylist> {
public:
    using TPlaylistBase::TPlaylistBase;
    TComPtr<IITOperationStatus> AddFile(const std::string& path) override {
        return DoAddFile("IITLibraryPlaylist.AddFile", path);
    }
    TComPtr<IITURLTrack> AddURL(const std::string& url) override {
        return DoAddURL("IITLibraryPlaylist.AddURL", url);
    }

    // Every track is in the library already: the track is given back as the library lists it.
    TComPtr<IITTrack> AddTrack(const TVariant& track) override {
        // Nothing is added: the track is given back as the library playlist lists it, with its
        // index there.
        P("IITLibraryPlaylist.AddTrack");
        auto data = TrackOf(track, this->FApp.Get());
        for (const TEntry& entry : Items(*FPlaylist)) {
            if (entry.Track == data) return Listed(entry);
        }
        // A live track that the library playlist does not list is reported as deleted.
        FailDeleted();
    }
};

class TUserPlaylistObject final : public TPlaylistBase<IITUserPlaylist> {
public:
    using TPlaylistBase::TPlaylistBase;
    TComPtr<IITOperationStatus> AddFile(const std::string& path) override {
        return DoAddFile("IITUserPlaylist.AddFile", path);
    }
    TComPtr<IITURLTrack> AddURL(const std::string& url) override {
        return DoAddURL("IITUserPlaylist.AddURL", url);
    }

    TComPtr<IITTrack> AddTrack(const TVariant& track) override {
        // The playlist is checked before the track, so a deleted playlist fails first.
        TLibPlaylist& playlist = P("IITUserPlaylist.AddTrack");
        auto data = TrackOf(track, this->FApp.Get());
        TLibrary& library = this->FApp->Library();
        // A folder gives the track as it lists it; a track it does not list comes back with
        // listing id 0 and index 0.
        if (playlist.Folder) {
            // A folder shows what the playlists inside it hold; adding to it changes nothing.
            for (const TEntry& entry : Items(playlist)) {
                if (entry.Track == data) return Listed(entry);
            }
            return MakeTrack(this->FApp, TEntry{data, 0}, FPlaylist, 0);
        }
        // Smart and special playlists are refused, so only plain user playlists get new listings.
        if (playlist.Smart ||
            playlist.SpecialKind != ITUserPlaylistSpecialKind::ITUserPlaylistSpecialKindNone) {
            Fail("tracks cannot be added to a smart or special playlist", E_FAIL);
        }
        return Listed(library.AppendToPlaylist(playlist, data));
    }
    bool Shared() override { return P("IITUserPlaylist.Shared").Shared; }
    void SetShared(bool shared) override {
        P("IITUserPlaylist.SetShared").Shared = shared;
        this->FApp->Library().Touch();
    }
    bool Smart() override { return P("IITUserPlaylist.Smart").Smart; }
    ITUserPlaylistSpecialKind SpecialKind() override {
        return P("IITUserPlaylist.SpecialKind").SpecialKind;
    }
    TComPtr<IITUserPlaylist> Parent() override {
        TLibPlaylist& playlist = P("IITUserPlaylist.Parent");
        // A playlist at the top level has no parent and gives a null pointer.
        if (!playlist.Parent) return {};
        return TComPtr<IITUserPlaylist>(new TUserPlaylistObject(this->FApp, playlist.Parent));
    }
    TComPtr<IITPlaylist> CreatePlaylist(const std::string& name) override {
        return CreateInside("IITUserPlaylist.CreatePlaylist", name, false);
    }
    TComPtr<IITPlaylist> CreateFolder(const std::string& name) override {
        return CreateInside("IITUserPlaylist.CreateFolder", name, true);
    }

private:
    TComPtr<IITPlaylist> CreateInside(const char* member, const std::string& name, bool folder) {
        // Only a folder can hold playlists; the new playlist or folder gets this one as its parent
        // before the library adds it.
        TLibPlaylist& playlist = P(member);
        if (!playlist.Folder) Fail("only a folder holds playlists", E_FAIL);
        auto created = std::make_shared<TLibPlaylist>();
        created->Name = name;
        created->Folder = folder;
        created->Parent = FPlaylist;
        return MakePlaylist(this->FApp, this->FApp->Library().AddPlaylist(std::move(created)));
    }
};

TComPtr<IITPlaylist> MakePlaylist(const TComPtr<TStandiniTunes>& app,
                                  std::shared_ptr<TLibPlaylist> playlist) {
    // The library playlist gets the library view; every other playlist, folders included, gets the
    // user view.
    if (playlist->Master) {
        return TComPtr<IITPlaylist>(new TLibraryPlaylistObject(app, std::move(playlist)));
    }
    return TComPtr<IITPlaylist>(new TUserPlaylistObject(app, std::move(playlist)));
}

}  // namespace

// --- TStandiniTunes
// -------------------------------------------------------------------------------

TStandiniTunes::TStandiniTunes(std::shared_ptr<TLibrary> library, std::filesystem::path libraryFile,
                               TStandinOptions options)
    : FLibrary(std::move(library)),
      FLibraryFile(std::move(libraryFile)),
      FOptions(options),
      FSavedVersion(FLibrary->Version()) {
    // The event point for _IiTunesEvents answers as part of this object through its
    // IConnectionPointContainer base. FSavedVersion starts at the loaded library's version, so a
    // library that was only read is not saved again.
    FEvents = TComPtr<TConnectionPoint>(
        new TConnectionPoint(static_cast<IConnectionPointContainer*>(this), DIID__IiTunesEvents));
}

bool CopyFilesOnAddSetting() {
    // An unset variable means files are copied; only the exact texts "0", "off", "no" and "false"
    // turn copying off, compared case-sensitively, so "OFF" leaves it on.
    const char* value = std::getenv("LYRASAFE_COPY_ON_ADD");
    if (value == nullptr) return true;
    const std::string setting(value);
    return setting != "0" && setting != "off" && setting != "no" && setting != "false";
}

std::filesystem::path TStandiniTunes::MediaFolder() const {
    // The library keeps its music folder as a file URL; a folder that does not come out as an
    // absolute path is ignored.
    if (!FLibrary->MusicFolder.empty()) {
        const std::filesystem::path folder = PathFromUtf8(PathFromFileUrl(FLibrary->MusicFolder));
        if (folder.is_absolute()) return folder;
    }
    // The fallback is the library file's own folder; with neither known there is no media folder
    // and nothing is copied.
    if (!FLibraryFile.empty()) return std::filesystem::absolute(FLibraryFile).parent_path();
    return {};
}

bool TStandiniTunes::InMediaFolder(const std::filesystem::path& location) const {
    // The normal form is cached and worked out again only when the library's MusicFolder text
    // changes.
    if (FMediaFolderOf != FLibrary->MusicFolder) {
        const std::filesystem::path folder = MediaFolder();
        // Joining "" adds a trailing separator, so the normal form ends with an empty name that
        // marks the folder's end.
        FMediaFolderNormal = folder.empty() ? folder : LexicallyNormal(folder / "");
        FMediaFolderOf = FLibrary->MusicFolder;
    }
    if (FMediaFolderNormal.empty()) return false;
    // For the folder "/m/", with names "/", "m" and "", the location "/m/a/b.mp3" first differs at
    // "" against "a", which is the trailing empty name, so it is inside; "/mx/a" differs at "m"
    // and is outside.
    const auto [end, rest] = std::mismatch(FMediaFolderNormal.begin(), FMediaFolderNormal.end(),
                                           location.begin(), location.end());
    return end == FMediaFolderNormal.end() ||
           (std::next(end) == FMediaFolderNormal.end() && end->empty());
}

TComPtr<TStandiniTunes> TStandiniTunes::Open(const std::filesystem::path& libraryFile,
                                             TStandinOptions options) {
    std::error_code error;
    // A file that is not there, or whose existence cannot be checked, gives an empty library that
    // the first save creates.
    auto library = std::filesystem::exists(libraryFile, error) ? LoadLibraryXml(libraryFile)
                                                               : std::make_shared<TLibrary>();
    return Create(std::move(library), libraryFile, options);
}

TComPtr<TStandiniTunes> TStandiniTunes::Create(std::shared_ptr<TLibrary> library,
                                               std::filesystem::path libraryFile,
                                               TStandinOptions options) {
    return TComPtr<TStandiniTunes>(
        new TStandiniTunes(std::move(library), std::move(libraryFile), options));
}

TStandiniTunes::~TStandiniTunes() {
    // An application released without Quit keeps what changed, as the real one would; but not
    // what changed since a checkpoint that was neither kept nor undone.
    if (!FQuit.load() && FOptions.SaveOnQuit && FCheckpoint == TCheckpoint::None &&
        FLibrary->Version() != FSavedVersion) {
        try {
            // Errors are swallowed because a destructor cannot report them; the file then stays as
            // it was last saved.
            Save();
        } catch (...) {  // NOLINT(bugprone-empty-catch): a destructor cannot report
        }
    }
}

std::uint32_t TStandiniTunes::Release() {
    // The last release deletes the application, and its destructor may save the library.
    const std::uint32_t left = --FRefCount;
    if (left == 0) delete this;
    return left;
}

HRESULT TStandiniTunes::QueryInterface(const TGuid& iid, void** object) {
    if (object == nullptr) return E_POINTER;
    // IUnknown, IDispatch and IiTunes all give the same IiTunes pointer, so identity comparisons
    // through IUnknown hold.
    if (iid == IUnknown::kIID || iid == IDispatch::kIID || iid == IiTunes::kIID) {
        *object = static_cast<IiTunes*>(this);
    } else if (iid == IConnectionPointContainer::kIID) {
        *object = static_cast<IConnectionPointContainer*>(this);
    } else if (iid == ILibraryStore::kIID) {
        *object = static_cast<ILibraryStore*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

HRESULT TStandiniTunes::FindConnectionPoint(const TGuid& iid, IConnectionPoint** point) {
    if (point == nullptr) return E_POINTER;
    try {
        // This method reports through its HRESULT rather than by throwing, so a refusal from Enter
        // is turned into its code here.
        Enter("IConnectionPointContainer.FindConnectionPoint");
    } catch (const EiTunesError& error) {
        *point = nullptr;
        return error.Code();
    }
    // Only the _IiTunesEvents interface has a connection point; every other interface gets
    // CONNECT_E_NOCONNECTION.
    if (iid != DIID__IiTunesEvents) {
        *point = nullptr;
        return CONNECT_E_NOCONNECTION;
    }
    FEvents->AddRef();
    *point = FEvents.Get();
    return S_OK;
}

TComPtr<IITSource> TStandiniTunes::LibrarySource() {
    Enter("IiTunes.LibrarySource");
    // Each call makes a new source object; they all share the same library data.
    return TComPtr<IITSource>(new TSourceObject(TComPtr<TStandiniTunes>(this)));
}

TComPtr<IITLibraryPlaylist> TStandiniTunes::LibraryPlaylist() {
    Enter("IiTunes.LibraryPlaylist");
    return TComPtr<IITLibraryPlaylist>(
        new TLibraryPlaylistObject(TComPtr<TStandiniTunes>(this), FLibrary->Master()));
}

TComPtr<IITBrowserWindow> TStandiniTunes::BrowserWindow() {
    Enter("IiTunes.BrowserWindow");
    return TComPtr<IITBrowserWindow>(
        new TBrowserWindowObject(TComPtr<TStandiniTunes>(this), &FMinimized));
}

TComPtr<IITPlaylist> TStandiniTunes::CreatePlaylist(const std::string& name) {
    Enter("IiTunes.CreatePlaylist");
    auto playlist = std::make_shared<TLibPlaylist>();
    playlist->Name = name;
    // A playlist made here has no parent, so it sits at the top level.
    return MakePlaylist(TComPtr<TStandiniTunes>(this), FLibrary->AddPlaylist(std::move(playlist)));
}

TComPtr<IITPlaylist> TStandiniTunes::CreateFolder(const std::string& name) {
    Enter("IiTunes.CreateFolder");
    auto playlist = std::make_shared<TLibPlaylist>();
    playlist->Name = name;
    playlist->Folder = true;
    return MakePlaylist(TComPtr<TStandiniTunes>(this), FLibrary->AddPlaylist(std::move(playlist)));
}

void TStandiniTunes::Quit() {
    Enter("IiTunes.Quit");
    // The event goes out before the save and before FQuit is set, so sinks can still call in while
    // they handle it.
    FireEvent(ITEvent::ITEventQuitting);
    // No save while a checkpoint is open, so that a rollback can still return to the checkpoint.
    if (FOptions.SaveOnQuit && FCheckpoint == TCheckpoint::None &&
        FLibrary->Version() != FSavedVersion) {
        Save();
    }
    // From here every Enter fails with RPC_E_SERVER_UNAVAILABLE, and the destructor does not save
    // again.
    FQuit = true;
}

bool TStandiniTunes::CanSetShuffle(const TVariant& playlist) {
    Enter("IiTunes.CanSetShuffle");
    // Any live playlist can have shuffle and repeat set, so the answer is true once the argument
    // is checked.
    RequirePlaylist(playlist);
    return true;
}

bool TStandiniTunes::CanSetSongRepeat(const TVariant& playlist) {
    Enter("IiTunes.CanSetSongRepeat");
    RequirePlaylist(playlist);
    return true;
}

void TStandiniTunes::RequirePlaylist(const TVariant& value) {
    // Anything but a dispatch pointer that answers IITPlaylist is refused with E_INVALIDARG.
    const TComPtr<IITPlaylist> playlist =
        value.Type() == TVarType::VT_DISPATCH && value.AsDispatch()
            ? Query<IITPlaylist>(value.AsDispatch())
            : TComPtr<IITPlaylist>();
    if (!playlist) Fail("a playlist was expected", E_INVALIDARG);
    (void)playlist->Kind();  // fails for a deleted playlist
}

std::string TStandiniTunes::Version() {
    Enter("IiTunes.Version");
    // Gives the application version the library file recorded, not one of its own.
    return FLibrary->ApplicationVersion;
}

std::string TStandiniTunes::SaveProblem() {
    Enter("ILibraryStore.SaveProblem");
    // With no file, or with saving turned off, no save will ever be made, so nothing is probed and
    // the answer is empty.
    if (FLibraryFile.empty() || !FOptions.SaveOnQuit) return {};
    return WriteProblem(FLibraryFile);
}

void TStandiniTunes::Checkpoint() {
    Enter("ILibraryStore.Checkpoint");
    // With saving on and a file, the state to return to can be read back from disk instead of kept
    // in memory.
    if (FOptions.SaveOnQuit && !FLibraryFile.empty()) {
        // Changes not saved yet are kept, so that the state to return to is the one the file holds.
        if (FLibrary->Version() != FSavedVersion) Save();
        std::error_code error;
        // A library never saved has no file to read back from, so it falls through to a copy in
        // memory.
        if (std::filesystem::is_regular_file(FLibraryFile, error)) {
            FCheckpoint = TCheckpoint::File;
            return;
        }
    }
    // Holds a whole second copy of the library until Commit or Rollback drops it.
    FCheckpointCopy = FLibrary->Clone();
    FCheckpoint = TCheckpoint::Memory;
}

void TStandiniTunes::Commit() {
    Enter("ILibraryStore.Commit");
    // Changes made since the checkpoint are saved only now, since Quit and the destructor skip
    // saving while a checkpoint is open.
    if (FOptions.SaveOnQuit && FLibrary->Version() != FSavedVersion) Save();
    FCheckpoint = TCheckpoint::None;
    FCheckpointCopy.reset();
}

void TStandiniTunes::Rollback() {
    Enter("ILibraryStore.Rollback");
    if (FCheckpoint == TCheckpoint::File) {
        // The file was not written since the checkpoint: it needs no save, and a rollback that
        // fails here leaves it as it is too.
        *FLibrary = std::move(*LoadLibraryXml(FLibraryFile));
        // The library now matches the file, so it counts as saved.
        FSavedVersion = FLibrary->Version();
    } else if (FCheckpoint == TCheckpoint::Memory) {
        // The content and its version as they were.
        *FLibrary = std::move(*FCheckpointCopy);
        FCheckpointCopy.reset();
    }
    // With no checkpoint open, Rollback changes nothing.
    FCheckpoint = TCheckpoint::None;
}

void TStandiniTunes::Save() {
    // With no library file there is nowhere to save, and the version stays unsaved.
    if (FLibraryFile.empty()) return;
    SaveLibraryXml(*FLibrary, FLibraryFile);
    // Recorded only after the write returns, so a failed write still leaves the changes counted as
    // unsaved.
    FSavedVersion = FLibrary->Version();
}

void TStandiniTunes::FailCall(std::string member, HRESULT hr, int times) {
    std::lock_guard lock(FHookMutex);
    // A positive count fails that many calls and then removes itself; 0 or a negative count fails
    // every call. A second FailCall for the same member replaces the first.
    FFailures[std::move(member)] = TFailure{hr, times};
    // Turning this on makes Enter take the lock; with no hooks, Enter only checks FQuit.
    FHooksActive = true;
}

void TStandiniTunes::CountCalls(bool on) {
    std::lock_guard lock(FHookMutex);
    FCounting = on;
    // The hooks stay active while counting is on or any failure is still pending.
    FHooksActive = FCounting || !FFailures.empty();
}

std::int64_t TStandiniTunes::CallCount(std::string_view member) const {
    std::lock_guard lock(FHookMutex);
    auto found = FCounts.find(member);
    // A member never counted gives 0.
    return found == FCounts.end() ? 0 : found->second;
}

void TStandiniTunes::FireEvent(ITEvent event, std::vector<TVariant> args) {
    // The event's enum value is used directly as the DISPID given to the sinks.
    FEvents->Fire(static_cast<DISPID>(event), std::move(args));
}

std::jthread TStandiniTunes::FireEventOnThread(ITEvent event, std::vector<TVariant> args) {
    TComPtr<TStandiniTunes> self(this);
    // The captured reference keeps the application alive until the thread has fired the event; the
    // returned jthread joins when it is destroyed.
    return std::jthread([self, event, args = std::move(args)]() mutable {
        self->FireEvent(event, std::move(args));
    });
}

void TStandiniTunes::Enter(const char* member) {
    // Relaxed loads are enough here, since one thread drives an application object and these flags
    // only pick the path.
    if (FQuit.load(std::memory_order_relaxed)) {
        Fail(std::string(member) + ": the application has quit", RPC_E_SERVER_UNAVAILABLE);
    }
    if (!FHooksActive.load(std::memory_order_relaxed)) return;
    std::lock_guard lock(FHookMutex);
    // Counted before the failure lookup, so a call that is made to fail is counted too.
    if (FCounting) ++FCounts[member];
    auto found = FFailures.find(std::string_view(member));
    if (found == FFailures.end()) return;
    const HRESULT code = found->second.Code;
    // FailCall("IITTrack.Name", E_FAIL, 2) makes the next two calls fail and the third succeed; a
    // count of 0 never reaches zero here and keeps failing.
    if (found->second.Times > 0 && --found->second.Times == 0) FFailures.erase(found);
    FHooksActive = FCounting || !FFailures.empty();
    // Thrown while the lock is held; unwinding releases it before the caller sees the error.
    Fail(std::string(member) + " failed", code);
}

}  // namespace lyra::standin
