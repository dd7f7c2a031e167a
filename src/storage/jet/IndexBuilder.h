// Building an index B-tree in one go from all its entries (a key and the row it points at).
//
// Index pages hold entries back to back from offset 0x1E0, with a bitmap marking where each entry
// ends, at most 3,616 bytes of entries a page. Leaf entries are key + row pointer; node entries add
// the child page, and stand for the last entry under that child. A node page lists all its children
// but the last as entries and names the last in its "child tail" field (a node with a single child
// lists it as an entry). Leaves form one chain (previous/next) across the whole index; node pages
// are chained only with the pages of the same parent. The root page never moves: a table
// definition names it, so the top of the tree is written there. Entries are stored whole (no shared
// prefix).
// Thread affinity: any thread; a TIndexEntries belongs to its builder.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "storage/jet/Coding.h"
#include "storage/jet/Format.h"

namespace lyra::jet {

inline constexpr std::size_t kIndexEntriesOffset = 0x1E0;
inline constexpr std::size_t kIndexEntryMaskOffset = 27;
inline constexpr std::size_t kIndexEntryMaskSize = 453;
inline constexpr std::size_t kIndexPageCapacity = kPageSize - kIndexEntriesOffset;  // 3,616

// The entries of one index, kept in one buffer (no allocation per entry).
class TIndexEntries {
public:
    void Add(TByteSpan key, TRowPointer row);
    // Makes room for `entries` entries whose keys take `keyBytes` bytes together.
    void Reserve(std::size_t entries, std::size_t keyBytes);
    // Sorts by key bytes (unsigned, a prefix first), then by row pointer.
    void Sort();
    void Clear();

    [[nodiscard]] std::size_t Size() const noexcept { return FEntries.size(); }
    [[nodiscard]] TByteSpan Key(std::size_t i) const noexcept {
        return {FKeys.data() + FEntries[i].Offset, FEntries[i].Length};
    }
    [[nodiscard]] TRowPointer Row(std::size_t i) const noexcept { return FEntries[i].Row; }
    // Distinct keys (requires sorted entries): the statistic a table definition keeps per index.
    [[nodiscard]] std::uint32_t UniqueKeys() const;
    // The first position i > 0 whose key equals the key before it, or Size() (requires sorted).
    // Keys equal to `nullKey` (the key of a row that is NULL in every column of the index) never
    // count as duplicates: a unique index holds any number of them.
    [[nodiscard]] std::size_t FirstDuplicate(TByteSpan nullKey = {}) const;

private:
    struct TEntry {
        std::uint32_t Offset;
        std::uint32_t Length;
        TRowPointer Row;
    };
    TBytes FKeys;
    std::vector<TEntry> FEntries;
};

// The pages of a built index.
struct TIndexImage {
    std::vector<std::pair<std::uint32_t, TBytes>> Pages;  // root first
    std::vector<std::uint32_t> PageNumbers;               // sorted, for the index's usage map
};

// Builds the tree of sorted `entries` for a table whose TDEF is `owner`: the top page goes to
// `rootPage`, every other page to a page number from `allocate`. With no entries the root is an
// empty leaf. Raises EInvalidArgument for an entry larger than a page can hold.
[[nodiscard]] TIndexImage BuildIndex(const TIndexEntries& entries, std::uint32_t rootPage,
                                     std::uint32_t owner,
                                     const std::function<std::uint32_t()>& allocate);

}  // namespace lyra::jet
