// `library show [--library FILE]`: what the music library holds, as the scripting interface sees
// it: tracks by kind, playlists by kind and the playlist tree with each playlist's track count.
// `library demo DIR`: writes the demo library into DIR.
// `library snapshot OUT.mdb [--library FILE] [--timing]`: writes a snapshot of the library as a
// backup does (the template, one transaction, every track with an empty backup location, every
// playlist) and prints the rows written per table; --timing adds where the time went.
#include <chrono>
#include <cstdint>
#include <iostream>
#include <map>
#include <string>
#include <system_error>

#include "cli/Commands.h"
#include "cli/Help.h"
#include "cli/TerminalText.h"
#include "itunes/iTunesLib_TLB.h"
#include "itunes/standin/DemoLibrary.h"
#include "itunes/standin/LibraryLocation.h"
#include "storage/Dal.h"
#include "storage/Templates.h"
#include "text/Error.h"
#include "text/PathText.h"

namespace lyra::cli {

namespace {

using SK = ITUserPlaylistSpecialKind;

// For example, 1 gives "1 track", 0 gives "0 tracks" and 3 gives "3 tracks".
std::string Plural(std::int64_t count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

void UseLibrary(const std::filesystem::path& file) {
    std::error_code error;
    // The check runs before the override is set. A missing path, a folder or an entry that cannot
    // be examined fails with the path and the system error, and SetLibraryOverride is never
    // called.
    if (!std::filesystem::is_regular_file(file, error)) {
        throw EIoError("no library file", file, error);
    }
    standin::SetLibraryOverride(file);
}

int Show(TArgs args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--library") {
            // --library with no following value is a usage error. Otherwise ++i consumes the value
            // so it is not parsed again as an argument.
            if (i + 1 == args.size()) throw EUsage{MissingValue("--library")};
            UseLibrary(PathFromUtf8(args[++i]));
        } else {
            throw EUsage{"library show: unexpected argument '" + args[i] + "'"};
        }
    }
    // On Windows without a named library file: the music application itself, through COM.
    const bool application = standin::UsesApplication();
    const std::string source = application ? std::string("the music application (through COM)")
                                           : ShownMessage(PathToUtf8(standin::LibraryFileInUse()));
    TComPtr<IiTunes> app = CoiTunesApp::Create();

    TComPtr<IITTrackCollection> tracks = app->LibraryPlaylist()->Tracks();
    const std::int32_t trackCount = tracks->Count();
    std::int64_t files = 0, urls = 0, others = 0;
    // The collections are indexed from 1 through Count. Each track is counted once by its Kind,
    // and anything that is neither a file nor a URL counts as other.
    for (std::int32_t i = 1; i <= trackCount; ++i) {
        switch (tracks->Item(i)->Kind()) {
            case ITTrackKind::ITTrackKindFile:
                ++files;
                break;
            case ITTrackKind::ITTrackKindURL:
                ++urls;
                break;
            default:
                ++others;
                break;
        }
    }

    TComPtr<IITPlaylistCollection> playlists = app->LibrarySource()->Playlists();
    const std::int32_t playlistCount = playlists->Count();
    std::int64_t library = 0, plain = 0, folders = 0, smart = 0, special = 0;
    std::map<std::int32_t, int> depthOf;  // playlistID → depth in the tree
    std::string tree;
    for (std::int32_t i = 1; i <= playlistCount; ++i) {
        TComPtr<IITPlaylist> playlist = playlists->Item(i);
        TComPtr<IITUserPlaylist> user = com::Query<IITUserPlaylist>(playlist);
        std::string tag;
        int depth = 0;
        // A playlist that does not answer to IITUserPlaylist is counted as library and stays at
        // depth 0.
        if (!user) {
            ++library;
            tag = " [library]";
        } else {
            const SK kind = user->SpecialKind();
            if (kind == SK::ITUserPlaylistSpecialKindFolder) {
                ++folders;
                tag = " [folder]";
            } else if (kind != SK::ITUserPlaylistSpecialKindNone) {
                ++special;
                tag = " [special]";
            } else if (user->Smart()) {
                ++smart;
                tag = " [smart]";
            } else {
                ++plain;
            }
            if (TComPtr<IITUserPlaylist> parent = user->Parent()) {
                // A playlist's depth is its parent's depth plus one, looked up by ID. A parent not
                // yet listed is inserted by operator[] with depth 0, so its child gets depth 1.
                depth = depthOf[parent->playlistID()] + 1;
            }
        }
        // The depth is recorded for every playlist, so playlists listed later can find their
        // parent's depth.
        depthOf[playlist->playlistID()] = depth;
        // The indent is two spaces per level plus two under the heading: depth 0 gets 2 spaces and
        // depth 1 gets 4.
        tree += std::string(2 * static_cast<std::size_t>(depth + 1), ' ') +
                ShownName(playlist->Name()) + tag + " (" +
                Plural(playlist->Tracks()->Count(), "track") + ")\n";
    }

