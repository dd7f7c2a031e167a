/*
 * Carries out the test helpers of JetTestUtil.h, centred on TJetEditor, which edits a database's
 * raw bytes at offsets the engine itself locates. Each TJetEditor query (Def, Row, RowWhere,
 * DataPages) opens a new TDatabaseFile over the current FBytes, so it sees every earlier edit. The
 * writers (SetNull, SetInt32, DeleteAllRows, PutU*) then change FBytes in place at those offsets.
 * Encrypt produces an encrypted copy that the engine is expected to read back.
 */
#include "JetTestUtil.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <stdexcept>

#include "storage/jet/Cursor.h"
#include "storage/jet/DataPage.h"
#include "storage/jet/File.h"
#include "storage/jet/Pager.h"
#include "storage/jet/Rc4.h"
#include "storage/jet/UsageMap.h"
#include "support/TestSupport.h"
#include "text/PathText.h"

namespace lyra::jet::test {

std::string TestName(std::string text) {
    for (char& c : text) {
        // UTF-8 bytes of non-ASCII characters become '_' as well: the cast gives them values
        // 128–255, which isalnum rejects in the C locale.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return text;
}

TFileBytes LoadJetFixture(const std::string& name) {
    const std::string content = lyra::test::ReadFile(lyra::test::Fixture("jet4/" + name));
    return TFileBytes(content.begin(), content.end());
}

std::vector<std::string> JetFixtureNames() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(lyra::test::Fixture("jet4"))) {
        if (entry.path().extension() == ".mdb")
            names.push_back(PathToUtf8(entry.path().filename()));
    }
    // directory_iterator order is unspecified, so the names are sorted to keep the test instances
    // in a stable order.
    std::sort(names.begin(), names.end());
    return names;
}

std::unique_ptr<TDatabaseFile> OpenBytes(const TFileBytes& bytes, const std::string& name) {
    return std::make_unique<TDatabaseFile>(std::make_unique<TMemFile>(bytes, name));
}

std::uint64_t ReadEverything(TDatabaseFile& database) {
    std::uint64_t rows = 0;
    // Tables(true) includes the system tables. Every value is fetched and dropped so that any
    // decoding failure surfaces as an exception.
    for (const TCatalogEntry* table : database.Tables(true)) {
        TTableCursor cursor(database, database.TableDef(*table));
        while (cursor.Next()) {
            for (std::size_t i = 0; i < cursor.ColumnCount(); ++i) (void)cursor.Value(i);
            ++rows;
        }
    }
    return rows;
}

