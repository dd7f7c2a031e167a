/*
 * Reads, checks and extends index B-trees on their pages. ReadPage decodes one page into whole
 * entries by walking the end-of-entry bitmap and putting back the shared prefix; every other
 * function works from its result. ReadIndexTree walks the whole tree depth first, collecting leaf
 * entries in key order and recording structural faults as strings. FindIndexRows descends by key
 * and then follows the leaf chain. RightEdge feeds LastIndexEntry and AppendToIndexTree, which add
 * sorted entries past the current last one to the rightmost leaf in place; pages are written
 * through pager.Modify only after every new page image has been built and found to fit.
 */
#include "storage/jet/IndexReader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <set>

#include "storage/jet/Format.h"
#include "text/Error.h"

namespace lyra::jet {
namespace {

// Page header offsets, read by ReadPage and partly rewritten by WriteEntries: free bytes (U16),
// owning table page, previous and next sibling, child tail, and the length of the prefix that
// later entries share with the first one (U16).
constexpr std::size_t kFreeSpace = 2;
constexpr std::size_t kOwner = 4;
constexpr std::size_t kPrevious = 12;
constexpr std::size_t kNext = 16;
constexpr std::size_t kTail = 20;
constexpr std::size_t kPrefix = 24;
constexpr std::size_t kPointerSize = 4;  // row pointer in an entry
constexpr std::size_t kChildSize = 4;    // child page in a node entry
// Bounds both the recursion in ReadIndexTree and the descent loops, so a cycle of node pages ends
// in an error instead of running forever.
constexpr std::size_t kMaxDepth = 32;

// Reads `length` bytes (at most 4, the width of the result) most significant first: bytes 00 01 02
// with length 3 give 258.
std::uint32_t BigEndian(TByteSpan bytes, std::size_t at, std::size_t length) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < length; ++i) value = (value << 8U) | bytes[at + i];
    return value;
}

// One index page, its entries rebuilt whole (the shared prefix put back).
struct TIndexPage {
    bool Leaf = false;
    std::uint32_t Owner = 0;
    std::uint32_t Previous = 0;
    std::uint32_t Next = 0;
    std::uint32_t Tail = 0;
    std::uint16_t FreeSpace = 0;
    // Stored bytes, with prefixes left out, as the position of the last mask bit; the free-space
    // check compares against this, not against Data.size().
    std::size_t Used = 0;           // bytes of entries as stored
    TBytes Data;                    // the entries, whole (the shared prefix put back), back to back
    // Cumulative: Entry(i) spans Ends[i-1] to Ends[i], and Entry(0) starts at 0.
    std::vector<std::size_t> Ends;  // where each entry ends in Data

    [[nodiscard]] std::size_t Count() const noexcept { return Ends.size(); }
    [[nodiscard]] TByteSpan Entry(std::size_t i) const noexcept {
        const std::size_t start = i == 0 ? 0 : Ends[i - 1];
        return {Data.data() + start, Ends[i] - start};
    }
};

