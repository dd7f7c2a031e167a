/*
 * Memoises reads of one live track: each accessor asks the track for its value on the first call
 * and returns the cached copy afterwards, so repeated questions call the application once. The
 * file and URL views are queried once each and cached even when they are null. Location, the
 * 64-bit size halves and URL read through those views.
 */
#include "itunes/TrackReads.h"

namespace lyra {

namespace {

// The value in `cache`, read with `read` the first time.
template <class T, class F>
const T& Once(std::optional<T>& cache, F&& read) {
    // If read throws, nothing is cached and the next call reads again.
    if (!cache) cache.emplace(read());
    return *cache;
}

}  // namespace

ITTrackKind TTrackReads::Kind() {
    return Once(FKind, [&] { return FTrack.Kind(); });
}
const std::string& TTrackReads::Name() {
    return Once(FName, [&] { return FTrack.Name(); });
}
const std::string& TTrackReads::Artist() {
    return Once(FArtist, [&] { return FTrack.Artist(); });
}
const std::string& TTrackReads::Album() {
    return Once(FAlbum, [&] { return FTrack.Album(); });
}
std::int32_t TTrackReads::Size() {
    return Once(FSize, [&] { return FTrack.Size(); });
}
std::int32_t TTrackReads::TrackDatabaseID() {
    return Once(FTrackDatabaseID, [&] { return FTrack.TrackDatabaseID(); });
}
double TTrackReads::ModificationDate() {
    return Once(FModificationDate, [&] { return FTrack.ModificationDate(); });
}

IITFileOrCDTrack* TTrackReads::File() {
    // The null result of a track without the file interface is cached too; the raw pointer stays
    // valid while this object holds the TComPtr.
    return Once(FFile, [&] { return com::Query<IITFileOrCDTrack>(&FTrack); }).Get();
}
IITURLTrack* TTrackReads::Url() {
    return Once(FUrlView, [&] { return com::Query<IITURLTrack>(&FTrack); }).Get();
}

const std::string& TTrackReads::Location() {
    // Only for a track whose File() is not null.
    return Once(FLocation, [&] { return File()->Location(); });
}
std::int32_t TTrackReads::Size64High() {
    return Once(FSize64High, [&] { return File()->Size64High(); });
}
std::int32_t TTrackReads::Size64Low() {
    return Once(FSize64Low, [&] { return File()->Size64Low(); });
}
const std::string& TTrackReads::URL() {
    // Only for a track whose Url() is not null, as PlaceOf checks.
    return Once(FUrl, [&] { return Url()->URL(); });
}

}  // namespace lyra
