/*
 * Builds a Jet 4 database file page by page and hands each finished page to an IPageSink.
 * TDatabaseBuilder forwards to TImpl. Its constructor plans four system tables followed by the
 * caller's tables, and fixes every definition page, usage-map row and index root before any row
 * exists. AddRow encodes rows onto per-table data pages and long values onto per-column pages,
 * collecting index keys as it goes. Finish must be called once, last: it adds the catalog and
 * permission rows, flushes open pages, and builds indexes, usage maps and table definitions, then
 * the global map and the masked header page 0.
 */
#include "storage/jet/DatabaseBuilder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "storage/jet/Format.h"
#include "storage/jet/IndexBuilder.h"
#include "storage/jet/IndexKey.h"
#include "storage/jet/Properties.h"
#include "storage/jet/Rc4.h"
#include "storage/jet/RowEncoder.h"
#include "storage/jet/TdefEncoder.h"
#include "storage/jet/UsageMapEncoder.h"
#include "text/Error.h"

namespace lyra::jet {
namespace {

// --- Page 0 ----------------------------------------------------------------------------------
constexpr char kEngineName[] = "Standard Jet DB";
// The engine name is copied together with its terminating zero, 15 characters plus one, so it
// fills 0x04 to 0x13 and ends exactly where the version byte sits at 0x14.
constexpr std::size_t kEngineNameOffset = 0x04;
constexpr std::size_t kVersionOffset = 0x14;
constexpr std::uint8_t kVersionJet4 = 0x01;
// Every field written from the code page to the creation date lies inside this 128-byte region,
// 0x18 to 0x97, and gets RC4-masked. The version stamp at 0x98 starts right after it and stays
// plain.
constexpr std::size_t kMaskedOffset = 0x18;
constexpr std::size_t kMaskedLength = 128;
// The fixed run at the start of the masked region, as every Jet 4 file has it.
constexpr std::uint8_t kHeaderRun[] = {0x00, 0x01, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00,
                                       0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,
                                       0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00};
constexpr std::size_t kCodePageOffset = 0x3C;
constexpr std::uint16_t kCodePage = 1252;
constexpr std::size_t kEncryptionKeyOffset = 0x3E;
constexpr std::size_t kPasswordOffset = 0x42;
constexpr std::size_t kPasswordLength = 40;
constexpr std::size_t kHeaderUnknownOffset = 0x6A;
constexpr std::uint32_t kHeaderUnknown = 0x261C;  // as the Jet engine writes it in a blank file
constexpr std::size_t kSortOrderOffset = 0x6E;
constexpr std::size_t kCreationDateOffset = 0x72;
constexpr std::size_t kVersionStampOffset = 0x98;
constexpr std::uint8_t kVersionStamp[] = {0x54, 0x06, 0x00, 0x00, '4', '.', '0', 0x00};
constexpr std::size_t kPageTableOffset = 0xE00;
constexpr std::size_t kPageTableWords = 256;

// Fills page 0 in a fixed order: the plain fields, then the fields inside the masked region, then
// the RC4 pass over that region, then the fields that follow it. A masked field written after the
// RC4 pass would end up unmasked.
TBytes EncodeHeaderPage(double creationDate) {
    TBytes page(kPageSize, 0);
    page[1] = kPageMarker;
    std::memcpy(page.data() + kEngineNameOffset, kEngineName, sizeof kEngineName);
    page[kVersionOffset] = kVersionJet4;
    std::copy(std::begin(kHeaderRun), std::end(kHeaderRun), page.begin() + kMaskedOffset);
    PutU16(page, kCodePageOffset, kCodePage);
    PutU32(page, kEncryptionKeyOffset, 0);  // pages are not encrypted
    // An empty password: its 40 bytes are the mask itself, the whole days of the creation date.
    const auto mask = static_cast<std::uint32_t>(static_cast<std::int32_t>(creationDate));
    // Ten 4-byte copies of the mask fill the 40 bytes. A creation date of 45000.75 truncates to
    // 45000, and -10.5 truncates toward zero to -10, stored as 0xFFFFFFF6.
    for (std::size_t i = 0; i < kPasswordLength; i += 4) PutU32(page, kPasswordOffset + i, mask);
    PutU32(page, kHeaderUnknownOffset, kHeaderUnknown);
    std::copy(std::begin(kGeneralSortOrder), std::end(kGeneralSortOrder),
              page.begin() + kSortOrderOffset);
    PutF64(page, kCreationDateOffset, creationDate);
    // A fresh RC4 stream from the fixed header key masks the region in place. This runs once every
    // masked field is set.
    TRc4(kHeaderMaskKey).Apply({page.data() + kMaskedOffset, kMaskedLength});
    std::copy(std::begin(kVersionStamp), std::end(kVersionStamp),
              page.begin() + kVersionStampOffset);
    page[kPageTableOffset] = 0x01;
    page[kPageTableOffset + 1] = 0x01;
    // Word 0 gets 0x01 in both bytes, and words 1 to 255 get 0x01 only in their second byte, so
    // the table covers 512 bytes from 0xE00.
    for (std::size_t i = 1; i < kPageTableWords; ++i) page[kPageTableOffset + 2 * i + 1] = 0x01;
    return page;
}

// --- The system tables ------------------------------------------------------------------------
constexpr std::int32_t kTablesContainer = 0x0F000001;
constexpr std::int32_t kDatabasesContainer = 0x0F000002;
constexpr std::int32_t kRelationshipsContainer = 0x0F000003;
constexpr std::int32_t kContainerParent = 0x0F000000;
constexpr std::int32_t kDatabaseObject = 0x10000000;
constexpr std::int16_t kTypeTable = 1;
constexpr std::int16_t kTypeDatabase = 2;
constexpr std::int16_t kTypeContainer = 3;
constexpr std::int64_t kSystemObject = std::numeric_limits<std::int32_t>::min();  // 0x80000000
constexpr std::uint32_t kMSysObjectsPage = 2;  // every reader starts here
constexpr std::uint32_t kGlobalMapPage = 1;
constexpr std::uint32_t kGlobalMapOwner = 1;
// Security identifiers of a blank database's owner and groups, as the Jet engine writes them.
constexpr std::uint8_t kOwnerSid[] = {0x65, 0x89};
constexpr std::uint8_t kDatabaseOwnerSid[] = {0x64, 0x8B};
constexpr std::uint8_t kSidAdmins[] = {0x64, 0x8B};
constexpr std::uint8_t kSidUsers[] = {0x65, 0x8B};
constexpr std::uint8_t kSidEngine[] = {0x65, 0x8E};
constexpr std::int64_t kFullAccess = 1048575;
// Flag sets used by the system tables' plans, each including kAlways. The constructor also reuses
// kUniqueIndex for user unique and primary-key indexes.
constexpr std::uint8_t kUniqueIndex = tdef::realindex::kAlways | tdef::realindex::kUnique;
constexpr std::uint8_t kRequiredIndex = tdef::realindex::kAlways | tdef::realindex::kRequired;
constexpr std::uint8_t kIgnoreNullsIndex = tdef::realindex::kAlways | tdef::realindex::kIgnoreNulls;

// One index before layout. Columns are names that PlanTable resolves to positions, Flags become
// the real index's flags and Kind the logical index's kind. The defaults describe a plain
// non-unique index.
struct TIndexPlan {
    std::string Name;
    std::vector<std::string> Columns;
    std::uint8_t Flags = tdef::realindex::kAlways;
    std::uint8_t Kind = tdef::logicalindex::kNormal;
};

// System selects the system map pages and LayoutTable's system mode. SidColumns are flagged as SID
// columns right after layout.
struct TTablePlan {
    TTableDesign Design;
    std::vector<TIndexPlan> Indexes;
    bool System = false;
    std::vector<std::string> SidColumns;  // binary SID columns of system tables
};

TColumnDesign Column(std::string name, TColumnType type, std::uint16_t length = 0) {
    TColumnDesign column;
    column.Name = std::move(name);
    column.Type = type;
    column.Length = length;
    return column;
}

// The order matters. MSysObjects at position 0 and MSysACEs at position 1 are the tables
// WriteCatalog fills, and the four definitions take pages 2 to 5 in this order.
std::vector<TTablePlan> SystemTables() {
    using T = TColumnType;
    std::vector<TTablePlan> plans;
    plans.push_back(
        {{"MSysObjects",
          {Column("Id", T::Long), Column("ParentId", T::Long), Column("Name", T::Text, 510),
           Column("Type", T::Integer), Column("DateCreate", T::DateTime),
           Column("DateUpdate", T::DateTime), Column("Owner", T::Binary, 510),
           Column("Flags", T::Long), Column("Database", T::Memo), Column("Connect", T::Memo),
           Column("ForeignName", T::Text, 510), Column("RmtInfoShort", T::Binary, 510),
           Column("RmtInfoLong", T::OLE), Column("Lv", T::OLE), Column("LvProp", T::OLE),
           Column("LvModule", T::OLE), Column("LvExtra", T::OLE)},
          {}},
         {{"ParentIdName", {"ParentId", "Name"}, kUniqueIndex},
          {"Id", {"Id"}, kUniqueIndex, tdef::logicalindex::kPrimaryKey}},
         true,
         {"Owner"}});
    plans.push_back({{"MSysACEs",
                      {Column("ObjectId", T::Long), Column("SID", T::Binary, 510),
                       Column("ACM", T::Long), Column("FInheritable", T::Boolean, 1)},
                      {}},
                     {{"ObjectId", {"ObjectId"}, kRequiredIndex}},
                     true,
                     {"SID"}});
    plans.push_back({{"MSysQueries",
                      {Column("ObjectId", T::Long), Column("Attribute", T::Byte),
                       Column("Order", T::Binary, 510), Column("Name1", T::Text, 510),
                       Column("Name2", T::Text, 510), Column("Expression", T::Memo),
                       Column("Flag", T::Integer), Column("LvExtra", T::Long)},
                      {}},
                     {{"ObjectIdAttribute",
                       {"ObjectId", "Attribute", "Order"},
                       kUniqueIndex,
                       tdef::logicalindex::kPrimaryKey}},
                     true,
                     {}});
    plans.push_back(
        {{"MSysRelationships",
          {Column("szRelationship", T::Text, 510), Column("grbit", T::Long),
           Column("ccolumn", T::Long), Column("icolumn", T::Long), Column("szObject", T::Text, 510),
           Column("szColumn", T::Text, 510), Column("szReferencedObject", T::Text, 510),
           Column("szReferencedColumn", T::Text, 510)},
          {}},
         {{"szRelationship", {"szRelationship"}, kIgnoreNullsIndex},
          {"szObject", {"szObject"}, kIgnoreNullsIndex},
          {"szReferencedObject", {"szReferencedObject"}, kIgnoreNullsIndex}},
         true,
         {}});
    return plans;
}

// The permissions a blank database holds, in the order the Jet engine writes them.
struct TAccessEntry {
    std::int32_t Object;
    // Sid views one of the static SID arrays above, so every entry stays valid for the program's
    // life.
    TByteSpan Sid;
    std::int64_t Mask;
    bool Inheritable;
};

// Objects 2 to 5 are catalog ids. A table's id is its first definition page, and the constructor
// gives the four system tables pages 2 to 5, so these name MSysObjects, MSysACEs, MSysQueries and
// MSysRelationships in that order.
std::vector<TAccessEntry> SystemAccessEntries() {
    return {{2, kSidAdmins, 393216, false},
            {3, kSidAdmins, 393216, false},
            {4, kSidAdmins, 393216, false},
            {5, kSidAdmins, 917504, false},
            {kTablesContainer, kSidEngine, 983294, true},
            {kTablesContainer, kSidAdmins, 393217, false},
            {kRelationshipsContainer, kSidEngine, 983294, true},
            {kRelationshipsContainer, kSidAdmins, 393217, false},
            {kDatabasesContainer, kSidAdmins, 393216, false},
            {kDatabaseObject, kSidAdmins, 393230, false},
            {kDatabaseObject, kSidUsers, 14, false},
            {4, kSidUsers, 20, false},
            {5, kSidUsers, 20, false},
            {2, kSidUsers, 20, false},
            {kTablesContainer, kSidUsers, 1048319, true},
            {kRelationshipsContainer, kSidUsers, 1048575, true}};
}

// Lowers only ASCII A to Z, so "Orders" and "ORDERS" fold alike. Every other byte, UTF-8 sequences
// included, must match exactly.
std::string Folded(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

// Map rows per map page: 69 bytes and an offset slot each.
constexpr std::size_t kMapRowsPerPage = datapage::kInitialFreeSpace / (kUsageMapRowSize + 2);

}  // namespace

// Places the page at number times kPageSize, growing the buffer with zeros first. Pages may
// therefore arrive in any order, a page never written reads as zeros, and a page written again is
// overwritten. For example, writing page 3 into an empty sink makes the buffer four pages long.
void TMemoryPageSink::WritePage(std::uint32_t number, TByteSpan page) {
    const std::size_t at = static_cast<std::size_t>(number) * kPageSize;
    if (FBytes.size() < at + kPageSize) FBytes.resize(at + kPageSize, 0);
    std::copy(page.begin(), page.end(), FBytes.begin() + static_cast<std::ptrdiff_t>(at));
}

// Holds all builder state. The constructor fixes every planned page number, AddRow only appends
// rows and index entries, and Finish writes everything else exactly once.
class TDatabaseBuilder::TImpl {
public:
    TImpl(std::vector<TTableDesign> tables, const TDatabaseOptions& options, IPageSink& sink);

