// The COM backend against our test server (lyrasafe-testapp.exe) in another process: the library
// read through COM is the library the stand-in reads in-process; tracks and playlists added
// through COM land in the library file; failures carry their HRESULT; and a session, and a backup
// job, connected through the real connection point wait while the server plays a modal dialog.
// Windows only
// (under Wine here). Each test registers the server over a demo library of its own and removes the
// registration afterwards.
// The platform's headers before itunes/Com.h, which undefines some of their macros.
// clang-format off
#include "itunes/com/Dispatch.h"
// clang-format on

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "itunes/iTunes.h"
#include "itunes/iTunesLib_TLB.h"
#include "itunes/standin/DemoLibrary.h"
#include "itunes/standin/StandiniTunes.h"
#include "jobs/BackupThread.h"
#include "jobs/RecordingReporter.h"
#include "storage/Playlist.h"
#include "storage/Track.h"
#include "support/TestSupport.h"
#include "text/Error.h"

namespace lyra {
namespace {

using namespace std::chrono_literals;

// The test server's executable as a Windows path (the build gives it as a path of the host).
std::wstring TestAppPath() {
    std::string path = LYRA_TESTAPP_EXE;
    if (!path.empty() && path.front() == '/') {
        path = "Z:" + path;
        for (char& c : path) {
            if (c == '/') c = '\\';
        }
    }
    return win::Wide(path);
}

// Runs the test server with `args` and returns its exit code.
DWORD RunTestApp(const std::wstring& args) {
    std::wstring command = L"\"" + TestAppPath() + L"\" " + args;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        ADD_FAILURE() << "cannot start the test server: " << win::LastError().message();
        return 1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

class ComTest : public ::testing::Test {
protected:
    void SetUp() override {
        FLibrary = standin::CreateDemoLibrary(FDir / "Library");
        // The demo library in its own copy, for reading in-process beside the server.
        std::filesystem::copy_file(FLibrary, FDir / "copy.xml");
    }
    void TearDown() override {
        if (FRegistered) {
            EXPECT_EQ(RunTestApp(L"--unregister"), 0u);
        }
    }
    void Register(const std::wstring& options = L"") {
        ASSERT_EQ(RunTestApp(L"--register \"" + FLibrary.wstring() + L"\" " + options), 0u);
        FRegistered = true;
    }

    test::TTempDir FDir;
    std::filesystem::path FLibrary;
    bool FRegistered = false;
};

std::string PathOfNames(IITPlaylist& playlist) {
    std::string path = playlist.Name();
    TComPtr<IITUserPlaylist> user = com::Query<IITUserPlaylist>(&playlist);
    for (TComPtr<IITUserPlaylist> parent = user ? user->Parent() : nullptr; parent;
         parent = parent->Parent()) {
        path = parent->Name() + "/" + path;
    }
    return path;
}

// Every track as the properties a snapshot takes from it, and every playlist with its kind and
// tracks: what a backup would see.
std::vector<std::string> Describe(IiTunes& app) {
    std::vector<std::string> lines;
    TComPtr<IITTrackCollection> tracks = app.LibraryPlaylist()->Tracks();
    for (std::int32_t i = 1; i <= tracks->Count(); ++i) {
        TComPtr<IITTrack> track = tracks->Item(i);
        std::string line =
            track->Name() + "|" + std::to_string(static_cast<int>(track->Kind())) + "|" +
            track->Artist() + "|" + track->Album() + "|" + std::to_string(track->Size()) + "|" +
            std::to_string(track->DateAdded()) + "|" + std::to_string(track->PlayedDate()) + "|" +
            std::to_string(track->Rating()) + "|" + track->Time() + "|" +
            std::to_string(track->Enabled());
        if (auto file = com::Query<IITFileOrCDTrack>(track)) {
            line += "|file:" + file->Location() + "|" + std::to_string(file->Size64High()) + ":" +
                    std::to_string(file->Size64Low()) + "|" + file->SortName() + "|" +
                    std::to_string(static_cast<int>(file->VideoKind())) + "|" +
                    std::to_string(file->SkippedDate()) + "|" +
                    std::to_string(static_cast<int>(file->ratingKind()));
        } else if (auto url = com::Query<IITURLTrack>(track)) {
            line += "|url:" + url->URL() + "|" + std::to_string(url->Podcast());
        }
        lines.push_back(line);
    }
    TComPtr<IITPlaylistCollection> playlists = app.LibrarySource()->Playlists();
    for (std::int32_t i = 1; i <= playlists->Count(); ++i) {
        TComPtr<IITPlaylist> playlist = playlists->Item(i);
        std::string line =
            PathOfNames(*playlist) + "|" + std::to_string(static_cast<int>(playlist->Kind())) +
            "|" + std::to_string(playlist->Size()) + "|" + std::to_string(playlist->Visible());
        if (auto user = com::Query<IITUserPlaylist>(playlist)) {
            line += "|" + std::to_string(static_cast<int>(user->SpecialKind())) + "|" +
                    std::to_string(user->Smart());
        }
        TComPtr<IITTrackCollection> members = playlist->Tracks();
        for (std::int32_t k = 1; k <= members->Count(); ++k) line += "|" + members->Item(k)->Name();
        lines.push_back(line);
    }
    return lines;
}

TEST_F(ComTest, ReadsTheLibraryThroughComAsTheStandinReadsItInProcess) {
    Register();
    TComPtr<IiTunes> remote = CoiTunesApp::Create();
    ASSERT_TRUE(remote);
    TComPtr<standin::TStandiniTunes> local = standin::TStandiniTunes::Open(FDir / "copy.xml");
    const std::vector<std::string> expected = Describe(*local);
    ASSERT_GT(expected.size(), 10u);
    EXPECT_EQ(Describe(*remote), expected);
    // Collections count from 1 and refuse what lies outside, with the code of a bad index.
    TComPtr<IITTrackCollection> tracks = remote->LibraryPlaylist()->Tracks();
    for (const std::int32_t index : {0, tracks->Count() + 1}) {
        try {
            (void)tracks->Item(index);
            ADD_FAILURE() << "Item(" << index << ") answered";
        } catch (const EiTunesError& error) {
            EXPECT_EQ(error.Code(), com::DISP_E_BADINDEX) << error.what();
        }
    }
    remote->Quit();
}

TEST_F(ComTest, AddsTracksAndPlaylistsThroughComIntoTheLibraryFile) {
    Register();
    const std::filesystem::path media = FDir / "New Song.mp3";
    standin::WriteSilentMp3(media, "Added Through COM", "Test Artist", "Test Album");
    {
        TComPtr<IiTunes> app = CoiTunesApp::Create();
        TComPtr<IITLibraryPlaylist> library = app->LibraryPlaylist();
        const std::int32_t before = library->Tracks()->Count();

        TComPtr<IITOperationStatus> status = library->AddFile(media.string());
        ASSERT_TRUE(status);
        for (int polls = 0; status->InProgress(); ++polls) {
            ASSERT_LT(polls, 500) << "the add never finished";
            std::this_thread::sleep_for(10ms);
        }
        TComPtr<IITTrack> added = status->Tracks()->Item(1);
        EXPECT_EQ(added->Name(), "Added Through COM");
        EXPECT_EQ(added->Kind(), ITTrackKind::ITTrackKindFile);
        EXPECT_EQ(library->Tracks()->Count(), before + 1);
        added->SetRating(80);
        added->SetPlayedCount(7);

        TComPtr<IITURLTrack> stream = library->AddURL("http://radio.example/stream");
        ASSERT_TRUE(stream);
        EXPECT_EQ(stream->URL(), "http://radio.example/stream");

        TComPtr<IITUserPlaylist> folder =
            com::Query<IITUserPlaylist>(app->CreateFolder("Folder Through COM"));
        ASSERT_TRUE(folder);
        EXPECT_EQ(folder->SpecialKind(),
                  ITUserPlaylistSpecialKind::ITUserPlaylistSpecialKindFolder);
        TComPtr<IITUserPlaylist> inner =
            com::Query<IITUserPlaylist>(folder->CreatePlaylist("Playlist Through COM"));
        ASSERT_TRUE(inner);
        EXPECT_EQ(inner->Parent()->Name(), "Folder Through COM");
        (void)inner->AddTrack(com::TVariant::FromDispatch(added));
        (void)inner->AddTrack(com::TVariant::FromDispatch(stream));
        ASSERT_EQ(inner->Tracks()->Count(), 2);
        EXPECT_EQ(inner->Tracks()->Item(2)->Name(), stream->Name());
        // An object that is not the application's is refused with the code of a bad argument.
        try {
            (void)inner->AddTrack(com::TVariant::FromInt32(5));
            ADD_FAILURE() << "AddTrack took a number";
        } catch (const EiTunesError& error) {
            EXPECT_EQ(error.Code(), com::E_INVALIDARG) << error.what();
        }
        app->Quit();
    }
    // Quit saved the library: it holds what was added, as the stand-in reads it.
    TComPtr<standin::TStandiniTunes> saved = standin::TStandiniTunes::Open(FLibrary);
    const std::vector<std::string> lines = Describe(*saved);
    const auto has = [&](const std::string& part) {
        for (const std::string& line : lines) {
            if (line.find(part) != std::string::npos) return true;
        }
        return false;
    };
    EXPECT_TRUE(has("Added Through COM|1|Test Artist|Test Album|"));
    EXPECT_TRUE(has("Folder Through COM/Playlist Through COM|2|"));
    TComPtr<IITTrack> added;
    TComPtr<IITTrackCollection> tracks = saved->LibraryPlaylist()->Tracks();
    for (std::int32_t i = 1; i <= tracks->Count(); ++i) {
        if (tracks->Item(i)->Name() == "Added Through COM") added = tracks->Item(i);
    }
    ASSERT_TRUE(added);
    EXPECT_EQ(added->Rating(), 80);
    EXPECT_EQ(added->PlayedCount(), 7);
}

TEST_F(ComTest, CreatingAnApplicationThatIsNotRegisteredFailsWithTheCode) {
    ASSERT_EQ(RunTestApp(L"--unregister"), 0u);
    try {
        (void)CoiTunesApp::Create();
        ADD_FAILURE() << "an application was created without a registration";
    } catch (const EiTunesError& error) {
        EXPECT_TRUE(error.Code() == CO_E_CLASSSTRING || error.Code() == REGDB_E_CLASSNOTREG)
            << error.what();
        EXPECT_NE(std::string(error.what()).find("not registered"), std::string::npos)
            << error.what();
    }
}

TEST_F(ComTest, CallsAfterQuitFailWithTheirCode) {
    Register();
    TComPtr<IiTunes> app = CoiTunesApp::Create();
    TComPtr<IITTrackCollection> tracks = app->LibraryPlaylist()->Tracks();
    app->Quit();
    try {
        (void)tracks->Count();
        ADD_FAILURE() << "a call after Quit answered";
    } catch (const EiTunesError& error) {
        EXPECT_TRUE(com::Failed(error.Code())) << error.what();
        EXPECT_NE(std::string(error.what()).find("IITTrackCollection.Count"), std::string::npos)
            << error.what();
    }
}

TEST_F(ComTest, SessionEmptiesTheLibraryAndRestoresItThroughCom) {
    Register();
    const std::filesystem::path media = FDir / "Restored.mp3";
    standin::WriteSilentMp3(media, "Restored Song", "Restorer", "Restored Album");
    TTrack file;
    file.ID = 1;
    file.Kind = static_cast<std::uint32_t>(ITTrackKind::ITTrackKindFile);
    file.Name_ = "Restored Song";
    file.Location = media.string();
    file.Rating = 60;
    file.PlayedCount = 12;
    file.PlayedDate = 45000.25;
    file.Comment = "kept through COM";
    TTrack missing;
    missing.ID = 2;
    missing.Kind = file.Kind;
    missing.Location = (FDir / "gone.mp3").string();
    TTrack url;
    url.ID = 3;
    url.Kind = static_cast<std::uint32_t>(ITTrackKind::ITTrackKindURL);
    url.URL = "http://radio.example/restored";
    TPlaylist folder;
    folder.ID = 10;
    folder.Name_ = "Restored Folder";
    folder.Kind = static_cast<std::uint32_t>(ITPlaylistKind::ITPlaylistKindUser);
    folder.SpecialKind =
        static_cast<std::uint32_t>(ITUserPlaylistSpecialKind::ITUserPlaylistSpecialKindFolder);
    TPlaylist inner;
    inner.ID = 11;
    inner.Name_ = "Restored Playlist";
    inner.Kind = folder.Kind;
    inner.Parent = folder.ID;
    {
        TiTunesTiming timing;
        timing.PollInterval = 10ms;
        timing.AddPollInterval = 10ms;
        TiTunes session(timing);
        session.Clear();
        // Left: the library playlist and the built-in and smart playlists, no track.
        EXPECT_EQ(session.GetTracks()->Count(), 0);
        TComPtr<IITPlaylistCollection> playlists = session.GetPlaylists();
        for (std::int32_t i = 1; i <= playlists->Count(); ++i) {
            EXPECT_FALSE(session.IsInControl(*playlists->Item(i))) << playlists->Item(i)->Name();
        }

        EXPECT_TRUE(session.RestoreTrack(file, FDir.Path()));
        EXPECT_FALSE(session.RestoreTrack(missing, FDir.Path()));
        EXPECT_TRUE(session.RestoreTrack(url, FDir.Path()));
        EXPECT_TRUE(session.RestoreTrackDetails(file).empty());
        session.RestorePlaylist(0, folder);
        session.RestorePlaylist(folder.ID, inner);
        const TTrack* members[] = {&file, &missing, &url};
        session.RestorePlaylistTracks(inner.ID, members);
        session.Destroy();
    }
    // The server saved the library when the session quit it.
    TComPtr<standin::TStandiniTunes> saved = standin::TStandiniTunes::Open(FLibrary);
    TComPtr<IITTrackCollection> tracks = saved->LibraryPlaylist()->Tracks();
    ASSERT_EQ(tracks->Count(), 2);
    TComPtr<IITTrack> restored = tracks->Item(1);
    EXPECT_EQ(restored->Name(), "Restored Song");
    EXPECT_EQ(restored->Rating(), 60);
    EXPECT_EQ(restored->PlayedCount(), 12);
    EXPECT_DOUBLE_EQ(restored->PlayedDate(), 45000.25);
    EXPECT_EQ(restored->Comment(), "kept through COM");
    EXPECT_EQ(com::Query<IITURLTrack>(tracks->Item(2))->URL(), url.URL.View());
    std::vector<std::string> restoredPlaylists;
    TComPtr<IITPlaylistCollection> playlists = saved->LibrarySource()->Playlists();
    for (std::int32_t i = 1; i <= playlists->Count(); ++i) {
        TComPtr<IITPlaylist> playlist = playlists->Item(i);
        if (playlist->Name().starts_with("Restored")) {
            std::string line = PathOfNames(*playlist);
            TComPtr<IITTrackCollection> members = playlist->Tracks();
            for (std::int32_t k = 1; k <= members->Count(); ++k) {
                line += "|" + com::Query<IITTrack>(members->Item(k))->Name();
            }
            restoredPlaylists.push_back(line);
        }
    }
    EXPECT_EQ(restoredPlaylists,
              (std::vector<std::string>{
                  "Restored Folder|Restored Song|" + tracks->Item(2)->Name(),
                  "Restored Folder/Restored Playlist|Restored Song|" + tracks->Item(2)->Name()}));
}

TEST_F(ComTest, ASessionWhoseApplicationDiesFailsWithTheCodeAndEnds) {
    // The server's process ends at its 8th call: the session has opened (2 calls) and reads the
    // tracks (3 calls) and their names.
    Register(L"--crash-at 8");
    TiTunesTiming timing;
    timing.PollInterval = 10ms;
    auto session = std::make_unique<TiTunes>(timing);
    TComPtr<IITTrackCollection> tracks = session->GetTracks();
    try {
        for (std::int32_t i = 1; i <= 5; ++i) (void)tracks->Item(i)->Name();
        ADD_FAILURE() << "the calls went on after the server ended";
    } catch (const EiTunesError& error) {
        EXPECT_TRUE(com::Failed(error.Code())) << error.what();
    }
    // Ending the session neither hangs nor throws out of the destructor; Destroy reports the
    // failure of its Quit.
    EXPECT_THROW(session->Destroy(), EiTunesError);
    session.reset();
}

// Records the two events of a modal dialog and those of quitting as they arrive through the
// connection point.
class TDialogRecorder {
public:
    explicit TDialogRecorder(IiTunes& app) {
        FSink.SetOnCOMCallsDisabledEvent([this](TiTunesLibIiTunesEvents&, std::uint32_t reason) {
            Add("disabled " + std::to_string(reason));
        });
        FSink.SetOnCOMCallsEnabledEvent([this](TiTunesLibIiTunesEvents&) { Add("enabled"); });
        FSink.SetOnAboutToPromptUserToQuitEvent(
            [this](TiTunesLibIiTunesEvents&) { Add("about to prompt to quit"); });
        FSink.SetOnQuittingEvent([this](TiTunesLibIiTunesEvents&) { Add("quitting"); });
        FSink.Connect(&app);
    }
    ~TDialogRecorder() { FSink.Disconnect(); }
    TDialogRecorder(const TDialogRecorder&) = delete;
    TDialogRecorder& operator=(const TDialogRecorder&) = delete;

    // Waits (up to 30 s, without calling the server) until `count` events have arrived.
    std::vector<std::string> WaitFor(std::size_t count) {
        std::unique_lock lock(FMutex);
        FArrived.wait_for(lock, 30s, [&] { return FEvents.size() >= count; });
        return FEvents;
    }

private:
    void Add(std::string event) {
        {
            std::lock_guard lock(FMutex);
            FEvents.push_back(std::move(event));
        }
        FArrived.notify_all();
    }

    std::mutex FMutex;
    std::condition_variable FArrived;
    std::vector<std::string> FEvents;
    TiTunesLibIiTunesEvents FSink;
};

// The three named events through which a test drives the server's dialog
// (--modal-dialog-events): the test opens it, learns when every sink has heard that calls are
// disabled, and closes it. Nothing waits for a time to pass.
class TDialogEvents {
public:
    TDialogEvents()
        : FName(L"lyrasafe-test-dialog-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(++gCount)),
          FOpen(Make(L".open")),
          FShown(Make(L".shown")),
          FClose(Make(L".close")) {}

    // The server's options: the dialog opens at the server's `call`th call, or when Open says.
    [[nodiscard]] std::wstring Options(int call = 0) const {
        std::wstring options = L"--modal-dialog-events " + FName;
        if (call > 0) options += L" --modal-dialog-after " + std::to_wstring(call);
        return options;
    }
    void Open() const { SetEvent(FOpen.Get()); }
    // True once every sink has heard "disabled" (false after 30 s).
    [[nodiscard]] bool WaitShown() const {
        return WaitForSingleObject(FShown.Get(), 30'000) == WAIT_OBJECT_0;
    }
    void Close() const { SetEvent(FClose.Get()); }

private:
    win::THandle Make(const wchar_t* which) const {
        win::THandle event(CreateEventW(nullptr, TRUE, FALSE, (FName + which).c_str()));
        if (!event.Valid()) ADD_FAILURE() << "no event: " << win::LastError().message();
        return event;
    }

    static inline std::atomic<int> gCount{0};
    std::wstring FName;
    win::THandle FOpen;
    win::THandle FShown;
    win::THandle FClose;
};

// The server opens its dialog at its 5th call: the last call of the session's GetTracks (the
// session minimises the window in two calls; the library playlist, its kind and its tracks are
// three more). It closes the dialog only once the session has slept three times waiting for it,
// so the test holds whatever the machine's load (a dialog open for a fixed time could close
// before the session got to wait).
TEST_F(ComTest, SessionWaitsWhileTheServerShowsAModalDialog) {
    TDialogEvents dialog;
    Register(dialog.Options(5));
    std::atomic<int> sleepsWhileSuspended{0};
    std::atomic<TiTunes*> sessionPtr{nullptr};
    TiTunesTiming timing;
    timing.PollInterval = 20ms;
    timing.Sleep = [&](std::chrono::milliseconds duration) {
        if (TiTunes* session = sessionPtr.load(); session != nullptr && session->Suspended()) {
            if (++sleepsWhileSuspended == 3) dialog.Close();
        }
        std::this_thread::sleep_for(duration);
    };
    TiTunes session(timing);
    sessionPtr = &session;
    TDialogRecorder recorder(*session.App());

    TComPtr<IITTrackCollection> tracks = session.GetTracks();
    ASSERT_TRUE(dialog.WaitShown());
    // The server fires to the session's sink first (it connected first), and waits for it.
    EXPECT_TRUE(session.Suspended());
    ASSERT_EQ(recorder.WaitFor(1), std::vector<std::string>{"disabled 1"});
    session.Wait();
    EXPECT_GE(sleepsWhileSuspended.load(), 3) << "the session did not wait";
    EXPECT_FALSE(session.Suspended());
    EXPECT_EQ(recorder.WaitFor(2), (std::vector<std::string>{"disabled 1", "enabled"}));
    // The job goes on where it stopped.
    const std::int32_t count = tracks->Count();
    ASSERT_GT(count, 10);
    for (std::int32_t i = 1; i <= count; ++i) EXPECT_FALSE(tracks->Item(i)->Name().empty());
    session.Destroy();
}

TEST_F(ComTest, CallsRefusedAsBusyAreTriedAgainUntilTheDialogCloses) {
    TDialogEvents dialog;
    Register(dialog.Options(5));
    TComPtr<IiTunes> app = CoiTunesApp::Create();
    TDialogRecorder recorder(*app);
    TComPtr<IITBrowserWindow> window = app->BrowserWindow();  // calls 1 and 2
    window->SetMinimized(true);
    TComPtr<IITTrackCollection> tracks = app->LibraryPlaylist()->Tracks();  // 3 to 5
    ASSERT_TRUE(dialog.WaitShown());
    ASSERT_EQ(recorder.WaitFor(1), std::vector<std::string>{"disabled 1"});
    // Without waiting for the event: the server refuses as busy, and the call goes through once
    // the dialog is gone. The dialog closes when a refusal has been counted.
    const std::uint64_t refusedBefore = comwin::BusyRefusalCount();
    std::thread closer([&] {
        const auto limit = std::chrono::steady_clock::now() + 30s;
        while (comwin::BusyRefusalCount() == refusedBefore &&
               std::chrono::steady_clock::now() < limit) {
            std::this_thread::yield();
        }
        dialog.Close();
    });
    const std::int32_t count = tracks->Count();
    closer.join();
    EXPECT_EQ(count, 32);  // the demo library's tracks
    EXPECT_GT(comwin::BusyRefusalCount(), refusedBefore);
    EXPECT_EQ(recorder.WaitFor(2), (std::vector<std::string>{"disabled 1", "enabled"}));
    // The application's own events reach the sink as the server's do.
    app->Quit();
    EXPECT_EQ(recorder.WaitFor(3), (std::vector<std::string>{"disabled 1", "enabled", "quitting"}));
}

// A backup job through COM: once its session is open the server shows its dialog; the job waits
// (its session sleeps on "disabled" without calling), and when the dialog closes it goes on and
// makes the whole backup. No call of the job is refused as busy: it waited for the event.
TEST_F(ComTest, ABackupJobWaitsWhileTheServerShowsAModalDialogAndGoesOn) {
    TDialogEvents dialog;
    Register(dialog.Options());
    TJobOptions options;
    options.SettleDelay = 1ms;
    std::atomic<bool> shown{false};
    // The job's settle delay, on its thread after its session opened.
    options.Sleep = [&](std::chrono::milliseconds) {
        dialog.Open();
        shown = dialog.WaitShown();
    };
    options.Now = [] { return 45678.5; };
    options.FreeSpace = [](const std::filesystem::path&) { return 1e15; };
    std::atomic<int> waits{0};
    options.Session.PollInterval = 20ms;
    options.Session.AddPollInterval = 5ms;
    options.Session.Sleep = [&](std::chrono::milliseconds duration) {
        if (duration == 20ms && ++waits == 3) dialog.Close();
        std::this_thread::sleep_for(duration);
    };
    TBackup backup;
    backup.Name_ = "Through COM";
    backup.BackupTime = 45678.25;
    backup.BackupType = TBackupType::btDbAndFile;
    backup.Location = (FDir / "Backups" / "Through COM").string();
    test::TRecordingReporter reporter;
    TBackupThread job(reporter, backup, options);
    const std::uint64_t refusedBefore = comwin::BusyRefusalCount();
    job.Start();
    ASSERT_TRUE(reporter.WaitFinished());
    job.Join();

    EXPECT_TRUE(shown.load());
    EXPECT_GE(waits.load(), 3) << "the job did not wait for the dialog";
    EXPECT_EQ(comwin::BusyRefusalCount(), refusedBefore);
    ASSERT_EQ(reporter.Last().Method, "ShowEnd") << reporter.Last().Text << reporter.Last().Text2;
    // Every track of the demo library but the one whose file is missing, and every playlist.
    TComPtr<standin::TStandiniTunes> local = standin::TStandiniTunes::Open(FDir / "copy.xml");
    EXPECT_EQ(reporter.Last().Backup.TrackCount, local->LibraryPlaylist()->Tracks()->Count() - 1);
    EXPECT_EQ(reporter.Skipped(TSkipReason::FileNotFound), std::vector<std::string>{"Ghost Track"});
    EXPECT_TRUE(std::filesystem::is_regular_file(FDir / "Backups" / "Through COM" / "iTunes.mdb"));
}

}  // namespace
}  // namespace lyra
