#include "StandinSupport.h"

namespace lyra::test {

// Every file track gets 1,000 bytes and 61,500 ms, and the tests add these up. For example, three
// listings give 3,000 bytes and 184.5 s, which reads back as 185.
std::shared_ptr<standin::TLibTrack> FileTrack(const std::string& name,
                                              const std::string& location) {
    auto track = std::make_shared<standin::TLibTrack>();
    track->Name = name;
    track->Kind = ITTrackKind::ITTrackKindFile;
    track->Location = location;
    track->Size = 1000;
    track->TotalTimeMs = 61500;
    return track;
}

// Only the name, kind and URL are set, so a stream's size and time stay at the type's defaults.
std::shared_ptr<standin::TLibTrack> UrlTrack(const std::string& name, const std::string& url) {
    auto track = std::make_shared<standin::TLibTrack>();
    track->Name = name;
    track->Kind = ITTrackKind::ITTrackKindURL;
    track->URL = url;
    return track;
}

// The playlist is linked under `parent`, where null keeps it at the top, before the library takes
// it. The returned pointer is the one the library's AddPlaylist gives back, and the tests append
// tracks to it.
std::shared_ptr<standin::TLibPlaylist> AddPlaylist(standin::TLibrary& library,
                                                   const std::string& name,
                                                   std::shared_ptr<standin::TLibPlaylist> parent,
                                                   bool folder) {
    auto playlist = std::make_shared<standin::TLibPlaylist>();
    playlist->Name = name;
    playlist->Parent = std::move(parent);
    playlist->Folder = folder;
    return library.AddPlaylist(std::move(playlist));
}

TComPtr<standin::TStandiniTunes> MakeApp(std::shared_ptr<standin::TLibrary> library) {
    standin::TStandinOptions options;
    options.AddFilePolls = 1;
    return standin::TStandiniTunes::Create(std::move(library), {}, options);
}

// `index` is 1-based as in the application, and index 1 is the library playlist itself.
TComPtr<IITPlaylist> PlaylistAt(IiTunes& app, int index) {
    return app.LibrarySource()->Playlists()->Item(index);
}

// Null when the playlist at `index` is not a user playlist, as for index 1.
TComPtr<IITUserPlaylist> UserPlaylistAt(IiTunes& app, int index) {
    return com::Query<IITUserPlaylist>(PlaylistAt(app, index));
}

}  // namespace lyra::test

#include <sstream>

namespace lyra::test {

namespace {
// An unset value prints as "-", so an unset date and a date of zero give different lines.
std::string Opt(const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : "-";
}
}  // namespace

// The header comes first, then each track of the master playlist in listing order with its extras,
// then every playlist with its members. Any difference in stored data, order or membership
// therefore changes the string.
std::string Describe(standin::TLibrary& library) {
    std::ostringstream out;
    out << "library " << library.ApplicationVersion << '|' << library.MusicFolder << '|'
        << library.LibraryPersistentID << '\n';
    for (const auto& extra : library.Extras)
        out << "  extra " << extra.Key << '=' << extra.ValueXml << '\n';
    for (const auto& entry : library.ItemsOf(*library.Master())) {
        const auto& t = *entry.Track;
        // The eight flags are streamed back to back as 0 or 1 with no separator, so their order
        // here fixes their place in the line.
        out << "track " << t.DatabaseID << '|' << t.PersistentID << '|' << static_cast<int>(t.Kind)
            << '|' << t.TrackType << '|' << t.Name << '|' << t.Artist << '|' << t.AlbumArtist << '|'
            << t.Composer << '|' << t.Album << '|' << t.Grouping << '|' << t.Genre << '|'
            << t.KindAsString << '|' << t.Comment << '|' << t.EQ << '|' << t.SortName << '|'
            << t.SortArtist << '|' << t.SortAlbumArtist << '|' << t.SortAlbum << '|'
            << t.SortComposer << '|' << t.SortShow << '|' << t.Show << '|' << t.EpisodeID << '|'
            << t.Location << '|' << t.URL << '|' << t.Size << '|' << t.TotalTimeMs << '|'
            << t.StartTimeMs << '|' << t.StopTimeMs << '|' << t.BookmarkMs << '|' << t.DiscNumber
            << '|' << t.DiscCount << '|' << t.TrackNumber << '|' << t.TrackCount << '|' << t.Year
            << '|' << t.BPM << '|' << t.BitRate << '|' << t.SampleRate << '|' << t.PlayCount << '|'
            << t.SkipCount << '|' << t.Rating << '|' << t.AlbumRating << '|' << t.VolumeAdjustment
            << '|' << t.Season << '|' << t.EpisodeOrder << '|' << t.Compilation << t.Podcast
            << t.Disabled << t.Unplayed << t.Bookmarkable << t.PartOfGaplessAlbum
            << t.RatingComputed << t.AlbumRatingComputed << '|' << static_cast<int>(t.VideoKind)
            << '|' << Opt(t.DateAdded) << '|' << Opt(t.DateModified) << '|' << Opt(t.PlayDate)
            << '|' << Opt(t.SkipDate) << '|' << Opt(t.ReleaseDate) << '\n';
        for (const auto& extra : t.Extras)
            out << "  extra " << extra.Key << '=' << extra.ValueXml << '\n';
    }
    // A parent is written as its persistent id, or "top" when there is none, which puts the folder
    // tree into the comparison.
    auto describePlaylist = [&](standin::TLibPlaylist& p) {
        out << "playlist " << p.PlaylistID << '|' << p.PersistentID << '|' << p.Name << '|'
            << p.Master << p.Visible << p.Folder << p.Smart << '|' << p.DistinguishedKind << '|'
            << static_cast<int>(p.SpecialKind) << '|'
            << (p.Parent ? std::to_string(p.Parent->PersistentID) : "top") << '\n';
        for (const auto& extra : p.Extras)
            out << "  extra " << extra.Key << '=' << extra.ValueXml << '\n';
        out << "  items";
        // Each listing is written as its track's database id in playlist order, so a track listed
        // twice appears twice.
        for (const auto& entry : library.ItemsOf(p)) out << ' ' << entry.Track->DatabaseID;
        out << '\n';
    };
    // The master playlist is described first, then Playlists() is walked for the rest.
    describePlaylist(*library.Master());
    for (const auto& playlist : library.Playlists()) describePlaylist(*playlist);
    return out.str();
}

}  // namespace lyra::test
