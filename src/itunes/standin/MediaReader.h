// TMediaReader: reads the media files that the stand-in application's add operations take, on a
// thread of its own, so that an add operation is in progress exactly while its file is being read,
// as the music application's own is. Whoever asks for a read that the worker has not begun yet
// does it at once on its own thread: a caller never waits for the worker to be scheduled, and a
// busy machine costs a wake-up at most.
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
    bool Taken = false;   // it holds sound the library can play; Track is filled
    TLibTrack Track;      // name, tags, audio properties, size, modification date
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
    void Work(std::stop_token stop);

    std::mutex FMutex;
    std::condition_variable_any FChanged;
    std::deque<std::shared_ptr<TMediaRead>> FQueue;
    std::jthread FWorker;  // last: stopped and joined before the rest goes
};

}  // namespace lyra::standin
