// Command-line benchmark: the jobs run the way a user runs them, `lyrasafe-cli` on a Library XML
// file, on media generated deterministically (MediaSet.h), each beside a reference measured in
// the same run on the same data.
//
//   media: a "DB and Files" backup of each media set (MP3 with an ID3v2 tag, MP3 without one, AAC
//       in MP4, WAV, random bytes: --files files of 1 MiB each; and one M4A file over 2 GiB whose
//       tags lie past its first 2 GiB); reference: `cp -r` of the same folder to the same disk
//       followed by `sync` (the job makes its copies durable before it commits).
//   scale: for each --tracks count, a library of that many tracks (links to small tagged MP3s, one
//       in ten with 1-5 KB of lyrics), count/100 playlists (every 20th a folder) and 3 × count
//       memberships: `library show` (what loading the library costs the stand-in application on
//       its own), a "DB Only" `backup`, `restore --folder` into an empty library, `view` of the
//       playlists and of one playlist's tracks, `library snapshot`, and `mdb create` + `mdb load`
//       of the rows the snapshot holds; references: the disk writing a file of the snapshot's size
//       (cp + sync) and `mdb-export SNAPSHOT Track`.
//   update: for each --update-files count, MP3s of 1 MiB with ID3v2 tags: a "DB and Files"
//       `backup`, then an `update` of it with nothing changed, in the same run; the update re-uses
//       every copy, so its target is a small share of the backup's time (a quarter at 800 files,
//       a tenth at 2,000).
//
//   lyra_bench_cli [--dir DIR] [--cli PATH] [--baseline PATH] [--runs N]
//                  [--only media|scale|update] [--files N] [--sets mp3,plain,m4a,wav,random,large]
//                  [--tracks N,N,...] [--large-mib N] [--update-files N,N,...]
//
// --baseline runs a second lyrasafe-cli (an earlier build) on the same data in the same runs, so
// that its figures and ours share the machine's load. Every command runs with HOME and the XDG
// folders in DIR/home, so its catalog, settings and backups are its own. Times are wall times of
// the whole command (start, loading the library, the job, the catalog), best of --runs; peak
// memory is the command's maximum resident set, the highest of the runs. Data are generated into
// DIR (default /tmp/lyra-bench-cli) and kept there between runs.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "ChildProcess.h"
#include "MediaSet.h"
#include "itunes/standin/Library.h"
#include "itunes/standin/LibraryXml.h"

namespace {

namespace fs = std::filesystem;
using namespace lyra;
using bench::TMediaKind;

constexpr std::size_t kMediaFileSize = std::size_t{1} << 20;
constexpr int kLinksPerFolder = 1000;
constexpr int kPoolFiles = 20;
constexpr int kPlaylistsPerFolder = 20;

struct TOptions {
    fs::path Dir = "/tmp/lyra-bench-cli";
    std::string Cli = LYRA_CLI;
    std::string Baseline;
    int Runs = 3;
    int Files = 2000;
    std::vector<int> Tracks = {10000, 100000, 300000};
    std::vector<int> UpdateFiles = {800, 2000};
    std::set<std::string> Sets = {"mp3", "plain", "m4a", "wav", "random", "large"};
    std::uint64_t LargeMib = 2200;
    bool Media = true;
    bool Scale = true;
    bool Update = true;
};

// --- Measuring
// ------------------------------------------------------------------------------------

struct TMeasure {
    double Seconds = 0;
    double CpuSeconds = 0;  // user + system
    double PeakMb = 0;
    bool Ok = false;
    bool Ran = false;
};

// Keeps the best time and the highest peak memory; one failed run fails the figure.
void Keep(TMeasure& best, const bench::TChildRun& run, const std::string& what) {
    if (!run.Ok) std::cerr << "  " << what << " failed: " << run.Report << '\n';
    if (!best.Ran) {
        best = {run.Seconds, run.CpuSeconds, run.PeakMb, run.Ok, true};
        return;
    }
    best.Ok = best.Ok && run.Ok;
    best.Seconds = std::min(best.Seconds, run.Seconds);
    best.CpuSeconds = std::min(best.CpuSeconds, run.CpuSeconds);
    best.PeakMb = std::max(best.PeakMb, run.PeakMb);
}

// The environment of a command whose home is `home`: its own settings, catalog and backups.
std::vector<std::string> HomeEnvironment(const fs::path& home) {
    return {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
            "XDG_DATA_HOME=" + (home / ".local/share").string()};
}

// The machine's load averages (1, 5 and 15 minutes), to print beside figures taken on a shared
// machine.
std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

fs::path BackupFolder(const fs::path& home, const std::string& name) {
    return home / "Documents" / "Quorvel Lyrasafe" / name;
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

bench::TChildRun Shell(const std::string& command) {
    return bench::RunChild({"sh", "-c", command});
}

void Remove(const fs::path& path) {
    std::error_code error;
    fs::remove_all(path, error);
}

std::uint64_t FileCount(const fs::path& folder) {
    std::uint64_t count = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_regular_file()) ++count;
    }
    return count;
}