    std::size_t TableIndex(std::string_view name) const;
    std::int32_t AddRow(std::size_t table, std::span<const TValue> values);
    std::uint32_t Finish();
    std::size_t UserTableCount() const { return FUserTables; }

private:
    // One long-value column's own chain of data pages with its owned and free map rows. Current is
    // the page being filled; it reaches the sink only when full or at Finish.
    struct TLongValueColumn {
        std::uint16_t Number = 0;
        TRowPointer OwnedMap;
        TRowPointer FreeMap;
        TDataPage Current{datapage::kLongValueOwner};
        std::uint32_t CurrentPage = 0;
        std::vector<std::uint32_t> Pages;
    };
    // Positions index both Values and Layout.Columns. Entries gathers key and row pairs during
    // inserts and becomes pages in WriteIndexes, whose page list Pages then feeds the index's
    // usage map.
    struct TIndexState {
        TRealIndexDef Definition;
        std::vector<std::size_t> Positions;
        std::vector<std::string> ColumnNames;  // "Table.Column", viewed by KeyColumns
        std::vector<TIndexKeyColumn> KeyColumns;
        std::string Name;
        TIndexEntries Entries;
        std::vector<std::uint32_t> Pages;
    };
    struct TTable;
    // Lets the row encoder store a long value through PlaceLongValue for the right table. It holds
    // references, so the TTable must stay at one address.
    class TLongValueSink final : public ILongValueSink {
    public:
        TLongValueSink(TImpl& owner, TTable& table) : FOwner(owner), FTable(table) {}
        TRowPointer AddLongValueRow(const TColumnLayout& column, TByteSpan row) override {
            return FOwner.PlaceLongValue(FTable, column.Number, row);
        }

