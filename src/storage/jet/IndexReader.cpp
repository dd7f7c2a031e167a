#include "storage/jet/IndexReader.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

#include "storage/jet/Format.h"
#include "text/Error.h"

namespace lyra::jet {
namespace {

constexpr std::size_t kFreeSpace = 2;
constexpr std::size_t kOwner = 4;
constexpr std::size_t kPrevious = 12;
constexpr std::size_t kNext = 16;
constexpr std::size_t kTail = 20;
constexpr std::size_t kPrefix = 24;
constexpr std::size_t kPointerSize = 4;  // row pointer in an entry
constexpr std::size_t kChildSize = 4;    // child page in a node entry
constexpr std::size_t kMaxDepth = 32;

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
    std::size_t Used = 0;  // bytes of entries as stored
    std::vector<TBytes> Entries;
};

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
    std::size_t start = 0;
    for (std::size_t bit = 1; bit <= kIndexPageCapacity; ++bit) {
        const std::size_t byte = kIndexEntryMaskOffset + bit / 8;
        if (bit / 8 >= kIndexEntryMaskSize || ((page.U8(byte) >> (bit % 8)) & 1U) == 0) continue;
        const TByteSpan raw = page.Slice(kIndexEntriesOffset + start, bit - start);
        TBytes entry;
        if (!result.Entries.empty()) {
            if (prefix > result.Entries.front().size()) {
                page.Fail(kPrefix, "shared prefix of " + std::to_string(prefix) +
                                       " bytes is longer than the first entry");
            }
            entry.assign(result.Entries.front().begin(),
                         result.Entries.front().begin() + static_cast<std::ptrdiff_t>(prefix));
        }
        entry.insert(entry.end(), raw.begin(), raw.end());
        const std::size_t least = result.Leaf ? kPointerSize : kPointerSize + kChildSize;
        if (entry.size() < least) {
            page.Fail(kIndexEntriesOffset + start,
                      "index entry of " + std::to_string(entry.size()) + " bytes is too short");
        }
        result.Entries.push_back(std::move(entry));
        start = bit;
    }
    result.Used = start;
    return result;
}

TRowPointer EntryRow(const TBytes& entry, std::size_t keyLength) {
    return {BigEndian(entry, keyLength, 3), entry[keyLength + 3]};
}

int CompareEntries(TByteSpan keyA, TRowPointer rowA, TByteSpan keyB, TRowPointer rowB) {
    const int order = CompareIndexKeys(keyA, keyB);
    if (order != 0) return order;
    return rowA < rowB ? -1 : (rowB < rowA ? 1 : 0);
}

}  // namespace

int CompareIndexKeys(TByteSpan a, TByteSpan b) noexcept {
    const std::size_t common = std::min(a.size(), b.size());
    if (common != 0) {
        const int order = std::memcmp(a.data(), b.data(), common);
        if (order != 0) return order;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

TIndexTree ReadIndexTree(TPager& pager, std::uint32_t root, std::uint32_t owner) {
    TIndexTree tree;
    std::vector<std::uint32_t> leaves;
    std::set<std::uint32_t> seen;
    std::size_t leafDepth = 0;
    bool haveLast = false;
    TBytes lastKey;
    TRowPointer lastRow;
    const auto problem = [&tree](std::uint32_t page, const std::string& what) {
        tree.Problems.push_back("index page " + std::to_string(page) + ": " + what);
    };
    struct TLast {
        TBytes Key;
        TRowPointer Row;
        bool Empty = true;
    };
    std::function<TLast(std::uint32_t, std::size_t)> visit = [&](std::uint32_t number,
                                                                 std::size_t depth) -> TLast {
        TLast last;
        if (depth > kMaxDepth) {
            problem(number, "the tree is deeper than " + std::to_string(kMaxDepth) + " levels");
            return last;
        }
        if (!seen.insert(number).second) {
            problem(number, "reached twice");
            return last;
        }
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
        if (page.FreeSpace != kIndexPageCapacity - page.Used) {
            problem(number, "records " + std::to_string(page.FreeSpace) + " bytes free, " +
                                std::to_string(kIndexPageCapacity - page.Used) + " are");
        }
        if (page.Leaf) {
            if (leafDepth == 0) leafDepth = depth + 1;
            if (depth + 1 != leafDepth) problem(number, "leaves at different depths");
            if (page.Tail != 0) problem(number, "a leaf with a child tail");
            leaves.push_back(number);
            for (const TBytes& entry : page.Entries) {
                const std::size_t keyLength = entry.size() - kPointerSize;
                const TByteSpan key(entry.data(), keyLength);
                const TRowPointer row = EntryRow(entry, keyLength);
                if (haveLast && CompareEntries(lastKey, lastRow, key, row) >= 0) {
                    problem(number, "entries out of order");
                }
                tree.Entries.Add(key, row);
                lastKey.assign(key.begin(), key.end());
                lastRow = row;
                haveLast = true;
                last = {lastKey, row, false};
            }
            return last;
        }
        std::vector<std::uint32_t> children;
        for (const TBytes& entry : page.Entries) {
            const std::size_t keyLength = entry.size() - kPointerSize - kChildSize;
            const std::uint32_t child = BigEndian(entry, keyLength + kPointerSize, kChildSize);
            children.push_back(child);
            const TLast sub = visit(child, depth + 1);
            const TByteSpan key(entry.data(), keyLength);
            if (sub.Empty ||
                CompareEntries(sub.Key, sub.Row, key, EntryRow(entry, keyLength)) != 0) {
                problem(number, "a node entry does not name its child's last entry");
            }
            if (!sub.Empty) last = sub;
        }
        if (page.Entries.size() >= 2 && page.Tail == 0) {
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
    return tree;
}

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
        for (const TBytes& entry : page.Entries) {
            const std::size_t keyLength = entry.size() - kPointerSize - kChildSize;
            if (CompareIndexKeys({entry.data(), keyLength}, key) >= 0) {
                child = BigEndian(entry, keyLength + kPointerSize, kChildSize);
                break;
            }
        }
        if (child == 0 && !page.Entries.empty()) {
            const TBytes& entry = page.Entries.back();
            child = BigEndian(entry, entry.size() - kChildSize, kChildSize);
        }
        if (child == 0) return rows;
        number = child;
    }
    // Along the leaf chain while the keys are not past the one sought.
    std::set<std::uint32_t> seen;
    while (number != 0 && seen.insert(number).second) {
        const TIndexPage page = ReadPage(pager, number);
        for (const TBytes& entry : page.Entries) {
            const std::size_t keyLength = entry.size() - kPointerSize;
            const int order = CompareIndexKeys({entry.data(), keyLength}, key);
            if (order > 0) return rows;
            if (order == 0) rows.push_back(EntryRow(entry, keyLength));
        }
        number = page.Next;
    }
    return rows;
}

}  // namespace lyra::jet