// --- Libraries
// ------------------------------------------------------------------------------------

std::shared_ptr<standin::TLibTrack> FileTrack(const fs::path& location, const std::string& name,
                                              const std::string& artist, const std::string& album,
                                              std::int64_t size, const char* kind) {
    auto track = std::make_shared<standin::TLibTrack>();
    track->Kind = ITTrackKind::ITTrackKindFile;
    track->TrackType = "File";
    track->Location = location.string();
    track->Name = name;
    track->Artist = artist;
    track->AlbumArtist = artist;
    track->Album = album;
    track->KindAsString = kind;
    track->Size = size;
    return track;
}

void SaveLibrary(standin::TLibrary& library, const fs::path& file) {
    library.MusicFolder = standin::FileUrlFromPath(file.parent_path().string() + "/");
    standin::SaveLibraryXml(library, file);
}

// --- Media sets
// -----------------------------------------------------------------------------------

struct TMediaSet {
    std::string Name;
    TMediaKind Kind = TMediaKind::Random;
    bool Large = false;
};

const std::vector<TMediaSet> kMediaSets = {
    {"mp3", TMediaKind::Mp3WithId3v2, false}, {"plain", TMediaKind::Mp3Plain, false},
    {"m4a", TMediaKind::M4a, false},          {"wav", TMediaKind::Wav, false},
    {"random", TMediaKind::Random, false},    {"large", TMediaKind::M4a, true},
};

std::string Lyrics(std::uint64_t number) {
    static const char* kLines[] = {"Under the bridge the river sings\n", "All the lights go down\n",
                                   "Hold on, hold on to the night\n",
                                   "We were young and far away\n"};
    std::string text;
    const std::size_t length = 1024 + number * 977 % 4096;
    while (text.size() < length) text += kLines[text.size() % 4];
    return text;
}

// The path of this program, which makes the data in a child process of its own: so that the
// commands it measures later do not inherit its memory (a child's peak counts what it was forked
// with).
std::string Self() { return fs::read_symlink("/proc/self/exe").string(); }

// The set of --make-media's name: one of kMediaSets, or "update-N" (MP3s with ID3v2 tags for the
// update's figures).
TMediaSet MediaSetNamed(const std::string& name) {
    for (const TMediaSet& set : kMediaSets) {
        if (set.Name == name) return set;
    }
    return {name, TMediaKind::Mp3WithId3v2, false};
}

// Makes set `set` (in a child process of this program, --make-media).
void MakeMediaSet(const TOptions& options, const TMediaSet& set) {
    const fs::path folder = options.Dir / "media" / set.Name;
    const fs::path xml = options.Dir / "media" / (set.Name + ".xml");
    const int count = set.Large ? 1 : options.Files;
    const std::uint64_t size = set.Large ? options.LargeMib << 20 : kMediaFileSize;
    Remove(folder);
    standin::TLibrary library;
    for (int i = 0; i < count; ++i) {
        bench::TMediaTags tags;
        tags.Title = (set.Large ? "Concert " : "Take ") + std::to_string(i);
        tags.Artist = "Artist " + std::to_string(i % 40);
        tags.Album = "Album " + std::to_string(i % 200);
        tags.TrackNumber = i % 12 + 1;
        if (i % 10 == 0) tags.Lyrics = Lyrics(static_cast<std::uint64_t>(i));
        const fs::path file =
            folder / (std::to_string(i) + " " + tags.Title + bench::Extension(set.Kind));
        if (set.Large) {
            bench::WriteLargeM4a(file, size, tags);
        } else {
            bench::WriteFile(
                file, bench::MediaBytes(set.Kind, size, tags, static_cast<std::uint64_t>(i)));
        }
        library.AddTrack(FileTrack(file, tags.Title, tags.Artist, tags.Album,
                                   static_cast<std::int64_t>(size), bench::KindText(set.Kind)));
    }
    SaveLibrary(library, xml);
    ::sync();
}