// Page 0 and pages past the end are rejected up front; every fault here raises ECorruptDatabase,
// through Fail or directly.
TIndexPage ReadPage(TPager& pager, std::uint32_t number) {
    if (number == 0 || number >= pager.PageCount()) {
        throw ECorruptDatabase(
            pager.FileName(), number, 0,
            "index page lies outside the file (" + std::to_string(pager.PageCount()) + " pages)");
    }
    const TPageRef ref = pager.Page(number);
    const TByteReader page(*ref, pager.FileName(), number);
    TIndexPage result;
    const std::uint8_t type = page.U8(0);
    if (type != kPageIndexLeaf && type != kPageIndexNode) {
        page.Fail(0, "expected an index page, found page type " + std::to_string(type));
    }
    result.Leaf = type == kPageIndexLeaf;
    result.Owner = page.U32(kOwner);
    result.Previous = page.U32(kPrevious);
    result.Next = page.U32(kNext);
    result.Tail = page.U32(kTail);
    result.FreeSpace = page.U16(kFreeSpace);
    const std::size_t prefix = page.U16(kPrefix);
    // Every entry must hold at least its row pointer (and a child page on a node), so callers can
    // subtract these from the entry size without wrapping below zero.
    const std::size_t least = result.Leaf ? kPointerSize : kPointerSize + kChildSize;
    result.Data.reserve(kIndexPageCapacity);
    TBytes shared;  // the first entry's bytes that later entries leave out
    // The mask and every entry lie inside the page (0x1E0 + 3,616 bytes = 4,096): only the bits
    // that are set are visited, and their bytes read in place.
    static_assert(kIndexEntriesOffset + kIndexPageCapacity <= kPageSize);
    static_assert(kIndexEntryMaskOffset + kIndexEntryMaskSize <= kIndexEntriesOffset);
    const std::uint8_t* const bytes = ref->data();
    std::size_t start = 0;
    // Mask bit n marks an entry ending n bytes into the entry area: set bits 10 and 25 give stored
    // entries [0,10) and [10,25). Bits are visited lowest first, so `start` is always the end of
    // the previous entry.
    for (std::size_t byte = 0; byte < kIndexEntryMaskSize; ++byte) {
        unsigned bits = bytes[kIndexEntryMaskOffset + byte];
        // Bit 0 would end an entry of zero bytes.
        if (byte == 0) bits &= ~1U;  // bit 0 ends no entry
        while (bits != 0) {
            const unsigned b = static_cast<unsigned>(std::countr_zero(bits));
            bits &= bits - 1;
            const std::size_t bit = byte * 8 + b;
            // A bit of exactly 3,616 is kept, since an entry may end at the end of the page; the
            // mask's 3,624 bits leave a few past the area.
            if (bit > kIndexPageCapacity) break;  // the bits past the entry area mean nothing
            const std::uint8_t* const raw = bytes + kIndexEntriesOffset + start;
            if (!result.Ends.empty()) {
                // The first entry is stored whole, so the prefix can only be checked against it
                // once a second entry appears.
                if (prefix > result.Ends.front()) {
                    page.Fail(kPrefix, "shared prefix of " + std::to_string(prefix) +
                                           " bytes is longer than the first entry");
                }
                // The prefix is copied once from the first rebuilt entry; with a prefix of 0
                // `shared` stays empty and adds nothing. With prefix 3 and a first entry starting
                // ABC, a second stored as XY becomes ABCXY.
                if (shared.empty() && prefix != 0) {
                    shared.assign(result.Data.begin(),
                                  result.Data.begin() + static_cast<std::ptrdiff_t>(prefix));
                }
                result.Data.insert(result.Data.end(), shared.begin(), shared.end());
            }
            result.Data.insert(result.Data.end(), raw, raw + (bit - start));
            // The length of the rebuilt entry, shared prefix included.
            const std::size_t length =
                result.Data.size() - (result.Ends.empty() ? 0 : result.Ends.back());
            if (length < least) {
                page.Fail(kIndexEntriesOffset + start,
                          "index entry of " + std::to_string(length) + " bytes is too short");
            }
            result.Ends.push_back(result.Data.size());
            start = bit;
        }
    }
    result.Used = start;
    return result;
}

// The row pointer right after the key: a 3-byte big-endian page, then the row byte.
TRowPointer EntryRow(TByteSpan entry, std::size_t keyLength) {
    return {BigEndian(entry, keyLength, 3), entry[keyLength + 3]};
}

// Orders by key and then by row pointer, the order TIndexEntries::Sort gives and the leaves must
// keep.
int CompareEntries(TByteSpan keyA, TRowPointer rowA, TByteSpan keyB, TRowPointer rowB) {
    const int order = CompareIndexKeys(keyA, keyB);
    if (order != 0) return order;
    return rowA < rowB ? -1 : (rowB < rowA ? 1 : 0);
}

}  // namespace