void WriteBytes(const std::filesystem::path& path, const TFileBytes& bytes) {
    lyra::test::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

TFileBytes Encrypt(const TFileBytes& clear, std::uint32_t key) {
    TFileBytes bytes = clear;
    // The mask is toggled off, the key is put in clear, and the mask is toggled back on, so only
    // the key field of the header changes.
    const std::span<std::uint8_t> header(bytes.data(), kPageSize);
    ToggleHeaderMask(header);
    PutU32(header, header::kEncryptionKey, key);
    ToggleHeaderMask(header);
    // Page 0 stays clear, and a trailing partial page is left as it is, because the count rounds
    // down.
    for (std::size_t page = 1; page < bytes.size() / kPageSize; ++page) {
        // For key 0x6B39DAC7 and page 1, the page key is 0x6B39DAC6, passed to RC4 low byte first
        // as c6 da 39 6b.
        const std::uint32_t pageKey = key ^ static_cast<std::uint32_t>(page);
        const std::uint8_t keyBytes[4] = {
            static_cast<std::uint8_t>(pageKey), static_cast<std::uint8_t>(pageKey >> 8U),
            static_cast<std::uint8_t>(pageKey >> 16U), static_cast<std::uint8_t>(pageKey >> 24U)};
        TRc4(keyBytes).Apply(std::span<std::uint8_t>(bytes.data() + page * kPageSize, kPageSize));
    }
    return bytes;
}

// --- TJetEditor --------------------------------------------------------------------------------

TTableDef TJetEditor::Def(const std::string& table) const {
    return *OpenBytes(FBytes)->TableDef(table);
}

namespace {

TJetEditor::TRowSite SiteOf(TDatabaseFile& database, TRowPointer at) {
    const TPageRef page = database.Pager().Page(at.Page);
    const TDataPageView view(*page, at.Page, database.FileName());
    // Start is the page's file offset (page times kPageSize) plus the row's offset within the
    // page; Length is the row's size as the data-page view reports it.
    return {at.Page, at.Row, at.Page * kPageSize + view.RowOffset(at.Row), view.Row(at.Row).size()};
}

const TColumnDef& ColumnOf(const TTableDef& def, const std::string& name) {
    const std::size_t at = def.FindColumn(name);
    // An unknown name throws rather than indexing Columns with npos.
    if (at == TTableDef::npos) throw std::invalid_argument("no column " + name);
    return def.Columns[at];
}

}  // namespace

TJetEditor::TRowSite TJetEditor::Row(const std::string& table, std::size_t index) const {
    const auto database = OpenBytes(FBytes);
    TTableCursor cursor(*database, database->TableDef(table));
    // Rows are counted in cursor order; fewer rows than index + 1 ends the loop and reaches the
    // throw.
    for (std::size_t i = 0; cursor.Next(); ++i) {
        if (i == index) return SiteOf(*database, cursor.StoredAt());
    }
    throw std::invalid_argument("table " + table + " has no row " + std::to_string(index));
}

TJetEditor::TRowSite TJetEditor::RowWhere(const std::string& table, const std::string& column,
                                          std::int64_t key) const {
    const auto database = OpenBytes(FBytes);
    const auto def = database->TableDef(table);
    const std::size_t at = def->FindColumn(column);
    TTableCursor cursor(*database, def);
    while (cursor.Next()) {
        // Nulls are skipped before AsInt64 is called, and the first matching row in cursor order
        // wins.
        if (!cursor.IsNull(at) && cursor.Value(at).AsInt64() == key) {
            return SiteOf(*database, cursor.StoredAt());
        }
    }
    throw std::invalid_argument("table " + table + " has no row with " + column + " = " +
                                std::to_string(key));
}

std::size_t TJetEditor::ColumnAt(const std::string& table, const std::string& column,
                                 const TRowSite& row) const {
    const TTableDef def = Def(table);
    const TColumnDef& col = ColumnOf(def, column);
    // A fixed column lies after the row's 2-byte column count, at its fixed offset.
    if (col.IsFixed()) return row.Start + 2 + col.FixedOffset;
    const std::size_t columns = GetU16(row.Start);
    // The null mask is the last (columns + 7) / 8 bytes of the row: 10 columns give a 2-byte mask.
    // Below it runs the variable-offset table, 2 bytes per entry counted backward from 4 bytes
    // under the mask. Each entry gives an offset from the row's start.
    const std::size_t maskAt = row.Start + row.Length - (columns + 7) / 8;
    return row.Start + GetU16(maskAt - 4 - 2 * std::size_t{col.VarIndex});
}

void TJetEditor::SetNull(const std::string& table, const std::string& column, const TRowSite& row) {
    const TTableDef def = Def(table);
    const TColumnDef& col = ColumnOf(def, column);
    const std::size_t columns = GetU16(row.Start);
    const std::size_t maskAt = row.Start + row.Length - (columns + 7) / 8;
    // Column n is bit n % 8 of mask byte n / 8, and a clear bit reads as NULL: column 9 clears bit
    // 1 of the second mask byte.
    FBytes[maskAt + col.Number / 8] &= static_cast<std::uint8_t>(~(1U << (col.Number % 8)));
}

void TJetEditor::SetInt32(const std::string& table, const std::string& column, const TRowSite& row,
                          std::int32_t value) {
    // The signed value's bits are stored as they are, so -1 writes ffffffff.
    PutU32(ColumnAt(table, column, row), static_cast<std::uint32_t>(value));
}

std::vector<std::uint32_t> TJetEditor::DataPages(const std::string& table) const {
    const auto database = OpenBytes(FBytes);
    return ReadUsageMap(database->Pager(), database->TableDef(table)->OwnedPages).Pages;
}

void TJetEditor::DeleteAllRows(const std::string& table) {
    // The page list is read once, before any slot changes.
    for (const std::uint32_t page : DataPages(table)) {
        const std::size_t base = page * kPageSize;
        const std::uint16_t slots = GetU16(base + datapage::kRowCount);
        for (std::uint16_t slot = 0; slot < slots; ++slot) {
            const std::size_t at = base + datapage::kSlots + 2U * slot;
            // The two top bits of each slot word are set, and the low bits holding the row's start
            // are kept; a slot already flagged stays the same.
            PutU16(at, static_cast<std::uint16_t>(GetU16(at) | 0xC000U));
        }
    }
}

// at() makes an offset past the end throw std::out_of_range rather than write outside the bytes.
void TJetEditor::PutU8(std::size_t at, std::uint8_t value) { FBytes.at(at) = value; }
void TJetEditor::PutU16(std::size_t at, std::uint16_t value) { jet::PutU16(FBytes, at, value); }
void TJetEditor::PutU32(std::size_t at, std::uint32_t value) { jet::PutU32(FBytes, at, value); }
std::uint16_t TJetEditor::GetU16(std::size_t at) const {
    // Each read builds a TByteReader over the current bytes, so it sees the writes made so far.
    return TByteReader(FBytes, "edit", 0).U16(at);
}
std::uint32_t TJetEditor::GetU32(std::size_t at) const {
    return TByteReader(FBytes, "edit", 0).U32(at);
}

}  // namespace lyra::jet::test