// Generates set `set` into DIR/media/NAME with its library DIR/media/NAME.xml, unless a run before
// left it there. Returns the bytes of its files.
std::uint64_t PrepareMediaSet(const TOptions& options, const TMediaSet& set) {
    const int count = set.Large ? 1 : options.Files;
    const std::uint64_t size = set.Large ? options.LargeMib << 20 : kMediaFileSize;
    const fs::path done = options.Dir / "media" / (set.Name + ".done");
    const std::string stamp = std::to_string(count) + " " + std::to_string(size);
    {
        std::ifstream in(done);
        std::string seen;
        std::getline(in, seen);
        if (seen == stamp && fs::exists(options.Dir / "media" / (set.Name + ".xml"))) {
            return static_cast<std::uint64_t>(count) * size;
        }
    }
    std::printf("  generating %s: %d file(s) of %.0f MiB ...\n", set.Name.c_str(), count,
                static_cast<double>(size) / (1 << 20));
    std::fflush(stdout);
    const bench::TChildRun made =
        bench::RunChild({Self(), "--make-media", set.Name, std::to_string(options.Files),
                         std::to_string(options.LargeMib), options.Dir.string()});
    if (!made.Ok)
        throw std::runtime_error("cannot make media set " + set.Name + ": " + made.Report);
    std::ofstream(done) << stamp << '\n';
    return static_cast<std::uint64_t>(count) * size;
}

struct TCliFigures {
    TMeasure Ours;
    TMeasure Baseline;
    TMeasure Copy;
};

void RunMedia(const TOptions& options) {
    std::printf("\n== media: \"DB and Files\" backups beside cp -r + sync ==\n");
    std::map<std::string, std::uint64_t> bytes;
    std::vector<TMediaSet> sets;
    for (const TMediaSet& set : kMediaSets) {
        if (!options.Sets.contains(set.Name)) continue;
        sets.push_back(set);
        bytes[set.Name] = PrepareMediaSet(options, set);
    }
    std::map<std::string, TCliFigures> figures;
    const fs::path out = options.Dir / "out";
    for (int run = 0; run < options.Runs; ++run) {
        for (const TMediaSet& set : sets) {
            const fs::path source = options.Dir / "media" / set.Name;
            const fs::path xml = options.Dir / "media" / (set.Name + ".xml");
            TCliFigures& figure = figures[set.Name];
            const auto backup = [&](const std::string& cli, TMeasure& measure, const char* who) {
                const fs::path home = out / "home";
                Remove(home);
                const bench::TChildRun result =
                    bench::RunChild({cli, "backup", "bench", "--type", "files", "--library",
                                     xml.string(), "--settle-delay", "0", "--yes"},
                                    HomeEnvironment(home));
                Keep(measure, result, std::string(who) + " backup of " + set.Name);
                const std::uint64_t copies = FileCount(BackupFolder(home, "bench")) - 1;
                const std::uint64_t expected = set.Large ? 1 : options.Files;
                if (result.Ok && copies != expected) {
                    std::cerr << "  " << who << " backup of " << set.Name << " made " << copies
                              << " copies of " << expected << '\n';
                    measure.Ok = false;
                }
                Remove(home);
            };
            const auto copy = [&] {
                Keep(figure.Copy,
                     Shell("cp -r " + Quoted(source) + " " + Quoted(out / "cp") + " && sync"),
                     "cp -r of " + set.Name);
                Remove(out / "cp");
            };
            // The reference first in even runs and last in odd ones, so that neither always finds
            // the page cache warmer.
            if (run % 2 == 0) copy();
            backup(options.Cli, figure.Ours, "our");
            if (!options.Baseline.empty()) backup(options.Baseline, figure.Baseline, "baseline");
            if (run % 2 == 1) copy();
        }
    }
    std::printf("\nload average after the runs: %s\n", LoadAverage().c_str());
    std::printf("%-8s %10s %9s %9s %10s %9s %8s", "set", "backup s", "cpu s", "MiB/s", "cp+sync s",
                "cpu s", "of cp");
    if (!options.Baseline.empty()) {
        std::printf(" %11s %9s %8s", "baseline s", "cpu s", "speedup");
    }
    std::printf("\n");
    for (const TMediaSet& set : sets) {
        const TCliFigures& figure = figures[set.Name];
        const double mib = static_cast<double>(bytes[set.Name]) / (1 << 20);
        const auto seconds = [](const TMeasure& m) { return m.Ok ? m.Seconds : 0.0; };
        std::printf("%-8s %10.2f %9.2f %9.0f %10.2f %9.2f %7.0f%%", set.Name.c_str(),
                    seconds(figure.Ours), figure.Ours.CpuSeconds, mib / figure.Ours.Seconds,
                    seconds(figure.Copy), figure.Copy.CpuSeconds,
                    100.0 * figure.Copy.Seconds / figure.Ours.Seconds);
        if (!options.Baseline.empty()) {
            std::printf(" %11.2f %9.2f %7.1fx", seconds(figure.Baseline),
                        figure.Baseline.CpuSeconds, figure.Baseline.Seconds / figure.Ours.Seconds);
        }
        std::printf("%s\n", figure.Ours.Ok ? "" : "  (failed)");
    }
    std::printf(
        "(\"of cp\": the backup's throughput as a share of cp -r + sync's, same run; cpu s: user +"
        " system time of the command alone, best of the runs)\n");
}