    private:
        TImpl& FOwner;
        TTable& FTable;
    };
    struct TTable {
        TTableDesign Design;
        bool System = false;
        TTableLayout Layout;
        // The first entry is both the table's catalog id and the owner stamped on its data and
        // index pages.
        std::vector<std::uint32_t> DefinitionPages;
        TRowPointer OwnedMap;
        TRowPointer FreeMap;
        std::vector<TLongValueColumn> LongValues;
        std::vector<TIndexState> Indexes;
        std::vector<TLogicalIndexDef> Logicals;
        std::unique_ptr<TRowEncoder> Encoder;
        std::unique_ptr<TLongValueSink> Sink;
        TDataPage Current;
        std::uint32_t CurrentPage = 0;
        // Nonzero only for MSysObjects and MSysACEs, whose first data page the constructor fixes.
        // Zero means "allocate on demand", which is unambiguous since page 0 is the header.
        std::uint32_t ReservedFirstPage = 0;
        std::vector<std::uint32_t> DataPages;
        std::uint32_t RowCount = 0;
        // Highest positive AutoNumber stored so far, written into the definition by
        // WriteDefinition.
        std::uint32_t LastAutoNumber = 0;
        // SIZE_MAX means the table has no AutoNumber column.
        std::size_t AutoColumn = SIZE_MAX;
        std::string AutoColumnName;  // "Table.Column", for messages
        std::vector<bool> Required;
        // Values and Key are scratch buffers reused by every Insert on this table.
        std::vector<TValue> Values;
        TBytes Key;
    };

    std::uint32_t Allocate();
    TRowPointer ReserveMapRow(std::vector<std::uint32_t>& pages, std::size_t& used);
    void PlanTable(TTablePlan plan, std::vector<std::uint32_t>& mapPages, std::size_t& mapRows);
    std::int32_t Insert(TTable& table, std::span<const TValue> values);
    TRowPointer PlaceRow(TTable& table, TByteSpan row);
    TRowPointer PlaceLongValue(TTable& table, std::uint16_t column, TByteSpan row);
    void WriteCatalog();
    void WriteIndexes(TTable& table);
    void WriteMaps(TTable& table);
    void WriteDefinition(const TTable& table);
    void PutMapRow(TRowPointer where, const TBytes& row);

