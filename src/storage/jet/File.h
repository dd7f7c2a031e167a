// The files the engine works on, behind one small interface: a disk file (a POSIX descriptor with
// pread and pwrite, or a Windows handle: DiskFile_posix.cpp, DiskFile_win.cpp), a file held in memory (tests, the fuzzer, generated templates) and a wrapper that
// fails on purpose (tests of error paths). Reading and writing at an offset are the only I/O the
// engine does. Thread affinity: one thread per object (the engine's connection is single-threaded).
// Ownership: a TFailingFile owns the file it wraps; everything else owns only its own bytes or
// handle.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace lyra::jet {

class IFile {
public:
    virtual ~IFile() = default;

    // Reads up to `bytes.size()` bytes at `offset` and returns how many were read: fewer only when
    // the file ends first. Throws EIoError when the system refuses the read.
    virtual std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> bytes) = 0;
    // Writes all of `bytes` at `offset`, growing the file when needed. Throws EIoError.
    virtual void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
    // The current size in bytes. Throws EIoError.
    [[nodiscard]] virtual std::uint64_t Size() = 0;
    // Cuts or extends the file to `size` bytes. Throws EIoError.
    virtual void Truncate(std::uint64_t size) = 0;
    // Makes everything written so far durable. Throws EIoError.
    virtual void Sync() = 0;
    // Asks the system to start writing what was written so far to the disk, without waiting, so
    // that a later Sync has less left to do. A hint: never throws.
    virtual void StartWriteback() noexcept {}
    // The name used in messages (the path for disk files).
    [[nodiscard]] virtual const std::string& Name() const noexcept = 0;
};

enum class TOpenMode {
    ReadOnly,   // the file must exist
    ReadWrite,  // the file must exist
    Create,     // created, or emptied when it exists; read and write
};

// A file on disk, reached through a descriptor (a handle on Windows, opened with every sharing mode
// so that a transaction can rename over a file that readers hold) that is closed with the object.
class TDiskFile final : public IFile {
public:
    // Opens `path`; throws EIoError naming the path and the system's reason.
    TDiskFile(const std::filesystem::path& path, TOpenMode mode);
    ~TDiskFile() override;
    TDiskFile(const TDiskFile&) = delete;
    TDiskFile& operator=(const TDiskFile&) = delete;

    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> bytes) override;
    void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
    [[nodiscard]] std::uint64_t Size() override;
    void Truncate(std::uint64_t size) override;
    void Sync() override;
    void StartWriteback() noexcept override;
    [[nodiscard]] const std::string& Name() const noexcept override { return FName; }

#ifdef _WIN32
    using TNative = void*;  // a HANDLE
#else
    using TNative = int;  // a descriptor
#endif
    // The open descriptor or handle (for copying the file whole).
    [[nodiscard]] TNative Descriptor() const noexcept { return FFd; }
    // True while `path` names this very file (the same inode on the same device, the same file
    // index on the same volume); false once it was replaced by another file or removed. Never
    // throws.
    [[nodiscard]] bool IsAt(const std::filesystem::path& path) const noexcept;

private:
    TNative FFd{};
    std::filesystem::path FPath;
    std::string FName;
};

// A file held in memory.
class TMemFile final : public IFile {
public:
    explicit TMemFile(std::vector<std::uint8_t> bytes = {}, std::string name = "memory");

    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> bytes) override;
    void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
    [[nodiscard]] std::uint64_t Size() override { return FBytes.size(); }
    void Truncate(std::uint64_t size) override;
    void Sync() override {}
    [[nodiscard]] const std::string& Name() const noexcept override { return FName; }

    // The current content.
    [[nodiscard]] const std::vector<std::uint8_t>& Bytes() const noexcept { return FBytes; }

private:
    std::vector<std::uint8_t> FBytes;
    std::string FName;
};

// Wraps a file and fails on purpose: every call after the `failOnCall`-th (counting reads, writes,
// size queries, truncations and syncs from 1), and every write once `failAfterBytes` bytes have
// been written in total (the failing write writes nothing). A failure throws EIoError("injected
// failure").
class TFailingFile final : public IFile {
public:
    static constexpr std::uint64_t kNever = UINT64_MAX;

    TFailingFile(std::unique_ptr<IFile> inner, std::uint64_t failOnCall,
                 std::uint64_t failAfterBytes = kNever);

    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> bytes) override;
    void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
    [[nodiscard]] std::uint64_t Size() override;
    void Truncate(std::uint64_t size) override;
    void Sync() override;
    [[nodiscard]] const std::string& Name() const noexcept override { return FInner->Name(); }

    [[nodiscard]] std::uint64_t Calls() const noexcept { return FCalls; }
    [[nodiscard]] std::uint64_t BytesWritten() const noexcept { return FWritten; }
    [[nodiscard]] IFile& Inner() noexcept { return *FInner; }

private:
    void Count();

    std::unique_ptr<IFile> FInner;
    std::uint64_t FFailOnCall;
    std::uint64_t FFailAfterBytes;
    std::uint64_t FCalls = 0;
    std::uint64_t FWritten = 0;
};

}  // namespace lyra::jet