// --- Libraries at scale
// ---------------------------------------------------------------------------

fs::path LinkPath(const fs::path& dir, int i) {
    return dir / "scale" / "links" / std::to_string(i / kLinksPerFolder) /
           (std::to_string(i) + ".mp3");
}

// The media the links lead to: small MP3s with ID3v2 tags, two of them with lyrics.
void PreparePool(const fs::path& dir) {
    for (int i = 0; i < kPoolFiles; ++i) {
        const fs::path file = dir / "scale" / "pool" / (std::to_string(i) + ".mp3");
        if (fs::exists(file)) continue;
        bench::TMediaTags tags;
        tags.Title = "Pool " + std::to_string(i);
        tags.Artist = "Pool Artist";
        tags.Album = "Pool Album";
        tags.TrackNumber = i + 1;
        if (i % 10 == 0) tags.Lyrics = Lyrics(static_cast<std::uint64_t>(i) + 3);
        bench::WriteFile(file, bench::MediaBytes(TMediaKind::Mp3WithId3v2, 64 * 1024, tags,
                                                 static_cast<std::uint64_t>(i) * 2 + 1));
    }
}

void PrepareLinks(const fs::path& dir, int count) {
    for (int i = 0; i < count; ++i) {
        const fs::path link = LinkPath(dir, i);
        if (i % kLinksPerFolder == 0) fs::create_directories(link.parent_path());
        if (fs::is_symlink(link)) continue;
        fs::create_symlink(dir / "scale" / "pool" / (std::to_string(i % kPoolFiles) + ".mp3"),
                           link);
    }
}

// The name of a plain playlist of every generated library.
const std::string kPlaylistName = "Playlist 1";

