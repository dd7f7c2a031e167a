// lyrasafe-cli mdb: a tool for users and developers with Jet 4 files.
//   mdb tables FILE [--system]          one table name a line
//   mdb schema FILE [TABLE] [--system]  columns and indexes of each table
//   mdb dump FILE [TABLE...] [--system] [--storage-order]
//                                       JSON lines, the format other readers are compared in;
//                                       --storage-order lists rows where their bytes lie, as
//                                       readers that do not follow overflow pointers do
//   mdb check FILE                      reads everything and reports problems
// Exit 0 when everything was read, 1 with a message on standard error naming the file, the table
// and the reason when something could not be.
#include <algorithm>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/MdbWrite.h"
#include "storage/jet/Check.h"
#include "storage/jet/DatabaseFile.h"
#include "storage/jet/Dump.h"
#include "storage/jet/File.h"
#include "storage/jet/StoredValue.h"
#include "text/Error.h"

namespace lyra::cli {
namespace {

using jet::TCatalogEntry;
using jet::TDatabaseFile;

// Verb is the first non-option argument, File the second, and every later one is a table name. The
// two flags may appear anywhere.
struct TMdbArgs {
    std::string Verb;
    std::string File;
    std::vector<std::string> Tables;
    bool System = false;
    bool StorageOrder = false;
};

// For example, "dump lib.mdb --system Track Playlist" gives Verb dump, File lib.mdb, Tables Track
// and Playlist, and System true. Any other argument starting with -- is refused before the verb is
// checked.
TMdbArgs ParseArgs(TArgs args) {
    TMdbArgs parsed;
    for (const std::string& arg : args) {
        if (arg == "--system") {
            parsed.System = true;
        } else if (arg == "--storage-order") {
            parsed.StorageOrder = true;
        } else if (arg.starts_with("--")) {
            throw EUsage{"mdb: unknown option " + arg};
        } else if (parsed.Verb.empty()) {
            parsed.Verb = arg;
        } else if (parsed.File.empty()) {
            parsed.File = arg;
        } else {
            parsed.Tables.push_back(arg);
        }
    }
    // create and load appear in this message because RunMdb handles them before this parser runs.
    if (parsed.Verb.empty()) {
        throw EUsage{"mdb: which of tables, schema, dump, check, create or load?"};
    }
    if (parsed.File.empty()) throw EUsage{"mdb " + parsed.Verb + ": no FILE given"};
    return parsed;
}

std::unique_ptr<TDatabaseFile> OpenDatabase(const std::string& path) {
    // The file is opened read-only, so none of the verbs handled here can change it.
    return std::make_unique<TDatabaseFile>(
        std::make_unique<jet::TDiskFile>(path, jet::TOpenMode::ReadOnly));
}

void Complain(const std::string& file, const std::string& table, const std::string& reason) {
    std::cerr << "lyrasafe-cli: " << file;
    // For example, file a.mdb, table Track and reason "no such table" print: lyrasafe-cli: a.mdb:
    // table "Track": no such table. An empty table name leaves that part out.
    if (!table.empty()) std::cerr << ": table \"" << table << "\"";
    std::cerr << ": " << reason << '\n';
}

// The tables a command works on: those named (any kind), or all user tables (and system ones).
// Names that are no table are reported and make the result false.
bool SelectTables(const TDatabaseFile& database, const TMdbArgs& args,
                  std::vector<const TCatalogEntry*>& tables) {
    // With no names given, --system decides whether system tables are included. Named tables are
    // looked up whatever their kind, so --system has no effect then.
    if (args.Tables.empty()) {
        tables = database.Tables(args.System);
        return true;
    }
    bool ok = true;
    // Every name is tried, so all unknown names are reported at once. The tables that were found
    // are still worked on, though the exit will be 1.
    for (const std::string& name : args.Tables) {
        if (const TCatalogEntry* table = database.FindTable(name)) {
            tables.push_back(table);
        } else {
            Complain(args.File, name, "no such table");
            ok = false;
        }
    }
    return ok;
}

std::string ColumnFlags(const jet::TColumnDef& column) {
    std::string flags = column.IsFixed() ? "fixed" : "variable";
    if (column.IsAutoNumber()) flags += " autonumber";
    if ((column.Flags & jet::tdef::column::kGuidAutoFlag) != 0) flags += " guid-autonumber";
    if ((column.Flags & jet::tdef::column::kHyperlinkFlag) != 0) flags += " hyperlink";
    if (column.IsCompressedUnicode()) flags += " compressed";
    std::ostringstream hex;
    // Flags is printed as two hex digits after the words, so 3 gives " (0x03)". The int conversion
    // makes the stream write digits rather than a character.
    hex << " (0x" << std::hex << std::setw(2) << std::setfill('0') << int{column.Flags} << ")";
    return flags + hex.str();
}

void PrintSchema(TDatabaseFile& database, const TCatalogEntry& table) {
    const auto def = database.TableDef(table);
    std::cout << "Table \"" << table.Name << "\" (" << (table.IsSystem() ? "system" : "user")
              << ", " << def->RowCount << " rows, definition page " << def->Page << ")\n";
    std::cout << "  Columns:\n";
    for (std::size_t i = 0; i < def->Columns.size(); ++i) {
        const jet::TColumnDef& column = def->Columns[i];
        // std::left and std::right stay in effect until changed, while setw applies only to the
        // next item. The name and type columns are therefore left-aligned and the length
        // right-aligned in five places.
        std::cout << "    " << std::setw(3) << i << "  " << std::left << std::setw(24)
                  << column.Name << " " << std::setw(13) << jet::ColumnTypeName(column.Type)
                  << std::right << std::setw(5) << column.Length << "  " << ColumnFlags(column)
                  << '\n';
    }
    if (def->Indexes.empty()) return;
    std::cout << "  Indexes:\n";
    for (const jet::TLogicalIndex& index : def->Indexes) {
        std::string columns;
        std::string flags;
        // A logical index refers to a real index by position. If that position is out of range,
        // the columns show as "?" and the flags held only by the real index are left out.
        if (index.RealIndex < def->RealIndexes.size()) {
            const jet::TRealIndex& real = def->RealIndexes[index.RealIndex];
            for (const jet::TIndexColumn& part : real.Columns) {
                if (!columns.empty()) columns += ", ";
                const auto column = std::find_if(
                    def->Columns.begin(), def->Columns.end(),
                    [&part](const jet::TColumnDef& c) { return c.Number == part.Number; });
                // A column number with no matching column is shown as #N, for example #7.
                columns +=
                    column == def->Columns.end() ? "#" + std::to_string(part.Number) : column->Name;
                if (!part.Ascending) columns += " desc";
            }
            if (real.IsUnique()) flags += " unique";
            if ((real.Flags & jet::tdef::realindex::kIgnoreNulls) != 0) flags += " ignore-nulls";
            if ((real.Flags & jet::tdef::realindex::kRequired) != 0) flags += " required";
        } else {
            columns = "?";
        }
        // These two flags come from the logical index, so they are shown even when the real index
        // was not found.
        if (index.IsPrimaryKey()) flags += " primary-key";
        if (index.Type == jet::tdef::logicalindex::kForeignKey) flags += " foreign-key";
        std::cout << "    " << std::left << std::setw(24) << index.Name << std::right << " ("
                  << columns << ")" << flags << '\n';
    }
}

int RunVerb(const TMdbArgs& args) {
    std::unique_ptr<TDatabaseFile> database;
    try {
        // If the file cannot be opened, the command ends before any verb runs, with exit 1.
        database = OpenDatabase(args.File);
    } catch (const ELyraError& error) {
        std::cerr << "lyrasafe-cli: " << error.what() << '\n';
        return kExitError;
    }
    if (args.Verb == "tables") {
        for (const TCatalogEntry* table : database->Tables(args.System)) {
            std::cout << table->Name << '\n';
        }
        return kExitOk;
    }
    if (args.Verb == "check") {
        const jet::TCheckReport report = jet::CheckDatabase(*database);
        for (const std::string& problem : report.Problems) {
            std::cout << args.File << ": " << problem << '\n';
        }
        std::cout << args.File << ": " << report.Tables << " tables, " << report.Rows << " rows: "
                  << (report.Ok() ? "no problems found"
                                  : std::to_string(report.Problems.size()) + " problems")
                  << '\n';
        // check prints its problems on standard output and exits 1 if any were found.
        return report.Ok() ? kExitOk : kExitError;
    }
    std::vector<const TCatalogEntry*> tables;
    bool ok = SelectTables(*database, args, tables);
    // Tables are handled in the order SelectTables gave them. A table that fails is reported, and
    // the rest still run.
    for (const TCatalogEntry* table : tables) {
        try {
            if (args.Verb == "dump") {
                jet::DumpTable(
                    *database, *table, std::cout,
                    args.StorageOrder ? jet::TDumpOrder::Storage : jet::TDumpOrder::Cursor);
            } else {
                PrintSchema(*database, *table);
            }
        } catch (const ECorruptDatabase& error) {
            // Standard output is flushed before the message goes to standard error. When both
            // reach the same terminal, the rows already written then appear before the error.
            std::cout.flush();
            // The message names the file and the page; add the table when it does not name it.
            const bool named =
                error.Reason().find("table \"" + table->Name + "\"") != std::string::npos;
            std::cerr << "lyrasafe-cli: "
                      << (named ? std::string(error.what())
                                : error.File() + ": table \"" + table->Name + "\": page " +
                                      std::to_string(error.Page()) + ", offset " +
                                      std::to_string(error.Offset()) + ": " + error.Reason())
                      << '\n';
            ok = false;
        } catch (const ELyraError& error) {
            std::cout.flush();
            Complain(args.File, table->Name, error.what());
            ok = false;
        }
    }
    std::cout.flush();
    // The exit is 0 only if every name was a table and every selected table was read.
    return ok ? kExitOk : kExitError;
}

}  // namespace

int RunMdb(TArgs args) {
    // create and load take the raw arguments and bypass ParseArgs and its verb checks. load reads
    // its rows from standard input.
    if (!args.empty() && args[0] == "create") return CreateDatabase(args.subspan(1));
    if (!args.empty() && args[0] == "load") return LoadRows(args.subspan(1), std::cin);
    const TMdbArgs parsed = ParseArgs(args);
    if (parsed.Verb != "tables" && parsed.Verb != "schema" && parsed.Verb != "dump" &&
        parsed.Verb != "check") {
        throw EUsage{"mdb: unknown verb \"" + parsed.Verb + "\""};
    }
    // Only schema and dump accept table names, and schema accepts at most one.
    if ((parsed.Verb == "tables" || parsed.Verb == "check") && !parsed.Tables.empty()) {
        throw EUsage{"mdb " + parsed.Verb + ": takes no table names"};
    }
    if (parsed.Verb == "schema" && parsed.Tables.size() > 1) {
        throw EUsage{"mdb schema: one table at most"};
    }
    // This is turned off after the arguments are checked and before RunVerb writes anything, so
    // C++ output need not stay in step with C stdio.
    std::ios::sync_with_stdio(false);
    return RunVerb(parsed);
}

}  // namespace lyra::cli
