/*
 * Reads and writes the pages of a Jet file through one cache and one set of unwritten changes.
 * Page looks in FDirty, then in FCache, then calls Prefetch, which reads a run of pages in one
 * call, decrypts each page into a pooled buffer and files it with Remember. Remember evicts the
 * oldest page first and recycles buffers that no TPageRef holds into FSpare for NewPage. Modify
 * and Fresh move a page from FCache to FDirty, where reads find it, and Flush writes encrypted
 * copies in runs and hands the clear buffers back to the cache. FPageCount counts every page that
 * exists, while FFilePages counts only those the file holds, so Prefetch never reads a page that
 * only Fresh has made.
 */
#include "storage/jet/Pager.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "storage/jet/Coding.h"
#include "storage/jet/Rc4.h"
#include "text/Error.h"

namespace lyra::jet {

// A new TRc4 on each call starts the keystream from its beginning, so calling this twice on the
// same bytes restores them.
void ToggleHeaderMask(std::span<std::uint8_t> page0) {
    if (page0.size() < header::kMaskedStart + header::kMaskedLength) {
        throw EInvalidArgument("jet: header page too short to unmask");
    }
    TRc4(kHeaderMaskKey).Apply(page0.subspan(header::kMaskedStart, header::kMaskedLength));
}

// The page type, engine name and version are read from the bytes as stored, and the other fields
// from an unmasked copy, so the caller's page is not changed.
TDatabaseHeader ParseHeader(const TPageBytes& page0, const std::string& file) {
    const TByteReader raw(page0, file, 0);
    const std::string_view name(reinterpret_cast<const char*>(page0.data() + header::kEngineName),
                                15);
    // This test runs before the signature test so that such a file gets ENotSupported rather than
    // a corrupt-database error.
    if (name == "Standard ACE DB") {
        throw ENotSupported(file + ": an Access 2007 or later (ACE) database; only Jet 4 is read");
    }
    if (raw.U8(0) != static_cast<std::uint8_t>(TPageType::Header) || name != "Standard Jet DB") {
        raw.Fail(header::kEngineName, "not a Jet database (no \"Standard Jet DB\" signature)");
    }
    const std::uint8_t version = raw.U8(header::kVersion);
    if (version == header::kVersionJet3) {
        throw ENotSupported(file + ": a Jet 3 (Access 97) database; only Jet 4 is read");
    }
    if (version != header::kVersionJet4) {
        throw ENotSupported(file + ": database version " + std::to_string(version) +
                            " (Access 2007 or later); only Jet 4 is read");
    }
    TPageBytes clear = page0;
    ToggleHeaderMask(clear);
    const TByteReader page(clear, file, 0);
    TDatabaseHeader result;
    result.Version = version;
    result.CodePage = page.U16(header::kCodePage);
    result.EncryptionKey = page.U32(header::kEncryptionKey);
    result.SortLcid = page.U16(header::kSortOrder);
    result.SortVersion = page.U8(header::kSortOrder + 3);
    result.CreationDate = page.F64(header::kCreationDate);
    return result;
}

// Capacity is raised to at least kMaxReadAhead so that a whole read-ahead run can be cached
// without evicting its own first pages; for example, cachePages 8 gives a capacity of 32.
TPager::TPager(IFile& file, std::size_t cachePages)
    : FFile(file), FName(file.Name()), FCapacity(std::max<std::size_t>(cachePages, kMaxReadAhead)) {
    Refresh();
}

void TPager::SetEncryptionKey(std::uint32_t key) {
    // Cached pages were decrypted with the old key, so they are dropped, and an unchanged key
    // keeps them; dirty pages are not touched.
    if (key == FKey) return;
    FKey = key;
    FCache.clear();
    FOrder.clear();
}

void TPager::Refresh() {
    CheckOpen();
    // Dirty pages past the file's end would fall outside the page count read below, so this runs
    // only when nothing is waiting to be flushed.
    if (!FDirty.empty()) throw EDatabaseError(FName + ": changes not written yet");
    FCache.clear();
    FOrder.clear();
    const std::uint64_t size = FFile.Size();
    // Example: a file of 10 pages plus 100 bytes gives FPageCount 10 and FTailBytes 100, and page
    // 10 then counts as cut off.
    const std::uint64_t pages = size / kPageSize;
    // Page numbers are 24 bits inside row pointers, 32 bits elsewhere: a bigger file is not Jet.
    if (pages > UINT32_MAX) {
        throw ECorruptDatabase(FName, 0, 0, "file too large for a Jet database");
    }
    FPageCount = static_cast<std::uint32_t>(pages);
    FFilePages = FPageCount;
    FTailBytes = static_cast<std::uint32_t>(size % kPageSize);
}

// Dirty pages are dropped without being written; a TPageRef already handed out keeps its bytes.
void TPager::Close() noexcept {
    FClosed = true;
    FCache.clear();
    FOrder.clear();
    FDirty.clear();
}

void TPager::CheckOpen() const {
    if (FClosed) throw EDatabaseError(FName + ": the database is closed");
}

// Numbers below FPageCount pass, including pages that only Fresh has made. Example: with 10 pages
// and a 100-byte tail, page 10 is reported as truncated at 100 bytes and page 11 as past the end.
void TPager::CheckRange(std::uint32_t number) const {
    if (number < FPageCount) return;
    if (number == FPageCount && FTailBytes != 0) {
        throw ECorruptDatabase(FName, number, FTailBytes,
                               "the file ends inside this page (truncated file)");
    }
    throw ECorruptDatabase(
        FName, number, 0,
        "page lies past the end of the file (" + std::to_string(FPageCount) + " pages)");
}

void TPager::Decrypt(std::uint32_t number, TPageBytes& bytes) const {
    // Page 0 is never encrypted here, because its header region has its own mask; key 0 means the
    // file is stored in clear.
    if (FKey == 0 || number == 0) return;
    // The page key goes to RC4 as four bytes, least significant first; for page 5, only bits 0 and
    // 2 of the database key flip.
    const std::uint32_t key = FKey ^ number;
    const std::uint8_t keyBytes[4] = {
        static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(key >> 8U),
        static_cast<std::uint8_t>(key >> 16U), static_cast<std::uint8_t>(key >> 24U)};
    TRc4(keyBytes).Apply(bytes);
}

// Eviction is first in, first out, not by most recent use, because FOrder lists page numbers in
// the order they were cached.
void TPager::Remember(std::uint32_t number, std::shared_ptr<TPageBytes> page) {
    while (FCache.size() >= FCapacity && !FOrder.empty()) {
        const auto oldest = FCache.find(FOrder.front());
        FOrder.pop_front();
        if (oldest == FCache.end()) continue;  // left the cache when it was changed
        // A use count of 1 means only the cache holds the buffer, so no reader sees it change when
        // NewPage hands it out again; at most kMaxReadAhead buffers are kept spare.
        if (oldest->second.use_count() == 1 && FSpare.size() < kMaxReadAhead) {
            FSpare.push_back(std::move(oldest->second));
        }
        FCache.erase(oldest);
    }
    FCache.emplace(number, std::move(page));
    FOrder.push_back(number);
}

std::shared_ptr<TPageBytes> TPager::NewPage() {
    // A new buffer is left uninitialized, and every caller overwrites all of its bytes.
    if (FSpare.empty()) return std::make_shared_for_overwrite<TPageBytes>();
    std::shared_ptr<TPageBytes> page = std::move(FSpare.back());
    FSpare.pop_back();
    return page;
}

TPageRef TPager::Page(std::uint32_t number) {
    CheckOpen();
    // Unflushed changes take precedence over the cached file copy, so a reader sees a Modify at
    // once; the emptiness test skips the lookup when nothing is dirty.
    if (!FDirty.empty()) {
        if (const auto dirty = FDirty.find(number); dirty != FDirty.end()) return dirty->second;
    }
    if (const auto found = FCache.find(number); found != FCache.end()) return found->second;
    // On a miss, Prefetch checks the range, throwing for pages outside the file, and fills the
    // cache entry that at() then finds.
    Prefetch(number, 1);
    return FCache.at(number);
}

void TPager::Prefetch(std::uint32_t first, std::uint32_t count) {
    CheckOpen();
    CheckRange(first);
    // FPageCount - first cannot wrap around, because CheckRange has passed. Example: first 30 of
    // 40 pages with count 100 is clipped to 10.
    count = std::min({count, kMaxReadAhead, FPageCount - first});
    // Stop the run at the first page we already hold, changed or not, and at the end of what the
    // file holds (pages past it exist only in memory).
    std::uint32_t run = 0;
    // Example: with first 10, count 32 and page 13 already cached, the run is pages 10 to 12 and
    // one read brings them in.
    while (run < count && first + run < FFilePages && !FCache.contains(first + run) &&
           (FDirty.empty() || !FDirty.contains(first + run))) {
        ++run;
    }
    if (run == 0) return;

    // One read for the run into a buffer kept for the purpose, then a heap page per page: small
    // allocations of one size that the allocator recycles, where a fresh block per run would be
    // mapped and faulted in anew every time.
    FRunBuffer.resize(std::size_t{run} * kPageSize);
    const std::uint64_t offset = std::uint64_t{first} * kPageSize;
    const std::size_t got = FFile.ReadAt(offset, FRunBuffer);
    // A short read means the file shrank: got / kPageSize whole pages arrived, so the read stops
    // inside page first plus that number, at byte got % kPageSize.
    if (got < FRunBuffer.size()) {
        const auto page = static_cast<std::uint32_t>(first + got / kPageSize);
        throw ECorruptDatabase(FName, page, static_cast<std::uint32_t>(got % kPageSize),
                               "the file ends inside this page (it shrank while open)");
    }
    FPagesRead += run;
    for (std::uint32_t i = 0; i < run; ++i) {
        std::shared_ptr<TPageBytes> page = NewPage();
        std::memcpy(page->data(), FRunBuffer.data() + std::size_t{i} * kPageSize, kPageSize);
        Decrypt(first + i, *page);
        Remember(first + i, std::move(page));
    }
}

void TPager::WritePage(std::uint32_t number, const TPageBytes& bytes) {
    CheckOpen();
    // Only numbers at or past the end are checked, so the page just past the last one passes when
    // there is no partial tail, and the write grows the file.
    if (number > FPageCount || (number == FPageCount && FTailBytes != 0)) CheckRange(number);
    // A direct write overrides any unflushed change to this page.
    FDirty.erase(number);
    std::shared_ptr<TPageBytes> stored = NewPage();
    *stored = bytes;
    Decrypt(number, *stored);  // RC4 encrypts and decrypts alike
    FFile.WriteAt(std::uint64_t{number} * kPageSize, *stored);
    if (number == FPageCount) ++FPageCount;
    FFilePages = std::max(FFilePages, number + 1);
    *stored = bytes;
    // The cached buffer is replaced rather than written into, so any TPageRef to the old contents
    // stays unchanged.
    if (const auto found = FCache.find(number); found != FCache.end()) {
        found->second = std::move(stored);
    } else {
        Remember(number, std::move(stored));
    }
}

TPageBytes& TPager::Modify(std::uint32_t number) {
    CheckOpen();
    if (const auto dirty = FDirty.find(number); dirty != FDirty.end()) {
        // Somebody reads this version: give them this one and change a copy.
        if (dirty->second.use_count() > 1) {
            auto copy = std::make_shared_for_overwrite<TPageBytes>();
            *copy = *dirty->second;
            dirty->second = std::move(copy);
        }
        return *dirty->second;
    }
    // The dirty page starts as a copy of the content Page returns, and Page throws for numbers out
    // of range.
    const TPageRef current = Page(number);
    auto page = NewPage();
    *page = *current;
    FCache.erase(number);  // its place in FOrder is skipped when it comes up
    // From here until Flush, only the dirty map holds this page.
    return *FDirty.emplace(number, std::move(page)).first->second;
}

TPageBytes& TPager::Fresh(std::uint32_t number) {
    CheckOpen();
    if (number > FPageCount || (number == FPageCount && FTailBytes != 0)) CheckRange(number);
    auto page = NewPage();
    page->fill(0);
    FCache.erase(number);
    // Any dirty version is replaced, so earlier unflushed changes to this page are discarded.
    FDirty[number] = page;
    // FFilePages is not raised, because the page exists only in memory until Flush writes it, so
    // Prefetch will not try to read it.
    if (number == FPageCount) ++FPageCount;
    return *page;
}

void TPager::Flush() {
    CheckOpen();
    if (FDirty.empty()) return;
    std::vector<std::uint32_t> numbers;
    numbers.reserve(FDirty.size());
    for (const auto& entry : FDirty) numbers.push_back(entry.first);
    // Sorting lets consecutive numbers form runs. Example: dirty pages 3, 4, 5 and 9 are written
    // in two calls, 3 to 5 and then 9.
    std::sort(numbers.begin(), numbers.end());
    // One write per run of consecutive pages.
    for (std::size_t first = 0; first < numbers.size();) {
        std::size_t end = first + 1;
        while (end < numbers.size() && numbers[end] == numbers[end - 1] + 1 &&
               end - first < kMaxReadAhead) {
            ++end;
        }
        FRunBuffer.resize((end - first) * kPageSize);
        for (std::size_t i = first; i < end; ++i) {
            std::uint8_t* at = FRunBuffer.data() + (i - first) * kPageSize;
            std::memcpy(at, FDirty.at(numbers[i])->data(), kPageSize);
            // Encryption is applied to the copy in FRunBuffer, so the dirty buffers stay in clear
            // and can go to the cache as they are.
            if (FKey != 0 && numbers[i] != 0) {
                const std::uint32_t key = FKey ^ numbers[i];
                const std::uint8_t keyBytes[4] = {
                    static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(key >> 8U),
                    static_cast<std::uint8_t>(key >> 16U), static_cast<std::uint8_t>(key >> 24U)};
                TRc4(keyBytes).Apply(std::span<std::uint8_t>(at, kPageSize));
            }
        }
        FFile.WriteAt(std::uint64_t{numbers[first]} * kPageSize, FRunBuffer);
        FFilePages = std::max(FFilePages, numbers[end - 1] + 1);
        // The count carries across calls, so many small flushes also reach the writeback
        // threshold.
        FUnsyncedPages += end - first;
        first = end;
    }
    // Large writes: let the disk start on them now rather than all at the final sync.
    if (FUnsyncedPages >= kWritebackPages) {
        FFile.StartWriteback();
        FUnsyncedPages = 0;
    }
    // Pages move back to the cache only after every run is written, so a write that throws leaves
    // all of them dirty.
    for (const std::uint32_t number : numbers) {
        auto node = FDirty.extract(number);
        Remember(number, std::move(node.mapped()));
    }
}

}  // namespace lyra::jet