// Makes the library of `count` tracks as DIR/scale/library-COUNT.xml (in a child process of this
// program, --make-library).
void MakeScaleLibrary(const fs::path& dir, int count) {
    const fs::path xml = dir / "scale" / ("library-" + std::to_string(count) + ".xml");
    PreparePool(dir);
    PrepareLinks(dir, count);
    std::mt19937 random(20240601);
    standin::TLibrary library;
    const std::string words[] = {"Blue",  "Night", "River", "Summer", "Light", "Road", "Heart",
                                 "Stone", "Rain",  "Fire",  "Dream",  "City",  "Song", "Ghost"};
    const auto phrase = [&](int length) {
        std::string text;
        for (int i = 0; i < length; ++i)
            text += (i ? " " : "") + words[random() % std::size(words)];
        return text;
    };
    std::vector<std::shared_ptr<standin::TLibTrack>> tracks;
    tracks.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        auto track = FileTrack(
            LinkPath(dir, i), phrase(3) + " " + std::to_string(i),
            "Artist " + std::to_string(i % 5000), phrase(2) + " " + std::to_string(i % 9000),
            3000000 + static_cast<std::int64_t>(random() % 5000000), "MPEG audio file");
        track->Genre = words[static_cast<std::size_t>(i) % std::size(words)];
        track->Composer = phrase(2);
        track->Comment = i % 7 == 0 ? phrase(8) : "";
        track->TotalTimeMs = 120000 + static_cast<std::int32_t>(random() % 200000);
        track->TrackNumber = i % 14 + 1;
        track->TrackCount = 14;
        track->Year = 1960 + i % 60;
        track->BitRate = 256;
        track->SampleRate = 44100;
        track->PlayCount = static_cast<std::int32_t>(random() % 50);
        track->Rating = static_cast<std::int32_t>(random() % 6) * 20;
        track->DateAdded = 1600000000 + i;
        track->DateModified = 1600000000 + i;
        if (track->PlayCount > 0) track->PlayDate = 1650000000 + i;
        library.AddTrack(track);
        tracks.push_back(std::move(track));
    }
    std::shared_ptr<standin::TLibPlaylist> folder;
    std::vector<std::shared_ptr<standin::TLibPlaylist>> plain;
    const int playlists = std::max(2, count / 100);
    for (int i = 0; i < playlists; ++i) {
        auto playlist = std::make_shared<standin::TLibPlaylist>();
        if (i % kPlaylistsPerFolder == 0) {
            playlist->Name = "Folder " + std::to_string(i);
            playlist->Folder = true;
            playlist->SpecialKind = ITUserPlaylistSpecialKind::ITUserPlaylistSpecialKindFolder;
            folder = library.AddPlaylist(playlist);
        } else {
            playlist->Name = "Playlist " + std::to_string(i);
            playlist->Parent = folder;
            plain.push_back(library.AddPlaylist(playlist));
        }
    }
    for (int i = 0; i < 3 * count; ++i) {
        library.AppendToPlaylist(*plain[static_cast<std::size_t>(i) % plain.size()],
                                 tracks[random() % tracks.size()]);
    }
    SaveLibrary(library, xml);
}

void PrepareScaleLibrary(const fs::path& dir, int count) {
    if (fs::exists(dir / "scale" / ("library-" + std::to_string(count) + ".xml"))) return;
    std::printf("  generating a library of %d tracks ...\n", count);
    std::fflush(stdout);
    const bench::TChildRun made =
        bench::RunChild({Self(), "--make-library", std::to_string(count), dir.string()});
    if (!made.Ok) throw std::runtime_error("cannot make the library: " + made.Report);
}

// The values of a JSON array line of `mdb dump`, each as its JSON text.
std::vector<std::string_view> ArrayValues(std::string_view line) {
    std::vector<std::string_view> values;
    std::size_t start = 1;
    bool inString = false;
    for (std::size_t i = 1; i + 1 < line.size(); ++i) {
        const char c = line[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == ',') {
            values.push_back(line.substr(start, i - start));
            start = i + 1;
        }
    }
    if (line.size() > 2) values.push_back(line.substr(start, line.size() - 1 - start));
    for (std::string_view& value : values) {
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    }
    return values;
}

// Turns a dump of `mdb dump` (a header, one line per column, then one array per row) into the
// lines `mdb load` takes: one object of column name to value per row.
void ObjectLines(const fs::path& dump, const fs::path& objects) {
    std::ifstream in(dump);
    std::ofstream out(objects);
    std::vector<std::string> columns;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("{\"column\": \"")) {
            columns.push_back(line.substr(12, line.find('"', 12) - 12));
        } else if (line.starts_with("[")) {
            const std::vector<std::string_view> values = ArrayValues(line);
            out << '{';
            for (std::size_t i = 0; i < values.size() && i < columns.size(); ++i) {
                out << (i == 0 ? "\"" : ", \"") << columns[i] << "\": " << values[i];
            }
            out << "}\n";
        }
    }
}

struct TScaleFigures {
    TMeasure Show, Backup, Restore, View, ViewPlaylist, Snapshot, Load, Export, Disk;
    TMeasure BaseBackup, BaseRestore, BaseView, BaseViewPlaylist, BaseSnapshot, BaseLoad;
    double SnapshotMb = 0;
    double XmlMb = 0;
};

