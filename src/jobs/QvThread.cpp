#include "jobs/QvThread.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <system_error>

#include "jobs/Checksum.h"
#include "jobs/FileOps.h"
#include "jobs/JobJournal.h"
#include "jobs/LibraryWalk.h"
#include "storage/Templates.h"
#include "text/Error.h"
#include "text/FileIo.h"
#include "text/OleDate.h"
#include "text/PathText.h"
#include "text/Unicode.h"
#include "text/Utility.h"

namespace lyra {

namespace fs = std::filesystem;

namespace {

// The UTF-16 code units that a copy's BackupLocation may take: its column's 255, less room for
// the number that a name already taken gets ("-" and up to seven digits).
constexpr std::size_t kLocationUnits = 255 - 8;
// What the artist and album folders may take of that together, so that the file name keeps at
// least 80 units after the two separators.
constexpr std::size_t kFolderUnits = kLocationUnits - 2 - 80;

std::size_t Units(const std::string& text) { return Utf8ToUtf16(text).size(); }

// One folder name of a copy's location: `name` made valid on every system within `units`, or
// `unknown` when nothing is left that could name a folder inside the backup folder.
std::string FolderPart(const std::string& name, const char* unknown,
                       std::size_t units = TNameLimit{}.Utf16Units) {
    std::string cleaned = TUtility::CleanFileName(name, {TNameLimit{}.Bytes, units});
    return cleaned.empty() ? unknown : cleaned;
}

// Whether `code` says that the drive (or the user's share of it) is full.
bool IsNoSpace(std::error_code code) noexcept { return IsNoSpaceError(code); }

}  // namespace

TQvThread::TQvThread(IJobReporter& reporter, TJobTexts texts, TJobOptions options)
    : FReporter(reporter), FTexts(texts), FOptions(std::move(options)) {}

TQvThread::~TQvThread() {
    // Released from its own thread (a front end that frees the job in Finished): it cannot wait
    // for itself, and Run has nothing left to do after Finished.
    if (FThread.joinable() && FThread.get_id() == std::this_thread::get_id()) FThread.detach();
    Join();
}

void TQvThread::Start() {
    if (FThread.joinable()) throw EInvalidArgument("the job was started already");
    FThread = std::jthread([this] { Run(); });
}

void TQvThread::Join() {
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

void TQvThread::Run() noexcept {
    enum class TEnd { Reported, Cancelled, NoSpace, Failed };
    TEnd end = TEnd::Reported;
    std::string message;
    try {
        Execute();
    } catch (const EJobCancelled&) {
        end = TEnd::Cancelled;
    } catch (const EIoError& error) {
        // A drive that filled up stops the job at the first write that failed, and says so as the
        // space check before the job would have.
        end = IsNoSpace(error.Code()) ? TEnd::NoSpace : TEnd::Failed;
        message = error.what();
    } catch (const std::exception& error) {
        end = TEnd::Failed;
        message = error.what();
    } catch (...) {
        end = TEnd::Failed;
        message = "an error of unknown kind";
    }
    // Execute's guards have run: the transaction is rolled back, the session and the database are
    // closed, and the disk is as the way out left it. A job that did not finish leaves nothing for
    // the front end to record, so its backup is free again. Now the one end report.
    if (end != TEnd::Reported) FLock.Release();
    try {
        if (end != TEnd::Reported && !FCleanupProblems.empty()) {
            // Something could not be put back: the user must hear of it even after a cancel.
            for (const std::string& problem : FCleanupProblems) {
                message += (message.empty() ? "" : "\n") + problem;
            }
            end = TEnd::Failed;
        }
        if (end == TEnd::Cancelled) {
            FReporter.Cancel(Text(FTexts.Cancelled));
        } else if (end == TEnd::NoSpace) {
            FReporter.ShowNoEnoughSpace(Text(FTexts.Failed),
                                        Text("FormMainNoEnoughSpace") + "\n" + message);
        } else if (end == TEnd::Failed) {
            FReporter.ShowError(Text(FTexts.Failed), message);
        }
    } catch (...) {
        // A front end that fails to show the end must not keep Finished from being reported.
    }
    FReporter.Finished();
}

void TQvThread::CheckPoint() {
    if (!FToStop) return;
    if (FReporter.CheckStop(Text(FTexts.Confirm))) throw EJobCancelled();
    FToStop = false;
}

std::unique_ptr<TiTunes> TQvThread::OpenSession() {
    auto session = std::make_unique<TiTunes>(FOptions.Session);
    if (FOptions.SettleDelay.count() > 0) {
        if (FOptions.Sleep) {
            FOptions.Sleep(FOptions.SettleDelay);
        } else {
            std::this_thread::sleep_for(FOptions.SettleDelay);
        }
    }
    return session;
}

void TQvThread::EnsureLock(const fs::path& folder, jobs::TLockMode mode) {
    const fs::path normal = jobs::BackupFolderPath(folder);
    if (FLock.Holds() && FLock.Folder() == normal &&
        (FLock.Mode() == mode || FLock.Mode() == jobs::TLockMode::Exclusive)) {
        return;
    }
    FLock = jobs::TBackupLock::Take(normal, mode);
}

std::optional<fs::path> TQvThread::TFolderMove::Relative(const std::string& location) const {
    if (Library == nullptr || location.empty()) return std::nullopt;
    const fs::path key = Library->Key(PathFromUtf8(location));
    if (key == Key || !IsWithin(key, Key)) return std::nullopt;
    return key.lexically_relative(Key);
}

double TQvThread::Now() const { return FOptions.Now ? FOptions.Now() : OleDateNow(); }

double TQvThread::FreeSpace(const fs::path& path) const {
    return FOptions.FreeSpace ? FOptions.FreeSpace(path) : TUtility::GetFreeSpace(path);
}

void TQvThread::NoteCleanupProblem(std::string problem) noexcept {
    try {
        FCleanupProblems.push_back(std::move(problem));
    } catch (...) {
        // Out of memory while unwinding: the problem cannot be kept.
    }
}

std::string TQvThread::Text(std::string_view key, std::vector<std::string> args) {
    std::string text = TUtility::GetString(key);
    return args.empty() ? text : TUtility::Format(text, args);
}

std::string TQvThread::ListOfNames(const std::vector<std::string>& names) {
    constexpr std::size_t kShown = 20;
    std::string list;
    for (std::size_t i = 0; i < names.size() && i < kShown; ++i) {
        if (!list.empty()) list += ", ";
        list += "\"" + names[i] + "\"";
    }
    if (names.size() > kShown) list += ", ...";
    return list;
}

void TQvThread::CreateMdb(const fs::path& filePath) {
    WriteTemplate(TTemplate::Snapshot, filePath);
}

std::string TQvThread::GetFileDir(TTrackReads& track, TiTunes& iTunes) {
    iTunes.Wait();
    const std::string& artistName = track.Artist();
    const std::string& albumName = track.Album();
    std::string artist = FolderPart(artistName, "Unknown Artist");
    std::string album = FolderPart(albumName, "Unknown Album");
    const std::size_t artistUnits = Units(artist);
    const std::size_t albumUnits = Units(album);
    if (artistUnits + albumUnits > kFolderUnits) {
        // Too long for the location's column: a folder that fits half the room keeps its name and
        // the other takes the rest; otherwise both are cut to half. This depends on the two names
        // only, so every track of an album goes to the same folders.
        constexpr std::size_t half = kFolderUnits / 2;
        if (artistUnits <= half) {
            album = FolderPart(albumName, "Unknown Album", kFolderUnits - artistUnits);
        } else if (albumUnits <= half) {
            artist = FolderPart(artistName, "Unknown Artist", kFolderUnits - albumUnits);
        } else {
            artist = FolderPart(artistName, "Unknown Artist", half);
            album = FolderPart(albumName, "Unknown Album", kFolderUnits - half);
        }
    }
    return artist + "\\" + album;
}

TCopyResult TQvThread::CopyFile(const TBackup& backup, TTrackReads& track, TiTunes& iTunes) {
    TCopyResult result;
    iTunes.Wait();
    if (track.Kind() != ITTrackKind::ITTrackKindFile) {
        result.Ok = true;  // nothing to copy: recorded without a backup location
        return result;
    }
    iTunes.Wait();
    const bool fileTrack = track.File() != nullptr;
    const fs::path location = PathFromUtf8(fileTrack ? track.Location() : std::string());
    if (location.empty()) {
        result.Reason = TSkipReason::NoLocation;
        return result;
    }
    // A file of the library inside the folder of an update: the old backup holds it now, and a
    // "DB and Files" update has given it its own place in the new folder already.
    fs::path source = location;
    std::optional<fs::path> inPlace;
    std::optional<fs::path> inPlaceRelative;
    if (FMove && location.is_absolute()) {
        if (const auto relative = FMove->Relative(PathToUtf8(location))) {
            std::error_code error;
            inPlace = FMove->Folder / *relative;
            if (!fs::is_regular_file(*inPlace, error)) {
                inPlace.reset();
                source = FMove->Aside / *relative;
            } else {
                source = *inPlace;
                inPlaceRelative = *relative;
                result.BackupLocation = GenericPathToUtf8(*relative);
                std::replace(result.BackupLocation.begin(), result.BackupLocation.end(), '/', '\\');
            }
        }
    }
    // The file must exist as a file (a folder does not count) at a full path: a path of another
    // system (C:\...) names nothing here, whatever the current folder holds. Only a regular file
    // has a size.
    std::error_code error;
    std::uintmax_t sourceBytes = 0;
    if (location.is_absolute()) sourceBytes = fs::file_size(source, error);
    if (!location.is_absolute() || error) {
        result.Reason = TSkipReason::FileNotFound;
        result.Problem = PathToUtf8(location);
        result.BackupLocation.clear();
        return result;
    }
    if (backup.BackupType != TBackupType::btDbAndFile) {
        result.BackupLocation.clear();
        result.Ok = true;
        return result;
    }
    if (inPlace) {
        // Its copy is the library's own file, where the library looks for it.
        result.Ok = true;
        if (FOldCopies != nullptr) KeepInPlace(*inPlaceRelative, *inPlace, result);
        return result;
    }

    const std::string relDir = GetFileDir(track, iTunes);
    const std::size_t separator = relDir.find('\\');
    const fs::path folder = PathFromUtf8(backup.Location) /
                            PathFromUtf8(relDir.substr(0, separator)) /
                            PathFromUtf8(relDir.substr(separator + 1));
    result.Reason = TSkipReason::CopyFailed;
    // Each folder of the new backup is made (or found) once; the tracks of an album share it.
    if (!FCopyFolders.contains(folder.native())) {
        fs::create_directories(folder, error);
        if (error) {
            if (IsNoSpace(error)) throw EIoError("cannot create the folder", folder, error);
            result.Problem =
                "cannot create the folder " + PathToUtf8(folder) + " (" + error.message() + ")";
            return result;
        }
        FCopyFolders.insert(folder.native());
    }
    // A name that every system takes, within what the location's column leaves for it.
    std::string name = TUtility::CleanFileName(
        PathToUtf8(location.filename()), {TNameLimit{}.Bytes, kLocationUnits - 1 - Units(relDir)});
    if (name.empty()) name = "Unnamed";
    if (FOldCopies != nullptr && fileTrack &&
        ReuseOldCopy(backup, track, location, sourceBytes, folder / PathFromUtf8(name), result)) {
        result.BackupLocation = relDir + "\\" + PathToUtf8(result.Copy.filename());
        return result;
    }
    TChecksum checksum;
    const fs::path copy = jobs::CopyNewFile(source, folder / PathFromUtf8(name), error, &checksum);
    if (copy.empty()) {
        if (IsNoSpace(error)) throw EIoError("cannot copy the media file", source, error);
        result.Problem = "cannot copy " + PathToUtf8(source) + " (" + error.message() + ")";
        return result;
    }
    result.Ok = true;
    result.Copy = copy;
    result.CopyBytes = checksum.Bytes();
    result.Checksum = checksum.Text();
    result.BackupLocation = relDir + "\\" + PathToUtf8(copy.filename());
    return result;
}

bool TQvThread::ReuseOldCopy(const TBackup& backup, TTrackReads& track, const fs::path& location,
                             std::uintmax_t locationBytes, const fs::path& target,
                             TCopyResult& result) {
    if (FLinksRefused) return false;
    const std::uint64_t trackBytes = jobs::FileTrackBytes(track);
    TOldCopies::TCopy* old =
        FOldCopies->Reusable(location, trackBytes, track.ModificationDate(), locationBytes);
    if (old == nullptr) return false;
    const fs::path oldCopy = FOldCopies->Path(*old);
    const std::uintmax_t bytes = old->Bytes;
    std::error_code error;

    const fs::path made = FOptions.Link ? FOptions.Link(oldCopy, target, error)
                                        : jobs::LinkNewFile(oldCopy, target, error);
    if (made.empty()) {
        if (IsNoSpace(error)) throw EIoError("cannot name the media copy", target, error);
        if (jobs::IsLinkRefused(error)) {
            // The drive gives no file a second name: asking again for every track would only
            // cost time, so the copies are made anew from here on.
            FLinksRefused = true;
            FSummary.Note(Text("UpdateLinksRefused", {backup.Location, error.message()}));
        }
        return false;
    }
    std::string checksum = old->Checksum;
    if (checksum.empty()) {
        // A backup made before checksums were recorded: the copy's own is read from it once.
        TChecksum taken;
        if (!taken.UpdateFromPath(made, error) || taken.Bytes() != bytes) {
            std::error_code ignored;
            fs::remove(made, ignored);
            return false;
        }
        checksum = taken.Text();
    }
    old->Reused = true;
    result.Ok = true;
    result.Reused = true;
    result.Copy = made;
    result.CopyBytes = bytes;
    result.Checksum = std::move(checksum);
    return true;
}

void TQvThread::KeepInPlace(const fs::path& relative, const fs::path& file, TCopyResult& result) {
    TOldCopies::TCopy* old = FOldCopies->At(relative);
    std::error_code error;
    const std::uintmax_t bytes = fs::file_size(file, error);
    if (error) return;
    if (old != nullptr) {
        old->Reused = true;
        result.Reused = true;
        if (!old->Checksum.empty() && old->ChecksumBytes == bytes) {
            result.CopyBytes = bytes;
            result.Checksum = old->Checksum;
            return;
        }
    }
    // No checksum recorded for these bytes: `check --read-data` compares the file with the one
    // read now.
    TChecksum taken;
    if (!taken.UpdateFromPath(file, error)) return;
    result.CopyBytes = taken.Bytes();
    result.Checksum = taken.Text();
}

}  // namespace lyra
