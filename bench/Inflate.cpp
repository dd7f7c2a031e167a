/*
 * Builds a larger database image by appending copies of the Track, Playlist and PlaylistTrack page
 * blocks to the end of a source image. Plan reads each table through the database API and records
 * where its IDs and long-value row pointers sit in the source bytes. InflateSnapshot then appends
 * each copy and rewrites those places in it: pointers move by the copy's page distance, and IDs
 * grow by one step per copy. It marks the copied data pages in the table's usage map and finally
 * sets the row count. All plans are made from the unchanged source before the output starts to
 * grow, and every patch value is read from the source.
 */
#include "Inflate.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "storage/jet/Cursor.h"
#include "storage/jet/DataPage.h"
#include "storage/jet/DatabaseFile.h"
#include "storage/jet/File.h"
#include "storage/jet/UsageMap.h"

namespace lyra::bench {
namespace {

using namespace lyra::jet;

std::uint32_t Get32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}
void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    std::memcpy(bytes.data() + at, &value, 4);
}
std::uint16_t Get16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    // Assembles the two bytes low byte first, so bytes 0x34, 0x12 give 0x1234.
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8U));
}

// A place in the block of pages being copied that holds a value to change in every copy.
struct TPatch {
    std::size_t At;         // file offset in the original
    bool RowPointer;        // a row pointer (moves with the pages) or an ID (shifts by Step)
    std::int64_t Step = 0;  // IDs: added once per copy
};

struct TTablePlan {
    std::string Name;
    std::uint32_t First = 0;  // the block of pages copied: the table's data pages and what lies
    std::uint32_t Last = 0;   // between them (its long-value pages)
    std::vector<std::uint32_t> DataPages;
    std::vector<TPatch> Patches;
    TRowPointer Map;
    std::uint32_t DefPage = 0;
    std::uint32_t Rows = 0;
};

// The slot table at kSlots holds two bytes per row, and their masked bits give the row's offset
// within its page; that offset is added to the page's base offset.
std::size_t RowStart(const std::vector<std::uint8_t>& bytes, TRowPointer at) {
    const std::size_t base = at.Page * kPageSize;
    return base + (Get16(bytes, base + datapage::kSlots + 2U * at.Row) & datapage::kOffsetMask);
}

TTablePlan Plan(TDatabaseFile& database, const std::vector<std::uint8_t>& bytes,
                const std::string& name,
                const std::vector<std::pair<std::string, std::int64_t>>& ids) {
    TTablePlan plan;
    plan.Name = name;
    const auto def = database.TableDef(name);
    plan.DefPage = def->Page;
    plan.Rows = def->RowCount;
    plan.Map = def->OwnedPages;
    plan.DataPages = ReadUsageMap(database.Pager(), def->OwnedPages).Pages;
    // The copied block spans from the first to the last listed data page, so the long-value pages
    // lying between them travel with the data.
    plan.First = plan.DataPages.front();
    plan.Last = plan.DataPages.back();
    TTableCursor cursor(database, def);
    while (cursor.Next()) {
        const TRowPointer where = cursor.StoredAt();
        // A row stored away from its cursor position is refused, because Plan only patches the
        // stored row it finds there.
        if (where != cursor.Position()) {
            throw std::runtime_error(name + ": rows moved by updates are not copied");
        }
        const std::size_t row = RowStart(bytes, where);
        // A row opens with its 2-byte column count, and its null mask fills the last (columns + 7)
        // / 8 bytes, so 10 columns take 2 bytes.
        const std::size_t columns = Get16(bytes, row);
        const TDataPageView view(*database.Pager().Page(where.Page), where.Page, "");
        const std::size_t maskAt = row + view.Row(where.Row).size() - (columns + 7) / 8;
        for (std::size_t i = 0; i < def->Columns.size(); ++i) {
            const TColumnDef& column = def->Columns[i];
            if (cursor.IsNull(i)) continue;
            for (const auto& [idName, step] : ids) {
                // Fixed columns start right after the 2-byte column count, so the ID lies at row +
                // 2 + FixedOffset.
                if (column.Name == idName)
                    plan.Patches.push_back({row + 2 + column.FixedOffset, false, step});
            }
            if (!column.IsLongValue()) continue;
            const std::size_t at =
                row + Get16(bytes, maskAt - 4 - 2 * std::size_t{column.VarIndex});
            // The byte at +3 gives the long value's kind; an inline value carries no pointer,
            // while the others hold one at +4.
            const std::uint8_t kind = bytes[at + 3];
            if (kind == longvalue::kInline) continue;
            plan.Patches.push_back({at + 4, true});
            if (kind != longvalue::kChain) continue;
            // Every piece but the last points at the next one.
            for (TRowPointer piece = DecodeRowPointer(Get32(bytes, at + 4)); !piece.IsNull();) {
                const std::size_t pieceAt = RowStart(bytes, piece);
                piece = DecodeRowPointer(Get32(bytes, pieceAt));
                // The last piece's null pointer is not patched, so it stays null in every copy.
                if (!piece.IsNull()) plan.Patches.push_back({pieceAt, true});
            }
        }
    }
    // Each patch must fall inside the copied block, because every copy is shifted as one whole.
    for (const TPatch& patch : plan.Patches) {
        const std::uint32_t page = static_cast<std::uint32_t>(patch.At / kPageSize);
        if (page < plan.First || page > plan.Last) {
            throw std::runtime_error(name + ": a long value lies outside the table's pages");
        }
    }
    return plan;
}