    TDatabaseOptions FOptions;
    IPageSink& FSink;
    std::vector<std::unique_ptr<TTable>> FTables;  // system tables first, then ours
    std::size_t FUserTables = 0;
    std::size_t FSystemTables = 0;
    // The next page Allocate hands out. Pages are never given back, so this is also the count of
    // pages used so far.
    std::uint32_t FNextPage = 0;
    std::vector<std::uint32_t> FSystemMapPages;
    std::vector<std::uint32_t> FUserMapPages;
    std::vector<std::vector<TBytes>> FMapRows;  // the rows of each page of FMapPageNumbers
    // Parallel to FMapRows: the system map pages first, then the user map pages.
    std::vector<std::uint32_t> FMapPageNumbers;
    TIndexKeyEncoder FKeyEncoder;
    bool FFinished = false;
};

// Checks the creation date and the table names, then plans every table and fixes page numbers in
// the layout a blank Jet database uses. All of this happens before any row exists.
TDatabaseBuilder::TImpl::TImpl(std::vector<TTableDesign> tables, const TDatabaseOptions& options,
                               IPageSink& sink)
    : FOptions(options), FSink(sink) {
    // OLE Automation dates run from the year 100 to the year 9999.
    if (!(options.CreationDate >= -657434.0 && options.CreationDate < 2958466.0)) {
        throw EInvalidArgument("jet: the creation date lies outside the years 100 to 9999");
    }
    std::vector<TTablePlan> plans = SystemTables();
    FSystemTables = plans.size();
    for (TTableDesign& design : tables) {
        TTablePlan plan{std::move(design), {}, false, {}};
        for (const TIndexDesign& index : plan.Design.Indexes) {
            std::uint8_t flags = tdef::realindex::kAlways;
            // A primary key becomes unique and required; a plain unique index becomes only unique.
            if (index.Unique || index.PrimaryKey) flags = kUniqueIndex;
            if (index.PrimaryKey) flags |= tdef::realindex::kRequired;
            plan.Indexes.push_back(
                {index.Name, index.Columns, flags,
                 index.PrimaryKey ? tdef::logicalindex::kPrimaryKey : tdef::logicalindex::kNormal});
        }
        plans.push_back(std::move(plan));
    }
    FUserTables = plans.size() - FSystemTables;
    // Each name is compared with every name before it, system tables included, so a user table
    // named msysobjects is rejected.
    for (std::size_t i = 0; i < plans.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (Folded(plans[i].Design.Name) == Folded(plans[j].Design.Name)) {
                throw EInvalidArgument("jet: the table name " + plans[i].Design.Name +
                                       " is used twice");
            }
        }
    }