    std::cout << "Library: " << source << '\n'
              << "Tracks: " << trackCount << " (file " << files << ", URL " << urls << ", other "
              << others << ")\n"
              << "Playlists: " << playlistCount << " (library " << library << ", plain " << plain
              << ", folder " << folders << ", smart " << smart << ", special " << special << ")\n"
              << "Playlist tree:\n"
              << tree;
    return kExitOk;
}

int Demo(TArgs args) {
    if (args.empty()) throw EUsage{"library demo: give the folder DIR"};
    if (args.size() > 1) throw EUsage{"library demo: unexpected argument '" + args[1] + "'"};
    const std::filesystem::path file = standin::CreateDemoLibrary(PathFromUtf8(args[0]));
    std::cout << "Demo library written: " << PathToUtf8(file) << '\n';
    return kExitOk;
}

int Snapshot(TArgs args) {
    std::filesystem::path out;
    bool timing = false;
    // Options and the output file may come in any order. The first argument not starting with --
    // becomes OUT, and any further one is refused.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--library") {
            if (i + 1 == args.size()) throw EUsage{MissingValue("--library")};
            UseLibrary(PathFromUtf8(args[++i]));
        } else if (args[i] == "--timing") {
            timing = true;
        } else if (out.empty() && !args[i].starts_with("--")) {
            out = PathFromUtf8(args[i]);
        } else {
            throw EUsage{"library snapshot: unexpected argument '" + args[i] + "'"};
        }
    }
    if (out.empty()) throw EUsage{"library snapshot: give the OUT.mdb file"};
    using TClock = std::chrono::steady_clock;
    auto mark = TClock::now();
    // mark moves on at every phase, whether timed or not, so each printed figure covers only the
    // work since the previous phase. The figures go to standard error, which leaves the row counts
    // alone on standard output.
    const auto phase = [&](const char* what) {
        const auto now = TClock::now();
        if (timing) {
            std::cerr << what << ": "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(now - mark).count()
                      << " ms\n";
        }
        mark = now;
    };
    TComPtr<IiTunes> app = CoiTunesApp::Create();
    phase("library opened");
    // The template is written to out first, and TDal then opens that same file.
    WriteTemplate(TTemplate::Snapshot, out);
    TDal dal(out);
    // All rows go into one transaction, committed only after both tracks and playlists are in. An
    // exception other than EValueRefused leaves this function before Commit.
    dal.BeginTrans();
    TComPtr<IITTrackCollection> tracks = app->LibraryPlaylist()->Tracks();
    const std::int32_t trackCount = tracks->Count();
    std::int64_t skipped = 0;
    for (std::int32_t i = 1; i <= trackCount; ++i) {
        TComPtr<IITTrack> track = tracks->Item(i);
        try {
            (void)dal.InsertTrack(*track, "");
        } catch (const EValueRefused& refused) {
            // As a backup does: the track is left out, the others go on.
            std::cerr << "lyrasafe-cli: skipped: " << ShownMessage(refused.what()) << '\n';
            ++skipped;
        }
    }
    phase("tracks written");
    TComPtr<IITPlaylistCollection> playlists = app->LibrarySource()->Playlists();
    const std::int32_t playlistCount = playlists->Count();
    // Playlists are inserted after every track. Unlike a track, a playlist insert that throws ends
    // the command.
    for (std::int32_t i = 1; i <= playlistCount; ++i) (void)dal.InsertPlaylist(*playlists->Item(i));
    phase("playlists written");
    dal.Commit();
    phase("committed");
    jet::TDatabaseFile& database = dal.Connection().Database();
    std::cout << "Snapshot written: " << PathToUtf8(out) << '\n';
    // Row counts are read from each table's definition after the commit. Backup is listed even
    // though this command inserts no backup row.
    for (const char* table : {"Track", "Playlist", "PlaylistTrack", "Backup"}) {
        std::cout << table << ": " << database.TableDef(table)->RowCount << " rows\n";
    }
    // Skipped tracks are reported only when there are some, and the exit stays kExitOk either way.
    if (skipped != 0) std::cout << "Tracks skipped: " << skipped << '\n';
    return kExitOk;
}

}  // namespace

int RunLibrary(TArgs args) {
    if (args.empty()) throw EUsage{"library: give an action: show, demo or snapshot"};
    // Each action receives only the arguments that follow its name.
    if (args[0] == "show") return Show(args.subspan(1));
    if (args[0] == "snapshot") return Snapshot(args.subspan(1));
    if (args[0] == "demo") return Demo(args.subspan(1));
    throw EUsage{"library: unknown action '" + args[0] + "'"};
}

}  // namespace lyra::cli