void RunScale(const TOptions& options) {
    std::printf("\n== scale: \"DB Only\" jobs, the viewer, snapshot and mdb load ==\n");
    const fs::path& dir = options.Dir;
    for (const int count : options.Tracks) PrepareScaleLibrary(dir, count);
    {
        standin::TLibrary empty;
        SaveLibrary(empty, dir / "scale" / "empty.xml");
    }
    const fs::path out = dir / "out";
    std::map<int, TScaleFigures> figures;

    for (int run = 0; run < options.Runs; ++run) {
        for (const int count : options.Tracks) {
            TScaleFigures& figure = figures[count];
            const std::string n = std::to_string(count);
            const fs::path xml = dir / "scale" / ("library-" + n + ".xml");
            figure.XmlMb = static_cast<double>(fs::file_size(xml)) / (1 << 20);
            const fs::path dumps = dir / "scale" / ("dump-" + n);

            const auto one = [&](const std::string& cli, bool ours) {
                const char* who = ours ? "our" : "baseline";
                const fs::path home = out / "home";
                Remove(home);
                const auto env = HomeEnvironment(home);
                const auto run1 = [&](TMeasure& measure, const std::vector<std::string>& argv,
                                      const std::string& what) {
                    Keep(measure, bench::RunChild(argv, env), std::string(who) + " " + what);
                };
                if (ours) {
                    run1(figure.Show, {cli, "library", "show", "--library", xml.string()},
                         "library show");
                }
                run1(ours ? figure.Backup : figure.BaseBackup,
                     {cli, "backup", "scale", "--type", "db", "--library", xml.string(),
                      "--settle-delay", "0", "--yes"},
                     "backup");
                const fs::path folder = BackupFolder(home, "scale");
                const fs::path snapshot = folder / "iTunes.mdb";
                if (ours) {
                    figure.SnapshotMb = static_cast<double>(fs::file_size(snapshot)) / (1 << 20);
                    Keep(figure.Export, bench::RunChild({"mdb-export", snapshot.string(), "Track"}),
                         "mdb-export");
                    Keep(figure.Disk,
                         Shell("cp " + Quoted(snapshot) + " " + Quoted(out / "floor.mdb") +
                               " && sync"),
                         "cp + sync");
                    Remove(out / "floor.mdb");
                    if (!fs::exists(dumps / "PlaylistTrack.jsonl")) {
                        fs::create_directories(dumps);
                        for (const char* table : {"Track", "Playlist", "PlaylistTrack"}) {
                            const fs::path dump = dumps / (std::string(table) + ".dump");
                            (void)Shell(Quoted(cli) + " mdb dump " + Quoted(snapshot) + " " +
                                        table + " > " + Quoted(dump));
                            ObjectLines(dump, dumps / (std::string(table) + ".jsonl"));
                            fs::remove(dump);
                        }
                    }
                }
                run1(ours ? figure.View : figure.BaseView,
                     {cli, "view", "--folder", folder.string()}, "view");
                run1(ours ? figure.ViewPlaylist : figure.BaseViewPlaylist,
                     {cli, "view", "--folder", folder.string(), "--playlist", kPlaylistName},
                     "view --playlist");
                const fs::path restoreLibrary = out / "restore.xml";
                fs::copy_file(dir / "scale" / "empty.xml", restoreLibrary,
                              fs::copy_options::overwrite_existing);
                run1(ours ? figure.Restore : figure.BaseRestore,
                     {cli, "restore", "--folder", folder.string(), "--library",
                      restoreLibrary.string(), "--settle-delay", "0", "--yes"},
                     "restore");
                fs::remove(restoreLibrary);
                run1(ours ? figure.Snapshot : figure.BaseSnapshot,
                     {cli, "library", "snapshot", (out / "snapshot.mdb").string(), "--library",
                      xml.string()},
                     "library snapshot");
                Remove(out / "snapshot.mdb");
                const fs::path loaded = out / "loaded.mdb";
                Keep(ours ? figure.Load : figure.BaseLoad,
                     Shell(Quoted(cli) + " mdb create snapshot " + Quoted(loaded) +
                           " >/dev/null && " + Quoted(cli) + " mdb load " + Quoted(loaded) +
                           " Track < " + Quoted(dumps / "Track.jsonl") + " >/dev/null && " +
                           Quoted(cli) + " mdb load " + Quoted(loaded) + " Playlist < " +
                           Quoted(dumps / "Playlist.jsonl") + " >/dev/null && " + Quoted(cli) +
                           " mdb load " + Quoted(loaded) + " PlaylistTrack < " +
                           Quoted(dumps / "PlaylistTrack.jsonl") + " >/dev/null"),
                     std::string(who) + " mdb load");
                Remove(loaded);
                Remove(home);
            };
            one(options.Cli, true);
            if (!options.Baseline.empty()) one(options.Baseline, false);
        }
    }

    const bool baseline = !options.Baseline.empty();
    for (const int count : options.Tracks) {
        const TScaleFigures& f = figures[count];
        std::printf(
            "\n%d tracks, %d playlists, %d memberships; Library XML %.0f MiB, snapshot "
            "%.0f MiB; best of %d; load average after the runs %s\n",
            count, std::max(2, count / 100), 3 * count, f.XmlMb, f.SnapshotMb, options.Runs,
            LoadAverage().c_str());
        std::printf("%-40s %9s %9s %9s %12s", "", "s", "cpu s", "peak MB", "KB/track");
        if (baseline) {
            std::printf(" %11s %9s %9s %8s", "baseline s", "cpu s", "peak MB", "speedup");
        }
        std::printf("\n");
        const auto row = [&](const char* name, const TMeasure& ours, const TMeasure* base,
                             double ownMb) {
            std::printf("%-40s %9.3f %9.3f %9.1f", name, ours.Seconds, ours.CpuSeconds,
                        ours.PeakMb);
            if (ownMb >= 0) {
                std::printf(" %12.2f", ownMb * 1024.0 / count);
            } else {
                std::printf(" %12s", "");
            }
            if (baseline && base != nullptr) {
                std::printf(" %11.3f %9.3f %9.1f %7.1fx", base->Seconds, base->CpuSeconds,
                            base->PeakMb, base->Seconds / ours.Seconds);
            }
            std::printf("%s\n", ours.Ok ? "" : "  (failed)");
        };
        // The application's own memory: what loading the library costs (`library show`); for the
        // restore, the library it builds holds as much without the XML text mapped while read.
        const double appMb = f.Show.PeakMb;
        const double restoreAppMb = std::max(0.0, f.Show.PeakMb - f.XmlMb);
        row("library show (the application)", f.Show, nullptr, appMb);
        row("backup, DB only", f.Backup, &f.BaseBackup, f.Backup.PeakMb - appMb);
        row("restore into an empty library", f.Restore, &f.BaseRestore,
            f.Restore.PeakMb - restoreAppMb);
        row("view (the playlists)", f.View, &f.BaseView, -1);
        row("view --playlist (one playlist)", f.ViewPlaylist, &f.BaseViewPlaylist, -1);
        row("library snapshot", f.Snapshot, &f.BaseSnapshot, -1);
        row("mdb create + mdb load (3 tables)", f.Load, &f.BaseLoad, -1);
        row("  reference: cp SNAPSHOT + sync", f.Disk, nullptr, -1);
        row("  reference: mdb-export SNAPSHOT Track", f.Export, nullptr, -1);
        std::printf(
            "(KB/track: the command's peak beyond the application's own, per track; the "
            "application's own is `library show`'s peak, less the XML's size for the "
            "restore)\n");
    }
}