    // Fixed places, as the Jet engine lays out a blank database: header, global map, the system
    // tables' definitions, their usage maps, index roots and first data pages.
    FNextPage = kMSysObjectsPage;  // pages 0 and 1 are the header and the global map
    std::vector<std::uint32_t> definitionPages;
    // Definitions take pages 2 to 5 and the first system map page takes 6. That map page is
    // allocated before planning so ReserveMapRow fills it instead of pushing a placeholder.
    for (std::size_t i = 0; i < FSystemTables; ++i) definitionPages.push_back(Allocate());
    std::size_t systemMapRows = 0;
    FSystemMapPages.push_back(Allocate());
    std::size_t userMapRows = 0;
    for (std::size_t i = 0; i < plans.size(); ++i) {
        const bool system = i < FSystemTables;
        // System and user tables draw map rows from separate page lists, each with its own row
        // counter.
        PlanTable(std::move(plans[i]), system ? FSystemMapPages : FUserMapPages,
                  system ? systemMapRows : userMapRows);
        TTable& table = *FTables.back();
        if (system) {
            table.DefinitionPages = {definitionPages[i]};
            // System index roots follow in table order: MSysObjects gets 7 and 8, MSysACEs 9,
            // MSysQueries 10 and MSysRelationships 11 to 13.
            for (TIndexState& index : table.Indexes) index.Definition.RootPage = Allocate();
        }
    }
    // With the roots above, this is page 14, and MSysACEs below gets 15.
    FTables[0]->ReservedFirstPage = Allocate();  // MSysObjects rows
    FTables[1]->ReservedFirstPage = Allocate();  // MSysACEs rows
    // Our tables: their map pages, then per table its definition and index roots.
    for (std::uint32_t& page : FUserMapPages) page = Allocate();
    for (std::size_t i = FSystemTables; i < FTables.size(); ++i) {
        TTable& table = *FTables[i];
        // The root pages and map pointers aren't known yet, so the probe carries default entries
        // in the same counts. Only the encoded length is used, to count the definition pages
        // needed.
        TTableDefinition probe;
        probe.Layout = table.Layout;
        probe.RealIndexes.resize(table.Indexes.size());
        probe.LogicalIndexes = table.Logicals;
        probe.LongValueMaps.resize(table.LongValues.size());
        const std::size_t pages = TableDefinitionPageCount(EncodeTableDefinition(probe).size());
        for (std::size_t p = 0; p < pages; ++p) table.DefinitionPages.push_back(Allocate());
        for (TIndexState& index : table.Indexes) index.Definition.RootPage = Allocate();
    }
    // Map rows now know their pages.
    for (const auto& table : FTables) {
        const std::vector<std::uint32_t>& pages = table->System ? FSystemMapPages : FUserMapPages;
        // A pointer's Page held a position in its map page list; this swaps in the actual page
        // number. It must run exactly once per pointer.
        auto resolve = [&pages](TRowPointer& pointer) { pointer.Page = pages[pointer.Page]; };
        resolve(table->OwnedMap);
        resolve(table->FreeMap);
        for (TLongValueColumn& column : table->LongValues) {
            resolve(column.OwnedMap);
            resolve(column.FreeMap);
        }
        for (TIndexState& index : table->Indexes) resolve(index.Definition.UsageMap);
    }
    for (const std::uint32_t page : FSystemMapPages) FMapPageNumbers.push_back(page);
    for (const std::uint32_t page : FUserMapPages) FMapPageNumbers.push_back(page);
    FMapRows.resize(FMapPageNumbers.size());
    for (const auto& table : FTables) {
        // Each data page is stamped with the table's first definition page as its owner.
        table->Current.Reset(table->DefinitionPages[0]);
    }
}

// Hands out page numbers strictly in order and throws once the next one would pass kMaxPageNumber.
// Every page added to the file comes from here.
std::uint32_t TDatabaseBuilder::TImpl::Allocate() {
    if (FNextPage > kMaxPageNumber) throw EDatabaseError("jet: the database is full");
    return FNextPage++;
}

// Hands out map rows in order; `pages` holds page positions until the pages are allocated.
TRowPointer TDatabaseBuilder::TImpl::ReserveMapRow(std::vector<std::uint32_t>& pages,
                                                   std::size_t& used) {
    // A new page starts when none exists or the current one already holds kMapRowsPerPage rows.
    // For example, when the only page is full, the next call returns position 1, row 0.
    if (pages.empty() || used == kMapRowsPerPage) {
        pages.push_back(0);
        used = 0;
    }
    return {static_cast<std::uint32_t>(pages.size() - 1), static_cast<std::uint8_t>(used++)};
}

// Turns a plan into a TTable: lays out its columns, records required and AutoNumber columns,
// reserves map rows in a fixed order and resolves index columns. Page numbers stay as positions
// until the constructor resolves them.
void TDatabaseBuilder::TImpl::PlanTable(TTablePlan plan, std::vector<std::uint32_t>& mapPages,
                                        std::size_t& mapRows) {
    auto table = std::make_unique<TTable>();
    table->System = plan.System;
    table->Layout = LayoutTable(plan.Design, plan.System);
    for (const std::string& sid : plan.SidColumns) {
        table->Layout.Columns[table->Layout.Find(sid)].Flags |= tdef::column::kSidFlag;
    }
    const std::string& name = plan.Design.Name;
    for (std::size_t i = 0; i < plan.Design.Columns.size(); ++i) {
        const TColumnDesign& column = plan.Design.Columns[i];
        // Boolean columns are never checked as required.
        table->Required.push_back(column.Required && column.Type != TColumnType::Boolean);
        if (column.AutoNumber) {
            // A second AutoNumber column in one table is rejected.
            if (table->AutoColumn != SIZE_MAX) {
                throw EInvalidArgument("jet: table " + name + " has two AutoNumber columns");
            }
            table->AutoColumn = i;
            table->AutoColumnName = name + "." + column.Name;
        }
    }
    // Usage maps: the table's owned and free-space pages, each long-value column's pair, then
    // each index's pages.
    table->OwnedMap = ReserveMapRow(mapPages, mapRows);
    table->FreeMap = ReserveMapRow(mapPages, mapRows);
    for (const TColumnLayout& column : table->Layout.Columns) {
        if (!column.IsLongValue()) continue;
        TLongValueColumn longValue;
        longValue.Number = column.Number;
        longValue.OwnedMap = ReserveMapRow(mapPages, mapRows);
        longValue.FreeMap = ReserveMapRow(mapPages, mapRows);
        table->LongValues.push_back(std::move(longValue));
    }
    for (std::size_t i = 0; i < plan.Indexes.size(); ++i) {
        const TIndexPlan& indexPlan = plan.Indexes[i];
        // Rejects an index with no columns or with more than kMaxIndexColumns.
        if (indexPlan.Columns.empty() || indexPlan.Columns.size() > kMaxIndexColumns) {
            throw EInvalidArgument("jet: index " + indexPlan.Name + " of " + name +
                                   " must have 1 to 10 columns");
        }
        TIndexState index;
        index.Name = name + "." + indexPlan.Name;
        index.Definition.Flags = indexPlan.Flags;
        for (const std::string& columnName : indexPlan.Columns) {
            const std::size_t position = table->Layout.Find(columnName);
            // Find returns the column count when the name is missing.
            if (position == table->Layout.Columns.size()) {
                throw EInvalidArgument("jet: index " + indexPlan.Name + " of " + name +
                                       " names the unknown column " + columnName);
            }
            const TColumnLayout& column = table->Layout.Columns[position];
            if (!IsIndexableType(column.Type)) {
                throw ENotSupported("jet: index " + indexPlan.Name + " of " + name + ": a " +
                                    std::string(ColumnTypeName(column.Type)) +
                                    " column cannot be indexed");
            }
            index.Positions.push_back(position);
            index.ColumnNames.push_back(name + "." + column.Name);
            index.Definition.Columns.push_back({column.Number, true});
        }
        for (std::size_t c = 0; c < index.Positions.size(); ++c) {
            index.KeyColumns.push_back(
                {table->Layout.Columns[index.Positions[c]].Type, true, index.ColumnNames[c]});
        }
        index.Definition.UsageMap = ReserveMapRow(mapPages, mapRows);
        // Both number fields are set to i, pairing logical index i one to one with real index i in
        // plan order.
        table->Logicals.push_back({indexPlan.Name, static_cast<std::uint32_t>(i),
                                   static_cast<std::uint32_t>(i), indexPlan.Kind});
        table->Indexes.push_back(std::move(index));
    }
    // The design moves in only after every read of the plan's columns and indexes is done.
    table->Design = std::move(plan.Design);
    // The encoder and sink are made after the table is in FTables, because the sink keeps a
    // reference to it and the unique_ptr keeps that address fixed while FTables grows.
    FTables.push_back(std::move(table));
    TTable& placed = *FTables.back();
    placed.Encoder = std::make_unique<TRowEncoder>(placed.Layout);
    placed.Sink = std::make_unique<TLongValueSink>(*this, placed);
}

// Returns a position among user tables only. With four system tables, the table in FTables[4] is
// 0. Names match after ASCII folding, and an unknown name throws.
std::size_t TDatabaseBuilder::TImpl::TableIndex(std::string_view name) const {
    const std::string folded = Folded(name);
    for (std::size_t i = FSystemTables; i < FTables.size(); ++i) {
        if (Folded(FTables[i]->Design.Name) == folded) return i - FSystemTables;
    }
    throw EInvalidArgument("jet: no table " + std::string(name));
}

// Takes positions as TableIndex returns them, so system tables can't be reached from here.
std::int32_t TDatabaseBuilder::TImpl::AddRow(std::size_t table, std::span<const TValue> values) {
    if (FFinished) throw EInvalidArgument("jet: the database is already finished");
    if (table >= FUserTables) {
        throw EInvalidArgument("jet: no table number " + std::to_string(table));
    }
    return Insert(*FTables[FSystemTables + table], values);
}

// Shared by AddRow and WriteCatalog. Every check runs before encoding, so a rejected row puts no
// bytes on any page. Returns the row's AutoNumber, or 0 when the table has none.
std::int32_t TDatabaseBuilder::TImpl::Insert(TTable& table, std::span<const TValue> values) {
    const auto& columns = table.Layout.Columns;
    if (values.size() != columns.size()) {
        throw EInvalidArgument("jet: a row of " + table.Layout.Name + " needs " +
                               std::to_string(columns.size()) + " values, not " +
                               std::to_string(values.size()));
    }
    // The row is copied into the table's reusable buffer, so the AutoNumber can be filled in
    // without touching the caller's values.
    table.Values.assign(values.begin(), values.end());
    std::int32_t autoNumber = 0;
    if (table.AutoColumn != SIZE_MAX) {
        TValue& value = table.Values[table.AutoColumn];
        if (value.IsNull()) {
            // Stops before LastAutoNumber + 1 would pass the int32 maximum. Below that, a null
            // with LastAutoNumber 7 becomes 8.
            if (table.LastAutoNumber >=
                static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
                throw EDatabaseError(table.Layout.Name + ": no AutoNumber value is left");
            }
            value = TValue::Integer(table.LastAutoNumber + 1);
        }
        autoNumber = static_cast<std::int32_t>(
            StoredInteger(value, TColumnType::Long, table.AutoColumnName));
    }
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (table.Required[i] && table.Values[i].IsNull()) {
            throw EDatabaseError(table.Layout.Name + "." + columns[i].Name +
                                 ": a value is required");
        }
    }
    for (const TIndexState& index : table.Indexes) {
        if ((index.Definition.Flags & tdef::realindex::kRequired) == 0) continue;
        for (const std::size_t position : index.Positions) {
            // A Boolean column never fails this check, the same as in the required-column check
            // above.
            if (table.Values[position].IsNull() && columns[position].Type != TColumnType::Boolean) {
                throw EDatabaseError(index.ColumnNames.front() + ": the index " + index.Name +
                                     " needs a value in " + columns[position].Name);
            }
        }
    }
    // Encoding may already put long values on their own pages through the sink, before the row
    // itself is placed.
    const TByteSpan row = table.Encoder->Encode(table.Values, *table.Sink);
    const TRowPointer where = PlaceRow(table, row);
    for (TIndexState& index : table.Indexes) {
        // An ignore-nulls index skips the row only when all of its columns are null; a partly null
        // row is still indexed.
        if ((index.Definition.Flags & tdef::realindex::kIgnoreNulls) != 0 &&
            std::all_of(index.Positions.begin(), index.Positions.end(),
                        [&table](std::size_t p) { return table.Values[p].IsNull(); })) {
            continue;
        }
        // Each column's key bytes are appended in index column order.
        table.Key.clear();
        for (std::size_t c = 0; c < index.Positions.size(); ++c) {
            FKeyEncoder.AppendColumn(table.Key, index.KeyColumns[c],
                                     table.Values[index.Positions[c]]);
        }
        index.Entries.Add(table.Key, where);
    }
    ++table.RowCount;
    // Only a larger positive value raises the counter. With LastAutoNumber 7, an explicit 100 sets
    // it to 100 and the next null gets 101, while an explicit 5 or -3 leaves it at 100.
    if (autoNumber > 0 && static_cast<std::uint32_t>(autoNumber) > table.LastAutoNumber) {
        table.LastAutoNumber = static_cast<std::uint32_t>(autoNumber);
    }
    return autoNumber;
}

