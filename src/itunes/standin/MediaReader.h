// TMediaReader: reads the media files that the stand-in application's add operations take, on a
// thread of its own, so that an add operation is in progress exactly while its file is being read,
// as the music application's own is. Whoever asks for a read that the worker has not begun yet
// does it at once on its own thread: a caller that polls its operation right away (as the session
// does) never waits for the worker to be scheduled. So that a stream of additions costs no system
// call per file, a worker that is busy looks at the queue every kPickUpDelay rather than being
// woken for each read; after kIdleRounds looks at an empty queue it sleeps until the next read.
// Thread affinity: Post and Finish are called by the application's thread (one at a time); the
// worker is internal. Ownership: the application owns the reader, which joins its worker when it is
// destroyed; a read is shared by the operation that posted it and the reader's queue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "itunes/standin/Library.h"

namespace lyra::standin {

// What the application learns from a media file when it adds it.
struct TMediaInfo {
    bool IsFile = false;  // the path names a regular file that could be opened
    // Name, tags, audio properties, size and modification date, when the file holds sound the
    // library can play; null otherwise. Made for the library to keep.
    std::shared_ptr<TLibTrack> Track;
};

// One read: the file, and what was learnt once it is done.
class TMediaRead {
public:
    TMediaRead(std::filesystem::path path, bool withTags) noexcept
        : FPath(std::move(path)), FWithTags(withTags) {}

    // What the read found. Only once Finish has said that it is done.
    [[nodiscard]] const TMediaInfo& Info() const noexcept { return FInfo; }
    [[nodiscard]] TMediaInfo& Info() noexcept { return FInfo; }

private:
    friend class TMediaReader;
    enum class TState { Queued, Reading, Done };

    void Run();

    const std::filesystem::path FPath;
    const bool FWithTags;  // false: only whether the file is there
    TState FState = TState::Queued;
    TMediaInfo FInfo;
};

class TMediaReader {
public:
    // How often a worker that is not asleep takes up reads left in the queue, and how many looks
    // at an empty queue it takes before it sleeps.
    static constexpr std::chrono::milliseconds kPickUpDelay{2};
    static constexpr int kIdleRounds = 50;

    TMediaReader() = default;
    ~TMediaReader();
    TMediaReader(const TMediaReader&) = delete;
    TMediaReader& operator=(const TMediaReader&) = delete;

    // Queues the read of the media file at `path`: its tags and audio properties, or (without
    // `withTags`) only whether it is a file. The worker starts with the first read.
    [[nodiscard]] std::shared_ptr<TMediaRead> Post(std::filesystem::path path, bool withTags);
    // Whether `read` is done: a read still queued is done now on the calling thread; one that the
    // worker is doing is waited for at most `patience`.
    [[nodiscard]] bool Finish(TMediaRead& read, std::chrono::milliseconds patience);

private:
    void Work();

    std::mutex FMutex;
    std::condition_variable FQueued;  // a read was queued for a sleeping worker, or stop
    std::condition_variable FDone;    // a read the worker did is done
    std::deque<std::shared_ptr<TMediaRead>> FQueue;
    bool FAsleep = false;    // the worker waits for FQueued
    bool FStopping = false;  // the reader is being destroyed
    int FWaiting = 0;        // callers waiting for FDone
    std::thread FWorker;
};

}  // namespace lyra::standin