// --- Updates of unchanged "DB and Files" backups
// ------------------------------------------------------------------

void RunUpdate(const TOptions& options) {
    std::printf(
        "\n== update: a \"DB and Files\" backup, then its update with nothing changed ==\n");
    for (const int count : options.UpdateFiles) {
        TOptions sized = options;
        sized.Files = count;
        (void)PrepareMediaSet(sized, MediaSetNamed("update-" + std::to_string(count)));
    }
    struct TFigures {
        TMeasure Backup;
        TMeasure Update;
    };
    std::map<int, TFigures> figures;
    const fs::path out = options.Dir / "out";
    for (int run = 0; run < options.Runs; ++run) {
        for (const int count : options.UpdateFiles) {
            const std::string name = "update-" + std::to_string(count);
            const fs::path xml = options.Dir / "media" / (name + ".xml");
            TFigures& figure = figures[count];
            const fs::path home = out / "home";
            Remove(home);
            const auto env = HomeEnvironment(home);
            const bench::TChildRun backup =
                bench::RunChild({options.Cli, "backup", "bench", "--type", "files", "--library",
                                 xml.string(), "--settle-delay", "0", "--yes"},
                                env);
            Keep(figure.Backup, backup, "backup of " + name);
            const bench::TChildRun update =
                bench::RunChild({options.Cli, "update", "bench", "--library", xml.string(),
                                 "--settle-delay", "0", "--yes"},
                                env);
            Keep(figure.Update, update, "update of " + name);
            const std::uint64_t copies = FileCount(BackupFolder(home, "bench")) - 1;
            if (update.Ok && copies != static_cast<std::uint64_t>(count)) {
                std::cerr << "  the update of " << name << " left " << copies << " copies of "
                          << count << '\n';
                figure.Update.Ok = false;
            }
            Remove(home);
        }
    }
    std::printf("\nload average after the runs: %s; best of %d\n", LoadAverage().c_str(),
                options.Runs);
    std::printf("%-18s %10s %9s %10s %9s %10s %8s\n", "files of 1 MiB", "backup s", "cpu s",
                "update s", "cpu s", "of backup", "target");
    for (const int count : options.UpdateFiles) {
        const TFigures& figure = figures[count];
        const double share = figure.Update.Seconds / figure.Backup.Seconds;
        const double target = count >= 2000 ? 0.10 : 0.25;
        std::printf("%-18d %10.2f %9.2f %10.2f %9.2f %9.1f%% %7.0f%%%s\n", count,
                    figure.Backup.Seconds, figure.Backup.CpuSeconds, figure.Update.Seconds,
                    figure.Update.CpuSeconds, 100.0 * share, 100.0 * target,
                    figure.Backup.Ok && figure.Update.Ok ? "" : "  (failed)");
    }
    std::printf(
        "(\"of backup\": the update's wall time as a share of the backup's, same run; target: the "
        "most it may take)\n");
}