// Fills one data page at a time. When a row doesn't fit, the full page goes to the sink and a new
// one starts; the page still open stays in memory until Finish. ReservedFirstPage is used only for
// the table's first data page.
TRowPointer TDatabaseBuilder::TImpl::PlaceRow(TTable& table, TByteSpan row) {
    if (table.DataPages.empty() || !table.Current.Fits(row.size())) {
        if (!table.DataPages.empty()) FSink.WritePage(table.CurrentPage, table.Current.Image());
        const bool reserved = table.DataPages.empty() && table.ReservedFirstPage != 0;
        table.CurrentPage = reserved ? table.ReservedFirstPage : Allocate();
        table.Current.Reset(table.DefinitionPages[0]);
        table.DataPages.push_back(table.CurrentPage);
    }
    return {table.CurrentPage, table.Current.Add(row)};
}

// Same scheme as PlaceRow, but on the chain of the long-value column whose number matches. A
// number with no such chain throws.
TRowPointer TDatabaseBuilder::TImpl::PlaceLongValue(TTable& table, std::uint16_t column,
                                                    TByteSpan row) {
    auto found = std::find_if(table.LongValues.begin(), table.LongValues.end(),
                              [column](const TLongValueColumn& c) { return c.Number == column; });
    if (found == table.LongValues.end()) {
        throw EInvalidArgument("jet: column " + std::to_string(column) + " of " +
                               table.Layout.Name + " holds no long values");
    }
    TLongValueColumn& longValue = *found;
    if (longValue.Pages.empty() || !longValue.Current.Fits(row.size())) {
        if (!longValue.Pages.empty())
            FSink.WritePage(longValue.CurrentPage, longValue.Current.Image());
        longValue.CurrentPage = Allocate();
        // Long-value pages carry the long-value owner marker rather than the table's definition
        // page.
        longValue.Current.Reset(datapage::kLongValueOwner);
        longValue.Pages.push_back(longValue.CurrentPage);
    }
    return {longValue.CurrentPage, longValue.Current.Add(row)};
}

