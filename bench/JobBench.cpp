// Job benchmark: the three jobs on a generated stand-in library, each beside a reference measured
// in the same run on the same data.
//
//   "DB Only" backup of 100,000 tracks and 1,000 playlists (300,000 memberships), settle delay 0;
//       references: the disk writing a file of the snapshot's size (cp + sync), and
//       `mdb-export SNAPSHOT Track` reading its tracks back.
//   restore of that backup into an empty stand-in library, with the tracks' details and with
//       the files only, and over the library it was made of (kept in a Library XML file, saved at
//       the end); reference: `mdb-export` as above. Each also tells how long its checks took
//       before it asked its question.
//   "DB and Files" backup of 2,000 media files of 1 MiB; reference: `cp -r` of the same files to
//       the same disk followed by `sync` (the job makes its copies durable before it commits).
//
//   lyra_bench_jobs [--dir DIR] [--tracks N] [--playlists N] [--memberships N] [--files N]
//                   [--runs N] [--only db|files]
//
// Each job runs in a child process of its own, so that its peak memory (maximum resident set) is
// its own; the child reports the job's own time, without the generation of its library. The best
// of --runs runs is reported. The data are generated deterministically into DIR (default
// /tmp/lyra-bench-jobs) and kept there between runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "ChildProcess.h"
#include "itunes/iTunesLib_TLB.h"
#include "itunes/standin/DemoLibrary.h"
#include "itunes/standin/Library.h"
#include "itunes/standin/LibraryXml.h"
#include "itunes/standin/StandiniTunes.h"
#include "jobs/BackupThread.h"
#include "jobs/RestoreThread.h"

namespace {

namespace fs = std::filesystem;
using namespace lyra;

struct TSizes {
    int Tracks = 100000;
    int Playlists = 1000;
    int Memberships = 300000;
    int Files = 2000;
};

constexpr std::size_t kFileSize = std::size_t{1} << 20;
constexpr int kTracksPerFolder = 1000;
constexpr int kPlaylistsPerFolder = 20;

// --- The jobs (in the child)
// ----------------------------------------------------------------------

// A front end that only waits: it counts skipped tracks, notes when a restore asks its question
// (the end of its checks), and tells how the job ended.
class TBenchReporter final : public IJobReporter {
public:
    void ShowBegin(const std::string&) override {}
    void ShowStep(const std::string&, int) override {}
    bool CheckStop(const std::string&) override { return false; }
    bool ConfirmRestore(const TRestoreForecast&, const std::string&) override {
        FAsked = std::chrono::steady_clock::now();
        return true;
    }
    void Alert(const std::string&) override { ++FAlerts; }
    void Cancel(const std::string& text) override { FEnd = text; }
    void ShowNoEnoughSpace(const std::string& text, const std::string&) override { FEnd = text; }
    void ShowEnd(TJobKind, const TBackup& backup, const std::string&,
                 const TJobSummary& summary) override {
        FEnd = "done";
        FBackup = backup;
        FAlerts += static_cast<int>(summary.Skipped().size());
    }
    void ShowError(const std::string& text, const std::string& message) override {
        FEnd = text + " " + message;
    }
    void Finished() noexcept override { FFinished.set_value(); }

