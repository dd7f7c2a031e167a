#include "itunes/standin/MediaReader.h"

#include <system_error>

#include "itunes/standin/StandiniTunes.h"

namespace lyra::standin {

void TMediaRead::Run() {
    if (FWithTags) FInfo.Taken = ReadMediaFile(FPath, FInfo.Track);
    if (FInfo.Taken) {
        FInfo.IsFile = true;
    } else {
        std::error_code error;
        FInfo.IsFile = std::filesystem::is_regular_file(FPath, error);
    }
}

TMediaReader::~TMediaReader() {
    if (FWorker.joinable()) {
        FWorker.request_stop();
        FWorker.join();
    }
}

std::shared_ptr<TMediaRead> TMediaReader::Post(std::filesystem::path path, bool withTags) {
    auto read = std::make_shared<TMediaRead>(std::move(path), withTags);
    {
        std::lock_guard lock(FMutex);
        FQueue.push_back(read);
        if (!FWorker.joinable()) {
            FWorker = std::jthread([this](std::stop_token stop) { Work(std::move(stop)); });
        }
    }
    FChanged.notify_all();
    return read;
}

bool TMediaReader::Finish(TMediaRead& read, std::chrono::milliseconds patience) {
    std::unique_lock lock(FMutex);
    if (read.FState == TMediaRead::TState::Queued) {
        // Not begun: done here rather than waiting for the worker. The worker drops it from the
        // queue when it comes to it.
        read.FState = TMediaRead::TState::Reading;
        lock.unlock();
        read.Run();
        lock.lock();
        read.FState = TMediaRead::TState::Done;
        return true;
    }
    return FChanged.wait_for(lock, patience,
                             [&] { return read.FState == TMediaRead::TState::Done; });
}

void TMediaReader::Work(std::stop_token stop) {
    std::unique_lock lock(FMutex);
    while (true) {
        if (!FChanged.wait(lock, stop, [&] { return !FQueue.empty(); })) return;
        std::shared_ptr<TMediaRead> read = std::move(FQueue.front());
        FQueue.pop_front();
        // Taken by its caller already, or given up by it (the operation is gone).
        if (read->FState != TMediaRead::TState::Queued || read.use_count() == 1) continue;
        read->FState = TMediaRead::TState::Reading;
        lock.unlock();
        read->Run();
        lock.lock();
        read->FState = TMediaRead::TState::Done;
        FChanged.notify_all();
    }
}

}  // namespace lyra::standin
