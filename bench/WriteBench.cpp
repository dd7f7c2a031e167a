// Writing benchmark, each figure beside a reference measured in the same run:
//   1. a snapshot of 100,000 tracks (realistic values, one in ten with 1-5 KB of lyrics), 1,000
//      playlists and 300,000 memberships, written in one transaction through TDal.InsertTrack and
//      InsertPlaylist (one parameterised insert per row, one identity query per track and
//      playlist) from the stand-in application; reference: the same number of bytes written
//      sequentially and made durable (as dd with fsync does);
//   2. reading it back with TDal.Load; reference: `mdb-export FILE Track` (Debian's mdbtools);
//   3. inserting one backup, committed durably, into a catalog of 10,000 backups;
//   4. `lyrasafe-cli library snapshot` of the same library saved as a Library XML file, with the
//      time of each of its phases (loading the XML is the stand-in's part): each of --runs runs,
//      then the best, as the figure to hold against a target on a shared machine.
// Peak memory is the process's maximum resident set at each point (the generated library itself
// is counted in the first figure, so it is reported separately).
//
//   lyra_bench_write [--tracks N] [--runs N] [--keep DIR]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "ChildProcess.h"
#include "itunes/standin/Library.h"
#include "itunes/standin/StandiniTunes.h"
#include "storage/Dal.h"
#include "storage/Templates.h"

namespace {

using TClock = std::chrono::steady_clock;

double Seconds(TClock::time_point since) {
    return std::chrono::duration<double>(TClock::now() - since).count();
}

double PeakMb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

std::string Word(std::mt19937& random, int length) {
    static const char* kSyllables[] = {"la", "ri", "mo", "ven", "tar", "so", "qui", "del", "an", "é"};
    std::string word;
    for (int i = 0; i < length; ++i) word += kSyllables[random() % 10];
    return word;
}

std::shared_ptr<lyra::standin::TLibrary> MakeLibrary(int trackCount, int playlistCount,
                                                     int memberships) {
    using namespace lyra;
    std::mt19937 random(42);
    auto library = std::make_shared<standin::TLibrary>();
    std::vector<std::shared_ptr<standin::TLibTrack>> tracks;
    tracks.reserve(static_cast<std::size_t>(trackCount));
    for (int i = 0; i < trackCount; ++i) {
        auto track = std::make_shared<standin::TLibTrack>();
        track->Name = Word(random, 3) + " " + Word(random, 2);
        track->Artist = "Artist " + std::to_string(i % 3000);
        track->AlbumArtist = track->Artist;
        track->Album = "Album " + std::to_string(i % 9000);
        track->Genre = i % 2 == 0 ? "Rock" : "Jazz";
        track->Composer = Word(random, 4);
        track->KindAsString = "MPEG audio file";
        track->Location = "/home/user/Music/" + track->Artist + "/" + track->Album + "/" +
                          std::to_string(i % 20 + 1) + " " + track->Name + ".mp3";
        track->Comment = i % 5 == 0 ? "ripped from CD" : "";
        track->SortName = track->Name;
        track->Size = 3'000'000 + static_cast<std::int64_t>(random() % 6'000'000);
        track->TotalTimeMs = 120'000 + static_cast<std::int32_t>(random() % 240'000);
        track->TrackNumber = i % 20 + 1;
        track->TrackCount = 20;
        track->Year = 1960 + i % 60;
        track->BitRate = 256;
        track->SampleRate = 44100;
        track->PlayCount = static_cast<std::int32_t>(random() % 100);
        track->Rating = static_cast<std::int32_t>(random() % 6) * 20;
        track->DateAdded = 1'500'000'000 + i;
        track->DateModified = 1'600'000'000 + i;
        track->Lyrics = i % 10 == 0 ? std::string(1024 + random() % 4096, 'l') : std::string();
        library->AddTrack(track);
        tracks.push_back(std::move(track));
    }
    std::vector<std::shared_ptr<standin::TLibPlaylist>> playlists;
    for (int p = 0; p < playlistCount; ++p) {
        auto playlist = std::make_shared<standin::TLibPlaylist>();
        playlist->Name = "Playlist " + std::to_string(p);
        playlists.push_back(library->AddPlaylist(std::move(playlist)));
    }
    for (int m = 0; m < memberships; ++m) {
        library->AppendToPlaylist(*playlists[static_cast<std::size_t>(m % playlistCount)],
                                  tracks[random() % tracks.size()]);
    }
    return library;
}

// Writes `bytes` bytes to a new file in `folder` in 1 MiB blocks and makes them durable.
double SequentialWrite(const std::filesystem::path& folder, std::uintmax_t bytes) {
    const auto path = folder / "reference.bin";
    const auto start = TClock::now();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> block(1 << 20, 'x');
    for (std::uintmax_t done = 0; done < bytes; done += block.size()) {
        const std::size_t size = static_cast<std::size_t>(std::min<std::uintmax_t>(block.size(), bytes - done));
        if (::write(fd, block.data(), size) < 0) break;
    }
    ::fsync(fd);
    ::close(fd);
    const double seconds = Seconds(start);
    std::filesystem::remove(path);
    return seconds;
}