    void Wait() { FFinished.get_future().wait(); }
    std::string FEnd;
    TBackup FBackup;
    int FAlerts = 0;
    std::optional<std::chrono::steady_clock::time_point> FAsked;

private:
    std::promise<void> FFinished;
};

TJobOptions NoWaiting() {
    TJobOptions options;
    options.SettleDelay = std::chrono::milliseconds(0);
    options.Session.Sleep = [](std::chrono::milliseconds) {};
    return options;
}

// Every session of this process opens a stand-in application over `library`; with `file`, kept
// in that Library XML file (saved there now, and by the application as it does).
void UseLibrary(const std::shared_ptr<standin::TLibrary>& library, const fs::path& file = {}) {
    if (!file.empty()) standin::SaveLibraryXml(*library, file);
    CoiTunesApp::SetFactory([library, file] {
        standin::TStandinOptions options;
        options.SaveOnQuit = !file.empty();
        return TComPtr<IiTunes>(standin::TStandiniTunes::Create(library, file, options));
    });
}

// The big library: file tracks over the media links of DIR/media, with the metadata a real
// library has (10% of the tracks with lyrics of 1 to 5 KB), and playlists: every
// kPlaylistsPerFolder-th one a folder holding the next ones, the others plain playlists sharing
// the memberships.
std::shared_ptr<standin::TLibrary> BigLibrary(const fs::path& dir, const TSizes& sizes) {
    auto library = std::make_shared<standin::TLibrary>();
    std::mt19937 random(20240601);
    std::vector<std::shared_ptr<standin::TLibTrack>> tracks;
    tracks.reserve(static_cast<std::size_t>(sizes.Tracks));
    const std::string words[] = {"Blue",  "Night", "River", "Summer", "Light", "Road", "Heart",
                                 "Stone", "Rain",  "Fire",  "Dream",  "City",  "Song", "Ghost"};
    const auto phrase = [&](int count) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            text += (i ? " " : "") + words[random() % std::size(words)];
        }
        return text;
    };
    for (int i = 0; i < sizes.Tracks; ++i) {
        auto track = std::make_shared<standin::TLibTrack>();
        track->Kind = ITTrackKind::ITTrackKindFile;
        track->Name = phrase(3) + " " + std::to_string(i);
        track->Artist = "Artist " + std::to_string(i % 5000);
        track->AlbumArtist = track->Artist;
        track->Album = phrase(2) + " " + std::to_string(i % 9000);
        track->Genre = words[i % std::size(words)];
        track->Composer = phrase(2);
        track->Comment = i % 7 == 0 ? phrase(8) : "";
        track->KindAsString = "MPEG audio file";
        track->Location =
            (dir / "media" / std::to_string(i / kTracksPerFolder) / (std::to_string(i) + ".mp3"))
                .string();
        track->Size = 3000000 + static_cast<std::int64_t>(random() % 5000000);
        track->TotalTimeMs = 120000 + static_cast<std::int32_t>(random() % 200000);
        track->TrackNumber = i % 14 + 1;
        track->TrackCount = 14;
        track->Year = 1960 + i % 60;
        track->BitRate = 256;
        track->SampleRate = 44100;
        track->PlayCount = static_cast<std::int32_t>(random() % 50);
        track->Rating = static_cast<std::int32_t>(random() % 6) * 20;
        track->DateAdded = 1600000000 + i;
        track->Lyrics = i % 10 == 0 ? std::string(1024 + random() % 4096, 'l') : std::string();
        library->AddTrack(track);
        tracks.push_back(std::move(track));
    }
    std::shared_ptr<standin::TLibPlaylist> folder;
    std::vector<std::shared_ptr<standin::TLibPlaylist>> plain;
    for (int i = 0; i < sizes.Playlists; ++i) {
        auto playlist = std::make_shared<standin::TLibPlaylist>();
        playlist->Name = phrase(2) + " " + std::to_string(i);
        if (i % kPlaylistsPerFolder == 0) {
            playlist->Folder = true;
            playlist->SpecialKind = ITUserPlaylistSpecialKind::ITUserPlaylistSpecialKindFolder;
            folder = library->AddPlaylist(playlist);
        } else {
            playlist->Parent = folder;
            plain.push_back(library->AddPlaylist(playlist));
        }
    }
    for (int i = 0; i < sizes.Memberships && !plain.empty(); ++i) {
        library->AppendToPlaylist(*plain[static_cast<std::size_t>(i) % plain.size()],
                                  tracks[random() % tracks.size()]);
    }
    return library;
}

// The library of the media files of DIR/files.
std::shared_ptr<standin::TLibrary> FilesLibrary(const fs::path& dir, const TSizes& sizes) {
    auto library = std::make_shared<standin::TLibrary>();
    for (int i = 0; i < sizes.Files; ++i) {
        auto track = std::make_shared<standin::TLibTrack>();
        track->Kind = ITTrackKind::ITTrackKindFile;
        track->Name = "Take " + std::to_string(i);
        track->Artist = "Artist " + std::to_string(i % 40);
        track->Album = "Album " + std::to_string(i % 200);
        track->Location = (dir / "files" / (std::to_string(i) + ".mp3")).string();
        track->Size = static_cast<std::int64_t>(kFileSize);
        track->Lyrics = std::string();
        library->AddTrack(track);
    }
    return library;
}

