/*
 * Opens one Jet file and serves what cursors and callers read from it. The constructor builds the
 * pager over the file, parses page 0 as the header, hands the header's key to the pager and then
 * reads the catalog through a table cursor over the MSysObjects definition. Table definitions are
 * parsed on first use and cached by their first page, and that cache starts with the catalog's own
 * definition. ReadLongValue turns a Memo or OLE header into its bytes: stored inline, in one row,
 * or along a chain of rows. Refresh and AfterChange empty the definition cache so later lookups
 * parse the definitions again.
 */
#include "storage/jet/DatabaseFile.h"

#include <algorithm>

#include "storage/jet/Cursor.h"
#include "storage/jet/CycleGuard.h"
#include "storage/jet/DataPage.h"
#include "storage/jet/TextCodec.h"
#include "text/Error.h"

namespace lyra::jet {

TDatabaseFile::TDatabaseFile(std::unique_ptr<IFile> file)
    : FFile(std::move(file)), FName(FFile->Name()) {
    // The pager has to exist before the header can be read, and a page count of zero leaves no
    // page 0 to parse.
    FPager = std::make_unique<TPager>(*FFile);
    if (FPager->PageCount() == 0) {
        throw ECorruptDatabase(
            FName, 0, 0,
            "file too small to be a Jet database (" + std::to_string(FFile->Size()) + " bytes)");
    }
    // This size is the bound ReadLongValue checks each declared long-value length against.
    FFileSize = FFile->Size();
    FHeader = ParseHeader(*FPager->Page(0), FName);
    // The key is handed over before LoadCatalog reads any further page.
    FPager->SetEncryptionKey(FHeader.EncryptionKey);
    LoadCatalog();
}

TDatabaseFile::~TDatabaseFile() = default;

void TDatabaseFile::LoadCatalog() {
    auto def =
        std::make_shared<const TTableDef>(ReadTableDef(*FPager, kCatalogPage, "MSysObjects"));
    // Seeds the definition cache with the catalog's definition, keyed by its first page like every
    // other entry.
    FDefs[kCatalogPage] = def;
    // A missing column throws here instead of returning npos, so each index below names a real
    // column.
    const auto column = [&def, this](std::string_view name) {
        const std::size_t at = def->FindColumn(name);
        if (at == TTableDef::npos) {
            throw ECorruptDatabase(FName, kCatalogPage, 0,
                                   "the catalog (MSysObjects) has no column " + std::string(name));
        }
        return at;
    };
    const std::size_t idAt = column("Id");
    const std::size_t parentAt = column("ParentId");
    const std::size_t nameAt = column("Name");
    const std::size_t typeAt = column("Type");
    const std::size_t flagsAt = column("Flags");
    TTableCursor cursor(*this, def);
    // Cleared so that a reload from Refresh rebuilds the list instead of appending to it.
    FCatalog.clear();
    while (cursor.Next()) {
        TCatalogEntry entry;
        try {
            const auto number = [&cursor](std::size_t at) -> std::int64_t {
                // A NULL column reads as 0; for example, a row with NULL Flags gets Flags 0 and so
                // does not count as a system object.
                return cursor.IsNull(at) ? 0 : cursor.Value(at).AsInt64();
            };
            entry.Id = static_cast<std::int32_t>(number(idAt));
            entry.ParentId = static_cast<std::int32_t>(number(parentAt));
            entry.Type = static_cast<std::int16_t>(number(typeAt));
            entry.Flags = static_cast<std::uint32_t>(number(flagsAt));
            cursor.AppendText(nameAt, entry.Name);
        } catch (const ECorruptDatabase&) {
            // Caught first so that a corruption error passes through with its own page; the next
            // clause wraps only other database errors.
            throw;
        } catch (const EDatabaseError& error) {
            // A catalog column of an unexpected type.
            throw ECorruptDatabase(FName, cursor.Position().Page, 0,
                                   std::string("the catalog (MSysObjects) row ") +
                                       std::to_string(cursor.Position().Row) + ": " + error.what());
        }
        FCatalog.push_back(std::move(entry));
    }
}

// The pointers point into FCatalog, so they stay valid only until LoadCatalog runs again and
// refills the vector.
std::vector<const TCatalogEntry*> TDatabaseFile::Tables(bool includeSystem) const {
    std::vector<const TCatalogEntry*> tables;
    for (const TCatalogEntry& entry : FCatalog) {
        if (entry.IsTable() && (includeSystem || !entry.IsSystem())) tables.push_back(&entry);
    }
    return tables;
}

const TCatalogEntry* TDatabaseFile::FindTable(std::string_view name) const {
    for (const TCatalogEntry& entry : FCatalog) {
        // When two catalog entries share a name, the first one in catalog order wins.
        if (entry.IsTable() && SameName(entry.Name, name)) return &entry;
    }
    return nullptr;
}

std::shared_ptr<const TTableDef> TDatabaseFile::TableDef(const TCatalogEntry& table) {
    const std::uint32_t page = table.TableDefPage();
    // Entries with the same definition page share one parsed definition.
    if (const auto found = FDefs.find(page); found != FDefs.end()) return found->second;
    auto def = std::make_shared<const TTableDef>(ReadTableDef(*FPager, page, table.Name));
    FDefs.emplace(page, def);
    return def;
}

std::shared_ptr<const TTableDef> TDatabaseFile::TableDef(std::string_view name) {
    const TCatalogEntry* table = FindTable(name);
    if (table == nullptr) {
        throw EDatabaseError(FName + ": no table named \"" + std::string(name) + "\"");
    }
    return TableDef(*table);
}

void TDatabaseFile::ReadLongValue(TByteSpan field, TBytes& out) {
    out.clear();
    // Checked before any header word is read, because the reader below takes 8 bytes at fixed
    // offsets.
    if (field.size() < longvalue::kHeaderSize) {
        throw ECorruptDatabase(FName, 0, 0,
                               "long value header of " + std::to_string(field.size()) +
                                   " bytes (it takes " + std::to_string(longvalue::kHeaderSize) +
                                   ")");
    }
    const TByteReader header(field, FName, 0);
    const std::uint32_t word = header.U32(0);
    // The low bits of the first word hold the length and the top byte holds the kind.
    const std::uint32_t length = word & longvalue::kLengthMask;
    const auto kind = static_cast<std::uint8_t>((word >> 24U) & longvalue::kKindMask);
    const TRowPointer first = DecodeRowPointer(header.U32(4));
    // Every byte of a value is stored somewhere in the file: a longer claim is a lie.
    if (length > FFileSize) {
        throw ECorruptDatabase(
            FName, first.Page, 0,
            "long value claims " + std::to_string(length) + " bytes, more than the file holds");
    }
    if (kind == longvalue::kInline) {
        // The subtraction cannot wrap, since the check above made sure the field is at least
        // kHeaderSize long.
        if (field.size() - longvalue::kHeaderSize < length) {
            throw ECorruptDatabase(FName, 0, 0,
                                   "inline long value claims " + std::to_string(length) +
                                       " bytes; the row holds " +
                                       std::to_string(field.size() - longvalue::kHeaderSize));
        }
        const TByteSpan value = field.subspan(longvalue::kHeaderSize, length);
        out.assign(value.begin(), value.end());
        return;
    }
    // A zero-length value stored outside the row has no rows to follow, so its pointer is never
    // used.
    if (length == 0) return;

    // Finds the row a pointer names; the page must be a data page.
    TPageRef holder;
    // `holder` keeps the page referenced while the returned span points into it, and each call
    // replaces it, so a span is only good until the next findRow.
    const auto findRow = [this, &holder](TRowPointer pointer, std::uint32_t fromPage,
                                         const char* what) -> TByteSpan {
        // Page 0 holds the header and is never a data page.
        if (pointer.Page == 0 || pointer.Page >= FPager->PageCount()) {
            throw ECorruptDatabase(FName, fromPage, 0,
                                   std::string(what) + " points at page " +
                                       std::to_string(pointer.Page) + ", outside the file");
        }
        holder = FPager->Page(pointer.Page);
        const TDataPageView view(*holder, pointer.Page, FName);
        return view.Row(pointer.Row);
    };

    if (kind == longvalue::kSingleRow) {
        const TByteSpan row = findRow(first, 0, "long value");
        if (row.size() < length) {
            throw ECorruptDatabase(FName, first.Page, 0,
                                   "long value row " + std::to_string(first.Row) + " holds " +
                                       std::to_string(row.size()) + " bytes; the value claims " +
                                       std::to_string(length));
        }
        // Any bytes in the row after the declared length are ignored.
        out.assign(row.begin(), row.begin() + length);
        return;
    }
    if (kind != longvalue::kChain) {
        throw ECorruptDatabase(FName, 0, 3, "unknown long value kind " + std::to_string(kind));
    }
    // A chain: each row holds the pointer to the next one, then a piece of the value. Stop when
    // the declared length is complete; a chain that ends before, or comes round to a row it
    // passed, is damaged.
    out.reserve(std::min<std::size_t>(length, std::size_t{64} << 20U));
    // The guard remembers each encoded pointer; for example, a chain A → B → A throws on its third
    // step.
    TCycleGuard guard;
    TRowPointer pointer = first;
    std::uint32_t fromPage = 0;
    while (out.size() < length) {
        if (pointer.IsNull()) {
            throw ECorruptDatabase(FName, fromPage, 0,
                                   "long value chain ends after " + std::to_string(out.size()) +
                                       " of " + std::to_string(length) + " bytes");
        }
        if (guard.Revisits(pointer.Encode())) {
            throw ECorruptDatabase(FName, pointer.Page, 0,
                                   "long value chain comes round to row " +
                                       std::to_string(pointer.Row) + " again (a cycle)");
        }
        const TByteSpan row = findRow(pointer, fromPage, "long value chain");
        // A row of kPiecePointer bytes or fewer holds the next pointer but no part of the value.
        if (row.size() <= longvalue::kPiecePointer) {
            throw ECorruptDatabase(
                FName, pointer.Page, 0,
                "long value piece in row " + std::to_string(pointer.Row) + " holds no data");
        }
        const TByteSpan piece = row.subspan(longvalue::kPiecePointer);
        // The last piece may be longer than what remains; for example, with length 5000, 4000
        // bytes read and a 2000-byte piece, only 1000 bytes are taken.
        const std::size_t take = std::min<std::size_t>(piece.size(), length - out.size());
        out.insert(out.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(take));
        fromPage = pointer.Page;
        // The next pointer is the first word of the row just read.
        pointer = DecodeRowPointer(TByteReader(row, FName, pointer.Page).U32(0));
    }
}

void TDatabaseFile::Refresh() {
    // The pager drops its pages first, so LoadCatalog reads what the file holds now.
    FPager->Refresh();
    FFileSize = FFile->Size();
    FDefs.clear();
    LoadCatalog();
}

void TDatabaseFile::AfterChange() {
    FDefs.clear();
    // The known size only ever grows; with 100 pages the bound becomes at least 100 * kPageSize
    // bytes, even if the earlier size was smaller.
    FFileSize = std::max<std::uint64_t>(FFileSize, std::uint64_t{FPager->PageCount()} * kPageSize);
}

// The pager object is kept, so IsClosed still works; File() throws once FFile is reset.
void TDatabaseFile::Close() noexcept {
    FPager->Close();
    FDefs.clear();
    FFile.reset();
}

}  // namespace lyra::jet