// Marks `page` in a reference usage map, adding a bitmap page when its range has none yet.
void MarkPage(std::vector<std::uint8_t>& bytes, TRowPointer map, std::uint32_t page) {
    const std::size_t row = RowStart(bytes, map);
    if (bytes[row] != usagemap::kReference) {
        throw std::runtime_error("the source's usage maps must be reference maps");
    }
    // After a type byte, the map holds one 4-byte bitmap page number for each run of
    // kPagesPerBitmapPage pages.
    const std::size_t entry = row + 1 + 4 * (page / usagemap::kPagesPerBitmapPage);
    std::uint32_t bitmap = Get32(bytes, entry);
    // An entry of 0 means there is no bitmap yet, so a zeroed page is appended whose number is the
    // old page count. Later copies then start after it.
    if (bitmap == 0) {
        bitmap = static_cast<std::uint32_t>(bytes.size() / kPageSize);
        bytes.resize(bytes.size() + kPageSize, 0);
        bytes[bitmap * kPageSize] = static_cast<std::uint8_t>(TPageType::UsageBitmap);
        bytes[bitmap * kPageSize + 1] = 0x01;
        Put32(bytes, entry, bitmap);
    }
    // For bit 13, the code sets byte 1 of the bitmap with mask 1 << 5.
    const std::uint32_t bit = page % usagemap::kPagesPerBitmapPage;
    bytes[bitmap * kPageSize + usagemap::kBitmapPageHeader + bit / 8] |=
        static_cast<std::uint8_t>(1U << (bit % 8));
}

}  // namespace

std::vector<std::uint8_t> InflateSnapshot(const std::vector<std::uint8_t>& source, int times) {
    TDatabaseFile database(std::make_unique<TMemFile>(source, "source.mdb"));
    // Column 0 is taken as the ID. Its maximum is the step, so copy k holds IDs original + k *
    // max, which never meet those of another copy.
    const auto maxId = [&database](const char* table) {
        std::int64_t max = 0;
        TTableCursor cursor(database, database.TableDef(table));
        while (cursor.Next()) max = std::max(max, cursor.Value(0).AsInt64());
        return max;
    };
    const std::int64_t tracks = maxId("Track");
    const std::int64_t playlists = maxId("Playlist");
    const std::int64_t memberships = maxId("PlaylistTrack");
    std::vector<TTablePlan> plans;
    plans.push_back(Plan(database, source, "Track", {{"ID", tracks}}));
    plans.push_back(Plan(database, source, "Playlist", {{"ID", playlists}}));
    plans.push_back(Plan(database, source, "PlaylistTrack",
                         {{"ID", memberships}, {"PlaylistID", playlists}, {"TrackID", tracks}}));

    std::vector<std::uint8_t> bytes = source;
    for (const TTablePlan& plan : plans) {
        for (int copy = 1; copy < times; ++copy) {
            const auto start = static_cast<std::uint32_t>(bytes.size() / kPageSize);
            // If First is 40 and the copy starts at page 200, delta is 160 pages.
            const std::uint32_t delta = start - plan.First;
            bytes.insert(bytes.end(), source.begin() + plan.First * kPageSize,
                         source.begin() + (plan.Last + 1) * kPageSize);
            const std::size_t shift = std::size_t{delta} * kPageSize;
            for (const TPatch& patch : plan.Patches) {
                const std::uint32_t value = Get32(source, patch.At);
                Put32(bytes, patch.At + shift,
                      patch.RowPointer ? value + (delta << 8U)
                                       : static_cast<std::uint32_t>(value + patch.Step * copy));
            }
            for (const std::uint32_t page : plan.DataPages) MarkPage(bytes, plan.Map, page + delta);
        }
        // The original counts as one copy, so the row count becomes Rows * times, written once
        // after that table's copies are made.
        Put32(bytes, plan.DefPage * kPageSize + tdef::kRowCount,
              plan.Rows * static_cast<std::uint32_t>(times));
    }
    return bytes;
}

}  // namespace lyra::bench