// Runs the job that `make` makes for a reporter to its end and prints "seconds skipped checks" on
// standard error (checks: the seconds until a restore asked its question, 0 for the other jobs);
// false when it did not finish.
template <typename TMake>
bool TimeJob(const char* what, TMake make) {
    TBenchReporter reporter;
    const std::unique_ptr<TQvThread> job = make(reporter);
    const auto start = std::chrono::steady_clock::now();
    job->Start();
    reporter.Wait();
    job->Join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (reporter.FEnd != "done") {
        std::fprintf(stderr, "0 %s ended: %s\n", what, reporter.FEnd.c_str());
        return false;
    }
    const double checks =
        reporter.FAsked ? std::chrono::duration<double>(*reporter.FAsked - start).count() : 0;
    std::fprintf(stderr, "%.6f %d %.6f\n", seconds, reporter.FAlerts, checks);
    return true;
}

TBackup NewBackup(const fs::path& folder, TBackupType type) {
    TBackup backup;
    backup.Name_ = folder.filename().string();
    backup.Creator = "bench";
    backup.BackupType = type;
    backup.Location = folder.string();
    return backup;
}

int Workload(const std::string& mode, const fs::path& dir, const fs::path& target,
             const TSizes& sizes) {
    const auto backup = [&](TBackupType type) {
        return TimeJob("backup", [&](IJobReporter& reporter) {
            return std::make_unique<TBackupThread>(reporter, NewBackup(target, type), NoWaiting());
        });
    };
    const auto restore = [&](bool details) {
        return TimeJob("restore", [&](IJobReporter& reporter) {
            return std::make_unique<TRestoreThread>(reporter, target / "iTunes.mdb", NoWaiting(),
                                                    TRestoreOptions{details});
        });
    };
    if (mode == "backup-db") {
        UseLibrary(BigLibrary(dir, sizes));
        return backup(TBackupType::btDbOnly) ? 0 : 1;
    }
    if (mode == "backup-files") {
        UseLibrary(FilesLibrary(dir, sizes));
        return backup(TBackupType::btDbAndFile) ? 0 : 1;
    }
    if (mode == "restore" || mode == "restore-files-only") {
        UseLibrary(std::make_shared<standin::TLibrary>());
        return restore(mode == "restore") ? 0 : 1;
    }
    if (mode == "restore-over") {
        // Over the library the backup was made of, kept in a file as a user's is: every track and
        // playlist of it goes first, and the restored library is saved at the end.
        UseLibrary(BigLibrary(dir, sizes), target / "iTunes Library.xml");
        return restore(true) ? 0 : 1;
    }
    std::fprintf(stderr, "0 unknown workload %s\n", mode.c_str());
    return 1;
}

// --- The data (in the parent) -------------------------------------------------------------------

// One silent media file, reached through one link per track (the restore adds each link as a
// file of its own); 1 MiB files of deterministic bytes for the copies.
void Prepare(const fs::path& dir, const TSizes& sizes) {
    fs::create_directories(dir);
    const fs::path silence = dir / "silence.mp3";
    if (!fs::exists(silence)) standin::WriteSilentMp3(silence, "Silence", "Bench", "Bench");
    for (int i = 0; i < sizes.Tracks; ++i) {
        const fs::path link =
            dir / "media" / std::to_string(i / kTracksPerFolder) / (std::to_string(i) + ".mp3");
        if (i % kTracksPerFolder == 0) fs::create_directories(link.parent_path());
        if (!fs::is_symlink(link)) fs::create_symlink(silence, link);
    }
    fs::create_directories(dir / "files");
    std::mt19937_64 random(42);
    std::vector<std::uint64_t> block(kFileSize / sizeof(std::uint64_t));
    for (int i = 0; i < sizes.Files; ++i) {
        for (auto& word : block) word = random();
        const fs::path file = dir / "files" / (std::to_string(i) + ".mp3");
        std::error_code error;
        if (fs::file_size(file, error) == kFileSize) continue;
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(kFileSize));
    }
    ::sync();
}

