#include "itunes/standin/LibraryLocation.h"

#include <cstdlib>
#include <mutex>
#include <system_error>

#include "itunes/iTunesLib_TLB.h"
#include "itunes/standin/DemoLibrary.h"
#include "itunes/standin/StandiniTunes.h"
#include "text/Utility.h"

namespace lyra::standin {

namespace {
std::mutex gMutex;
std::filesystem::path gOverride;
}  // namespace

void SetLibraryOverride(const std::filesystem::path& file) {
    std::lock_guard lock(gMutex);
    gOverride = file;
}

std::filesystem::path DemoLibraryFolder() { return TUtility::GetDataFolder() / "Demo Library"; }

std::filesystem::path LibraryFileInUse() {
    {
        std::lock_guard lock(gMutex);
        if (!gOverride.empty()) return gOverride;
    }
    if (const char* named = std::getenv("LYRASAFE_LIBRARY"); named != nullptr && *named != '\0') {
        return named;
    }
    const std::filesystem::path demo = DemoLibraryFolder() / kLibraryFileName;
    std::error_code error;
    if (std::filesystem::exists(demo, error)) return demo;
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
        factory = gFactory;
    }
    if (factory) return factory();
    return TComPtr<IiTunes>(standin::TStandiniTunes::Open(standin::LibraryFileInUse()));
}

CoiTunesApp::TFactory CoiTunesApp::SetFactory(TFactory factory) {
    std::lock_guard lock(gFactoryMutex);
    return std::exchange(gFactory, std::move(factory));
}

}  // namespace lyra
