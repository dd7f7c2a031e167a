#include "itunes/standin/LibraryLocation.h"

#include <cstdlib>
#include <mutex>
#include <system_error>

#include "itunes/iTunesLib_TLB.h"
#include "itunes/standin/DemoLibrary.h"
#include "itunes/standin/StandiniTunes.h"
#include "text/Error.h"
#include "text/Utility.h"

#ifdef _WIN32
#include "itunes/com/Application.h"
#endif

namespace lyra::standin {

namespace {
std::mutex gMutex;
std::filesystem::path gOverride;
}  // namespace

// An empty path clears the override, so ChosenLibraryFile falls back to the variable and then to
// the demo library.
void SetLibraryOverride(const std::filesystem::path& file) {
    std::lock_guard lock(gMutex);
    gOverride = file;
}

void RequireLibraryFile(const std::filesystem::path& file, const std::string& what) {
    std::error_code error;
    // status() follows links, so a link to a regular file passes the check.
    const std::filesystem::file_status status = std::filesystem::status(file, error);
    if (std::filesystem::is_regular_file(status)) return;
    // When status() itself failed, its error is reported as it is; otherwise the reason is made up
    // here to say whether the path is a folder or simply missing.
    if (!error) {
        error = std::make_error_code(std::filesystem::is_directory(status)
                                         ? std::errc::is_a_directory
                                         : std::errc::no_such_file_or_directory);
    }
    throw EIoError(what, file, error);
}

std::filesystem::path DemoLibraryFolder() { return TUtility::GetDataFolder() / "Demo Library"; }

std::filesystem::path ChosenLibraryFile() {
    std::filesystem::path chosen;
    {
        // The override is copied under the lock and checked after it is released, so a slow file
        // system check never holds the mutex.
        std::lock_guard lock(gMutex);
        chosen = gOverride;
    }
    if (!chosen.empty()) {
        RequireLibraryFile(chosen, "no library file");
        return chosen;
    }
    if (const char* named = std::getenv("LYRASAFE_LIBRARY"); named != nullptr && *named != '\0') {
        RequireLibraryFile(named, "LYRASAFE_LIBRARY names no library file");
        return named;
    }
    return DemoLibraryFolder() / kLibraryFileName;
}

bool UsesApplication() {
#ifdef _WIN32
    {
        std::lock_guard lock(gMutex);
        if (!gOverride.empty()) return false;
    }
    const char* named = std::getenv("LYRASAFE_LIBRARY");
    return named == nullptr || *named == '\0';
#else
    return false;
#endif
}

std::filesystem::path LibraryFileInUse() {
    const std::filesystem::path chosen = ChosenLibraryFile();
    // Only the default demo path is ever created. An override or a variable that names a missing
    // file has already thrown in ChosenLibraryFile.
    if (chosen != DemoLibraryFolder() / kLibraryFileName) return chosen;
    std::error_code error;
    // An error while checking counts as missing, and creating the demo library then reports its
    // own failure.
    if (std::filesystem::exists(chosen, error)) return chosen;
    return CreateDemoLibrary(DemoLibraryFolder());
}

}  // namespace lyra::standin

namespace lyra {

namespace {
std::mutex gFactoryMutex;
CoiTunesApp::TFactory gFactory;
}  // namespace

TComPtr<IiTunes> CoiTunesApp::Create() {
    TFactory factory;
    {
        std::lock_guard lock(gFactoryMutex);
        // The factory is copied and called outside the lock, so the factory may itself call
        // SetFactory without deadlocking.
        factory = gFactory;
    }
    if (factory) return factory();
#ifdef _WIN32
    if (standin::UsesApplication()) return comwin::CreateApplication();
#endif
    standin::TStandinOptions options;
    options.CopyFilesOnAdd = standin::CopyFilesOnAddSetting();
    return TComPtr<IiTunes>(standin::TStandiniTunes::Open(standin::LibraryFileInUse(), options));
}

CoiTunesApp::TFactory CoiTunesApp::SetFactory(TFactory factory) {
    std::lock_guard lock(gFactoryMutex);
    // The previous factory is returned so that a caller can put it back; an empty factory restores
    // the default choice.
    return std::exchange(gFactory, std::move(factory));
}

}  // namespace lyra