struct TMeasure {
    double Seconds = 0;  // the job's own time as the child reports it, else the child's wall time
    double PeakMb = 0;
    int Alerts = 0;
    double Checks = 0;  // a restore's checks before its question
    bool Ok = false;
};

// Runs `argv` as a child and measures it. A child of ours reports "seconds alerts" on standard
// error: the job's own time, without the making of its library.
TMeasure RunChild(const std::vector<std::string>& argv, bool reportsItsTime) {
    const bench::TChildRun run = bench::RunChild(argv);
    TMeasure measure;
    measure.Seconds = run.Seconds;
    measure.PeakMb = run.PeakMb;
    measure.Ok = run.Ok;
    if (reportsItsTime && measure.Ok) {
        char* end = nullptr;
        measure.Seconds = std::strtod(run.Report.c_str(), &end);
        measure.Alerts = static_cast<int>(std::strtol(end, &end, 10));
        measure.Checks = std::strtod(end, nullptr);
    }
    if (!measure.Ok) std::cerr << "  " << argv[0] << " failed: " << run.Report << '\n';
    return measure;
}

// Keeps the best time and the highest peak memory of the runs; one failed run fails them all.
void Keep(TMeasure& best, bool first, const TMeasure& run) {
    if (first) {
        best = run;
        return;
    }
    best.Ok = best.Ok && run.Ok;
    if (run.Seconds < best.Seconds) best.Checks = run.Checks;
    best.Seconds = std::min(best.Seconds, run.Seconds);
    best.PeakMb = std::max(best.PeakMb, run.PeakMb);
}

void Print(const char* name, const TMeasure& measure, const char* figure) {
    if (!measure.Ok) {
        std::printf("%-46s failed\n", name);
        return;
    }
    std::printf("%-46s %8.3f s %8.1f MB  %s\n", name, measure.Seconds, measure.PeakMb, figure);
}

}  // namespace