// Unsigned byte order with a proper prefix first: {7F 01} sorts before {7F 01 00}. memcmp is
// skipped when either key is empty, so an empty span's data pointer is never passed to it.
int CompareIndexKeys(TByteSpan a, TByteSpan b) noexcept {
    const std::size_t common = std::min(a.size(), b.size());
    if (common != 0) {
        const int order = std::memcmp(a.data(), b.data(), common);
        if (order != 0) return order;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// A damaged page read by ReadPage becomes a line in tree.Problems and the walk carries on; Entries
// keeps every leaf entry in visiting order, which is key order when the tree is sound.
TIndexTree ReadIndexTree(TPager& pager, std::uint32_t root, std::uint32_t owner) {
    TIndexTree tree;
    std::vector<std::uint32_t> leaves;
    std::set<std::uint32_t> seen;
    std::size_t leafDepth = 0;
    const auto problem = [&tree](std::uint32_t page, const std::string& what) {
        tree.Problems.push_back("index page " + std::to_string(page) + ": " + what);
    };
    // The last leaf entry under a page: its place in tree.Entries.
    struct TLast {
        std::size_t Entry = 0;
        bool Empty = true;
    };
    std::function<TLast(std::uint32_t, std::size_t)> visit = [&](std::uint32_t number,
                                                                 std::size_t depth) -> TLast {
        TLast last;
        if (depth > kMaxDepth) {
            problem(number, "the tree is deeper than " + std::to_string(kMaxDepth) + " levels");
            return last;
        }
        // A page met a second time is reported and not read again, which stops cycles and shared
        // children.
        if (!seen.insert(number).second) {
            problem(number, "reached twice");
            return last;
        }
        // Recorded before the read, so pages that fail to read still count among the index's
        // pages.
        tree.Pages.push_back(number);
        TIndexPage page;
        try {
            page = ReadPage(pager, number);
        } catch (const ECorruptDatabase& error) {
            tree.Problems.push_back(error.what());
            return last;
        }
        if (page.Owner != owner) {
            problem(number, "belongs to table page " + std::to_string(page.Owner) + ", not " +
                                std::to_string(owner));
        }
        // With 100 bytes of entries stored, the header must record 3,516 free.
        if (page.FreeSpace != kIndexPageCapacity - page.Used) {
            problem(number, "records " + std::to_string(page.FreeSpace) + " bytes free, " +
                                std::to_string(kIndexPageCapacity - page.Used) + " are");
        }
        if (page.Leaf) {
            // The first leaf reached fixes the depth every later leaf must match; a root that is
            // itself a leaf gives Levels = 1.
            if (leafDepth == 0) leafDepth = depth + 1;
            if (depth + 1 != leafDepth) problem(number, "leaves at different depths");
            if (page.Tail != 0) problem(number, "a leaf with a child tail");
            leaves.push_back(number);
            for (std::size_t e = 0; e < page.Count(); ++e) {
                const TByteSpan entry = page.Entry(e);
                const std::size_t keyLength = entry.size() - kPointerSize;
                const TByteSpan key(entry.data(), keyLength);
                const TRowPointer row = EntryRow(entry, keyLength);
                const std::size_t count = tree.Entries.Size();
                // Entries must be strictly increasing across all leaves, so an entry repeating the
                // previous key and row is reported as well.
                if (count != 0 && CompareEntries(tree.Entries.Key(count - 1),
                                                 tree.Entries.Row(count - 1), key, row) >= 0) {
                    problem(number, "entries out of order");
                }
                tree.Entries.Add(key, row);
            }
            if (page.Count() != 0) last = {tree.Entries.Size() - 1, false};
            return last;
        }
        std::vector<std::uint32_t> children;
        for (std::size_t e = 0; e < page.Count(); ++e) {
            const TByteSpan entry = page.Entry(e);
            const std::size_t keyLength = entry.size() - kPointerSize - kChildSize;
            const std::uint32_t child = BigEndian(entry, keyLength + kPointerSize, kChildSize);
            children.push_back(child);
            // The child is visited before its entry is checked, so the entry can be compared with
            // the last leaf entry collected under that child.
            const TLast sub = visit(child, depth + 1);
            const TByteSpan key(entry.data(), keyLength);
            if (sub.Empty ||
                CompareEntries(tree.Entries.Key(sub.Entry), tree.Entries.Row(sub.Entry), key,
                               EntryRow(entry, keyLength)) != 0) {
                problem(number, "a node entry does not name its child's last entry");
            }
            // A node's last entry is that of its last non-empty child; the tail, visited after the
            // entries, overrides it.
            if (!sub.Empty) last = sub;
        }
        // A node with one entry and no tail is accepted: a single child is listed as an entry.
        if (page.Count() >= 2 && page.Tail == 0) {
            problem(number, "several children but no tail");
        }
        if (page.Tail != 0) {
            children.push_back(page.Tail);
            const TLast sub = visit(page.Tail, depth + 1);
            if (!sub.Empty) last = sub;
        }
        if (children.empty()) {
            problem(number, "a node page without children");
            return last;
        }
        // Node children are linked only among themselves.
        for (std::size_t i = 0; i < children.size(); ++i) {
            const TPageRef child = pager.Page(children[i]);
            // Siblings sit at one level, so a leaf first child means all are leaves; those are
            // checked against the whole leaf chain after the walk.
            if ((*child)[0] != kPageIndexNode) break;
            const TByteReader reader(*child, pager.FileName(), children[i]);
            const std::uint32_t previous = i == 0 ? 0 : children[i - 1];
            const std::uint32_t next = i + 1 == children.size() ? 0 : children[i + 1];
            if (reader.U32(kPrevious) != previous || reader.U32(kNext) != next) {
                problem(children[i], "node page not linked with its siblings");
            }
        }
        return last;
    };
    // The recursion appends leaves left to right, which is the order the chain check below
    // expects.
    visit(root, 0);
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        const TByteReader reader(*pager.Page(leaves[i]), pager.FileName(), leaves[i]);
        const std::uint32_t previous = i == 0 ? 0 : leaves[i - 1];
        const std::uint32_t next = i + 1 == leaves.size() ? 0 : leaves[i + 1];
        if (reader.U32(kPrevious) != previous || reader.U32(kNext) != next) {
            problem(leaves[i], "leaf chain broken");
        }
    }
    std::sort(tree.Pages.begin(), tree.Pages.end());
    tree.Levels = leafDepth;
    return tree;
}

// A node entry stands for the last entry under its child, so the first entry whose key is not
// below the sought key leads to the child that can hold it; equal keys that spill into later
// leaves are picked up by walking the chain.
std::vector<TRowPointer> FindIndexRows(TPager& pager, std::uint32_t root, TByteSpan key) {
    std::vector<TRowPointer> rows;
    std::uint32_t number = root;
    for (std::size_t depth = 0;; ++depth) {
        if (depth > kMaxDepth) {
            throw ECorruptDatabase(pager.FileName(), root, 0, "index tree too deep to follow");
        }
        const TIndexPage page = ReadPage(pager, number);
        if (page.Leaf) break;
        std::uint32_t child = page.Tail;
        for (std::size_t e = 0; e < page.Count(); ++e) {
            const TByteSpan entry = page.Entry(e);
            const std::size_t keyLength = entry.size() - kPointerSize - kChildSize;
            if (CompareIndexKeys({entry.data(), keyLength}, key) >= 0) {
                child = BigEndian(entry, keyLength + kPointerSize, kChildSize);
                break;
            }
        }
        // No entry matched and there is no tail, as in a node listing its single child as an
        // entry: the last entry's child is taken.
        if (child == 0 && page.Count() != 0) {
            const TByteSpan entry = page.Entry(page.Count() - 1);
            child = BigEndian(entry, entry.size() - kChildSize, kChildSize);
        }
        // A node without entries or tail holds nothing to search.
        if (child == 0) return rows;
        number = child;
    }
    // Along the leaf chain while the keys are not past the one sought.
    std::set<std::uint32_t> seen;
    // `seen` stops a leaf chain that loops back on itself.
    while (number != 0 && seen.insert(number).second) {
        const TIndexPage page = ReadPage(pager, number);
        for (std::size_t e = 0; e < page.Count(); ++e) {
            const TByteSpan entry = page.Entry(e);
            const std::size_t keyLength = entry.size() - kPointerSize;
            const int order = CompareIndexKeys({entry.data(), keyLength}, key);
            if (order > 0) return rows;
            if (order == 0) rows.push_back(EntryRow(entry, keyLength));
        }
        number = page.Next;
    }
    return rows;
}

namespace {

// One page of the right edge of a tree, and how it reaches the next page down.
struct TEdgeStep {
    std::uint32_t Number = 0;
    TIndexPage Page;
    // The sentinel means the step descended through the child tail.
    std::size_t ViaEntry = static_cast<std::size_t>(-1);  // the entry naming the child; npos: tail
};

// Returns the rightmost path, root first and leaf last; a node's tail is taken when set, otherwise
// the child of its last entry.
std::vector<TEdgeStep> RightEdge(TPager& pager, std::uint32_t root) {
    std::vector<TEdgeStep> path;
    std::uint32_t number = root;
    for (std::size_t depth = 0;; ++depth) {
        if (depth > kMaxDepth) {
            throw ECorruptDatabase(pager.FileName(), root, 0, "index tree too deep to follow");
        }
        TEdgeStep step;
        step.Number = number;
        step.Page = ReadPage(pager, number);
        if (step.Page.Leaf) {
            path.push_back(std::move(step));
            return path;
        }
        std::uint32_t child = step.Page.Tail;
        if (child == 0) {
            if (step.Page.Count() == 0) {
                throw ECorruptDatabase(pager.FileName(), number, 0, "a node page without children");
            }
            step.ViaEntry = step.Page.Count() - 1;
            const TByteSpan entry = step.Page.Entry(step.ViaEntry);
            child = BigEndian(entry, entry.size() - kChildSize, kChildSize);
        }
        path.push_back(std::move(step));
        number = child;
    }
}

// Rewrites the entries of an index page (the header kept), stored whole; false when they do not
// fit.
bool FitsPage(std::size_t bytes) { return bytes <= kIndexPageCapacity; }

// Only the free space and prefix fields of the header change; the prefix is set to 0 so ReadPage
// takes every entry whole. Mask and entry area are zeroed together, then each end sets its bit:
// end 10 sets bit 2 of mask byte 1.
void WriteEntries(TPageBytes& page, const TBytes& data, const std::vector<std::size_t>& ends) {
    PutU16(std::span<std::uint8_t>(page), kFreeSpace,
           static_cast<std::uint16_t>(kIndexPageCapacity - data.size()));
    PutU16(std::span<std::uint8_t>(page), kPrefix, 0);
    std::fill(page.begin() + kIndexEntryMaskOffset, page.end(), 0);
    for (const std::size_t end : ends) {
        page[kIndexEntryMaskOffset + end / 8] =
            static_cast<std::uint8_t>(page[kIndexEntryMaskOffset + end / 8] | (1U << (end % 8)));
    }
    std::copy(data.begin(), data.end(),
              page.begin() + static_cast<std::ptrdiff_t>(kIndexEntriesOffset));
}

}  // namespace

// Gives nullopt when the rightmost leaf holds no entries; otherwise copies out the key of its last
// entry together with the row pointer.
std::optional<TLastIndexEntry> LastIndexEntry(TPager& pager, std::uint32_t root) {
    const std::vector<TEdgeStep> path = RightEdge(pager, root);
    const TIndexPage& leaf = path.back().Page;
    if (leaf.Count() == 0) return std::nullopt;
    const TByteSpan entry = leaf.Entry(leaf.Count() - 1);
    const std::size_t keyLength = entry.size() - kPointerSize;
    return TLastIndexEntry{
        TBytes(entry.begin(), entry.begin() + static_cast<std::ptrdiff_t>(keyLength)),
        EntryRow(entry, keyLength)};
}

// `entries` must be sorted, since only the first is checked against the tree's last entry. Returns
// false, with nothing written, whenever the caller has to rebuild the tree instead; true when all
// entries went in or there were none.
bool AppendToIndexTree(TPager& pager, std::uint32_t root, const TIndexEntries& entries) {
    if (entries.Size() == 0) return true;
    const std::vector<TEdgeStep> path = RightEdge(pager, root);
    const TIndexPage& leaf = path.back().Page;
    // Appending needs the new entries to sort strictly after the current last one: a new key equal
    // to the last, with a row pointer no greater, forces a rebuild.
    if (leaf.Count() != 0) {
        const TByteSpan last = leaf.Entry(leaf.Count() - 1);
        const std::size_t keyLength = last.size() - kPointerSize;
        if (CompareEntries({last.data(), keyLength}, EntryRow(last, keyLength), entries.Key(0),
                           entries.Row(0)) >= 0) {
            return false;  // not after the last entry: the tree must be built anew
        }
    } else if (path.size() != 1) {
        return false;  // an empty leaf below a node: leave such a tree to a rebuild
    }
    // The new leaf: its entries, then ours (when they fit at all).
    std::size_t size = leaf.Data.size();
    // The sum stops as soon as it passes a page, so a long list is not added up in full.
    for (std::size_t i = 0; i < entries.Size() && FitsPage(size); ++i) {
        size += entries.Key(i).size() + kPointerSize;
    }
    if (!FitsPage(size)) return false;
    TBytes data(leaf.Data);
    std::vector<std::size_t> ends(leaf.Ends);
    TBytes lastEntry;  // key and row pointer of the new last entry
    for (std::size_t i = 0; i < entries.Size(); ++i) {
        const TByteSpan key = entries.Key(i);
        const std::size_t at = data.size();
        data.insert(data.end(), key.begin(), key.end());
        AppendU24BE(data, entries.Row(i).Page);
        data.push_back(entries.Row(i).Row);
        ends.push_back(data.size());
        if (i + 1 == entries.Size())
            lastEntry.assign(data.begin() + static_cast<std::ptrdiff_t>(at), data.end());
    }
    if (!FitsPage(data.size())) return false;
    // The node entries on the way down that name the old last entry.
    struct TNodeUpdate {
        std::uint32_t Number;
        TBytes Data;
        std::vector<std::size_t> Ends;
    };
    std::vector<TNodeUpdate> nodes;
    // Each node on the edge reached through an entry named the old last leaf entry, so that entry
    // is replaced by the new last entry and the same child page. Nodes reached through the tail
    // need no change, as the tail carries no key; a longer key can overflow a node, which forces a
    // rebuild.
    for (std::size_t level = 0; level + 1 < path.size(); ++level) {
        const TEdgeStep& step = path[level];
        if (step.ViaEntry == static_cast<std::size_t>(-1)) continue;
        TNodeUpdate update{step.Number, {}, {}};
        for (std::size_t e = 0; e < step.Page.Count(); ++e) {
            const TByteSpan entry = step.Page.Entry(e);
            if (e == step.ViaEntry) {
                update.Data.insert(update.Data.end(), lastEntry.begin(), lastEntry.end());
                AppendU32BE(update.Data, path[level + 1].Number);
            } else {
                update.Data.insert(update.Data.end(), entry.begin(), entry.end());
            }
            update.Ends.push_back(update.Data.size());
        }
        if (!FitsPage(update.Data.size())) return false;
        nodes.push_back(std::move(update));
    }
    // All checks are done, so a false return never leaves a page half written; no pages are added,
    // so the leaf and sibling links stay as they are.
    WriteEntries(pager.Modify(path.back().Number), data, ends);
    for (const TNodeUpdate& update : nodes) {
        WriteEntries(pager.Modify(update.Number), update.Data, update.Ends);
    }
    return true;
}

}  // namespace lyra::jet