double TimeCommand(const std::string& command) {
    const auto start = TClock::now();
    if (std::system(command.c_str()) != 0) return -1;
    return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace lyra;
    int trackCount = 100'000;
    int runs = 1;
    std::filesystem::path keep;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--tracks" && i + 1 < argc) trackCount = std::atoi(argv[++i]);
        else if (arg == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--keep" && i + 1 < argc) keep = argv[++i];
    }
    const auto folder = keep.empty() ? std::filesystem::temp_directory_path() /
                                           ("lyra-bench-write-" + std::to_string(::getpid()))
                                     : keep;
    std::filesystem::create_directories(folder);
    const int playlists = std::max(1, trackCount / 100);
    const int memberships = trackCount * 3;

    auto library = MakeLibrary(trackCount, playlists, memberships);
    const auto libraryFile = folder / "Library.xml";
    auto app = standin::TStandiniTunes::Create(library, libraryFile);
    app->Save();
    const double libraryMb = PeakMb();
    std::printf("library generated: %d tracks, %d playlists, %d memberships (%.0f MB resident)\n",
                trackCount, playlists, memberships, libraryMb);

    // 1. The snapshot.
    const auto snapshot = folder / "iTunes.mdb";
    const auto start = TClock::now();
    WriteTemplate(TTemplate::Snapshot, snapshot);
    {
        TDal dal(snapshot);
        dal.BeginTrans();
        auto tracks = app->LibraryPlaylist()->Tracks();
        const std::int32_t count = tracks->Count();
        for (std::int32_t i = 1; i <= count; ++i) (void)dal.InsertTrack(*tracks->Item(i), "");
        const double trackSeconds = Seconds(start);
        auto lists = app->LibrarySource()->Playlists();
        for (std::int32_t i = 1; i <= lists->Count(); ++i) (void)dal.InsertPlaylist(*lists->Item(i));
        const double playlistSeconds = Seconds(start) - trackSeconds;
        const auto commitStart = TClock::now();
        dal.Commit();
        std::printf("  tracks %.2f s, playlists and memberships %.2f s, commit %.2f s\n",
                    trackSeconds, playlistSeconds, Seconds(commitStart));
    }
    const double writeSeconds = Seconds(start);
    const std::uintmax_t size = std::filesystem::file_size(snapshot);
    const double referenceSeconds = SequentialWrite(folder, size);
    std::printf("write snapshot: %.2f s, %.1f MB file, peak %.0f MB (library alone %.0f MB); "
                "reference sequential write + fsync of the same bytes: %.2f s (ratio %.1f)\n",
                writeSeconds, static_cast<double>(size) / 1e6, PeakMb(), libraryMb,
                referenceSeconds, writeSeconds / referenceSeconds);
    app = nullptr;
    library.reset();

    // 2. Reading it back.
    const auto readStart = TClock::now();
    {
        TDal dal(snapshot);
        dal.Load();
    }
    const double readSeconds = Seconds(readStart);
    const double exportSeconds =
        TimeCommand("mdb-export '" + snapshot.string() + "' Track > /dev/null");
    std::printf("read back with TDal.Load: %.2f s, peak %.0f MB; mdb-export FILE Track: %.2f s "
                "(%.1f times slower)\n",
                readSeconds, PeakMb(), exportSeconds, exportSeconds / readSeconds);

    // 3. One backup into a catalog of 10,000.
    const auto catalog = folder / "Lyrasafe.mdb";
    WriteTemplate(TTemplate::Catalog, catalog);
    {
        TDal dal(catalog);
        dal.BeginTrans();
        for (int i = 0; i < 10'000; ++i) {
            TBackup backup;
            backup.Name_ = "Backup " + std::to_string(i);
            backup.Creator = "Someone";
            backup.Location = "/home/user/Documents/Quorvel Lyrasafe/Backup " + std::to_string(i);
            backup.BackupTime = 45000 + i;
            backup.TrackCount = i;
            dal.InsertBackup(backup);
        }
        dal.Commit();
    }
    std::vector<double> times;
    {
        TDal dal(catalog);
        for (int i = 0; i < 20; ++i) {
            TBackup backup;
            backup.Name_ = "New " + std::to_string(i);
            backup.Location = "/home/user/Documents/Quorvel Lyrasafe/New " + std::to_string(i);
            const auto one = TClock::now();
            dal.InsertBackup(backup);
            times.push_back(Seconds(one) * 1000);
        }
    }
    std::sort(times.begin(), times.end());
    std::printf("insert one backup into a catalog of 10,000 (%.1f MB), durable: median %.1f ms, "
                "worst %.1f ms\n",
                static_cast<double>(std::filesystem::file_size(catalog)) / 1e6, times[times.size() / 2],
                times.back());

    // 4. The command line, from the library file.
    const auto cliSnapshot = folder / "cli.mdb";
    double best = 0;
    for (int run = 1; run <= runs; ++run) {
        std::filesystem::remove(cliSnapshot);
        const bench::TChildRun child =
            bench::RunChild({LYRA_CLI, "library", "snapshot", cliSnapshot.string(), "--library",
                             libraryFile.string(), "--timing"});
        if (!child.Ok) {
            std::printf("lyrasafe-cli library snapshot failed:\n%s", child.Report.c_str());
            break;
        }
        // Its phases, one line each, on one line.
        std::string phases;
        for (const char c : child.Report) {
            if (c != '\n')
                phases += c;
            else
                phases += "; ";
        }
        while (phases.ends_with("; ")) phases.resize(phases.size() - 2);
        std::printf(
            "lyrasafe-cli library snapshot, run %d: %.2f s, cpu %.2f s, peak %.0f MB (%s)\n", run,
            child.Seconds, child.CpuSeconds, child.PeakMb, phases.c_str());
        best = run == 1 ? child.Seconds : std::min(best, child.Seconds);
        if (run == runs && runs > 1) {
            std::printf("lyrasafe-cli library snapshot: best of %d %.2f s\n", runs, best);
        }
    }
    if (keep.empty()) std::filesystem::remove_all(folder);
    return 0;
}
