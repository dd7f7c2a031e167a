// Reading index B-trees: every entry of an index in order (to check it against the rows, and to
// rebuild it with changes), and the rows whose key equals a given key (to find a row by its ID).
// Pages hold entries back to back from 0x1E0, a bitmap marks where each ends, and all entries of a
// page but the first may leave out a prefix they share with the first. A leaf entry is a key and a
// row pointer (3-byte big-endian page, 1-byte row); a node entry adds the child page and stands for
// the last entry under that child; a node's last child may be named only in its "tail" field.
// Thread affinity: the pager's thread. Ownership: values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/jet/Coding.h"
#include "storage/jet/IndexBuilder.h"
#include "storage/jet/Pager.h"

namespace lyra::jet {

struct TIndexTree {
    TIndexEntries Entries;              // leaf entries, in leaf-chain order
    std::vector<std::uint32_t> Pages;   // every page of the tree, sorted
    std::vector<std::string> Problems;  // broken invariants; empty for a sound tree
    std::size_t Levels = 0;             // pages from the root to a leaf, both counted
};

// Walks the tree whose root is `root` and whose pages belong to the table with definition page
// `owner`. Checks page types and owners, entry bitmaps and free space, the order of entries, that
// node entries name the last entry of their child, child tails, the leaf chain and the links of
// node pages; what does not hold goes to Problems (a tree it cannot follow at all stops there).
// Throws only for pages outside the file (ECorruptDatabase) and I/O errors.
[[nodiscard]] TIndexTree ReadIndexTree(TPager& pager, std::uint32_t root, std::uint32_t owner);

// The rows of the entries whose key equals `key`, in index order, found from the root down.
// Throws ECorruptDatabase for a tree it cannot follow.
[[nodiscard]] std::vector<TRowPointer> FindIndexRows(TPager& pager, std::uint32_t root,
                                                     TByteSpan key);

// The key and row of the last entry of the tree (found down its right edge), or nothing for an
// empty tree. Throws ECorruptDatabase for a tree it cannot follow.
struct TLastIndexEntry {
    TBytes Key;
    TRowPointer Row;
};
[[nodiscard]] std::optional<TLastIndexEntry> LastIndexEntry(TPager& pager, std::uint32_t root);

// Adds `entries` (sorted, each after the tree's last entry) at the end of the tree: its last leaf
// is rewritten with them, and the node entries that name that leaf's last entry are updated, in
// place. Returns false, changing nothing, when they do not fit that leaf (or a node entry grows
// past its page); the caller then builds the tree anew. Throws ECorruptDatabase.
[[nodiscard]] bool AppendToIndexTree(TPager& pager, std::uint32_t root,
                                     const TIndexEntries& entries);

// Compares two keys as the index orders them: unsigned bytes, a prefix first.
[[nodiscard]] int CompareIndexKeys(TByteSpan a, TByteSpan b) noexcept;

}  // namespace lyra::jet
