// TMediaSource: the bytes of one media file as its tag readers ask for them. A tag lies in a few
// known places (the start, the end, the atoms or chunks a container names), so the source reads
// the start of the file once (further when a tag there is larger), the end when it is asked for,
// and serves every other request with one read of its own; it never reads the file through. It
// opens regular files only (never blocking on a pipe or a device) and reads at offsets
// (TReadOnlyFile: pread, or ReadFile with an offset on Windows).
// Thread affinity: one thread per object. Ownership: the source owns its file and buffers;
// the views it returns are valid until its next call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "text/FileIo.h"

namespace lyra::standin {

class TMediaSource {
public:
    // How much of the start is read at once: the tags of most files without pictures and the
    // first audio frame after them (a read more costs more than the bytes). A request that starts
    // there and goes on further extends it (to a multiple of this past what is asked), up to
    // kMaxHead.
    static constexpr std::size_t kHeadBytes = 8 * 1024;
    static constexpr std::size_t kMaxHead = 8 * 1024 * 1024;
    // How much of the end is read at first: an ID3v1 tag and an APE footer before it.
    static constexpr std::size_t kTailBytes = 512;

    // Opens `path`; IsOpen() is false when it is not a regular file that can be read.
    explicit TMediaSource(const std::filesystem::path& path);
    TMediaSource(const TMediaSource&) = delete;
    TMediaSource& operator=(const TMediaSource&) = delete;

    [[nodiscard]] bool IsOpen() const noexcept { return FFile.IsOpen(); }
    [[nodiscard]] std::uint64_t Size() const noexcept { return FSize; }
    // When the file was last written, in UTC seconds.
    [[nodiscard]] std::int64_t Modified() const noexcept { return FModified; }

    // Up to `length` bytes at `offset`; fewer at the end of the file or when reading fails.
    [[nodiscard]] std::string_view Bytes(std::uint64_t offset, std::size_t length);
    // Makes sure that the last `length` bytes of the file (at most) are held; reads them once.
    void HoldTail(std::size_t length);

    // Bytes read from the file so far (tests make sure that a file is not read through).
    [[nodiscard]] std::uint64_t BytesRead() const noexcept { return FBytesRead; }

private:
    // Bytes read from the file into memory that is not cleared first.
    class TBuffer {
    public:
        [[nodiscard]] std::size_t Size() const noexcept { return FSize; }
        [[nodiscard]] std::string_view View() const noexcept { return {FData.get(), FSize}; }
        // Room for `size` bytes, keeping the ones held; returns where byte `from` goes.
        char* Grow(std::size_t size, std::size_t from);
        void Resize(std::size_t size) noexcept { FSize = size; }

    private:
        std::unique_ptr<char[]> FData;
        std::size_t FSize = 0;
        std::size_t FCapacity = 0;
    };

    // Reads up to `length` bytes at `offset` into `buffer`; the count read.
    std::size_t ReadAt(std::uint64_t offset, char* buffer, std::size_t length);
    // Replaces the content of `buffer` with up to `length` bytes at `offset`.
    void ReadInto(std::uint64_t offset, std::size_t length, TBuffer& buffer);

    TReadOnlyFile FFile;
    std::uint64_t FSize = 0;
    std::int64_t FModified = 0;
    TBuffer FHead;  // the first bytes of the file
    TBuffer FTail;  // the last bytes of the file, once asked for
    std::uint64_t FTailStart = 0;
    TBuffer FScratch;  // what a request elsewhere read
    std::uint64_t FBytesRead = 0;
};

}  // namespace lyra::standin
