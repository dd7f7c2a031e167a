// Where a database file lives, and how a write transaction replaces it as a whole. A transaction
// never changes the file that readers have open: it takes the database's write lock, changes a
// private copy, and publishes the copy in one step (for a file on disk: the copy is made durable,
// renamed over the database and the folder made durable; on Windows FlushFileBuffers and
// MoveFileExW with MOVEFILE_WRITE_THROUGH). A crash at any instant leaves the old
// file or the new one, never a mixture; a reader keeps the file it opened until it looks again.
//
// The write lock of a file on disk is an exclusive lock (flock(2); LockFileEx on Windows) on a lock
// file beside the database (".NAME.lock" for NAME), held only while a transaction runs and removed
// when it ends, so that writers in any process, and in one process on separate connections, take turns; a writer that
// does not get it within the wait raises EFileInUse. Copies are named ".NAME.tx-PID-N" beside the
// database; one that a crash left behind is removed by the next writer.
//
// Thread affinity: one thread per store (the connection's). Ownership: a store owns its lock and
// the copy it hands out until it is published or discarded.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "storage/jet/File.h"

namespace lyra::jet {

class IDatabaseStore {
public:
    virtual ~IDatabaseStore() = default;

    // The name used in messages (the path for files on disk).
    [[nodiscard]] virtual const std::string& Name() const noexcept = 0;
    // Opens the database as it is now, for reading. Throws EIoError.
    [[nodiscard]] virtual std::unique_ptr<IFile> OpenCurrent() = 0;
    // True when `current` (from OpenCurrent or Publish) is no longer the database: another writer
    // has replaced it since. Never throws.
    [[nodiscard]] virtual bool IsReplaced(IFile& current) noexcept = 0;
    // Takes the write lock, waiting up to `wait` for another writer to finish. Throws EFileInUse
    // when the wait runs out, EIoError when no lock can be made (a read-only folder).
    virtual void Lock(std::chrono::milliseconds wait) = 0;
    // A private, writable copy of the database as it is now. Requires the lock. Throws EIoError.
    [[nodiscard]] virtual std::unique_ptr<IFile> CopyForWriting() = 0;
    // Makes `copy` (the file CopyForWriting gave, with every change written to it) the database,
    // durably. From then on `copy` is the current database. Requires the lock. Throws EIoError;
    // the database is then unchanged.
    virtual void Publish(IFile& copy) = 0;
    // Throws away the copy, if one was made and not published. Never throws.
    virtual void Discard() noexcept = 0;
    // Releases the lock, if held. Never throws.
    virtual void Unlock() noexcept = 0;
};

// A database file on disk.
class TDiskStore final : public IDatabaseStore {
public:
    explicit TDiskStore(std::filesystem::path path);
    ~TDiskStore() override;
    TDiskStore(const TDiskStore&) = delete;
    TDiskStore& operator=(const TDiskStore&) = delete;

    [[nodiscard]] const std::string& Name() const noexcept override { return FName; }
    [[nodiscard]] std::unique_ptr<IFile> OpenCurrent() override;
    [[nodiscard]] bool IsReplaced(IFile& current) noexcept override;
    void Lock(std::chrono::milliseconds wait) override;
    [[nodiscard]] std::unique_ptr<IFile> CopyForWriting() override;
    void Publish(IFile& copy) override;
    void Discard() noexcept override;
    void Unlock() noexcept override;

    // The lock file of a database.
    [[nodiscard]] static std::filesystem::path LockPath(const std::filesystem::path& database);

private:
    std::filesystem::path FPath;
    std::string FName;
    std::intptr_t FLock = -1;  // the lock file's descriptor, or its Windows HANDLE
    std::filesystem::path FCopy;  // the unpublished copy, if any
};

// A database held by a file object of the caller's (a file in memory, a failing file in tests):
// copies are made in memory. There is no lock: the file is this connection's alone.
class TFileStore final : public IDatabaseStore {
public:
    explicit TFileStore(std::unique_ptr<IFile> file);

    [[nodiscard]] const std::string& Name() const noexcept override { return FName; }
    [[nodiscard]] std::unique_ptr<IFile> OpenCurrent() override;
    [[nodiscard]] bool IsReplaced(IFile&) noexcept override { return false; }
    void Lock(std::chrono::milliseconds) override {}
    [[nodiscard]] std::unique_ptr<IFile> CopyForWriting() override;
    void Publish(IFile& copy) override {
        FCurrent = &copy;
        FPending = nullptr;
    }
    void Discard() noexcept override { FPending = nullptr; }
    void Unlock() noexcept override {}

private:
    std::unique_ptr<IFile> FFirst;  // handed out by the first OpenCurrent
    IFile* FCurrent = nullptr;      // the current database (owned by its TDatabaseFile)
    IFile* FPending = nullptr;      // the copy being changed
    std::string FName;
};

}  // namespace lyra::jet
