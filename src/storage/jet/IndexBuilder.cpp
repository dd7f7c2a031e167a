#include "storage/jet/IndexBuilder.h"

#include <algorithm>
#include <cstring>

#include "text/Error.h"

namespace lyra::jet {
namespace {

constexpr std::size_t kPointerSize = 4;  // row pointer in an entry
constexpr std::size_t kChildSize = 4;    // child page in a node entry
constexpr std::size_t kPrevOffset = 12;
constexpr std::size_t kNextOffset = 16;
constexpr std::size_t kTailOffset = 20;
constexpr std::size_t kLevelOffset = 26;

int CompareKeys(TByteSpan a, TByteSpan b) {
    const std::size_t common = std::min(a.size(), b.size());
    if (common != 0) {
        const int order = std::memcmp(a.data(), b.data(), common);
        if (order != 0) return order;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

void AppendBigEndian32(TBytes& out, std::uint32_t value) { AppendU32BE(out, value); }

// One page of a level: a range of entries (leaves) or of pages of the level below (nodes).
struct TTreePage {
    std::size_t Begin = 0;
    std::size_t End = 0;
    std::uint32_t Number = 0;
    std::size_t LastEntry = 0;  // the last leaf entry under this page
    std::uint32_t Previous = 0;
    std::uint32_t Next = 0;
};

// Groups `sizes` greedily into pages of at most kIndexPageCapacity bytes. For node levels the last
// child of each page is its tail and takes no room (`tailFree`); a page then keeps at least two
// children when it can.
std::vector<TTreePage> Pack(const std::vector<std::size_t>& sizes, bool tailFree) {
    std::vector<TTreePage> pages;
    std::size_t used = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        if (sizes[i] > kIndexPageCapacity) {
            throw EInvalidArgument("jet: an index entry of " + std::to_string(sizes[i]) +
                                   " bytes does not fit an index page");
        }
        const bool open = !pages.empty();
        // With a tail, adding child i turns the previous child into an entry.
        const std::size_t grow = tailFree ? (open ? sizes[i - 1] : 0) : sizes[i];
        if (open && used + grow <= kIndexPageCapacity) {
            used += grow;
            pages.back().End = i + 1;
            continue;
        }
        pages.push_back({i, i + 1});
        used = tailFree ? 0 : sizes[i];
    }
    if (tailFree && pages.size() > 1 && pages.back().End - pages.back().Begin == 1 &&
        pages[pages.size() - 2].End - pages[pages.size() - 2].Begin > 2) {
        // Do not leave the last page with a single child: borrow one from its neighbour.
        --pages[pages.size() - 2].End;
        --pages.back().Begin;
    }
    return pages;
}

TBytes PageImage(bool leaf, std::uint32_t owner, const TTreePage& page, std::uint32_t tail,
                 std::uint8_t level, const TBytes& entries, const std::vector<std::size_t>& ends) {
    TBytes image(kPageSize, 0);
    image[0] = leaf ? kPageIndexLeaf : kPageIndexNode;
    image[1] = kPageMarker;
    PutU16(image, 2, static_cast<std::uint16_t>(kIndexPageCapacity - entries.size()));
    PutU32(image, 4, owner);
    PutU32(image, kPrevOffset, page.Previous);
    PutU32(image, kNextOffset, page.Next);
    PutU32(image, kTailOffset, tail);
    image[kLevelOffset] = level;
    for (const std::size_t end : ends) {
        image[kIndexEntryMaskOffset + end / 8] =
            static_cast<std::uint8_t>(image[kIndexEntryMaskOffset + end / 8] | (1U << (end % 8)));
    }
    std::copy(entries.begin(), entries.end(),
              image.begin() + static_cast<std::ptrdiff_t>(kIndexEntriesOffset));
    return image;
}

}  // namespace

void TIndexEntries::Add(TByteSpan key, TRowPointer row) {
    FEntries.push_back(
        {static_cast<std::uint32_t>(FKeys.size()), static_cast<std::uint32_t>(key.size()), row});
    FKeys.insert(FKeys.end(), key.begin(), key.end());
}

void TIndexEntries::Reserve(std::size_t entries, std::size_t keyBytes) {
    FEntries.reserve(entries);
    FKeys.reserve(keyBytes);
}

void TIndexEntries::Sort() {
    const auto before = [this](const TEntry& a, const TEntry& b) {
        const int order =
            CompareKeys({FKeys.data() + a.Offset, a.Length}, {FKeys.data() + b.Offset, b.Length});
        return order != 0 ? order < 0 : a.Row < b.Row;
    };
    // Keys that grow with the rows (AutoNumber, or rows added in key order) come sorted already.
    if (std::is_sorted(FEntries.begin(), FEntries.end(), before)) return;
    // Sorted by the first 8 bytes of each key read as one number (zeros past a shorter key's end),
    // which orders two keys as their bytes do whenever the numbers differ. When they are the same,
    // a key of at most 8 bytes is a prefix of the other key, so the shorter key comes first, and
    // two keys of the same length (at most 8) are equal, so the rows decide; only two longer keys
    // need their whole bytes compared. Most keys (numbers, dates, the start of a text) are settled
    // without touching the key buffer or the entries.
    struct TSortKey {
        std::uint64_t Prefix;
        std::uint64_t Rest;  // the key's length (up to 9, "longer than 8"), then the row
        std::uint32_t Entry;
    };
    constexpr std::uint64_t kLonger = 9;
    std::vector<TSortKey> order(FEntries.size());
    for (std::size_t i = 0; i < FEntries.size(); ++i) {
        const TEntry& entry = FEntries[i];
        std::uint64_t prefix = 0;
        const std::size_t length = std::min<std::size_t>(entry.Length, 8);
        for (std::size_t b = 0; b < 8; ++b) {
            prefix = (prefix << 8) | (b < length ? FKeys[entry.Offset + b] : 0u);
        }
        const std::uint64_t shown = std::min<std::uint64_t>(entry.Length, kLonger);
        order[i] = {prefix, (shown << 32U) | entry.Row.Encode(), static_cast<std::uint32_t>(i)};
    }
    std::sort(order.begin(), order.end(), [&](const TSortKey& a, const TSortKey& b) {
        if (a.Prefix != b.Prefix) return a.Prefix < b.Prefix;
        if ((a.Rest >> 32U) != kLonger || (b.Rest >> 32U) != kLonger) return a.Rest < b.Rest;
        return before(FEntries[a.Entry], FEntries[b.Entry]);
    });
    std::vector<TEntry> sorted;
    sorted.reserve(FEntries.size());
    for (const TSortKey& key : order) sorted.push_back(FEntries[key.Entry]);
    FEntries = std::move(sorted);
}

void TIndexEntries::Clear() {
    FKeys.clear();
    FEntries.clear();
}

std::uint32_t TIndexEntries::UniqueKeys() const {
    std::uint32_t unique = 0;
    for (std::size_t i = 0; i < Size(); ++i) {
        if (i == 0 || CompareKeys(Key(i - 1), Key(i)) != 0) ++unique;
    }
    return unique;
}

std::size_t TIndexEntries::FirstDuplicate(TByteSpan nullKey) const {
    for (std::size_t i = 1; i < Size(); ++i) {
        if (CompareKeys(Key(i - 1), Key(i)) == 0 &&
            (nullKey.empty() || CompareKeys(Key(i), nullKey) != 0)) {
            return i;
        }
    }
    return Size();
}

TIndexImage BuildIndex(const TIndexEntries& entries, std::uint32_t rootPage, std::uint32_t owner,
                       const std::function<std::uint32_t()>& allocate) {
    // Level 0: the leaves.
    std::vector<std::size_t> sizes(entries.Size());
    for (std::size_t i = 0; i < entries.Size(); ++i)
        sizes[i] = entries.Key(i).size() + kPointerSize;
    std::vector<std::vector<TTreePage>> levels;
    levels.push_back(Pack(sizes, false));
    if (levels[0].empty()) levels[0].push_back({0, 0});
    for (TTreePage& page : levels[0]) page.LastEntry = page.End == 0 ? 0 : page.End - 1;
    // Node levels until one page remains.
    while (levels.back().size() > 1) {
        const std::vector<TTreePage>& below = levels.back();
        std::vector<std::size_t> childSizes(below.size());
        for (std::size_t i = 0; i < below.size(); ++i) {
            childSizes[i] = entries.Key(below[i].LastEntry).size() + kPointerSize + kChildSize;
        }
        std::vector<TTreePage> level = Pack(childSizes, true);
        for (TTreePage& page : level) page.LastEntry = below[page.End - 1].LastEntry;
        levels.push_back(std::move(level));
    }
    // Page numbers: the top goes to the root, every other page is allocated level by level.
    levels.back()[0].Number = rootPage;
    for (std::size_t l = 0; l + 1 < levels.size(); ++l) {
        for (TTreePage& page : levels[l]) page.Number = allocate();
    }
    // Links: all leaves in one chain; node pages only with pages of the same parent.
    for (std::size_t l = 0; l + 1 < levels.size(); ++l) {
        std::vector<TTreePage>& level = levels[l];
        for (const TTreePage& parent : levels[l + 1]) {
            for (std::size_t i = parent.Begin; i < parent.End; ++i) {
                const bool linkBack = i > 0 && (l == 0 || i > parent.Begin);
                if (linkBack) {
                    level[i].Previous = level[i - 1].Number;
                    level[i - 1].Next = level[i].Number;
                }
            }
        }
    }

    TIndexImage image;
    TBytes bytes;
    std::vector<std::size_t> ends;
    for (std::size_t l = levels.size(); l-- > 0;) {
        const bool leaf = l == 0;
        for (const TTreePage& page : levels[l]) {
            bytes.clear();
            ends.clear();
            std::uint32_t tail = 0;
            std::size_t last = page.End;
            if (!leaf && page.End - page.Begin >= 2) {
                last = page.End - 1;
                tail = levels[l - 1][last].Number;
            }
            for (std::size_t i = page.Begin; i < last; ++i) {
                const std::size_t entry = leaf ? i : levels[l - 1][i].LastEntry;
                const TByteSpan key = entries.Key(entry);
                bytes.insert(bytes.end(), key.begin(), key.end());
                const TRowPointer row = entries.Row(entry);
                AppendU24BE(bytes, row.Page);
                bytes.push_back(row.Row);
                if (!leaf) AppendBigEndian32(bytes, levels[l - 1][i].Number);
                ends.push_back(bytes.size());
            }
            image.Pages.emplace_back(
                page.Number,
                PageImage(leaf, owner, page, tail, static_cast<std::uint8_t>(l), bytes, ends));
            image.PageNumbers.push_back(page.Number);
        }
    }
    std::sort(image.PageNumbers.begin(), image.PageNumbers.end());
    return image;
}

}  // namespace lyra::jet
