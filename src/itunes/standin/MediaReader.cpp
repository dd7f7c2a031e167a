/*
 * Runs each posted TMediaRead exactly once, on the worker thread or in Finish on the caller's
 * thread, with FMutex guarding the queue, every read's state and the worker flags. A read goes
 * Queued, Reading, Done; whichever thread takes it out of the queue runs it with the lock released
 * and marks it Done after taking the lock again. Finish claims a read still queued before the
 * worker can, and otherwise waits on FDone. The worker signals FDone only while FWaiting counts a
 * waiter.
 */
#include "itunes/standin/MediaReader.h"

#include <system_error>

#include "itunes/standin/StandiniTunes.h"

namespace lyra::standin {

void TMediaRead::Run() {
    if (FWithTags) {
        FInfo.Track = std::make_shared<TLibTrack>();
        // A failed tag read leaves Track null, so IsFile falls back to the plain file check below.
        if (!ReadMediaFile(FPath, *FInfo.Track)) FInfo.Track.reset();
    }
    if (FInfo.Track) {
        FInfo.IsFile = true;
    } else {
        std::error_code error;
        // The error_code overload reports failure as false rather than throwing on the worker
        // thread.
        FInfo.IsFile = std::filesystem::is_regular_file(FPath, error);
    }
}

TMediaReader::~TMediaReader() {
    {
        std::lock_guard lock(FMutex);
        // Set under the lock so that the worker's wait predicate cannot miss it between its check
        // and its sleep.
        FStopping = true;
    }
    FQueued.notify_all();
    if (FWorker.joinable()) FWorker.join();
}

std::shared_ptr<TMediaRead> TMediaReader::Post(std::filesystem::path path, bool withTags) {
    auto read = std::make_shared<TMediaRead>(std::move(path), withTags);
    bool wake = false;
    {
        std::lock_guard lock(FMutex);
        FQueue.push_back(read);
        // The worker is started by the first Post only, and joined only by the destructor.
        if (!FWorker.joinable()) {
            FWorker = std::thread([this] { Work(); });
        }
        // Only a sleeping worker is notified; one still polling picks the read up within
        // kPickUpDelay.
        wake = FAsleep;
    }
    if (wake) FQueued.notify_one();
    return read;
}

bool TMediaReader::Finish(TMediaRead& read, std::chrono::milliseconds patience) {
    std::unique_lock lock(FMutex);
    if (read.FState == TMediaRead::TState::Queued) {
        // Not begun: done here rather than waiting for the worker. It is most often the last read
        // queued.
        for (auto queued = FQueue.rbegin(); queued != FQueue.rend(); ++queued) {
            if (queued->get() == &read) {
                // next(...).base() turns the reverse iterator into the forward one for the same
                // element.
                FQueue.erase(std::next(queued).base());
                break;
            }
        }
        read.FState = TMediaRead::TState::Reading;
        lock.unlock();
        read.Run();
        lock.lock();
        read.FState = TMediaRead::TState::Done;
        return true;
    }
    // Lets the worker skip notify_all when nobody is waiting.
    ++FWaiting;
    const bool done =
        FDone.wait_for(lock, patience, [&] { return read.FState == TMediaRead::TState::Done; });
    --FWaiting;
    return done;
}

void TMediaReader::Work() {
    std::unique_lock lock(FMutex);
    int idleRounds = 0;
    while (!FStopping) {
        if (FQueue.empty()) {
            if (idleRounds < kIdleRounds) {
                ++idleRounds;
                FQueued.wait_for(lock, kPickUpDelay);
            } else {
                FAsleep = true;
                FQueued.wait(lock, [&] { return FStopping || !FQueue.empty(); });
                FAsleep = false;
            }
            continue;
        }
        idleRounds = 0;
        std::shared_ptr<TMediaRead> read = std::move(FQueue.front());
        FQueue.pop_front();
        // An operation that is gone no longer wants its read.
        if (read.use_count() == 1) continue;
        read->FState = TMediaRead::TState::Reading;
        lock.unlock();
        read->Run();
        lock.lock();
        read->FState = TMediaRead::TState::Done;
        if (FWaiting > 0) FDone.notify_all();
    }
}

}  // namespace lyra::standin
