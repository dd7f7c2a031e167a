#include "JobTestSupport.h"

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "itunes/standin/DemoLibrary.h"
#include "itunes/standin/LibraryXml.h"
#include "storage/Schema.h"
#include "storage/jet/Check.h"
#include "storage/jet/DatabaseBuilder.h"
#include "storage/jet/DatabaseFile.h"
#include "storage/jet/Dump.h"
#include "storage/jet/Value.h"
#include "support/ExternalReaders.h"
#include "text/PathText.h"

namespace lyra::test {

namespace fs = std::filesystem;
using jet::TValue;
using standin::TLibPlaylist;
using standin::TLibTrack;

// A null `library` gets a new empty one, so FLibrary is never null.
TTestLibrary::TTestLibrary(fs::path mediaFolder, std::shared_ptr<standin::TLibrary> library)
    : FMedia(std::move(mediaFolder)),
      FLibrary(library ? std::move(library) : std::make_shared<standin::TLibrary>()) {
    // The lambda captures `this`, so the destructor must put the previous factory back before the
    // object goes away. SaveOnQuit is only on once KeepInFile has set FFile.
    FPrevious = CoiTunesApp::SetFactory([this] {
        standin::TStandinOptions options;
        options.AddFilePolls = 1;
        options.SaveOnQuit = !FFile.empty();
        auto app = standin::TStandiniTunes::Create(FLibrary, FFile, options);
        // The queued failures go into this application and are then cleared, so only the first
        // application made after FailCall meets them.
        for (const auto& [member, times] : FFailures) app->FailCall(member, com::E_FAIL, times);
        FFailures.clear();
        if (FCountCalls) app->CountCalls(true);
        // Kept so LastApp can report on the newest session's application, for instance whether it
        // quit.
        FLastApp = app;
        return TComPtr<IiTunes>(app);
    });
}

TTestLibrary::~TTestLibrary() { CoiTunesApp::SetFactory(FPrevious); }

std::shared_ptr<TLibTrack> TTestLibrary::AddFile(const std::string& name, const std::string& artist,
                                                 const std::string& album,
                                                 const std::string& file) {
    // The file is written first because Size is then read from the disk.
    const fs::path path = FMedia / PathFromUtf8(file);
    standin::WriteSilentMp3(path, name, artist, album);
    auto track = std::make_shared<TLibTrack>();
    track->Name = name;
    track->Artist = artist;
    track->Album = album;
    track->Kind = ITTrackKind::ITTrackKindFile;
    track->Location = PathToUtf8(path);
    track->Size = static_cast<std::int64_t>(fs::file_size(path));
    track->TotalTimeMs = 1000;
    FLibrary->AddTrack(track);
    return track;
}

std::shared_ptr<TLibTrack> TTestLibrary::AddMissingFile(const std::string& name,
                                                        const std::string& location) {
    auto track = std::make_shared<TLibTrack>();
    track->Name = name;
    track->Kind = ITTrackKind::ITTrackKindFile;
    track->Location = location;
    // No file exists to measure, so a fixed size is given. It still counts in TotalSize.
    track->Size = 1234;
    FLibrary->AddTrack(track);
    return track;
}

std::shared_ptr<TLibTrack> TTestLibrary::AddUrl(const std::string& name, const std::string& url) {
    auto track = std::make_shared<TLibTrack>();
    track->Name = name;
    track->Kind = ITTrackKind::ITTrackKindURL;
    track->URL = url;
    FLibrary->AddTrack(track);
    return track;
}

std::shared_ptr<TLibPlaylist> TTestLibrary::AddPlaylist(const std::string& name,
                                                        const std::shared_ptr<TLibPlaylist>& parent,
                                                        bool folder) {
    auto playlist = std::make_shared<TLibPlaylist>();
    playlist->Name = name;
    playlist->Parent = parent;
    playlist->Folder = folder;
    // Folders carry the Folder special kind, which is why Playlists leaves the " [special]" tag
    // off folders.
    if (folder) playlist->SpecialKind = ITUserPlaylistSpecialKind::ITUserPlaylistSpecialKindFolder;
    return FLibrary->AddPlaylist(std::move(playlist));
}

std::shared_ptr<TLibPlaylist> TTestLibrary::AddSmartPlaylist(const std::string& name) {
    auto playlist = AddPlaylist(name);
    // The flag is set on the playlist AddPlaylist returned, after it was added to the library.
    playlist->Smart = true;
    return playlist;
}

std::shared_ptr<TLibPlaylist> TTestLibrary::AddSpecialPlaylist(const std::string& name,
                                                               ITUserPlaylistSpecialKind kind) {
    auto playlist = AddPlaylist(name);
    playlist->SpecialKind = kind;
    playlist->DistinguishedKind = standin::DistinguishedOfSpecialKind(kind);
    return playlist;
}

void TTestLibrary::Append(TLibPlaylist& playlist, const std::shared_ptr<TLibTrack>& track) {
    FLibrary->AppendToPlaylist(playlist, track);
}

// Sums over the master playlist's entries as doubles. A track that is not in the master is not
// counted.
double TTestLibrary::TotalSize() {
    double total = 0;
    for (const auto& entry : FLibrary->ItemsOf(*FLibrary->Master())) {
        total += static_cast<double>(entry.Track->Size);
    }
    return total;
}

// The save comes first, and FFile is set after it. Only applications created after this call get
// the file and SaveOnQuit.
void TTestLibrary::KeepInFile(const fs::path& file) {
    standin::SaveLibraryXml(*FLibrary, file);
    FFile = file;
}

void TTestLibrary::FailCall(std::string member, int times) {
    FFailures.emplace_back(std::move(member), times);
}

// Fields are joined with "|" and an unset Location or URL leaves an empty field. The kind is
// written as its integer value.
std::vector<std::string> TTestLibrary::Tracks() {
    std::vector<std::string> tracks;
    for (const auto& entry : FLibrary->ItemsOf(*FLibrary->Master())) {
        const TLibTrack& track = *entry.Track;
        tracks.push_back(track.Name + "|" + std::to_string(static_cast<int>(track.Kind)) + "|" +
                         track.Location + "|" + track.URL);
    }
    return tracks;
}

// Walks the Parent chain up to the top to build the path. A playlist "Inside" under folder
// "Folder" holding One and Two gives "Folder/Inside: One Two", and the folder itself gives
// "Folder/:" with no names.
std::vector<std::string> TTestLibrary::Playlists() {
    std::vector<std::string> playlists;
    for (const auto& playlist : FLibrary->Playlists()) {
        std::string path = playlist->Name;
        for (auto parent = playlist->Parent; parent; parent = parent->Parent) {
            path = parent->Name + "/" + path;
        }
        if (playlist->Folder) path += "/";
        if (playlist->Smart) path += " [smart]";
        if (playlist->SpecialKind != ITUserPlaylistSpecialKind::ITUserPlaylistSpecialKindNone &&
            !playlist->Folder) {
            path += " [special]";
        }
        path += ":";
        if (!playlist->Folder) {
            for (const auto& entry : FLibrary->ItemsOf(*playlist)) path += " " + entry.Track->Name;
        }
        playlists.push_back(path);
    }
    return playlists;
}

TJobOptions FastOptions(double freeSpace) {
    TJobOptions options;
    options.SettleDelay = std::chrono::milliseconds(0);
    options.Now = [] { return kFixedNow; };
    options.FreeSpace = [freeSpace](const fs::path&) { return freeSpace; };
    // Yielding lets the job's polling loops keep other threads running without waiting for real
    // time.
    options.Session.Sleep = [](std::chrono::milliseconds) { std::this_thread::yield(); };
    return options;
}

// Join is only called once Finished was reported.
bool RunToEnd(TQvThread& job, TRecordingReporter& reporter) {
    job.Start();
    const bool finished = reporter.WaitFinished();
    if (finished) job.Join();
    return finished;
}

namespace {

using TCells = std::map<std::string, TValue, std::less<>>;

// Adds one row to `table`, taking each column's value from `cells` by name; a column not named
// there is NULL, or No for a Yes/No column.
void AddRow(jet::TDatabaseBuilder& builder, const jet::TTableDesign& table, const TCells& cells) {
    // The row follows the table's column order. A named value is used as given, an unnamed Yes/No
    // column gets false, and every other unnamed column gets a default TValue.
    std::vector<TValue> row;
    for (const jet::TColumnDesign& column : table.Columns) {
        const auto found = cells.find(column.Name);
        if (found != cells.end()) {
            row.push_back(found->second);
        } else if (column.Type == jet::TColumnType::Boolean) {
            row.push_back(TValue::Boolean(false));
        } else {
            row.emplace_back();
        }
    }
    builder.AddRow(builder.TableIndex(table.Name), row);
}

// An empty text and a zero become NULL, so these helpers cannot store an actual empty string or
// zero.
TValue TextOrNull(const std::string& text) { return text.empty() ? TValue() : TValue::Text(text); }
TValue IntegerOrNull(std::int32_t value) { return value == 0 ? TValue() : TValue::Integer(value); }

}  // namespace

void WriteSnapshot(const fs::path& file, const TSnapshotContent& content) {
    std::vector<jet::TTableDesign> tables;
    // Tables are matched by address against CopyChecksumTableDesign.
    for (const jet::TTableDesign* table : TemplateTables(TTemplate::Snapshot)) {
        // As the files of earlier versions: no checksums of the copies.
        if (table != &CopyChecksumTableDesign()) tables.push_back(*table);
    }
    jet::TMemoryPageSink sink;
    jet::TDatabaseOptions options;
    // A fixed creation date so the bytes written do not depend on when the test runs.
    options.CreationDate = kFixedNow;
    jet::TDatabaseBuilder builder(tables, options, sink);
    for (const TTrack& track : content.Tracks) {
        AddRow(builder, TrackTableDesign(),
               {{"ID", TValue::Integer(track.ID)},
                {"Name_", TValue::Text(track.Name_)},
                {"TrackDatabaseID", TValue::Integer(track.TrackDatabaseID)},
                {"Kind", TValue::Integer(track.Kind)},
                {"Artist", TextOrNull(track.Artist)},
                {"Album", TextOrNull(track.Album)},
                {"Size_", TValue::Integer(track.Size_)},
                {"Location", TextOrNull(track.Location)},
                {"Size64High", IntegerOrNull(track.Size64High)},
                {"Size64Low", IntegerOrNull(track.Size64Low)},
                {"URL", TextOrNull(track.URL)},
                {"BackupLocation", TextOrNull(track.BackupLocation)}});
    }
    for (const TPlaylist& playlist : content.Playlists) {
        AddRow(builder, PlaylistTableDesign(),
               {{"ID", TValue::Integer(playlist.ID)},
                {"Name_", TValue::Text(playlist.Name_)},
                {"Kind", TValue::Integer(playlist.Kind)},
                {"Smart", TValue::Boolean(playlist.Smart)},
                {"SpecialKind", TValue::Integer(playlist.SpecialKind)},
                {"Parent", playlist.Parent == 0 ? TValue() : TValue::Integer(playlist.Parent)}});
    }
    for (const auto& [playlistId, trackId] : content.Members) {
        AddRow(
            builder, PlaylistTrackTableDesign(),
            {{"PlaylistID", TValue::Integer(playlistId)}, {"TrackID", TValue::Integer(trackId)}});
    }
    for (const TBackup& backup : content.Backups) {
        AddRow(builder, BackupTableDesign(),
               {{"Name_", TValue::Text(backup.Name_)},
                {"BackupTime", TValue::Real(backup.BackupTime)},
                {"Creator", TValue::Text(backup.Creator)},
                {"BackupType", TValue::Integer(static_cast<int>(backup.BackupType))},
                {"Location", TValue::Text(backup.Location)},
                {"TrackCount", TValue::Integer(backup.TrackCount)},
                {"TrackSize", TValue::Real(backup.TrackSize)},
                {"PlaylistCount", TValue::Integer(backup.PlaylistCount)}});
    }
    // Finish must come before the sink's bytes are read, since the whole database is built in
    // memory first.
    builder.Finish();
    fs::create_directories(file.parent_path());
    // Truncates any existing file, and the parent folders are created just before.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(sink.Bytes().data()),
              static_cast<std::streamsize>(sink.Bytes().size()));
    // The stream state is checked after the write, so a failed open or a failed write both throw.
    if (!out) throw std::runtime_error("cannot write " + PathToUtf8(file));
}

void PutFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    WriteFile(path, content);
}

std::map<std::string, std::string> FolderContent(const fs::path& folder) {
    std::map<std::string, std::string> content;
    // The iterator's default options do not follow directory links, so a link's target is not
    // listed.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string relative = entry.path().lexically_relative(folder).generic_string();
        // Links are checked first because is_directory and is_regular_file follow links. A link
        // gets the key "name@" with empty content.
        if (entry.is_symlink()) {
            content[relative + "@"] = "";
        } else {
            // Keys use forward slashes whatever the platform. Folders and other non-regular
            // entries map to an empty string.
            content[relative + (entry.is_directory() ? "/" : "")] =
                entry.is_regular_file() ? ReadFile(entry.path()) : std::string();
        }
    }
    return content;
}

void ExpectReadersAgree(const fs::path& file) {
    jet::TDatabaseFile database(std::make_unique<jet::TDiskFile>(file, jet::TOpenMode::ReadOnly));
    // Each problem the engine's check reports becomes a non-fatal failure, so the table
    // comparisons still run.
    for (const std::string& problem : jet::CheckDatabase(database).Problems) {
        ADD_FAILURE() << problem;
    }
    for (const char* table : {"Track", "Playlist", "PlaylistTrack", "Backup", "CopyChecksum"}) {
        // The checksums of the copies are in snapshots of this version only.
        if (database.FindTable(table) == nullptr) continue;
        std::ostringstream ours;
        // Dumped in storage order, the form compared with the outside script's output.
        jet::DumpTable(database, *database.FindTable(table), ours, jet::TDumpOrder::Storage);
        if (HaveMdbReader()) {
            const auto theirs =
                RunCommand("node " + ShellQuote(PathToUtf8(SourceDir() / "tools/oracle/dump.mjs")) +
                           " " + ShellQuote(PathToUtf8(file)) + " " + table);
            // The two dumps must match character for character, and the table name is shown when
            // they differ.
            EXPECT_EQ(ours.str(), theirs.Output) << table;
        }
        if (HaveProgram("mdb-json")) {
            // Counts the output lines holding an "ID" key. The count must equal the RowCount in
            // the engine's table definition, and stoul throws when the output is not a number.
            const auto json = RunCommand("mdb-json " + ShellQuote(PathToUtf8(file)) + " " + table +
                                         " | grep -c '\"ID\"'");
            EXPECT_EQ(std::stoul(json.Output), database.TableDef(table)->RowCount) << table;
        }
    }
}

}  // namespace lyra::test