int main(int argc, char** argv) {
    TSizes sizes;
    fs::path dir = "/tmp/lyra-bench-jobs";
    int runs = 3;
    std::string only;  // "db" (the backup and restore of the big library) or "files"; else both
    if (argc == 5 + 4 && std::strcmp(argv[1], "--workload") == 0) {
        sizes = {std::atoi(argv[5]), std::atoi(argv[6]), std::atoi(argv[7]), std::atoi(argv[8])};
        try {
            return Workload(argv[2], argv[3], argv[4], sizes);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "0 %s\n", error.what());
            return 1;
        }
    }
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (option == "--dir") {
            dir = argv[i + 1];
        } else if (option == "--tracks") {
            sizes.Tracks = value;
        } else if (option == "--playlists") {
            sizes.Playlists = value;
        } else if (option == "--memberships") {
            sizes.Memberships = value;
        } else if (option == "--files") {
            sizes.Files = value;
        } else if (option == "--runs") {
            runs = std::max(1, value);
        } else if (option == "--only" &&
                   (argv[i + 1] == std::string("db") || argv[i + 1] == std::string("files"))) {
            only = argv[i + 1];
        } else {
            std::cerr << "unknown option " << option << '\n';
            return 2;
        }
    }
    std::printf("preparing %s ...\n", dir.c_str());
    std::fflush(stdout);
    Prepare(dir, sizes);
    const fs::path out = dir / "out";
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const auto child = [&](const char* mode, const fs::path& target) {
        return std::vector<std::string>{self,
                                        "--workload",
                                        mode,
                                        dir.string(),
                                        target.string(),
                                        std::to_string(sizes.Tracks),
                                        std::to_string(sizes.Playlists),
                                        std::to_string(sizes.Memberships),
                                        std::to_string(sizes.Files)};
    };

    const bool doDb = only != "files";
    const bool doFiles = only != "db";
    TMeasure backupDb, restore, restoreFilesOnly, restoreOver, exportTrack, diskWrite, backupFiles,
        copyFiles;
    for (int run = 0; run < runs; ++run) {
        fs::remove_all(out);
        fs::create_directories(out);
        const bool first = run == 0;
        if (doDb) {
            Keep(backupDb, first, RunChild(child("backup-db", out / "db"), true));
            const fs::path snapshot = out / "db" / "iTunes.mdb";
            Keep(exportTrack, first, RunChild({"mdb-export", snapshot.string(), "Track"}, false));
            Keep(diskWrite, first,
                 RunChild({"sh", "-c", "cp \"$0\" \"$1\" && sync", snapshot.string(),
                           (out / "floor.mdb").string()},
                          false));
            Keep(restore, first, RunChild(child("restore", out / "db"), true));
            Keep(restoreFilesOnly, first, RunChild(child("restore-files-only", out / "db"), true));
            Keep(restoreOver, first, RunChild(child("restore-over", out / "db"), true));
        }
        if (doFiles) {
            // The reference first in even runs and second in odd runs, so that neither always
            // finds the page cache warmer.
            const auto copy = [&, first] {
                Keep(copyFiles, first,
                     RunChild({"sh", "-c", "cp -r \"$0\" \"$1\" && sync", (dir / "files").string(),
                               (out / "cp").string()},
                              false));
            };
            if (run % 2 == 0) copy();
            Keep(backupFiles, first, RunChild(child("backup-files", out / "files"), true));
            if (run % 2 == 1) copy();
        }
    }

    std::printf("\n%d tracks, %d playlists, %d memberships; %d files of 1 MiB; best of %d runs\n",
                sizes.Tracks, sizes.Playlists, sizes.Memberships, sizes.Files, runs);
    char figure[160];
    if (doDb) {
        std::printf("snapshot: %.1f MB\n\n",
                    static_cast<double>(fs::file_size(out / "db" / "iTunes.mdb")) / 1e6);
        std::snprintf(figure, sizeof figure, "%.0f tracks/s, %d skipped",
                      sizes.Tracks / backupDb.Seconds, backupDb.Alerts);
        Print("\"DB Only\" backup (job)", backupDb, figure);
        std::snprintf(figure, sizeof figure, "reference: backup / this = %.1fx",
                      backupDb.Seconds / diskWrite.Seconds);
        Print("  cp SNAPSHOT + sync (disk floor)", diskWrite, figure);
        std::snprintf(figure, sizeof figure, "%.0f tracks/s, %d skipped; checks %.3f s",
                      sizes.Tracks / restore.Seconds, restore.Alerts, restore.Checks);
        Print("restore into an empty library (job)", restore, figure);
        std::snprintf(figure, sizeof figure, "%.0f tracks/s; with details / this = %.2fx",
                      sizes.Tracks / restoreFilesOnly.Seconds,
                      restore.Seconds / restoreFilesOnly.Seconds);
        Print("  the same, files only (--files-only)", restoreFilesOnly, figure);
        std::snprintf(figure, sizeof figure, "%.0f tracks/s, %d skipped; checks %.3f s",
                      sizes.Tracks / restoreOver.Seconds, restoreOver.Alerts, restoreOver.Checks);
        Print("restore over the library it was made of (job)", restoreOver, figure);
        std::snprintf(figure, sizeof figure, "reference: restore / this = %.1fx",
                      restore.Seconds / exportTrack.Seconds);
        Print("  mdb-export SNAPSHOT Track", exportTrack, figure);
    }
    if (doFiles) {
        const double filesMib = static_cast<double>(sizes.Files) * kFileSize / (1 << 20);
        std::snprintf(figure, sizeof figure, "%.0f MiB/s", filesMib / backupFiles.Seconds);
        Print("\"DB and Files\" backup (job)", backupFiles, figure);
        std::snprintf(figure, sizeof figure, "%.0f MiB/s; job / cp throughput = %.0f%%",
                      filesMib / copyFiles.Seconds,
                      100.0 * copyFiles.Seconds / backupFiles.Seconds);
        Print("  cp -r FILES + sync", copyFiles, figure);
    }
    const bool ok =
        (!doDb || (backupDb.Ok && restore.Ok && restoreOver.Ok)) && (!doFiles || backupFiles.Ok);
    return ok ? 0 : 1;
}
