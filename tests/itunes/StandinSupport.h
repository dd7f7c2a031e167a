// Helpers for the tests of the music-application bridge: small libraries built in memory and the
// stand-in application over them.
#pragma once

#include <memory>
#include <string>

#include "itunes/iTunesLib_TLB.h"
#include "itunes/standin/Library.h"
#include "itunes/standin/StandiniTunes.h"

namespace lyra::test {

// A file track (kind 1) with `location` as its file, or a URL track when `url` is given.
std::shared_ptr<standin::TLibTrack> FileTrack(const std::string& name,
                                              const std::string& location = "");
std::shared_ptr<standin::TLibTrack> UrlTrack(const std::string& name, const std::string& url);
// A playlist; a folder when `folder`.
std::shared_ptr<standin::TLibPlaylist> AddPlaylist(
    standin::TLibrary& library, const std::string& name,
    std::shared_ptr<standin::TLibPlaylist> parent = nullptr, bool folder = false);

// The stand-in over `library`, saving nothing, with add operations that end after one poll.
TComPtr<standin::TStandiniTunes> MakeApp(std::shared_ptr<standin::TLibrary> library);

// The playlist at 1-based `index` of the library source, and its user view.
TComPtr<IITPlaylist> PlaylistAt(IiTunes& app, int index);
TComPtr<IITUserPlaylist> UserPlaylistAt(IiTunes& app, int index);

}  // namespace lyra::test

namespace lyra::test {

// Every stored property of every track and playlist of `library`, the tree and the memberships,
// one line each, for comparing two libraries (run-time listing ids and the save date left out).
std::string Describe(standin::TLibrary& library);

}  // namespace lyra::test