// The catalog rows (one per container, database object and table) and the permission rows.
void TDatabaseBuilder::TImpl::WriteCatalog() {
    // Relies on SystemTables' order: position 0 is MSysObjects and position 1 is MSysACEs.
    TTable& objects = *FTables[0];
    TTable& accessEntries = *FTables[1];
    const TValue date = TValue::Real(FOptions.CreationDate);
    std::vector<TBytes> properties;  // the catalog rows view these blobs
    // Reserving room for every user table keeps earlier blobs in place while later ones are
    // pushed.
    properties.reserve(FUserTables);
    auto addObject = [&](std::int32_t id, std::int32_t parent, std::string_view name,
                         std::int16_t type, std::int64_t flags, TByteSpan owner,
                         const TBytes* lvProp) {
        // Positions follow MSysObjects' column order: 0 Id, 1 ParentId, 2 Name, 3 Type, 4 and 5
        // the two dates, 6 Owner, 7 Flags and 14 LvProp. The other columns stay null.
        std::vector<TValue> row(objects.Layout.Columns.size());
        row[0] = TValue::Integer(id);
        row[1] = TValue::Integer(parent);
        row[2] = TValue::Text(name);
        row[3] = TValue::Integer(type);
        row[4] = date;
        row[5] = date;
        row[6] = TValue::Bytes(owner);
        row[7] = TValue::Integer(flags);
        if (lvProp != nullptr) row[14] = TValue::Bytes(*lvProp);
        Insert(objects, row);
    };
    // Rows go in this order: the three containers, the database object, the system tables, then
    // the user tables.
    addObject(kTablesContainer, kContainerParent, "Tables", kTypeContainer, kSystemObject,
              kOwnerSid, nullptr);
    addObject(kDatabasesContainer, kContainerParent, "Databases", kTypeContainer, kSystemObject,
              kOwnerSid, nullptr);
    addObject(kRelationshipsContainer, kContainerParent, "Relationships", kTypeContainer,
              kSystemObject, kOwnerSid, nullptr);
    addObject(kDatabaseObject, kDatabasesContainer, "MSysDb", kTypeDatabase, kSystemObject,
              kDatabaseOwnerSid, nullptr);
    for (std::size_t i = 0; i < FSystemTables; ++i) {
        const TTable& table = *FTables[i];
        // A table's catalog id is its first definition page, for example 2 for MSysObjects.
        addObject(static_cast<std::int32_t>(table.DefinitionPages[0]), kTablesContainer,
                  table.Layout.Name, kTypeTable, kSystemObject, kOwnerSid, nullptr);
    }
    for (std::size_t i = FSystemTables; i < FTables.size(); ++i) {
        const TTable& table = *FTables[i];
        // User tables get a property blob built from their column designs and flags 0, while
        // system objects carry kSystemObject.
        properties.push_back(EncodePropertyBlob(ColumnProperties(table.Design)));
        addObject(static_cast<std::int32_t>(table.DefinitionPages[0]), kTablesContainer,
                  table.Layout.Name, kTypeTable, 0, kOwnerSid, &properties.back());
    }

    auto addAccess = [&](std::int32_t object, TByteSpan sid, std::int64_t mask, bool inheritable) {
        // Values follow MSysACEs' columns: ObjectId, SID, ACM, FInheritable.
        const TValue row[] = {TValue::Integer(object), TValue::Bytes(sid), TValue::Integer(mask),
                              TValue::Boolean(inheritable)};
        Insert(accessEntries, row);
    };
    const std::vector<TAccessEntry> system = SystemAccessEntries();
    for (const TAccessEntry& entry : system)
        addAccess(entry.Object, entry.Sid, entry.Mask, entry.Inheritable);
    // Each of our tables: full access for every group that has a say on the Tables container.
    for (std::size_t i = FSystemTables; i < FTables.size(); ++i) {
        // Three system entries name the Tables container (kSidEngine, kSidAdmins, kSidUsers), so
        // each user table gets three rows, all with kFullAccess and not inheritable.
        for (const TAccessEntry& entry : system) {
            if (entry.Object != kTablesContainer) continue;
            addAccess(static_cast<std::int32_t>(FTables[i]->DefinitionPages[0]), entry.Sid,
                      kFullAccess, false);
        }
    }
}

// Runs after every row is in. It sorts each index's entries and, for a unique index, throws on the
// first repeated key, naming that entry's page and row. BuildIndex puts the root at the page fixed
// in the constructor and takes further pages from Allocate.
void TDatabaseBuilder::TImpl::WriteIndexes(TTable& table) {
    for (TIndexState& index : table.Indexes) {
        index.Entries.Sort();
        if ((index.Definition.Flags & tdef::realindex::kUnique) != 0) {
            // The key of all-null values is built from the non-Boolean key columns only and handed
            // to FirstDuplicate.
            TBytes nullKey;
            for (const TIndexKeyColumn& column : index.KeyColumns) {
                if (column.Type != TColumnType::Boolean) {
                    FKeyEncoder.AppendColumn(nullKey, column, TValue());
                }
            }
            const std::size_t duplicate = index.Entries.FirstDuplicate(
                nullKey.size() == index.KeyColumns.size() ? TByteSpan(nullKey) : TByteSpan());
            if (duplicate != index.Entries.Size()) {
                const TRowPointer row = index.Entries.Row(duplicate);
                throw EDatabaseError(index.Name + ": the unique index holds a key twice (row " +
                                     std::to_string(row.Row) + " of page " +
                                     std::to_string(row.Page) + ")");
            }
        }
        // UniqueKeys lands in the definition that WriteDefinition encodes later.
        index.Definition.UniqueKeys = index.Entries.UniqueKeys();
        TIndexImage image = BuildIndex(index.Entries, index.Definition.RootPage,
                                       table.DefinitionPages[0], [this] { return Allocate(); });
        for (const auto& [number, bytes] : image.Pages) FSink.WritePage(number, bytes);
        index.Pages = std::move(image.PageNumbers);
        // The entries are cleared once their pages are written; index.Pages keeps what WriteMaps
        // needs.
        index.Entries.Clear();
    }
}

// Stores a map row in its slot on its map page. Rows may arrive out of order, and a slot not yet
// filled holds an empty byte string.
void TDatabaseBuilder::TImpl::PutMapRow(TRowPointer where, const TBytes& row) {
    const auto found = std::find(FMapPageNumbers.begin(), FMapPageNumbers.end(), where.Page);
    std::vector<TBytes>& rows = FMapRows[static_cast<std::size_t>(found - FMapPageNumbers.begin())];
    if (rows.size() <= where.Row) rows.resize(where.Row + 1U);
    rows[where.Row] = row;
}

// Builds every usage map of one table. A large map may take bitmap pages from Allocate, so this
// must run before Finish takes the final page count.
void TDatabaseBuilder::TImpl::WriteMaps(TTable& table) {
    const auto allocate = [this] { return Allocate(); };
    auto put = [&](TRowPointer where, const std::vector<std::uint32_t>& pages) {
        TUsageMapImage image = EncodeUsageMap(pages, allocate);
        for (const auto& [number, bytes] : image.BitmapPages) FSink.WritePage(number, bytes);
        PutMapRow(where, image.Row);
    };
    // New rows go to the last page while it has room: it alone is in the free-space map.
    auto last = [](const std::vector<std::uint32_t>& pages) {
        return pages.empty() ? std::vector<std::uint32_t>{}
                             : std::vector<std::uint32_t>{pages.back()};
    };
    // For example, data pages {14, 40, 41} give an owned map of all three pages and a free map of
    // {41} alone.
    std::vector<std::uint32_t> dataPages = table.DataPages;
    std::sort(dataPages.begin(), dataPages.end());
    put(table.OwnedMap, dataPages);
    // last() reads the unsorted list, so it picks the page placed most recently, the one still
    // open for rows.
    put(table.FreeMap, last(table.DataPages));
    for (TLongValueColumn& column : table.LongValues) {
        put(column.OwnedMap, column.Pages);
        put(column.FreeMap, last(column.Pages));
    }
    for (TIndexState& index : table.Indexes) put(index.Definition.UsageMap, index.Pages);
}

