// What the job tests share: a stand-in library with real media files in a temporary folder, a
// guard that makes every new session open a fresh stand-in application over it, job options that
// never sleep, a snapshot written straight through the engine (for files made elsewhere), and
// running a job to its end.
// Thread affinity: the test's thread (the jobs run on their own).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "RecordingReporter.h"
#include "itunes/iTunesLib_TLB.h"
#include "itunes/standin/Library.h"
#include "itunes/standin/StandiniTunes.h"
#include "jobs/QvThread.h"
#include "storage/Backup.h"
#include "storage/Playlist.h"
#include "storage/Track.h"
#include "support/TestSupport.h"

namespace lyra::test {

// A stand-in library in memory whose media files live under `mediaFolder`. While the object
// lives, CoiTunesApp::Create hands every session a new application object over this library (a
// session quits its application when it ends).
class TTestLibrary {
public:
    // An empty library, or `library` when given.
    explicit TTestLibrary(std::filesystem::path mediaFolder,
                          std::shared_ptr<standin::TLibrary> library = nullptr);
    ~TTestLibrary();
    TTestLibrary(const TTestLibrary&) = delete;
    TTestLibrary& operator=(const TTestLibrary&) = delete;

    // A file track whose media file (a second of silence with these tags) is written at
    // mediaFolder / file.
    std::shared_ptr<standin::TLibTrack> AddFile(const std::string& name, const std::string& artist,
                                                const std::string& album, const std::string& file);
    // A file track whose file does not exist.
    std::shared_ptr<standin::TLibTrack> AddMissingFile(const std::string& name,
                                                       const std::string& location);
    std::shared_ptr<standin::TLibTrack> AddUrl(const std::string& name, const std::string& url);
    // A playlist inside `parent` (top level when null).
    std::shared_ptr<standin::TLibPlaylist> AddPlaylist(
        const std::string& name, const std::shared_ptr<standin::TLibPlaylist>& parent = nullptr,
        bool folder = false);
    std::shared_ptr<standin::TLibPlaylist> AddSmartPlaylist(const std::string& name);
    std::shared_ptr<standin::TLibPlaylist> AddSpecialPlaylist(const std::string& name,
                                                              ITUserPlaylistSpecialKind kind);
    void Append(standin::TLibPlaylist& playlist, const std::shared_ptr<standin::TLibTrack>& track);

    [[nodiscard]] standin::TLibrary& Library() noexcept { return *FLibrary; }
    [[nodiscard]] const std::filesystem::path& MediaFolder() const noexcept { return FMedia; }
    // The sum of the library's track sizes, as the application reports it.
    [[nodiscard]] double TotalSize();
    // From now on the library lives in `file` as well: it is saved there now, and every session's
    // application saves it there as the application does (when it quits, when a job keeps its
    // changes). Until then nothing is ever saved.
    void KeepInFile(const std::filesystem::path& file);
    // Failures to inject into the next application objects (member, count), as FailCall takes.
    void FailCall(std::string member, int times = 1);
    // From now on every session's application counts the calls made to it (CallCount).
    void CountCalls() noexcept { FCountCalls = true; }
    // The application object of the most recent session (null before the first).
    [[nodiscard]] TComPtr<standin::TStandiniTunes> LastApp() const { return FLastApp; }

    // The library's content in a form to compare: every track as "name|kind|location|url" and
    // every playlist as "path/of/names: track names", in library order.
    [[nodiscard]] std::vector<std::string> Tracks();
    [[nodiscard]] std::vector<std::string> Playlists();

private:
    std::filesystem::path FMedia;
    std::shared_ptr<standin::TLibrary> FLibrary;
    std::vector<std::pair<std::string, int>> FFailures;
    bool FCountCalls = false;
    std::filesystem::path FFile;
    TComPtr<standin::TStandiniTunes> FLastApp;
    CoiTunesApp::TFactory FPrevious;
};

// Options that never sleep: no settle delay, polls that only yield, a fixed clock, and ample free
// space unless `freeSpace` says otherwise.
[[nodiscard]] TJobOptions FastOptions(double freeSpace = 1e15);

// The fixed time FastOptions' clock gives.
inline constexpr double kFixedNow = 45678.5;

// Starts `job`, waits for its Finished and for its thread to end. False when Finished never came.
bool RunToEnd(TQvThread& job, TRecordingReporter& reporter);

// The content of a snapshot written straight through the engine (as another program, or this
// one on another system, would have written it). Only the fields the tests use are stored; every
// other column stays NULL. The file has the tables of earlier versions only (no CopyChecksum).
struct TSnapshotContent {
    std::vector<TTrack> Tracks;                                  // ID taken as given
    std::vector<TPlaylist> Playlists;                            // ID taken as given
    std::vector<std::pair<std::int32_t, std::int32_t>> Members;  // (playlist ID, track ID)
    std::vector<TBackup> Backups;
};
void WriteSnapshot(const std::filesystem::path& file, const TSnapshotContent& content);

// Reads the snapshot at `file` with the independent readers, where they are installed: mdb-reader
// must dump every table as our engine does and mdbtools list as many rows; our engine's check
// must find nothing wrong. Failures are reported to the running test.
void ExpectReadersAgree(const std::filesystem::path& file);

// Writes `content` to `path`, creating the folders on the way.
void PutFile(const std::filesystem::path& path, const std::string& content);

// Every file below `folder` with its content, keyed by its path relative to `folder` (folders end
// in "/" and links in "@"; links are not followed).
[[nodiscard]] std::map<std::string, std::string> FolderContent(const std::filesystem::path& folder);

}  // namespace lyra::test
