// Page access over a file: pages of 4096 bytes by number, decrypted when the database is encrypted
// (RC4 per page, key = database key XOR page number), kept in a small cache, read ahead in runs
// when a caller knows it will scan consecutive pages. Also parses page 0, the header page.
//
// Writing is write-back: Modify and Fresh hand out a page to change in memory ("dirty"), which
// every later read sees at once; Flush writes the dirty pages to the file in runs. A page somebody
// still holds a TPageRef to is copied before it changes, so a reader's view never moves under it.
//
// Thread affinity: one thread (the connection's). Ownership: the pager borrows its IFile, which
// must outlive it until Close(); a TPageRef keeps its bytes alive on its own, also after eviction
// from the cache.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "storage/jet/File.h"
#include "storage/jet/Format.h"

namespace lyra::jet {

using TPageBytes = std::array<std::uint8_t, kPageSize>;
using TPageRef = std::shared_ptr<const TPageBytes>;

// What page 0 says, unmasked.
struct TDatabaseHeader {
    std::uint8_t Version = 0;
    std::uint16_t CodePage = 0;
    std::uint32_t EncryptionKey = 0;  // 0: pages are stored in clear
    std::uint16_t SortLcid = 0;       // default text sort order (0x0409 = General)
    std::uint8_t SortVersion = 0;
    double CreationDate = 0;  // OLE Automation date
};

// XORs the masked region of page 0 (0x18..0x97) with the header keystream; masking and unmasking
// are the same operation. `page0` must hold at least 0x98 bytes (EInvalidArgument otherwise).
void ToggleHeaderMask(std::span<std::uint8_t> page0);

// Parses page 0 as stored in the file. Throws ECorruptDatabase (page 0) for a file that is not a
// Jet database, and ENotSupported for Jet 3 (Access 97) and ACE (Access 2007 and later) files.
[[nodiscard]] TDatabaseHeader ParseHeader(const TPageBytes& page0, const std::string& file);

class TPager {
public:
    static constexpr std::size_t kDefaultCachePages = 512;  // 2 MiB
    static constexpr std::uint32_t kMaxReadAhead = 32;      // pages per read (128 KiB)

    // Reads the file's size; reads no page yet.
    explicit TPager(IFile& file, std::size_t cachePages = kDefaultCachePages);

    // Pages 1 and later are RC4-decrypted with this key from now on (0 = stored in clear).
    void SetEncryptionKey(std::uint32_t key);
    [[nodiscard]] std::uint32_t EncryptionKey() const noexcept { return FKey; }

    // Whole pages in the file.
    [[nodiscard]] std::uint32_t PageCount() const noexcept { return FPageCount; }
    // True when the file ends part way into page `number` (a truncated file).
    [[nodiscard]] bool IsCutOff(std::uint32_t number) const noexcept {
        return number == FPageCount && FTailBytes != 0;
    }
    [[nodiscard]] const std::string& FileName() const noexcept { return FName; }

    // Page `number`, decrypted (page 0 as stored). Throws ECorruptDatabase when the page lies past
    // the end of the file or is cut off by it, EIoError when reading fails, EDatabaseError after
    // Close().
    [[nodiscard]] TPageRef Page(std::uint32_t number);
    // Loads pages first .. first+count-1 that are not cached yet with as few reads as possible
    // (clipped to the file and to kMaxReadAhead). Errors as Page().
    void Prefetch(std::uint32_t first, std::uint32_t count);

    // Writes page `number` (encrypting it when the database is encrypted, page 0 excepted) and
    // replaces the cached copy. Writing one page past the last one grows the file by a page.
    void WritePage(std::uint32_t number, const TPageBytes& bytes);

    // Page `number` to change in memory: its current content, from now on dirty. Errors as Page().
    [[nodiscard]] TPageBytes& Modify(std::uint32_t number);
    // Page `number` to fill from scratch: all zeros, dirty, nothing read. `number` may be the page
    // just past the last one (the database grows by a page).
    [[nodiscard]] TPageBytes& Fresh(std::uint32_t number);
    // Writes every dirty page to the file (in runs of consecutive pages); they stay cached.
    void Flush();
    [[nodiscard]] std::size_t DirtyCount() const noexcept { return FDirty.size(); }

    // Forgets every cached page and reads the file's size again (after someone else wrote to it).
    // EDatabaseError when changes are not flushed yet.
    void Refresh();
    // Drops the cache; every later call throws EDatabaseError("the database is closed").
    void Close() noexcept;
    [[nodiscard]] bool IsClosed() const noexcept { return FClosed; }

    // Pages read from the file since construction (for tests and benchmarks).
    [[nodiscard]] std::uint64_t PagesRead() const noexcept { return FPagesRead; }

private:
    void CheckOpen() const;
    void CheckRange(std::uint32_t number) const;
    void Decrypt(std::uint32_t number, TPageBytes& bytes) const;
    void Remember(std::uint32_t number, std::shared_ptr<TPageBytes> page);
    std::shared_ptr<TPageBytes> NewPage();

    IFile& FFile;
    std::string FName;
    std::size_t FCapacity;
    std::uint32_t FKey = 0;
    std::uint32_t FPageCount = 0;
    std::uint32_t FTailBytes = 0;  // bytes of a last, incomplete page
    bool FClosed = false;
    std::uint64_t FPagesRead = 0;
    std::vector<std::uint8_t> FRunBuffer;  // what one read brings in
    // Cached pages are held as writable buffers so that an evicted page nobody else holds can be
    // reused for the next one read, instead of freeing one buffer and allocating another.
    std::unordered_map<std::uint32_t, std::shared_ptr<TPageBytes>> FCache;
    std::vector<std::shared_ptr<TPageBytes>> FSpare;
    std::deque<std::uint32_t> FOrder;  // cached page numbers, oldest first
    std::unordered_map<std::uint32_t, std::shared_ptr<TPageBytes>> FDirty;  // changed, not written
    std::uint32_t FFilePages = 0;    // whole pages the file holds (PageCount() counts new ones too)
    std::size_t FUnsyncedPages = 0;  // written since the last writeback hint
    static constexpr std::size_t kWritebackPages = 2048;  // 8 MiB
};

}  // namespace lyra::jet