// Needs the final RowCount, LastAutoNumber and each index's UniqueKeys, so it runs after the rows,
// indexes and maps. The stream is split over exactly the pages the constructor counted.
void TDatabaseBuilder::TImpl::WriteDefinition(const TTable& table) {
    TTableDefinition definition;
    definition.Layout = table.Layout;
    definition.System = table.System;
    definition.RowCount = table.RowCount;
    definition.LastAutoNumber = table.LastAutoNumber;
    definition.OwnedPages = table.OwnedMap;
    definition.FreeSpacePages = table.FreeMap;
    for (const TIndexState& index : table.Indexes)
        definition.RealIndexes.push_back(index.Definition);
    definition.LogicalIndexes = table.Logicals;
    for (const TLongValueColumn& column : table.LongValues) {
        definition.LongValueMaps.push_back({column.Number, column.OwnedMap, column.FreeMap});
    }
    const TBytes stream = EncodeTableDefinition(definition);
    const std::vector<TBytes> pages = SplitTableDefinition(stream, table.DefinitionPages);
    for (std::size_t i = 0; i < pages.size(); ++i)
        FSink.WritePage(table.DefinitionPages[i], pages[i]);
}

// The order is fixed. Catalog rows first, then the open pages flushed, then indexes, then maps,
// then map pages, then definitions, then the global map and finally the header. Each step needs
// page numbers or counts that the steps before it settle.
std::uint32_t TDatabaseBuilder::TImpl::Finish() {
    if (FFinished) throw EInvalidArgument("jet: the database is already finished");
    // Set first, so a throw partway through still bars a second Finish and any further AddRow.
    FFinished = true;
    // Catalog rows still go through Insert, so they are added before any open page is flushed.
    WriteCatalog();
    for (const auto& table : FTables) {
        if (!table->DataPages.empty()) FSink.WritePage(table->CurrentPage, table->Current.Image());
        for (const TLongValueColumn& column : table->LongValues) {
            if (!column.Pages.empty()) FSink.WritePage(column.CurrentPage, column.Current.Image());
        }
    }
    for (const auto& table : FTables) WriteIndexes(*table);
    for (const auto& table : FTables) WriteMaps(*table);
    for (std::size_t i = 0; i < FMapPageNumbers.size(); ++i) {
        TDataPage page(0);
        // Rows land in slot order, so a row's index on the page equals the Row its pointer
        // recorded.
        for (const TBytes& row : FMapRows[i]) page.Add(row);
        FSink.WritePage(FMapPageNumbers[i], page.Image());
    }
    for (const auto& table : FTables) WriteDefinition(*table);

    // The global map: every page past what we used is free, up to the size asked for.
    std::vector<std::uint32_t> globalBitmaps;
    std::uint32_t pageCount = 0;
    // Allocating a bitmap page raises FNextPage and possibly the page count, which may need yet
    // another bitmap page; the loop ends once the bitmaps cover the count. When MinimumPages is
    // above FNextPage, the count stays put and the bitmap pages come from below it.
    for (;;) {
        pageCount = std::max(FNextPage, FOptions.MinimumPages);
        if (GlobalMapBitmapPageCount(pageCount) <= globalBitmaps.size()) break;
        globalBitmaps.push_back(Allocate());
    }
    std::vector<std::uint32_t> freePages;
    // Every page from the first unused one up to the count is marked free and written as a zero
    // page, so the file reaches the full count.
    for (std::uint32_t page = FNextPage; page < pageCount; ++page) freePages.push_back(page);
    const TUsageMapImage global = EncodeGlobalMap(pageCount, freePages, globalBitmaps);
    for (const auto& [number, bytes] : global.BitmapPages) FSink.WritePage(number, bytes);
    TDataPage mapPage(kGlobalMapOwner);
    mapPage.Add(global.Row);
    mapPage.Add(EncodeInlineMap(0, {}));  // a second, empty map, as the engine keeps one
    FSink.WritePage(kGlobalMapPage, mapPage.Image());
    const TBytes freePage(kPageSize, 0);
    for (const std::uint32_t page : freePages) FSink.WritePage(page, freePage);
    // The header goes last and depends only on the creation date.
    FSink.WritePage(0, EncodeHeaderPage(FOptions.CreationDate));
    // The returned count includes the free pages up to MinimumPages.
    return pageCount;
}

// Everything is forwarded to TImpl. The constructor throws on a bad date, a repeated table name, a
// bad index or two AutoNumber columns in one table.
TDatabaseBuilder::TDatabaseBuilder(std::vector<TTableDesign> tables,
                                   const TDatabaseOptions& options, IPageSink& sink)
    : FImpl(std::make_unique<TImpl>(std::move(tables), options, sink)) {}

TDatabaseBuilder::~TDatabaseBuilder() = default;

std::size_t TDatabaseBuilder::TableIndex(std::string_view name) const {
    return FImpl->TableIndex(name);
}

std::int32_t TDatabaseBuilder::AddRow(std::size_t table, std::span<const TValue> values) {
    return FImpl->AddRow(table, values);
}

std::uint32_t TDatabaseBuilder::Finish() { return FImpl->Finish(); }

// Builds in memory a database holding the given tables and no user rows, then returns its bytes.
// Finish still writes the catalog and permission rows.
TBytes BuildEmptyDatabase(std::vector<TTableDesign> tables, const TDatabaseOptions& options) {
    TMemoryPageSink sink;
    TDatabaseBuilder builder(std::move(tables), options, sink);
    builder.Finish();
    return sink.Take();
}

}  // namespace lyra::jet
