// TDatabaseFile: one open Jet 4 file as the engine sees it: the pager, the header, the catalog of
// objects (MSysObjects), the table definitions (parsed once, shared) and long values. Knows nothing
// of SQL or of this program's tables; the ADO-shaped face (Database.h) is built on it.
// Thread affinity: one thread (the connection's). Ownership: owns its file and pager; table
// definitions are shared with the cursors that use them; a cursor must not outlive the file object.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "storage/jet/Coding.h"
#include "storage/jet/File.h"
#include "storage/jet/Format.h"
#include "storage/jet/Pager.h"
#include "storage/jet/TableDef.h"
#include "text/Error.h"

namespace lyra::jet {

// One row of MSysObjects.
struct TCatalogEntry {
    std::string Name;
    std::int32_t Id = 0;
    std::int32_t ParentId = 0;
    std::int16_t Type = 0;  // Type & 0x7F: 1 table, 4 and 6 linked tables, 5 query...
    std::uint32_t Flags = 0;

    static constexpr std::int16_t kTable = 1;
    static constexpr std::int16_t kLinkedOdbc = 4;
    static constexpr std::int16_t kLinkedTable = 6;
    static constexpr std::uint32_t kSystemFlags = 0x80000002U;

    [[nodiscard]] std::int16_t ObjectType() const noexcept {
        return static_cast<std::int16_t>(Type & 0x7F);
    }
    [[nodiscard]] bool IsTable() const noexcept { return ObjectType() == kTable; }
    [[nodiscard]] bool IsSystem() const noexcept { return (Flags & kSystemFlags) != 0; }
    // The first page of a table's definition.
    [[nodiscard]] std::uint32_t TableDefPage() const noexcept {
        return static_cast<std::uint32_t>(Id) & 0x00FFFFFFU;
    }
};

class TDatabaseFile {
public:
    static constexpr std::uint32_t kCatalogPage = 2;  // MSysObjects' definition

    // Takes the file, reads the header and the catalog. Throws ECorruptDatabase for a damaged file
    // or one that is not a Jet database, ENotSupported for other Jet versions, EIoError.
    explicit TDatabaseFile(std::unique_ptr<IFile> file);
    ~TDatabaseFile();
    TDatabaseFile(const TDatabaseFile&) = delete;
    TDatabaseFile& operator=(const TDatabaseFile&) = delete;

    [[nodiscard]] const std::string& FileName() const noexcept { return FName; }
    [[nodiscard]] const TDatabaseHeader& Header() const noexcept { return FHeader; }
    [[nodiscard]] TPager& Pager() noexcept { return *FPager; }
    // The file itself. EDatabaseError after Close().
    [[nodiscard]] IFile& File() const {
        if (!FFile) throw EDatabaseError(FName + ": the database is closed");
        return *FFile;
    }

    // Every object of the catalog, in the order MSysObjects returns its rows.
    [[nodiscard]] const std::vector<TCatalogEntry>& Catalog() const noexcept { return FCatalog; }
    // The tables (type 1), system tables only when asked, in catalog order.
    [[nodiscard]] std::vector<const TCatalogEntry*> Tables(bool includeSystem) const;
    // The table named `name` (case ignored), or nullptr.
    [[nodiscard]] const TCatalogEntry* FindTable(std::string_view name) const;

    // The definition of a table, parsed on first use. Throws ECorruptDatabase.
    [[nodiscard]] std::shared_ptr<const TTableDef> TableDef(const TCatalogEntry& table);
    // The table named `name`; throws EDatabaseError when the catalog has no such table.
    [[nodiscard]] std::shared_ptr<const TTableDef> TableDef(std::string_view name);

    // Reads a Memo or OLE value from its 12-byte in-row header (and the bytes after it, for inline
    // values) into `out` (replacing its content): the stored bytes, still compressed for Memo text.
    // Throws ECorruptDatabase for a header or chain that does not hold together.
    void ReadLongValue(TByteSpan field, TBytes& out);

    // Forgets cached pages and definitions (someone else changed the file).
    void Refresh();
    // After this connection changed the file through the pager: forgets the parsed definitions
    // (their counters moved) and takes the file's new size. Keeps the pages.
    void AfterChange();
    // Releases the file (closes its descriptor); every later page access throws EDatabaseError.
    void Close() noexcept;
    [[nodiscard]] bool IsClosed() const noexcept { return FPager->IsClosed(); }

private:
    void LoadCatalog();

    std::unique_ptr<IFile> FFile;
    std::string FName;
    std::uint64_t FFileSize = 0;
    std::unique_ptr<TPager> FPager;
    TDatabaseHeader FHeader;
    std::vector<TCatalogEntry> FCatalog;
    std::map<std::uint32_t, std::shared_ptr<const TTableDef>> FDefs;
};

}  // namespace lyra::jet