std::vector<int> ParseCounts(const std::string& text) {
    std::vector<int> counts;
    std::stringstream stream(text);
    for (std::string part; std::getline(stream, part, ',');) counts.push_back(std::stoi(part));
    return counts;
}

}  // namespace

int main(int argc, char** argv) {
    TOptions options;
    try {
        if (argc == 6 && std::strcmp(argv[1], "--make-media") == 0) {
            options.Files = std::stoi(argv[3]);
            options.LargeMib = std::stoull(argv[4]);
            options.Dir = argv[5];
            MakeMediaSet(options, MediaSetNamed(argv[2]));
            return 0;
        }
        if (argc == 4 && std::strcmp(argv[1], "--make-library") == 0) {
            MakeScaleLibrary(argv[3], std::stoi(argv[2]));
            return 0;
        }
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--dir") {
            options.Dir = fs::absolute(value);
        } else if (option == "--cli") {
            options.Cli = fs::absolute(value).string();
        } else if (option == "--baseline") {
            options.Baseline = fs::absolute(value).string();
        } else if (option == "--runs") {
            options.Runs = std::max(1, std::stoi(value));
        } else if (option == "--files") {
            options.Files = std::max(1, std::stoi(value));
        } else if (option == "--tracks") {
            options.Tracks = ParseCounts(value);
        } else if (option == "--large-mib") {
            options.LargeMib = std::stoull(value);
        } else if (option == "--sets") {
            options.Sets.clear();
            std::stringstream stream(value);
            for (std::string part; std::getline(stream, part, ',');) options.Sets.insert(part);
        } else if (option == "--update-files") {
            options.UpdateFiles = ParseCounts(value);
        } else if (option == "--only" &&
                   (value == "media" || value == "scale" || value == "update")) {
            options.Media = value == "media";
            options.Scale = value == "scale";
            options.Update = value == "update";
        } else {
            std::cerr << "unknown option " << option << " (see the head of bench/CliBench.cpp)\n";
            return 2;
        }
    }
    if (argc % 2 == 0) {
        std::cerr << "an option without its value\n";
        return 2;
    }
    std::printf("lyrasafe-cli: %s\n", options.Cli.c_str());
    if (!options.Baseline.empty()) std::printf("baseline:     %s\n", options.Baseline.c_str());
    std::printf("data:         %s\n", options.Dir.c_str());
    std::fflush(stdout);
    try {
        fs::create_directories(options.Dir / "out");
        if (options.Media) RunMedia(options);
        if (options.Scale) RunScale(options);
        if (options.Update) RunUpdate(options);
    } catch (const std::exception& error) {
        std::cerr << "lyra_bench_cli: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
